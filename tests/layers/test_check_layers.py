"""The layer check on a small fixture tree: the clean tree passes, and each
kind of fault (an upward include, a library cycle, an upward link, a
function declared twice, a header in the shared folder, a library calling
what only a library it may not use defines) fails naming the file, target
or symbol. The symbol cases compile the fixture's folders into static
libraries laid out like a real build folder."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "tools", "check_layers.py")
FIXTURE = os.path.join(HERE, "fixture")


def append(path, text):
    with open(path, "a") as f:
        f.write(text)


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="layers_test.")
        self.tree = os.path.join(self.tmp, "tree")
        shutil.copytree(FIXTURE, self.tree)
        self.src = os.path.join(self.tree, "sdk", "runtime", "src")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_check(self, symbols=False):
        args = [sys.executable, CHECK, self.tmp, "--source", self.tree, "--dot", os.path.join(self.tree, "targets.dot")]
        args += ["--nm", os.environ.get("NM", "nm")] if symbols else ["--no-symbols"]
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return r.returncode, r.stdout

    def build_libraries(self, skip=()):
        """Each fixture folder's sources into <tmp>/sdk/runtime/src/<folder>/
        libbrevian_<folder>.a, as the real build lays its libraries out."""
        cxx = os.environ.get("CXX", "c++")
        ar = os.environ.get("AR", "ar")
        folders = sorted(os.listdir(self.src))
        includes = [f"-I{os.path.join(self.src, f, 'include')}" for f in folders]
        for folder in folders:
            if folder in skip:
                continue
            out = os.path.join(self.tmp, "sdk", "runtime", "src", folder)
            os.makedirs(out, exist_ok=True)
            objects = []
            for name in sorted(os.listdir(os.path.join(self.src, folder))):
                if not name.endswith(".cpp"):
                    continue
                obj = os.path.join(out, name + ".o")
                subprocess.run([cxx, "-std=c++20", "-c", "-o", obj, os.path.join(self.src, folder, name)] + includes,
                               check=True)
                objects.append(obj)
            archive = os.path.join(out, f"libbrevian_{folder}.a")
            subprocess.run([ar, "rcs", archive] + objects, check=True)

    def test_clean_tree_passes(self):
        rc, out = self.run_check()
        self.assertEqual(rc, 0, out)
        self.assertIn("no violation", out)

    def test_each_fault_fails_naming_its_place(self):
        core_h = os.path.join("core", "include", "brevian", "core", "bus.h")
        cases = [
            ("upward include", lambda: append(os.path.join(self.src, "core", "bus.cpp"),
                                              '#include "brevian/gpu/gpu.h"\n'),
             ['sdk/runtime/src/core/bus.cpp:23: includes "brevian/gpu/gpu.h" of gpu (core -> devices)']),
            ("include of a host-private header from a device",
             lambda: append(os.path.join(self.src, "gpu", "gpu.cpp"), '#include "../host/host_local.h"\n'),
             ['sdk/runtime/src/gpu/gpu.cpp:6: includes "../host/host_local.h" of host (devices -> host)']),
            ("library cycle", lambda: self.add_edge("node0", "node1"),
             ["library cycle: brevian_core -> brevian_gpu",
              "brevian_core: links brevian_gpu, a library of a higher layer (core -> devices)"]),
            ("function declared in two headers",
             lambda: append(os.path.join(self.src, core_h), "void gpu_write_gp0(uint32_t word);\n"),
             ["gpu_write_gp0: declared in 2 headers: sdk/runtime/src/core/include/brevian/core/bus.h:31, "
              "sdk/runtime/src/gpu/include/brevian/gpu/gpu.h:4"]),
            ("prototype written in a source file",
             lambda: append(os.path.join(self.src, "host", "host.cpp"),
                            'extern "C" uint32_t gpu_read_status(void);\n'),
             ["sdk/runtime/src/host/host.cpp:9: declares gpu_read_status, which "
              "sdk/runtime/src/gpu/include/brevian/gpu/gpu.h:5 declares"]),
            ("header in the shared include folder", self.add_flat_header,
             ["sdk/runtime/include/shared.h: header in the shared include folder, owned by no folder"]),
        ]
        for name, fault, expected in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                fault()
                rc, out = self.run_check()
                self.assertEqual(rc, 1, out)
                for line in expected:
                    self.assertIn(line, out.splitlines())

    def test_clean_libraries_pass(self):
        # The host's calls into the GPU resolve in a lower layer.
        self.build_libraries()
        rc, out = self.run_check(symbols=True)
        self.assertEqual(rc, 0, out)
        self.assertIn("no violation", out)

    def test_each_reference_it_may_not_make_fails_naming_library_symbol_and_definer(self):
        bus = os.path.join("core", "bus.cpp")
        gpu = os.path.join("gpu", "gpu.cpp")
        host = os.path.join("host", "host.cpp")
        cases = [
            ("core calls what only the overlay loader defines",
             [(bus, 'extern "C" int overlay_loader_dispatch(uint32_t addr);\n'
                    "int bus_run(uint32_t a) { return overlay_loader_dispatch(a); }\n")],
             ["brevian_core: a reference to overlay_loader_dispatch, defined only in brevian_overlay "
              "(core -> services)"]),
            ("a weak reference to a C++ function of the host, demangled",
             [(host, "namespace host { int frame_count(int n) { return n; } }\n"),
              (bus, "namespace host { int frame_count(int n) __attribute__((weak)); }\n"
                    "int bus_frames() { return &host::frame_count ? host::frame_count(1) : 0; }\n")],
             ["brevian_core: a weak reference to host::frame_count(int), defined only in brevian_host "
              "(core -> host)"]),
            ("a device calls a neighbour of its layer outside the allowed pairs",
             [(gpu, 'extern "C" void spu_mix(uint32_t samples);\n'
                    "void gpu_mix(void) { spu_mix(4); }\n")],
             ["brevian_gpu: a reference to spu_mix, defined only in brevian_spu (devices -> devices)"]),
        ]
        for name, edits, expected in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                for path, text in edits:
                    append(os.path.join(self.src, path), text)
                self.build_libraries()
                rc, out = self.run_check(symbols=True)
                self.assertEqual(rc, 1, out)
                for line in expected:
                    self.assertIn(line, out.splitlines())

    def test_archive_of_a_removed_target_is_not_read(self):
        # A library the graph no longer has, left in the build folder, must
        # not count as a definer (nor hide one).
        append(os.path.join(self.src, "core", "bus.cpp"),
               'extern "C" int gone_hook(void) __attribute__((weak));\n'
               "int bus_gone() { return &gone_hook ? gone_hook() : 0; }\n")
        os.makedirs(os.path.join(self.src, "stand_ins"))
        with open(os.path.join(self.src, "stand_ins", "gone.cpp"), "w") as f:
            f.write('extern "C" int gone_hook(void) { return 1; }\n')
        self.build_libraries()
        rc, out = self.run_check(symbols=True)
        self.assertEqual(rc, 0, out)

    def test_unbuilt_libraries_stop_the_symbol_check(self):
        cases = [
            ("nothing built", ("core", "gpu", "host", "overlay", "spu"),
             "no library of the project built under sdk/"),
            ("one library missing", ("overlay",), "not built, so their symbols cannot be read: brevian_overlay"),
        ]
        for name, skip, message in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.build_libraries(skip=skip)
                rc, out = self.run_check(symbols=True)
                self.assertEqual(rc, 2, out)
                self.assertIn(message, out)

    def test_downward_include_and_link_pass(self):
        # The host may include and link everything below it.
        append(os.path.join(self.src, "host", "host.cpp"), '#include "brevian/core/bus.h"\n')
        rc, out = self.run_check()
        self.assertEqual(rc, 0, out)

    def add_edge(self, a, b):
        dot = os.path.join(self.tree, "targets.dot")
        with open(dot) as f:
            text = f.read()
        text = text.rstrip().rstrip("}") + f'    "{a}" -> "{b}"\n}}\n'
        with open(dot, "w") as f:
            f.write(text)

    def add_flat_header(self):
        d = os.path.join(self.tree, "sdk", "runtime", "include")
        os.makedirs(d)
        with open(os.path.join(d, "shared.h"), "w") as f:
            f.write("#pragma once\nint shared_value(void);\n")

    def test_bad_build_directory_is_named(self):
        r = subprocess.run([sys.executable, CHECK, os.path.join(self.tmp, "nowhere"), "--source", self.tree],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("not a configured CMake build directory", r.stdout)


if __name__ == "__main__":
    unittest.main()
