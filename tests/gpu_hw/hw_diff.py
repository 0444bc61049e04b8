#!/usr/bin/env python3
"""Differential check of a hardware renderer against the software renderer.

usage: hw_diff.py PSXTOOL RENDERER TABLE [--scales 1,2,3,4] [--only SCENE]
                  [--reference DIR]
       hw_diff.py PSXTOOL software TABLE --write-reference DIR

Replays every scene of the tolerance table (paths relative to the table's
scenes/ folder) with `psxtool gpu-replay --renderer software` and with
`--renderer RENDERER`, compares the VRAM and the display PNG at 1x and the
hi-res PNGs at the larger scales, prints one line per case with its counts,
and exits 1 when a case misses its rule.

The software replays are the same for every hardware renderer: the second
form writes them once into DIR, and --reference DIR takes them from there
(a case missing from DIR is replayed as usual)."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvscratch  # noqa: E402


def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


def fields(text):
    out = {}
    for line in text.splitlines():
        k, sep, v = line.partition("=")
        if sep:
            out[k.strip()] = v.strip()
    return out


def background(scene):
    """The 15-bit colour of the scene's first fill (its background)."""
    lines = [l.split() for l in open(scene) if l.startswith("GP0")]
    for i, l in enumerate(lines):
        w = int(l[1], 16)
        if w >> 24 == 0x02:
            r, g, b = w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF
            return (r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10), (r & 0xF8, g & 0xF8, b & 0xF8)
    raise SystemExit(f"{scene}: no background fill")


def read_table(path, renderer):
    """The rows for RENDERER: a row led by "RENDERER:" replaces the shared row
    of its scene for that renderer only."""
    rows, own = [], {}
    for n, line in enumerate(open(path), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        who = None
        if line.split(None, 1)[0].endswith(":"):
            who, _, line = line.partition(":")
            line = line.strip()
        parts = line.split(None, 3)
        if len(parts) < 3 or parts[1] not in ("exact", "1%", "exempt") or parts[2] not in ("exact", "1%", "exempt"):
            raise SystemExit(f"{path}:{n}: expected SCENE RULE RULE [REASON]")
        if "exempt" in parts[1:3] and len(parts) < 4:
            raise SystemExit(f"{path}:{n}: an exempt row needs its reason")
        row = (parts[0], parts[1], parts[2], parts[3] if len(parts) > 3 else "")
        if who is None:
            rows.append(row)
        elif who == renderer:
            own[parts[0]] = row
    return [own.get(r[0], r) for r in rows]


def replay(psxtool, scene, who, s, base):
    """Replays SCENE on renderer WHO at scale S into BASE.*; the failure's
    text, or None."""
    cmd = [psxtool, "gpu-replay", scene, "--renderer", who, "--scale", str(s), "--vram", base + ".vram",
           "--png", base + ".png"]
    if s > 1:
        cmd += ["--hires-png", base + ".hires.png"]
    rc, text = run(cmd)
    if rc != 0 or f"renderer={who} scale={s}" not in text:
        return f"{who} replay failed (exit {rc}):\n{text}"
    return None


def reference_complete(folder, tag, s):
    base = os.path.join(folder, f"{tag}.software.{s}")
    return all(os.path.isfile(base + ext) for ext in ([".vram", ".png"] + ([".hires.png"] if s > 1 else [])))


def write_reference(psxtool, table, scene_dir, scales, folder):
    """The software replays of every scene the table names, at each scale,
    into FOLDER (emptied first: a replay of an older build is never kept)."""
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    names = []
    for line in open(table):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.split(None, 1)[0].endswith(":"):
            line = line.partition(":")[2].strip()
        if line.split()[0] not in names:
            names.append(line.split()[0])
    failures = []
    for name in names:
        scene = os.path.normpath(os.path.join(scene_dir, name))
        tag = os.path.basename(name)
        for s in scales:
            err = replay(psxtool, scene, "software", s, os.path.join(folder, f"{tag}.software.{s}"))
            if err:
                failures.append(f"{tag} {s}x: {err}")
    for f in failures:
        print(f)
    print(f"{len(names)} scenes replayed in software at {len(scales)} scales into {folder}")
    return 1 if failures else 0


def main(argv):
    args, scales, only, reference, write_to = [], [1, 2, 3, 4], None, None, None
    i = 0
    while i < len(argv):
        if argv[i] in ("--reference", "--write-reference") and i + 1 < len(argv):
            if argv[i] == "--reference":
                reference = argv[i + 1]
            else:
                write_to = argv[i + 1]
            i += 2
        elif argv[i] == "--scales":
            scales = [int(x) for x in argv[i + 1].split(",")]
            i += 2
        elif argv[i] == "--only":
            only = argv[i + 1]
            i += 2
        else:
            args.append(argv[i])
            i += 1
    if len(args) != 3:
        raise SystemExit(__doc__)
    psxtool, renderer, table = args
    scene_dir = os.path.join(os.path.dirname(os.path.abspath(table)), "scenes")
    failures = []
    if write_to:
        if renderer != "software":
            raise SystemExit("hw_diff: --write-reference replays the software renderer only")
        return write_reference(psxtool, table, scene_dir, scales, write_to)
    tmp = brvscratch.folder("hw_diff_", lambda: bool(failures))
    if renderer != "software":
        # A machine without the driver skips (exit 77); a back end that fails
        # for any other reason (a shader that does not build) still fails.
        probe = os.path.join(tmp, "probe")
        rc, text = run([psxtool, "gpu-replay", os.path.join(scene_dir, "flat_opaque.gpu"), "--renderer", renderer,
                        "--vram", probe + ".vram", "--png", probe + ".png"])
        low = text.lower()
        # No Vulkan loader or driver: the Vulkan window cannot even open.
        no_driver = "falling back to software renderer" in low or "brevian: vulkan:" in low \
            or "cannot open a hidden vulkan window" in low
        if rc != 0 and no_driver \
                and "shader" not in low and "link" not in low and "pipeline" not in low.replace("gl pipeline init", ""):
            print(f"SKIP: the {renderer} renderer is not available here:\n{text}")
            return 77
    for name, rule1, rule_hi, reason in read_table(table, renderer):
        if only and only != name and only != os.path.basename(name):
            continue
        scene = os.path.normpath(os.path.join(scene_dir, name))
        bg, bg_rgb = background(scene)
        tag = os.path.basename(name)
        for s in scales:
            rule = rule1 if s == 1 else rule_hi
            outs = {}
            for who in ("software", renderer):
                if who == "software" and reference and reference_complete(reference, tag, s):
                    outs[who] = os.path.join(reference, f"{tag}.software.{s}")
                    continue
                err = replay(psxtool, scene, who, s, os.path.join(tmp, f"{tag}.{who}.{s}"))
                if err:
                    failures.append(f"{tag} {s}x: {err}")
                    outs = None
                    break
                outs[who] = os.path.join(tmp, f"{tag}.{who}.{s}")
            if outs is None:
                continue
            a, b = outs["software"], outs[renderer]
            ok = True
            if s == 1:
                rc, text = run([psxtool, "vram-diff", a + ".vram", b + ".vram", "--background", f"{bg:04X}"])
                f = fields(text)
                if rc != 0:
                    failures.append(f"{tag} 1x: vram-diff failed:\n{text}")
                    continue
                diff, drawn = int(f["differing_drawn_words"]), int(f["drawn_words"])
                both, mask = int(f["max_channel_delta_both_drawn"]), int(f["mask_differences"])
                same_png = open(a + ".png", "rb").read() == open(b + ".png", "rb").read()
                line = (f"{tag} 1x {rule}: differing_words={f['differing_words']} drawn_words={drawn} "
                        f"max_channel_delta={f['max_channel_delta']} both_drawn_delta={both} mask_differences={mask} "
                        f"png_identical={int(same_png)} first={f['first_difference']}")
                if rule == "exact":
                    ok = int(f["differing_words"]) == 0 and same_png
                elif rule == "1%":
                    ok = diff * 100 <= drawn and both <= 1 and mask == 0
            else:
                rc, text = run([psxtool, "png-diff", a + ".hires.png", b + ".hires.png", "--bits", "5", "--background",
                                ",".join(str(c) for c in bg_rgb)])
                f = fields(text)
                if rc != 0:
                    failures.append(f"{tag} {s}x: png-diff failed:\n{text}")
                    continue
                diff, drawn = int(f["differing_drawn_pixels"]), int(f["drawn_pixels"])
                line = (f"{tag} {s}x {rule}: differing_pixels={f['differing_pixels']} drawn_pixels={drawn} "
                        f"max_channel_delta={f['max_channel_delta']} first={f['first_difference']}")
                if rule == "exact":
                    ok = int(f["differing_pixels"]) == 0
                elif rule == "1%":
                    ok = diff * 100 <= drawn
            if rule == "exempt":
                line += f" (exempt: {reason})"
            print(line + ("" if ok else "  <-- MISSED"))
            if not ok:
                failures.append(line)
    if failures:
        print("\n%d case(s) missed their figure:" % len(failures))
        for f in failures:
            print("  " + f)
        return 1
    print("all cases within the tolerance table")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
