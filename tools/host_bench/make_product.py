#!/usr/bin/env python3
"""make_product.py PSXTOOL BREVIAN DISC.cue SEEDS PROJECT STAMP

The product of a benchmark disc, as a user's Generate & rebuild makes it:
the project folder PROJECT (.brevian-project, game.toml, the disc and its
seeds copied in), `psxtool setup-host generate` and `rebuild` on it, then
STAMP written with the product's path (the last line rebuild prints,
"built PATH"). The title is named from the disc's SHA-1 (its boot file
carries no serial), so PROJECT is made anew each time: a changed disc is
another title, and a project holds one."""
import os
import shutil
import subprocess
import sys


def main(argv):
    if len(argv) != 7:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    psxtool, brevian, cue, seeds, root, stamp = argv[1:]
    if os.path.isdir(root) and not os.path.islink(root):
        shutil.rmtree(root)
    os.makedirs(root)
    base = os.path.splitext(os.path.basename(cue))[0]
    for ext in ('.cue', '.bin'):
        shutil.copyfile(os.path.splitext(cue)[0] + ext, os.path.join(root, base + ext))
    shutil.copyfile(seeds, os.path.join(root, 'title.seeds'))
    open(os.path.join(root, '.brevian-project'), 'w').close()
    with open(os.path.join(root, 'game.toml'), 'w') as f:
        f.write('[game]\nname = "Host Load"\nexe = "boot/LOAD3D.EXE"\n\n[recompiler]\nseeds = "title.seeds"\n')
    env = dict(os.environ, HWT_PROJECT_ROOT=root)
    for k in ('HWT_BUILD_DIR', 'HWT_FORCE_SETUP', 'BREVIAN_NO_FORWARD', 'BREVIAN_PRODUCT_TITLE_OPT'):
        env.pop(k, None)
    disc = os.path.join(root, base + '.cue')
    setup = [psxtool, 'setup-host', '--host-exe', brevian]
    for step in ('generate', 'rebuild'):
        r = subprocess.run(setup + [step, disc], env=env, cwd=root, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        last = r.stdout.strip().splitlines()[-1:] or ['']
        if r.returncode != 0:
            print(r.stdout[-4000:], file=sys.stderr)
            print('make_product: %s of %s failed (exit %d)' % (step, disc, r.returncode), file=sys.stderr)
            return 1
    if not last[0].startswith('built ') or not os.access(last[0][6:], os.X_OK):
        print('make_product: rebuild ended with %r, no product' % last[0], file=sys.stderr)
        return 1
    with open(stamp + '.tmp', 'w') as f:
        f.write(last[0][6:] + '\n')
    os.replace(stamp + '.tmp', stamp)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
