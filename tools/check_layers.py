#!/usr/bin/env python3
"""The layer check of the runtime.

    check_layers.py BUILD_DIR [--source DIR] [--dot FILE] [--no-symbols] [--nm NM]

Reads the build's target graph (``cmake --graphviz`` run on BUILD_DIR, or
the graph file given with --dot), the ``#include`` lines and declarations
of every file under <source>/sdk, and the symbol tables (nm) of the
project's static libraries built under BUILD_DIR/sdk, and reports, one line
each:

  * a cycle among the project's static libraries;
  * a library that links a library of a higher layer;
  * a file that includes a header of a higher layer, or a header that sits
    in no folder of its own (the shared flat include folder);
  * a function declared in two headers, or a prototype written in a source
    file for a function that a header declares;
  * a library that refers (weakly or not) to a symbol defined only in
    libraries it may not use, with the symbol demangled and the libraries
    that define it. A lower layer tells an upper one things only through a
    registration point it owns (a table the upper layer fills at start-up).

The symbol check needs every library of the graph built (exit status 2
otherwise); --no-symbols leaves it out.

The layers, from the bottom:

  common, platform -> core -> devices -> renderers -> machine
    -> diagnostics, netplay, savestate, osd, title code -> host

A folder may include its own headers and those of any lower layer; folders
of one layer may not include each other unless the table below says so.
Exit status: 0 with no violation, 1 with violations, 2 on bad input.
"""

import argparse
import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Folder -> layer rank. Folders of sdk/runtime/src and the SDK's own
# libraries outside it.
LAYERS = {
    'common': 0, 'platform': 0, 'config': 0,
    'launcher_theme': 0,
    'core': 1,
    'gpu': 2, 'gpu_sw': 2, 'gte': 2, 'cdrom': 2, 'disc': 2, 'spu': 2, 'mdec': 2, 'sio': 2, 'widescreen': 2,
    'gpu_gl': 3, 'gpu_vk': 3,
    'machine': 4,
    'diag': 5, 'netplay': 5, 'savestate': 5, 'osd': 5, 'options': 5, 'title': 5,
    'mods': 5,
    'runtime_ui': 5,
    'launcher': 5,
    'xlate': 5,
    'overlay': 5,
    'codegen_host': 5,
    'host': 6,
}
LAYER_NAMES = ['foundation', 'core', 'devices', 'renderers', 'machine', 'services', 'host']

# Pairs (a, b) of one layer where a may include and link b: the GPU core
# and its software rasteriser share VRAM and the renderer table; the CD-ROM
# controller reads the disc image reader; the CD-ROM's disc audio goes into
# the SPU's mixer; the GPU core reads the GTE's precise vertices; the
# widescreen engine fills the GPU core's widescreen table and the GTE's
# widescreen slots, reads the packet being executed and the display state
# (brevian/gpu/gpu_state.h) and the movie decoder's activity; the software
# rasteriser asks the engine whether a draw is backdrop; the card workaround
# fills the GPU core's vertical-blank table; the block-leader hook notes this
# title's ordering-table bases; the services below.
# The GPU core and the GTE never use the widescreen engine (one-way pairs).
SAME_LAYER_ALLOWED = {
    ('gpu_sw', 'gpu'), ('cdrom', 'disc'), ('cdrom', 'spu'), ('gpu', 'gte'),
    ('widescreen', 'gpu'), ('widescreen', 'gte'), ('widescreen', 'mdec'), ('gpu_sw', 'widescreen'),
    ('sio', 'gpu'), ('diag', 'title'),
    # The debug server drives netplay sessions and save states, and the
    # self-check digests the machine and reloads through them.
    ('diag', 'netplay'), ('diag', 'savestate'),
    # The debug commands and the crash report read and drive the overlay
    # loader, the capture and the live compiler.
    ('diag', 'overlay'),
    # A save or load is refused while a netplay session runs.
    ('savestate', 'netplay'),
    # The launcher hands its palette to the views.
    ('launcher', 'launcher_theme'),
    # The game options and text translation register their reports with the
    # debug server.
    ('options', 'diag'), ('xlate', 'diag'),
    # The Generate & rebuild host fills the launcher's game record.
    ('codegen_host', 'launcher'),
    # The mod runtime fills the launcher's mod provider table.
    ('mods', 'launcher'),
}

# Library -> folder, for libraries whose name is not brevian_<folder>.
LIBRARY_FOLDER = {
    'brevian_platform_ui': 'platform',
    'brevian_png': 'common',
    'brevian_frame_schedule': 'platform',
    'brevian_ws_profile': 'widescreen',
    'brevian_builtin_plugins': 'host',
    'brevian_title_plugins': 'host',
    'brevian_launcher_views': 'launcher',
}

SOURCE_EXT = ('.c', '.cpp', '.cc')
HEADER_EXT = ('.h', '.hpp', '.inc')


def folder_of(path, src_roots):
    """The owning folder of a file under one of the source roots, or None."""
    p = os.path.abspath(path)
    for root, kind in src_roots:
        r = os.path.abspath(root) + os.sep
        if p.startswith(r):
            rest = p[len(r):].split(os.sep)
            if kind == 'flat':
                return '<flat>'
            if kind == 'single':
                return os.path.basename(os.path.abspath(root))
            return rest[0] if len(rest) > 1 else None
    return None


def allowed(lower_from, upper_to):
    """Whether folder lower_from may use folder upper_to."""
    if lower_from == upper_to:
        return True
    a = LAYERS.get(lower_from)
    b = LAYERS.get(upper_to)
    if a is None or b is None:
        return True
    if b < a:
        return True
    if b == a:
        # The foundation's folders use each other freely (the cycle check
        # still holds for their libraries).
        return a == 0 or (lower_from, upper_to) in SAME_LAYER_ALLOWED
    return False


# ---------------------------------------------------------------- graph

def read_dot(path):
    """Nodes (id -> label) and edges (from label, to label) of a CMake
    graphviz file."""
    nodes = {}
    edges = []
    node_re = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"\s*,\s*shape\s*=\s*(\w+)')
    edge_re = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')
    try:
        with open(path, encoding='utf-8') as f:
            lines = f.readlines()
    except OSError as e:
        raise SystemExit(f'check_layers: cannot read {path}: {e.strerror}')
    for line in lines:
        m = node_re.match(line)
        # Static libraries only (octagons): executables may link anything.
        if m and m.group(3) == 'octagon':
            nodes[m.group(1)] = m.group(2)
    for line in lines:
        m = edge_re.match(line)
        if m and m.group(1) in nodes and m.group(2) in nodes:
            edges.append((nodes[m.group(1)], nodes[m.group(2)]))
    return nodes, edges


def graph_of_build(build):
    if not os.path.isfile(os.path.join(build, 'CMakeCache.txt')):
        raise SystemExit(f'check_layers: {build}: not a configured CMake build directory')
    tmp = tempfile.mkdtemp(prefix='check_layers.')
    atexit.register(shutil.rmtree, tmp, True)  # the graph is read before the check ends
    dot = os.path.join(tmp, 'targets.dot')
    r = subprocess.run(['cmake', f'--graphviz={dot}', '.'], cwd=build,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0 or not os.path.isfile(dot):
        sys.stderr.write(r.stdout)
        raise SystemExit(f'check_layers: cmake --graphviz failed in {build}')
    return dot


def project_libraries(edges, nodes):
    return sorted(l for l in nodes.values() if l.startswith('brevian_'))


def library_folder(lib):
    if lib in LIBRARY_FOLDER:
        return LIBRARY_FOLDER[lib]
    name = lib[len('brevian_'):]
    return name if name in LAYERS else None


def find_cycles(libs, edges):
    """Strongly connected components of more than one library (or a
    library linking itself)."""
    adj = {l: [] for l in libs}
    for a, b in edges:
        if a in adj and b in adj:
            adj[a].append(b)
    index = {}
    low = {}
    stack = []
    on = set()
    out = []
    counter = [0]

    def strong(v):
        # Iterative Tarjan.
        work = [(v, iter(adj[v]))]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        while work:
            node, it = work[-1]
            advanced = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, iter(adj[w])))
                    advanced = True
                    break
                if w in on:
                    low[node] = min(low[node], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    comp.append(w)
                    if w == node:
                        break
                if len(comp) > 1 or node in adj[node]:
                    out.append(sorted(comp))

    for v in libs:
        if v not in index:
            strong(v)
    return out


def check_graph(dot, violations, graph_out):
    nodes, edges = read_dot(dot)
    libs = project_libraries(edges, nodes)
    links = {l: sorted(set(b for a, b in edges if a == l)) for l in libs}
    if graph_out is not None:
        for l in libs:
            if library_folder(l) is not None or l.startswith('brevian_'):
                graph_out.append(f'{l}: {" ".join(links[l]) if links[l] else "-"}')
    for comp in find_cycles(libs, edges):
        violations.append(f'library cycle: {" -> ".join(comp)}')
    for a, b in sorted(set(edges)):
        fa, fb = library_folder(a), library_folder(b)
        if fa is None or fb is None:
            continue
        if not allowed(fa, fb):
            which = 'its own layer' if LAYERS[fa] == LAYERS[fb] else 'a higher layer'
            violations.append(f'{a}: links {b}, a library of {which} '
                              f'({LAYER_NAMES[LAYERS[fa]]} -> {LAYER_NAMES[LAYERS[fb]]})')


# ---------------------------------------------------------------- files

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def strip_comments(text):
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            seg = text[i:(n if j < 0 else j + 2)]
            out.append('\n' * seg.count('\n'))
            i = n if j < 0 else j + 2
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                if text[j] == '\\':
                    j += 1
                j += 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def drop_preprocessor(text):
    lines = text.split('\n')
    out = []
    cont = False
    for line in lines:
        if cont or line.lstrip().startswith('#'):
            cont = line.rstrip().endswith('\\')
            out.append('')
        else:
            out.append(line)
    return '\n'.join(out)


DECL_RE = re.compile(r'([A-Za-z_]\w*)\s*\(([^;{}()]*(?:\([^;{}()]*\)[^;{}()]*)*)\)\s*(?:const\s*)?(?:noexcept\s*)?'
                     r'(?:__attribute__\s*\(\(.*?\)\)\s*)?;')
NOT_FUNCS = {'if', 'while', 'for', 'switch', 'return', 'sizeof', 'decltype', 'static_assert', 'alignof',
             'defined', 'operator'}


def declarations(text):
    """(namespace-qualified name, line) of the free functions a file
    declares at file scope (in namespaces and extern "C" blocks), without
    definitions, members, function pointers or calls."""
    text = drop_preprocessor(strip_comments(text))
    out = []
    depth_kinds = []  # 'open' (namespace / extern "C") or 'closed'
    ns = []
    i = 0
    n = len(text)
    stmt_start = 0
    paren = 0
    while i < n:
        c = text[i]
        if c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                if text[j] == '\\':
                    j += 1
                j += 1
            i = j + 1
            continue
        if c == '(':
            paren += 1
        elif c == ')':
            paren -= 1
        elif c == '{' and paren == 0:
            head = text[stmt_start:i]
            m = re.search(r'\bnamespace\s+([\w:]*)\s*$', head)
            if (depth_kinds and depth_kinds[-1] == 'closed') or not (
                    m or re.search(r'extern\s+"C"\s*$', head)):
                depth_kinds.append('closed')
            else:
                depth_kinds.append('open')
                ns.append(m.group(1) if m else '')
            stmt_start = i + 1
        elif c == '}' and paren == 0:
            if depth_kinds:
                if depth_kinds.pop() == 'open':
                    ns.pop()
            stmt_start = i + 1
        elif c == ';' and paren == 0:
            if not depth_kinds or depth_kinds[-1] == 'open':
                stmt = text[stmt_start:i + 1]
                if not re.search(r'\b(typedef|using|friend|return)\b', stmt) and '=' not in stmt.split('(')[0]:
                    m = DECL_RE.search(stmt)
                    if m and m.group(1) not in NOT_FUNCS and '(*' not in stmt and '(&' not in stmt:
                        head = stmt[:m.start(1)].strip()
                        # A declaration has a return type before the name.
                        if head and not head.endswith((',', '.', '->', '::')) and not re.search(r'\bstatic\b', head):
                            name = '::'.join([x for x in ns if x] + [m.group(1)])
                            line = text.count('\n', 0, stmt_start + m.start(1) - 0) + 1
                            out.append((name, line))
            stmt_start = i + 1
        i += 1
    return out


def walk(root):
    for d, dirs, files in os.walk(root):
        dirs[:] = sorted(x for x in dirs if not x.startswith('.') and x not in ('shaders',))
        for f in sorted(files):
            yield os.path.join(d, f)


def resolve_include(name, from_file, include_dirs):
    cand = os.path.join(os.path.dirname(from_file), name)
    if os.path.isfile(cand):
        return os.path.abspath(cand)
    for d in include_dirs:
        cand = os.path.join(d, name)
        if os.path.isfile(cand):
            return os.path.abspath(cand)
    return None


def check_files(source, violations):
    runtime_src = os.path.join(source, 'sdk', 'runtime', 'src')
    flat = os.path.join(source, 'sdk', 'runtime', 'include')
    config = os.path.join(source, 'sdk', 'config')
    roots = [(runtime_src, 'folders')]
    if os.path.isdir(flat):
        roots.append((flat, 'flat'))
    if os.path.isdir(config):
        roots.append((config, 'single'))
    include_dirs = []
    if os.path.isdir(flat):
        include_dirs.append(flat)
    if os.path.isdir(runtime_src):
        for f in sorted(os.listdir(runtime_src)):
            inc = os.path.join(runtime_src, f, 'include')
            if os.path.isdir(inc):
                include_dirs.append(inc)
    if os.path.isdir(os.path.join(config, 'include')):
        include_dirs.append(os.path.join(config, 'include'))

    files = []
    for root, _ in roots:
        if os.path.isdir(root):
            files.extend(p for p in walk(root) if p.endswith(SOURCE_EXT + HEADER_EXT))
    rel = lambda p: os.path.relpath(p, source)

    decl_at = {}  # name -> [(file, line)] in headers
    src_decls = []
    for path in files:
        try:
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
        except OSError as e:
            violations.append(f'{rel(path)}: cannot read: {e.strerror}')
            continue
        own = folder_of(path, roots)
        if own == '<flat>':
            if path.endswith(HEADER_EXT):
                violations.append(f'{rel(path)}: header in the shared include folder, owned by no folder')
        else:
            for m in INCLUDE_RE.finditer(text):
                target = resolve_include(m.group(1), path, include_dirs)
                if target is None:
                    continue
                tf = folder_of(target, roots)
                line = text.count('\n', 0, m.start()) + 1
                if tf == '<flat>' or tf is None:
                    continue
                if not allowed(own, tf):
                    violations.append(f'{rel(path)}:{line}: includes "{m.group(1)}" of {tf} '
                                      f'({LAYER_NAMES[LAYERS[own]]} -> {LAYER_NAMES[LAYERS[tf]]})')
        decls = declarations(text)
        if path.endswith(HEADER_EXT):
            for name, line in decls:
                decl_at.setdefault(name, [])
                if not any(p == path for p, _ in decl_at[name]):
                    decl_at[name].append((path, line))
        else:
            src_decls.extend((name, path, line) for name, line in decls)
    for name in sorted(decl_at):
        where = decl_at[name]
        if len(where) > 1:
            places = ', '.join(f'{rel(p)}:{l}' for p, l in where)
            violations.append(f'{name}: declared in {len(where)} headers: {places}')
    for name, path, line in src_decls:
        if name in decl_at:
            p, l = decl_at[name][0]
            violations.append(f'{rel(path)}:{line}: declares {name}, which {rel(p)}:{l} declares')


# ---------------------------------------------------------------- symbols

UNDEFINED_TYPES = ('U', 'w', 'v')  # undefined, weak undefined (function, object)


def bad_input(message):
    print(f'check_layers: {message}', file=sys.stderr)
    raise SystemExit(2)


def build_archives(build, libs):
    """(target name, folder, archive path) of every project library built
    under BUILD/sdk whose target is in the graph. The folder is the one the
    archive was built in (sdk/runtime/src/<folder>, sdk/<folder>), else the
    library's own name. An archive left behind by a target that no longer
    exists is not read."""
    sdk = os.path.join(build, 'sdk')
    known = set(libs)
    out = []
    for d, dirs, files in os.walk(sdk):
        dirs.sort()
        for f in sorted(files):
            if not (f.startswith('lib') and f.endswith('.a')):
                continue
            name = f[3:-2]
            if name not in known:
                continue
            parts = os.path.relpath(d, sdk).split(os.sep)
            if parts[:2] == ['runtime', 'src'] and len(parts) > 2:
                folder = parts[2]
            elif len(parts) == 1 and parts[0] in LAYERS:
                folder = parts[0]
            else:
                folder = library_folder(name)
            if folder in LAYERS:
                out.append((name, folder, os.path.join(d, f)))
    return out


def read_symbols(nm, archive):
    """(defined, undefined) external symbols of an archive; undefined maps
    each name to whether every reference to it is weak."""
    r = subprocess.run([nm, '-P', '-g', archive], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        bad_input(f'{nm} failed on {archive}: {r.stderr.strip()}')
    defined = set()
    undefined = {}
    for line in r.stdout.splitlines():
        fields = line.split()
        if len(fields) < 2:  # an archive member's header line
            continue
        name, kind = fields[0], fields[1]
        if len(kind) != 1:
            continue
        if kind in UNDEFINED_TYPES:
            undefined[name] = undefined.get(name, True) and kind != 'U'
        else:
            defined.add(name)
    return defined, undefined


def demangle(names):
    names = list(names)
    if not names:
        return {}
    try:
        r = subprocess.run(['c++filt'], input='\n'.join(names) + '\n', stdout=subprocess.PIPE, text=True)
        plain = r.stdout.splitlines()
        if r.returncode == 0 and len(plain) == len(names):
            return dict(zip(names, plain))
    except OSError:
        pass
    return {n: n for n in names}


def check_symbols(build, dot, nm, violations):
    """A reference from a library to a symbol that only libraries it may not
    use define (a higher layer, or a folder of its own layer outside the
    allowed pairs)."""
    nodes, edges = read_dot(dot)
    libs = project_libraries(edges, nodes)
    archives = build_archives(build, libs)
    if not archives:
        bad_input(f'{build}: no library of the project built under sdk/ '
                  '(build the libraries first, or pass --no-symbols)')
    built = set(name for name, _, _ in archives)
    missing = [l for l in libs if l not in built and library_folder(l) is not None]
    if missing:
        bad_input(f'{build}: not built, so their symbols cannot be read: '
                  f'{", ".join(missing)} (build them, or pass --no-symbols)')
    defined_by = {}
    refs = []
    for name, folder, path in archives:
        defined, undefined = read_symbols(nm, path)
        for sym in defined:
            defined_by.setdefault(sym, []).append((name, folder))
        refs.append((name, folder, defined, undefined))
    found = []
    for name, folder, defined, undefined in refs:
        for sym in sorted(undefined):
            owners = defined_by.get(sym)
            if not owners or sym in defined:
                continue
            if any(allowed(folder, of) for _, of in owners):
                continue
            found.append((name, folder, sym, undefined[sym], sorted(set(owners))))
    plain = demangle(set(f[2] for f in found))
    for name, folder, sym, weak, owners in found:
        where = ', '.join(f'{o} ({LAYER_NAMES[LAYERS[folder]]} -> {LAYER_NAMES[LAYERS[of]]})' for o, of in owners)
        how = 'a weak reference to' if weak else 'a reference to'
        violations.append(f'{name}: {how} {plain.get(sym, sym)}, defined only in {where}')


def main(argv):
    ap = argparse.ArgumentParser(description='Checks the direction of the runtime\'s libraries and includes.')
    ap.add_argument('build', help='a configured CMake build directory')
    ap.add_argument('--source', help='the source tree (default: the one this script is in)')
    ap.add_argument('--dot', help='read the target graph from this graphviz file instead of running cmake')
    ap.add_argument('--graph', action='store_true', help='also print each library and what it links')
    ap.add_argument('--no-symbols', action='store_true',
                    help='do not read the built libraries\' symbol tables (the graph and the files only)')
    ap.add_argument('--nm', default='nm', help='the nm program that reads the libraries (default: nm)')
    args = ap.parse_args(argv)
    source = args.source or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if not os.path.isdir(os.path.join(source, 'sdk')):
        print(f'check_layers: {source}: no sdk folder', file=sys.stderr)
        return 2
    dot = args.dot or graph_of_build(args.build)
    violations = []
    graph = [] if args.graph else None
    check_graph(dot, violations, graph)
    check_files(source, violations)
    if not args.no_symbols:
        check_symbols(args.build, dot, args.nm, violations)
    if graph:
        print('\n'.join(graph))
    for v in violations:
        print(v)
    if violations:
        print(f'check_layers: {len(violations)} violation(s)', file=sys.stderr)
        return 1
    print('check_layers: no violation')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
