#!/usr/bin/env python3
"""The classes of faults the reliability work holds, each with the test
cases that catch it.

    fault_classes.py check BUILD_DIR
        every class has at least one case, and every case exists: a gtest
        case in the sources with its test registered in BUILD_DIR, a
        bad_input.py family and case name, a script's check text in it
    fault_classes.py against OLD_BUILD NEW_BUILD [OLD_ASAN_BUILD] [--slow]
        runs each case against another tree (an older commit's build, with
        the new test sources compiled into it where the case is a gtest
        case) and prints, per class, which cases fail there: a case that
        passes there does not show its fault

A case is one of:
    gtest BINARY Suite.Name    BINARY relative to the build folder; its
                               ctest name is the file name
    relgen FAMILY NAME         a case of bad_input.py FAMILY whose name
                               begins with NAME (ctest reliability_FAMILY)
    script CTEST FILE TEXT     a check of the driver FILE (relative to the
                               sources) whose failure line holds TEXT
Exit 0 passed, 1 failed."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.normpath(os.path.join(HERE, '..', '..'))

CLASSES = [
    ('mods: an optional manifest key of the wrong type takes its default', [
        'gtest tests/mods/test_mods ModManifest.KeysReadWithAndWithoutFallback',
        'relgen manifests manifest optional feature.default_enabled=',
        'relgen manifests manifest optional feature.hidden=']),
    ('mods: patches and file overlays past the end of the disc are committed', [
        'gtest tests/mods/test_mod_runtime ModRuntime.CommitRefusesDiscRangesPastTheEnd',
        'relgen manifests overlay at disc offset']),
    ('mods: an unreadable state.toml gives exit 0 and an empty "committed " line', [
        'gtest tests/mods/test_psxtool_mods PsxtoolMods.StepsRunInOrderAndStopAtTheFirstRefusal']),
    ('mods: a killed install leaves a .staging folder that blocks later installs', [
        'gtest tests/mods/test_mods ModInstall.StagingOfAKilledInstallIsRemovedAndOneInProgressIsLeftAlone',
        'relgen kills install killed after']),
    ('mods: a killed derived-disc build leaves its xdelta3 child and temporaries', [
        'gtest tests/mods/test_mod_runtime ModRuntime.ADecoderEndsWithTheBuildThatStartedItAndItsTemporaryGoesNextTime',
        'relgen kills commit killed after']),
    ('mods: the xdelta3 failure message does not name the file', [
        'gtest tests/mods/test_mod_runtime ModRuntime.DecoderRunsWithItsLimitAndReportsHowItEnded',
        'relgen traps derived disc on a full tmpfs']),
    ('text translation: a broken file or record is skipped without a word', [
        'gtest tests/xlate/test_text_xlate Xlate.BrokenRecordsAndFilesAreNamedAndSkipped',
        'relgen xlate xlate entry.en=',
        'relgen xlate xlate not UTF-8']),
    ('text translation: ram_addr values above 32 bits are truncated and used', [
        'relgen xlate xlate entry.ram_addr=9223372036854775807',
        'relgen xlate xlate glyph_label.addr=9223372036854775807']),
    ('text translation: undefined behaviour in the table reader (VRAM patch bounds)', [
        'gtest tests/xlate/test_text_xlate Xlate.BrokenRecordsAndFilesAreNamedAndSkipped',
        'relgen xlate xlate vram_patch.w=9223372036854775807']),
    ('text translation: a translation cut to fit its slot is cut silently', [
        'gtest tests/xlate/test_text_xlate Xlate.CutTranslationsSayWhere']),
    ('overlays: a truncated library with a matching digest dies with SIGBUS', [
        'gtest tests/overlay/test_overlay Loader.UntrustedFilesAreNeverMapped']),
    ('overlays: bad values in the capture schema are accepted', [
        'relgen overlay capture schema=',
        'relgen overlay capture guard_bytes=']),
    ('overlays: a manifest is rejected without the reason', [
        'relgen overlay overlay manifest F with 9 digits',
        'relgen overlay overlay manifest 17 ranges']),
    ('Generate & rebuild host: raw ESC and BEL bytes from a file name reach the terminal', [
        'relgen setup deferred rebuild of a plan named with ESC and BEL']),
    ('Generate & rebuild host: the deferred rebuild waits forever for a bad parent pid', [
        'relgen setup deferred rebuild with PARENT_PID=1',
        'relgen setup deferred rebuild with PARENT_PID=abc']),
    ('Generate & rebuild host: the product a rebuild starts ignores SIGTERM', [
        'script launcher_sigterm tests/host/launcher_sigterm.sh still in the launcher window',
        'script generate_rebuild_e2e tests/codegen_host/generate_rebuild_e2e.py the product ends on SIGTERM']),
    ('launcher: raw control bytes from TOML excerpts are shown', [
        'gtest tests/config/test_config ConfigMessages.QuotedControlBytesArePrintable']),
    ('debug server: overlay_fp_dump writes through symbolic links', [
        'gtest tests/diag/test_debug_drive DebugImages.LinksAndOddNamesAreRefusedWhole']),
    ('debug server: a FIFO in place of the run report\'s temporary hangs the exit', [
        'script crash_probe tests/diag/crash_probe.py report onto a FIFO']),
    ('debug server: SIGFPE in gte_set_display_aspect for ws_aspect and ws_dome', [
        'gtest tests/diag/test_debug_commands DebugCommands.SwitchesAndTheirRefusals',
        'relgen debug debug {"cmd":"ws_aspect","id":7,"num":1431655765']),
    ('debug server: undefined behaviour in vram_peek for x=2147483647', [
        'gtest tests/diag/test_debug_commands DebugCommands.VramAfterAFill']),
    ('debug server: undefined behaviour in the widescreen projection (gte_hooks)', [
        'gtest tests/gte/test_gte_hooks GteWidescreen.ExtremeAspectsNeitherTrapNorOverflow']),
    ('the starvation watchdog is armed by default', [
        'gtest tests/sio/test_sio Diag.WatchdogOffUnlessArmedAndReArmedAfterTheChecksStop']),
    ('a tree configured with BREVIAN_TESTS=OFF does not build', [
        'script reliability_tree_without_tests tests/reliability/tree_without_tests.sh the tree without tests']),
]


def parse(case):
    kind, rest = case.split(' ', 1)
    if kind == 'gtest':
        binary, name = rest.split(' ', 1)
        return kind, os.path.basename(binary), binary, name
    if kind == 'relgen':
        family, name = rest.split(' ', 1)
        return kind, 'reliability_' + family, family, name
    ctest, path, text = rest.split(' ', 2)
    return kind, ctest, path, text


def source_tests():
    """(Suite, Name) of every gtest case in the sources."""
    found = set()
    for d, _, files in os.walk(os.path.join(SRC, 'tests')):
        for f in files:
            if f.endswith('.cpp'):
                with open(os.path.join(d, f), encoding='utf-8', errors='replace') as fh:
                    found.update(re.findall(r'^TEST(?:_F|_P)?\((\w+),\s*(\w+)\)', fh.read(), re.M))
    return found


def check(build):
    problems = []
    listed = subprocess.run(['ctest', '-N'], cwd=build, stdout=subprocess.PIPE, text=True).stdout
    registered = set(re.findall(r'Test\s+#\d+: (\S+)', listed))
    gtests = source_tests()
    relgen = open(os.path.join(HERE, 'bad_input.py'), encoding='utf-8').read()
    if len(CLASSES) != 24 or len({c for c, _ in CLASSES}) != 24:
        problems.append('%d classes (24 distinct expected)' % len(CLASSES))
    for cls, cases in CLASSES:
        if not cases:
            problems.append('%s: no case' % cls)
        for case in cases:
            kind, ctest, where, name = parse(case)
            if ctest not in registered and not any(t.startswith(ctest + '_') or t.startswith(ctest + '/')
                                                   for t in registered):
                problems.append('%s: %s: no test %s in %s' % (cls, case, ctest, build))
            if kind == 'gtest' and tuple(name.split('.', 1)) not in gtests:
                problems.append('%s: %s: no TEST(%s) in the sources' % (cls, case, name.replace('.', ', ')))
            elif kind == 'relgen' and not re.search(r'^def %s\(' % where, relgen, re.M):
                # The names are generated: that each names a case is seen
                # when the family runs (against, with every case named).
                problems.append('%s: %s: bad_input.py has no family %s' % (cls, case, where))
            elif kind == 'script':
                path = os.path.join(SRC, where)
                if not os.path.isfile(path) or name not in open(path, encoding='utf-8').read():
                    problems.append('%s: %s: %s holds no check %r' % (cls, case, where, name))
    for p in problems:
        print('FAIL: ' + p)
    print('%d classes, %d cases: %s' % (len(CLASSES), sum(len(c) for _, c in CLASSES),
                                        'all found' if not problems else '%d problems' % len(problems)))
    return 1 if problems else 0


# ---------------------------------------------------------------- against

def run(argv, limit=900, cwd=None, env=None):
    try:
        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=cwd, env=env,
                           timeout=limit)
        return p.returncode, p.stdout.decode('utf-8', 'replace')
    except subprocess.TimeoutExpired as e:
        return None, (e.stdout or b'').decode('utf-8', 'replace')


def against(old, new, asan, slow):
    # Every case of a family that ends is named on a line of its own
    # ("ran NAME: rc ...", RELGEN_VERBOSE); a failure's line begins with
    # the name.
    env = dict(os.environ, PSX_STARVATION_TIMEOUT_US='0', RELGEN_VERBOSE='1')
    psxtool = os.path.join(old, 'tools', 'psxtool', 'psxtool')
    family_args = {
        'manifests': [psxtool], 'xlate': [psxtool], 'traps': [psxtool], 'kills': [psxtool],
        'overlay': [psxtool, os.path.join(old, 'bin', 'overlay_toolchain', 'brevian_recomp')],
        'debug': [psxtool, os.path.join(new, 'guest', 'diag_loop.exe')],
        'setup': [os.path.join(old, 'bin', 'brevian_recomp')],
    }
    scripts = {
        'crash_probe': [sys.executable, os.path.join(SRC, 'tests', 'diag', 'crash_probe.py'),
                        os.path.join(old, 'tests', 'diag', 'crash_probe')],
        'launcher_sigterm': ['bash', os.path.join(SRC, 'tests', 'host', 'launcher_sigterm.sh'), os.path.join(old, 'bin')],
        'reliability_tree_without_tests': ['bash', os.path.join(HERE, 'tree_without_tests.sh'),
                                           os.path.join(old, '..'), os.path.join(old, 'tree-without-tests')],
    }
    # The commands run in a folder of their own: what they write into the
    # working folder (debug dumps) goes with it.
    work = tempfile.mkdtemp(prefix='brevian_fault_classes_')
    try:
        return against_in(work, env, old, asan, slow, family_args, scripts)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def against_in(work, env, old, asan, slow, family_args, scripts):
    families = {}
    for cls, cases in CLASSES:
        print('== ' + cls)
        for case in cases:
            kind, ctest, where, name = parse(case)
            if kind == 'gtest':
                verdicts = []
                for tree in [old] + ([asan] if asan else []):
                    binary = os.path.join(tree, where)
                    if not os.path.isfile(binary):
                        verdicts.append('%s: not built' % os.path.basename(tree))
                        continue
                    # From its own build folder, as ctest runs it.
                    rc, out = run([binary, '--gtest_filter=' + name], env=env, cwd=os.path.dirname(binary))
                    failed = rc != 0
                    verdicts.append('%s: %s' % (os.path.basename(tree), 'fails (rc %s)' % rc if failed else 'passes'))
                verdict = '; '.join(verdicts)
            elif kind == 'relgen':
                if where == 'kills' and not slow:
                    print('  %-80s not run (slow; --slow runs it)' % case)
                    continue
                if where not in families:
                    families[where] = run([sys.executable, os.path.join(HERE, 'bad_input.py'), where] +
                                          family_args[where], env=env, cwd=work)
                rc, out = families[where]
                hit = [l for l in out.splitlines() if l.startswith(name)]
                seen = hit or [l for l in out.splitlines() if l.startswith('ran ' + name)]
                if hit:
                    verdict = 'fails: ' + hit[0][len(name):][:90]
                elif seen:
                    verdict = 'passes'
                else:
                    verdict = 'passes, or names no case (family rc %s)' % rc
            else:
                if ctest not in scripts:
                    print('  %-80s not run against another tree' % case)
                    continue
                rc, out = run(scripts[ctest], env=env, cwd=work)
                hit = [l for l in out.splitlines() if name in l and ('FAIL' in l or 'fail' in l)]
                verdict = ('fails: ' + hit[0][:90]) if hit or rc is None else 'passes (rc %s)' % rc
            print('  %-80s %s' % (case[:80], verdict))
    return 0


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == 'check':
        return check(sys.argv[2])
    if len(sys.argv) >= 4 and sys.argv[1] == 'against':
        rest = [a for a in sys.argv[4:] if a != '--slow']
        return against(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]),
                       os.path.abspath(rest[0]) if rest else None, '--slow' in sys.argv)
    sys.exit(__doc__)


if __name__ == '__main__':
    sys.exit(main())
