"""brevian_recomp exe --config with widescreen sites, on ws_gen_scene and its
title profile: each named site becomes the interpreter's hook call at that
instruction, a sprite-tag function records its tag on entry, a profile
without widescreen entries generates the same bytes as the EXE and seeds
alone, and a bad site (outside the code, inside an instruction, named twice)
is refused in one line naming the profile, the address and why, with nothing
written."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvscratch  # noqa: E402
import brvtime  # noqa: E402

RECOMP, PROFILE, EXE, SEEDS = sys.argv[1:5]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


d = brvscratch.folder("brevian_recomp_ws_", lambda: bool(failures))
base = open(PROFILE).read()


def site(key):
    m = re.search(r'^%s = \["0x([0-9A-F]{8})"\]$' % key, base, re.M)
    assert m, key
    return int(m.group(1), 16)


CULL, BIAS, BD = site("slti_sites"), site("bias_sites"), site("x_sites")


def profile(name, text):
    path = os.path.join(d, name + ".toml")
    with open(path, "w") as f:
        f.write(text)
    return path


def gen(args, out):
    return subprocess.run([RECOMP, "exe"] + args + ["--out", out, "--prefix", "wsg"], capture_output=True, text=True,
                          timeout=brvtime.seconds(120))


def units(out):
    names = open(os.path.join(out, "wsg_units.txt")).read().split()
    return {n: open(os.path.join(out, n)).read() for n in names}


def with_sites(text, key, value):
    return re.sub(r"^%s = .*$" % key, "%s = %s" % (key, value), text, flags=re.M)


# With the sites: each instruction is offered to its hook as the interpreter
# offers it (the ALU hook for SLTI and ADDIU, the store hook for SH).
r = gen(["--config", PROFILE], os.path.join(d, "wide"))
check(r.returncode == 0, "the profile with sites: exit %d (%s)" % (r.returncode, r.stderr))
wide = "".join(units(os.path.join(d, "wide")).values()) if r.returncode == 0 else ""
for what, text in [("cull SLTI", "g_core_ws_sites.alu(cpu, 0x%08Xu, 0x" % CULL),
                   ("bias ADDIU", "g_core_ws_sites.alu(cpu, 0x%08Xu, 0x" % BIAS),
                   ("backdrop SH", "g_core_ws_sites.store_half(0x%08Xu, " % BD)]:
    check(wide.count(text) == 1, "%s site: %d hook calls in the generated code, want 1" % (what, wide.count(text)))
calls = len(re.findall(r"g_core_ws_sites\.\w+\(", wide))
check(calls == 3, "%d hook calls in all, want 3" % calls)
check("psx_ws_sprite_tag" not in wide, "a sprite tag without sprite_tag_funcs")

# Without widescreen entries: byte for byte what the EXE and seeds give.
bare = base
for key in ("slti_sites", "bias_sites", "x_sites"):
    bare = re.sub(r"^%s = .*\n" % key, "", bare, flags=re.M)
r1 = gen(["--config", profile("bare", bare)], os.path.join(d, "bare"))
r2 = gen([EXE, "--seeds", SEEDS], os.path.join(d, "plain"))
check(r1.returncode == 0 and r2.returncode == 0, "bare generations: %s %s" % (r1.stderr, r2.stderr))
if r1.returncode == 0 and r2.returncode == 0:
    a, b = units(os.path.join(d, "bare")), units(os.path.join(d, "plain"))
    check(a == b, "a profile without widescreen entries changes the generated units")
    da = open(os.path.join(d, "bare", "wsg_dispatch.c")).read()
    db = open(os.path.join(d, "plain", "wsg_dispatch.c")).read()
    check(da == db, "a profile without widescreen entries changes the dispatch unit")
    check("g_core_ws_sites" not in "".join(a.values()), "hook calls without sites")

# A sprite-tag function: its body records the tag first, once.
func = CULL  # ws_gen_cull starts at its compare
tagged = base.replace("[widescreen]\n", '[widescreen]\nsprite_tag_funcs = ["0x%08X"]\nsprite_anchor_addr = "0x80100000"\n'
                      % func)
r = gen(["--config", profile("tagged", tagged)], os.path.join(d, "tagged"))
check(r.returncode == 0, "sprite_tag_funcs: exit %d (%s)" % (r.returncode, r.stderr))
if r.returncode == 0:
    text = "".join(units(os.path.join(d, "tagged")).values())
    bodies = re.split(r"\n(?=void PSXG\(func_)", text)
    owner = [b for b in bodies if b.startswith("void PSXG(func_%08X)(CPUState* cpu) {" % (func & 0x1FFFFFFF))]
    check(len(owner) == 1, "the body of 0x%08X not found" % func)
    check(text.count("psx_ws_sprite_tag(cpu);") == 1, "%d sprite tags, want 1" % text.count("psx_ws_sprite_tag(cpu);"))
    if owner:
        body = owner[0]
        check("psx_ws_sprite_tag(cpu);" in body and body.index("psx_ws_sprite_tag(cpu);") < body.find("g_core_ws_sites.alu(cpu, 0x%08Xu" % CULL),
              "the sprite tag is not recorded before the function's first instruction")

# Bad sites: one line naming the profile, the address and why; nothing written.
bad = [
    ("outside", with_sites(base, "slti_sites", '["0x80400000"]'),
     r"widescreen site 0x80400000 \(widescreen\.cull\.slti_sites\) lies outside the code of ws_gen_scene\.exe "
     r"\[0x80010000, 0x[0-9A-F]{8}\)"),
    ("inside an instruction", with_sites(base, "x_sites", '["0x%08X"]' % (BD + 2)),
     r"widescreen site 0x%08X \(widescreen\.backdrop\.x_sites\) is not the start of an instruction" % (BD + 2)),
    ("twice in a list", with_sites(base, "slti_sites", '["0x%08X", "0x%08X"]' % (CULL, CULL)),
     r"widescreen site 0x%08X \(widescreen\.cull\.slti_sites\) is named twice \(also in widescreen\.cull\.slti_sites\)"
     % CULL),
    ("in two lists", with_sites(base, "bias_sites", '["0x%08X"]' % CULL),
     r"widescreen site 0x%08X \(widescreen\.cull\.slti_sites\) is named twice \(also in widescreen\.cull\.bias_sites\)"
     % CULL),
    ("the same address through another segment", with_sites(base, "x_sites", '["0x%08X"]' % (CULL & 0x1FFFFFFF)),
     r"widescreen site 0x%08X \(widescreen\.backdrop\.x_sites\) is named twice \(also in widescreen\.cull\.slti_sites\)"
     % (CULL & 0x1FFFFFFF)),
    ("a sprite-tag function outside", base.replace(
        "[widescreen]\n", '[widescreen]\nsprite_tag_funcs = ["0x80300000"]\nsprite_anchor_addr = "0x80100000"\n'),
     r"widescreen site 0x80300000 \(widescreen\.sprite_tag_funcs\) lies outside the code of ws_gen_scene\.exe .*"),
]
for i, (what, text, want) in enumerate(bad):
    path = profile("bad%d" % i, text)
    out = os.path.join(d, "bad%d" % i)
    r = gen(["--config", path], out)
    lines = r.stderr.splitlines()
    check(r.returncode == 1, "%s: exit %d, want 1" % (what, r.returncode))
    check(len(lines) == 1 and re.fullmatch(r"brevian_recomp: %s: %s" % (re.escape(path), want), lines[0]) is not None,
          "%s: stderr %r" % (what, r.stderr))
    check(not os.path.exists(out), "%s: wrote %s" % (what, out))

print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
sys.exit(1 if failures else 0)
