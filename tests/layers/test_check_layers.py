"""The layer check on a small fixture tree: the clean tree passes, and each
kind of fault (an upward include, a library cycle, an upward link, a
function declared twice, a header in the shared folder) fails naming the
file or target."""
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

    def run_check(self):
        r = subprocess.run([sys.executable, CHECK, self.tmp, "--source", self.tree, "--dot",
                            os.path.join(self.tree, "targets.dot")],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return r.returncode, r.stdout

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
