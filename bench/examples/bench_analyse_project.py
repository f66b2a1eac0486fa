"""The whole analysis on the standard library, through the example script's
set-up (docs/examples/analyse_project.py): a copy of the 3.12 library (its
regression tests and site-packages left out) is opened as the project and
is also the interpreter's library, so that its files want no derived scans.
Run by hand from the repository root:

    PYTHONPATH=build/python python3.12 bench/examples/bench_analyse_project.py [--rounds R] [--no-jedi]

Figures, each from a fresh process:
  1. the full scan, from an empty database file to `end` (with the peak
     RSS of that process and its longest idle call);
  2. the time to first answer: from opening a new database to the names
     and the type of JSONDecoder of json/decoder.py, the background scan
     under way;
  3. reopening: a second set-up on the database of figure 1, to `end`;
  4. an edit: one changed file, from its write to its new answer.
The anchor, in the same run and interleaved with the figures R times, is
ast.parse + symtable of the same files (and of json/decoder.py alone for
figure 2). Targets: figure 1 at most 1.5x the anchor, figures 2 and 4 at
most 1 s, figure 3 at most 0.1x the anchor, peak RSS at most 10x the source
bytes.

The peer is Jedi (Debian's python3-jedi, from Debian's dist-packages folder)
answering the same type questions with Script.infer: cold (the first
question on a file, in a fresh process), warm (the same question again, and
another name of the same file), and the agreement of both with the runtime
(type() after a real import) on the module-level names of json/decoder.py
and ten other library modules, disagreements listed beside the runtime's
answer. Targets: our warm answers at least 10x faster than Jedi's, our first
answer no slower than Jedi's cold one, no more disagreements than Jedi.
"""

import argparse
import ast
import importlib
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'bench', 'support'))
import benchlib  # noqa: E402
SCRIPT_DIR = os.path.join(ROOT, 'docs', 'examples')
LIBRARY = os.path.dirname(os.__file__)
JEDI_DIR = '/usr/lib/python3/dist-packages'
# What the copy leaves out: the regression tests and the installed packages.
LEFT_OUT = ('test', 'site-packages', '__pycache__')
FIRST_FILE = os.path.join('json', 'decoder.py')
FIRST_NAMES = ('JSONDecoder', 'py_scanstring')
EDIT_NAME = 'EDITED_BY_THE_BENCHMARK'
AGREEMENT_MODULES = ('json.decoder', 'textwrap', 'colorsys', 'string', 'fnmatch', 'shlex', 'calendar', 'difflib',
                     'heapq', 'base64', 'csv')


def copy_library(target):
    benchlib.copy_library(target, LEFT_OUT)


# --- The figures, each run in a child process ---------------------------------------

def _Script():
    sys.path.insert(0, SCRIPT_DIR)
    import analyse_project
    return analyse_project


class IdleTimer:
    """Wraps the main loop's idle callbacks to keep the longest call."""

    def __init__(self):
        from viewtools import panelkit
        self.longest = 0.0
        real = panelkit.idle_add

        def idle_add(callback, *args, **kwargs):
            def timed(*a):
                start = time.perf_counter()
                try:
                    return callback(*a)
                finally:
                    self.longest = max(self.longest, time.perf_counter() - start)
            return real(timed, *args, **kwargs)

        panelkit.idle_add = idle_add


def figure_scan(project, db_path):
    """Figures 1 and 3: opening on db_path, all files queued, to `end`."""
    script = _Script()
    timer = IdleTimer()
    start = time.perf_counter()
    p = script.Project(project, db_path, out=open(os.devnull, 'w'))
    files, scans, _ = p.Scan(script.ProjectFiles(project))
    elapsed = time.perf_counter() - start
    p.Close()
    return {'seconds': elapsed, 'files': files, 'scans': scans, 'longest_idle': timer.longest,
            'peak_rss': resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024,
            'db_bytes': sum(os.path.getsize(p) for p in (db_path, db_path + '-wal') if os.path.exists(p))}


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def warm(fn, repeats=21):
    """The median time of a question asked again."""
    return statistics.median(timed(fn) for _ in range(repeats))


def _Line(path, name):
    """The line of the module-level binding of name in path."""
    with open(path, encoding='utf-8') as f:
        tree = ast.parse(f.read())
    return bindings(tree)[name][0]


def figure_first_answer(project, db_path):
    """Figure 2: opening a new database, everything queued and one slice of
    background scanning run, then the two answers for json/decoder.py."""
    script = _Script()
    from viewtools import panelkit
    # The modules are loaded before the clock starts, as Jedi's are.
    from duderuro import deducer, manager, nestfacts, nestwalker, sitememo, walkplanner  # noqa: F401
    path = os.path.join(project, FIRST_FILE)
    line = _Line(path, FIRST_NAMES[0])
    start = time.perf_counter()
    p = script.Project(project, db_path, out=open(os.devnull, 'w'))
    planner = p.fMgr.fWalkPlanner
    from trelbase import location
    planner.AddParseablesToQueue([location.CreateFromName(f) for f in script.ProjectFiles(project)])
    calls = []
    panelkit.run_until(lambda: bool(calls.append(1)) or len(calls) > 2, 60.0)
    background = time.perf_counter() - start
    names, _ = p.Names(path, '')
    _, hint, resolved, mark = p.Type(path, line, FIRST_NAMES[0])
    elapsed = time.perf_counter() - start
    kinds = sorted(describe_ours(s) for s in resolved)
    # Warm: the same question again, then another name of the file.
    warm_same = warm(lambda: p.Type(path, line, FIRST_NAMES[0]))
    other_line = _Line(path, FIRST_NAMES[1])
    warm_other_first = timed(lambda: p.Type(path, other_line, FIRST_NAMES[1]))
    warm_other_again = warm(lambda: p.Type(path, other_line, FIRST_NAMES[1]))
    p.Close()
    return {'seconds': elapsed, 'background': background, 'names': len(names or ()), 'kinds': kinds,
            'hint': hint, 'incomplete': mark, 'warm_same': warm_same, 'warm_other': warm_other_again,
            'warm_other_first': warm_other_first}


def figure_edit(project, db_path):
    """Figure 4: after a reopening on db_path, json/decoder.py gains a name;
    from the write to the names answer that holds it."""
    script = _Script()
    p = script.Project(project, db_path, out=open(os.devnull, 'w'))
    p.Scan(script.ProjectFiles(project))
    path = os.path.join(project, FIRST_FILE)
    with open(path, encoding='utf-8') as f:
        text = f.read()
    from trelbase import location
    from viewtools import panelkit
    start = time.perf_counter()
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text + '\n%s = 1\n' % EDIT_NAME)
    p.fEnded = False
    p.fMgr.fWalkPlanner.AddParseablesToQueue([location.CreateFromName(path)])
    panelkit.run_until(lambda: p.fEnded, 600.0)
    names, _ = p.Names(path, '')
    elapsed = time.perf_counter() - start
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)
    p.Close()
    return {'seconds': elapsed, 'found': EDIT_NAME in (names or ())}


def figure_agreement(project, db_path):
    """Our answers to the module-level names of the agreement modules, on
    the database of figure 1: {module: {name: [kinds]}}, with the warm
    times."""
    script = _Script()
    p = script.Project(project, db_path, out=open(os.devnull, 'w'))
    p.Scan(script.ProjectFiles(project))
    out = {}
    for module in AGREEMENT_MODULES:
        path = module_path(project, module)
        with open(path, encoding='utf-8') as f:
            tree = ast.parse(f.read())
        answers = {}
        for name, (line, _) in sorted(bindings(tree).items()):
            _, _, resolved, _ = p.Type(path, line, name)
            answers[name] = sorted(describe_ours(s) for s in resolved)
        out[module] = answers
    p.Close()
    return out


def describe_ours(single):
    """A resolved value as the kinds the runtime oracle gives."""
    if single.IsClass():
        return 'class ' + strip_index(single.GetDefinedScopeName().rpartition('.')[2])
    if single.IsInstance():
        name = strip_index(single.GetClassNameOfInstance().rpartition('.')[2])
        # The builtins interface names the class of None "None".
        return 'instance ' + ('NoneType' if name == 'None' else name)
    if single.IsModule():
        return 'module'
    if single.IsFunction() or single.IsDef() or single.IsBoundMethod() or single.IsMethod():
        return 'function'
    return 'other'


def strip_index(name):
    return name.split('|', 1)[0]


# --- Jedi ---------------------------------------------------------------------------

def _Jedi():
    return benchlib.debian_jedi(JEDI_DIR)


def jedi_infer(script, line, col):
    """Jedi's answer as kinds; a failure of Jedi is no answer."""
    try:
        return sorted(describe_jedi(n) for n in script.infer(line, col))
    except Exception as exc:
        return ['failed: %s' % type(exc).__name__]


def jedi_cold(path, name):
    """Figure 2 of the peer: a new Script on the file, its first answer."""
    jedi = _Jedi()
    line, col = _Position(path, name)
    start = time.perf_counter()
    script = jedi.Script(path=path, environment=jedi.InterpreterEnvironment())
    answer = script.infer(line, col)
    elapsed = time.perf_counter() - start
    warm_same = warm(lambda: script.infer(line, col))
    other = _Position(path, FIRST_NAMES[1])
    warm_other_first = timed(lambda: script.infer(*other))
    warm_other = warm(lambda: script.infer(*other))
    t = time.perf_counter()
    script2 = jedi.Script(path=path, environment=jedi.InterpreterEnvironment())
    script2.infer(*other)
    warm_new_script = time.perf_counter() - t
    return {'seconds': elapsed, 'kinds': sorted(describe_jedi(n) for n in answer), 'warm_same': warm_same,
            'warm_other': warm_other, 'warm_other_first': warm_other_first, 'warm_new_script': warm_new_script}


def jedi_agreement(project):
    jedi = _Jedi()
    env = jedi.InterpreterEnvironment()
    out = {}
    for module in AGREEMENT_MODULES:
        path = module_path(LIBRARY, module)
        with open(path, encoding='utf-8') as f:
            tree = ast.parse(f.read())
        script = jedi.Script(path=path, environment=env)
        out[module] = {name: jedi_infer(script, line, col) for name, (line, col) in sorted(bindings(tree).items())}
    return out


def describe_jedi(name):
    if name.type == 'class':
        return 'class ' + name.name
    if name.type == 'instance':
        return 'instance ' + name.name
    if name.type == 'module':
        return 'module'
    if name.type == 'function':
        return 'function'
    return 'other'


def _Position(path, name):
    with open(path, encoding='utf-8') as f:
        tree = ast.parse(f.read())
    return bindings(tree)[name]


# --- Module-level names and the runtime oracle -----------------------------------------

def bindings(tree):
    """{name: (line, column)} of the first module-level binding of each
    plain name: assignments, definitions, imports, also inside module-level
    if, try and with blocks."""
    out = {}

    def put(name, line, col):
        out.setdefault(name, (line, col))

    def walk(stmts):
        for node in stmts:
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                col = node.col_offset + (len('class ') if isinstance(node, ast.ClassDef) else
                                         len('async def ') if isinstance(node, ast.AsyncFunctionDef) else len('def '))
                put(node.name, node.lineno, col)
            elif isinstance(node, (ast.Assign, ast.AnnAssign)):
                for target in (node.targets if isinstance(node, ast.Assign) else [node.target]):
                    for n in ast.walk(target):
                        if isinstance(n, ast.Name):
                            put(n.id, n.lineno, n.col_offset)
            elif isinstance(node, (ast.Import, ast.ImportFrom)):
                for alias in node.names:
                    if alias.name == '*':
                        continue
                    bound = alias.asname or alias.name.split('.')[0]
                    put(bound, alias.lineno, alias.col_offset if alias.asname is None else alias.end_col_offset -
                        len(alias.asname))
            elif isinstance(node, ast.If):
                walk(node.body)
                walk(node.orelse)
            elif isinstance(node, ast.Try):
                walk(node.body)
                for handler in node.handlers:
                    walk(handler.body)
                walk(node.orelse)
                walk(node.finalbody)
            elif isinstance(node, ast.With):
                walk(node.body)

    walk(tree.body)
    return out


def module_path(root, module):
    return os.path.join(root, *module.split('.')) + '.py'


def runtime_kinds():
    """{module: {name: kind}} of the values after a real import."""
    out = {}
    for module in AGREEMENT_MODULES:
        mod = importlib.import_module(module)
        with open(mod.__file__, encoding='utf-8') as f:
            tree = ast.parse(f.read())
        kinds = {}
        for name in bindings(tree):
            if hasattr(mod, name):
                kinds[name] = runtime_kind(getattr(mod, name))
        out[module] = kinds
    return out


def runtime_kind(value):
    if isinstance(value, type):
        return 'class ' + value.__name__
    if isinstance(value, types.ModuleType):
        return 'module'
    # A bound method is a callable as a function is; both peers say so.
    if isinstance(value, (types.FunctionType, types.BuiltinFunctionType, types.MethodType)):
        return 'function'
    return 'instance ' + type(value).__name__


def agreement(answers, oracle):
    """(agreed, disagreements [(module, name, runtime kind, answer)])."""
    agreed, wrong = 0, []
    for module, kinds in oracle.items():
        for name, kind in sorted(kinds.items()):
            answer = answers.get(module, {}).get(name, [])
            if kind in answer:
                agreed += 1
            else:
                wrong.append((module, name, kind, answer))
    return agreed, wrong


# --- The parent: runs the children and prints the figures --------------------------------

def child(figure, *args):
    """Runs one figure in a fresh interpreter; its JSON result."""
    done = subprocess.run([sys.executable, os.path.abspath(__file__), '--figure', figure] + list(args),
                          capture_output=True, text=True, env=dict(os.environ), timeout=3600)
    if done.returncode != 0:
        raise RuntimeError('figure %s failed:\n%s' % (figure, done.stderr))
    return json.loads(done.stdout.splitlines()[-1])


def run_figure(argv):
    figure, project, db_path = argv
    fn = {'scan': figure_scan, 'first': figure_first_answer, 'edit': figure_edit, 'agree': figure_agreement,
          'jedi-cold': lambda project, path: jedi_cold(path, FIRST_NAMES[0]),
          'jedi-agree': lambda project, _: jedi_agreement(project)}[figure]
    print(json.dumps(fn(project, db_path)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rounds', type=int, default=1)
    parser.add_argument('--no-jedi', action='store_true', help='leave out the peer')
    parser.add_argument('--figure', nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.figure:
        return run_figure(args.figure)
    with tempfile.TemporaryDirectory() as tmp:
        project = os.path.join(tmp, 'lib')
        copy_library(project)
        sources = benchlib.symtable_sources(project, LEFT_OUT)
        source_bytes = sum(len(text.encode('utf-8')) for _, text in sources)
        first_source = [s for s in sources if s[0] == os.path.join(project, FIRST_FILE)]
        rounds = {k: [] for k in ('anchor', 'anchor2', 'scan', 'first', 'reopen', 'edit', 'jedi')}
        last = {}
        for r in range(args.rounds):
            db = os.path.join(tmp, 'analysis-%d.sqlite' % r)
            rounds['anchor'].append(benchlib.time_ast_symtable(sources))
            last['scan'] = child('scan', project, db)
            rounds['scan'].append(last['scan']['seconds'])
            rounds['anchor2'].append(min(benchlib.time_ast_symtable(first_source) for _ in range(5)))
            last['first'] = child('first', project, os.path.join(tmp, 'first-%d.sqlite' % r))
            rounds['first'].append(last['first']['seconds'])
            rounds['anchor'].append(benchlib.time_ast_symtable(sources))
            last['reopen'] = child('scan', project, db)
            rounds['reopen'].append(last['reopen']['seconds'])
            last['edit'] = child('edit', project, db)
            rounds['edit'].append(last['edit']['seconds'])
            if not args.no_jedi:
                last['jedi'] = child('jedi-cold', project, os.path.join(LIBRARY, FIRST_FILE))
                rounds['jedi'].append(last['jedi']['seconds'])
        ours_answers = child('agree', project, db)
        jedi_answers = None if args.no_jedi else child('jedi-agree', project, '-')
    med = {k: statistics.median(v) for k, v in rounds.items() if v}
    scan, first, reopen, edit = last['scan'], last['first'], last['reopen'], last['edit']
    print('%d files, %.1f MB of source; anchor (ast.parse + symtable) %.2f s, of %s alone %.4f s'
          % (len(sources), source_bytes / 1e6, med['anchor'], FIRST_FILE, med['anchor2']))
    print('1. full scan to end: %.2f s = %.2fx the anchor (target at most 1.5x); %d files queued, %d scans'
          % (med['scan'], med['scan'] / med['anchor'], scan['files'], scan['scans']))
    print('   peak RSS %.0f MB = %.1fx the source bytes (target at most 10x); longest idle call %.3f s; '
          'database %.1f MB' % (scan['peak_rss'] / 1e6, scan['peak_rss'] / source_bytes, scan['longest_idle'],
                                scan['db_bytes'] / 1e6))
    print('2. first answer: %.3f s (target at most 1 s; %.3f s of it opening and background scanning); '
          '%d names, %s is %s, hint %s%s' % (med['first'], first['background'], first['names'], FIRST_NAMES[0],
                                              ', '.join(first['kinds']) or 'nothing', first['hint'],
                                              first['incomplete']))
    print('3. reopening to end: %.2f s = %.3fx the anchor (target at most 0.1x); %d scans'
          % (med['reopen'], med['reopen'] / med['anchor'], reopen['scans']))
    print('4. an edit to its new answer: %.3f s (target at most 1 s); the new name %s'
          % (med['edit'], 'found' if edit['found'] else 'NOT found'))
    oracle = runtime_kinds()
    ours_agreed, ours_wrong = agreement(ours_answers, oracle)
    total = sum(len(k) for k in oracle.values())
    print('warm answers (medians of 21): the same question %.6f s, another name %.6f s (its first time %.6f s)'
          % (first['warm_same'], first['warm_other'], first['warm_other_first']))
    if jedi_answers is not None:
        jedi = last['jedi']
        print('Jedi: cold %.3f s (%s), ours %.3f s: %s (target: ours no slower)'
              % (med['jedi'], ', '.join(jedi['kinds']), med['first'],
                 'met' if med['first'] <= med['jedi'] else 'MISSED'))
        print('Jedi warm: the same question %.6f s, another name %.6f s (its first time %.6f s, a new Script on '
              'the file %.4f s); ours %.1fx and %.1fx faster (target at least 10x)'
              % (jedi['warm_same'], jedi['warm_other'], jedi['warm_other_first'], jedi['warm_new_script'],
                 jedi['warm_same'] / max(first['warm_same'], 1e-9), jedi['warm_other'] / max(first['warm_other'],
                                                                                            1e-9)))
        jedi_agreed, jedi_wrong = agreement(jedi_answers, oracle)
    print('agreement with the runtime on %d module-level names of %d modules: ours %d'
          % (total, len(AGREEMENT_MODULES), ours_agreed) +
          ('' if jedi_answers is None else ', Jedi %d (target: no more disagreements than Jedi)' % jedi_agreed))
    print('disagreements (module, name, runtime: ours | Jedi):')
    wrong = {(m, n) for m, n, _, _ in ours_wrong}
    if jedi_answers is not None:
        wrong |= {(m, n) for m, n, _, _ in jedi_wrong}
    for module, name in sorted(wrong):
        print('  %s.%s, %s: %s | %s' % (module, name, oracle[module][name],
                                        ', '.join(ours_answers[module].get(name, [])) or '-',
                                        '' if jedi_answers is None else
                                        ', '.join(jedi_answers[module].get(name, [])) or '-'))


if __name__ == '__main__':
    sys.exit(main())
