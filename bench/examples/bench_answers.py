"""The questions an editor asks, on real code, of the engine (through the
example script's set-up, docs/examples/analyse_project.py) and of Jedi:
module-level names, imports, attributes, `self`, `self.x`, call results,
hinted parameters, loop variables and locals, at positions drawn from a
seed out of four projects: a copy of the 3.12 library (its regression tests
and site-packages left out) and copies of Debian's jedi, pygments and pip
packages, each opened as a project. Run by hand from the repository root:

    PYTHONPATH=build/python python3.12 bench/examples/bench_answers.py [--rounds R] [--seed S]
        [--questions N] [--only NAME[,NAME]] [--misses]

Each side answers in a fresh process, once per round and project, the
sides' order reversed every other round: the engine under this interpreter
on a database of its own per project (the first round scans it from
empty, the later ones reopen it), Jedi 0.18 (Debian's python3-jedi) under
Debian's /usr/bin/python3, with a Script per file. Every question is asked
twice: its first answer in a process that has answered others (first ask),
then again (warm). The runtime, also in fresh processes (3.12 for the
library, Debian's interpreter for the packages), gives the oracle where it
can tell: a question at module scope, its module imported and the name
(or attribute chain) looked up, its type() the answer.

Figures, per project and together: the share of questions each side
answers; the agreement of each with the runtime where it tells (the
runtime's kind among the answer's kinds: class and its name, instance and
its class's name, module, function); the agreement of the two where both
answer (a kind in common); the first-ask and warm latency p50 and p95 of
each (the medians over the rounds) and the median of the per-round ratios
of Jedi's warm p50 to ours. Targets: our answered share at least Jedi's,
our agreement with the runtime at least Jedi's, our warm p50 at least 10x
faster than Jedi's. Our misses (no answer where Jedi or the runtime has
one, or a runtime kind not among ours) are classified by cause; --misses
lists them.
"""

import argparse
import ast
import collections
import importlib
import io
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'bench', 'support'))
sys.path.insert(0, HERE)
import benchlib  # noqa: E402
import bench_analyse_project as peers  # noqa: E402

SCRIPT_DIR = os.path.join(ROOT, 'docs', 'examples')
LIBRARY = os.path.dirname(os.__file__)
DEBIAN_PYTHON = '/usr/bin/python3'
DIST_PACKAGES = '/usr/lib/python3/dist-packages'
PACKAGES = ('jedi', 'pygments', 'pip')
KINDS = ('module-level', 'import', 'attribute', 'self', 'self.x', 'call result', 'hinted parameter',
         'loop variable', 'local')
# Modules the runtime does not import: they run programs, open windows or
# print on import.
NOT_IMPORTED = ('idlelib', 'tkinter', 'turtledemo', 'turtle', 'antigravity', 'this', 'ensurepip', 'lib2to3.tests',
                'test', 'pydoc_data', '__phello__')
kJediSeconds = 20
kImportSeconds = 10


# --- The projects and the questions ------------------------------------------------

def copy_projects(tmp, only):
    """{name: project folder} of the copies."""
    out = {}
    if 'stdlib' in only:
        out['stdlib'] = os.path.join(tmp, 'stdlib')
        peers.copy_library(out['stdlib'])
    for name in PACKAGES:
        if name in only:
            out[name] = os.path.join(tmp, name)
            shutil.copytree(os.path.join(DIST_PACKAGES, name), os.path.join(out[name], name),
                            ignore=shutil.ignore_patterns('__pycache__'))
    return out


def module_name(rel):
    """The dotted module name of a file of a project, or None when a folder
    above it is no package or the module is one the runtime leaves out."""
    parts = rel[:-len('.py')].split(os.sep)
    if parts[-1] == '__init__':
        parts.pop()
    if not parts or parts[-1] == '__main__' or not all(p.isidentifier() for p in parts):
        return None
    name = '.'.join(parts)
    if any(name == n or name.startswith(n + '.') for n in NOT_IMPORTED):
        return None
    return name


class Collector(ast.NodeVisitor):
    """The candidate questions of one file: (kind, line asked of the engine,
    line and column of Jedi's position, name or dotted name, at module
    scope)."""

    def __init__(self):
        self.out = []
        self.stack = []  # 'module' / 'class' / (function node, is method)

    def put(self, kind, line, pos, name):
        at_module = all(s == 'module' for s in self.stack)
        self.out.append((kind, line, pos[0], pos[1], name, at_module))

    def in_function(self):
        return bool(self.stack) and isinstance(self.stack[-1], tuple)

    def in_method(self):
        return self.in_function() and self.stack[-1][1]

    def visit_Module(self, node):
        self.stack.append('module')
        self.generic_visit(node)
        self.stack.pop()

    def visit_ClassDef(self, node):
        if not self.stack or self.stack[-1] == 'module':
            self.put('module-level', node.lineno, (node.lineno, node.col_offset + len('class ')), node.name)
        for child in node.decorator_list + node.bases + node.keywords:
            self.visit(child)
        self.stack.append('class')
        for child in node.body:
            self.visit(child)
        self.stack.pop()

    def visit_FunctionDef(self, node):
        if self.stack and self.stack[-1] == 'module':
            col = node.col_offset + (len('async def ') if isinstance(node, ast.AsyncFunctionDef) else len('def '))
            self.put('module-level', node.lineno, (node.lineno, col), node.name)
        for child in node.decorator_list + node.args.defaults + node.args.kw_defaults:
            if child is not None:
                self.visit(child)
        is_method = bool(self.stack) and self.stack[-1] == 'class'
        args = node.args.posonlyargs + node.args.args + node.args.kwonlyargs
        self.stack.append((node, is_method and bool(args) and args[0].arg == 'self'))
        # A parameter is asked where the body first reads it: Jedi infers
        # nothing at the name in the parameter list.
        reads = {}
        for n in ast.walk(ast.Module(body=node.body, type_ignores=[])):
            if isinstance(n, ast.Name) and isinstance(n.ctx, ast.Load):
                reads.setdefault(n.id, n)
        for arg in args:
            if arg.annotation is not None and arg.arg not in ('self', 'cls') and arg.arg in reads:
                use = reads[arg.arg]
                self.put('hinted parameter', use.lineno, (use.lineno, use.col_offset), arg.arg)
        for child in node.body:
            self.visit(child)
        self.stack.pop()

    visit_AsyncFunctionDef = visit_FunctionDef

    def visit_Lambda(self, node):
        # A lambda's names are its own scope's; the engine asks by line.
        return

    def targets(self, targets):
        """The plain names that targets bind (not those inside attribute
        or subscript targets)."""
        for target in targets:
            if isinstance(target, ast.Name):
                yield target
            elif isinstance(target, (ast.Tuple, ast.List)):
                yield from self.targets(target.elts)
            elif isinstance(target, ast.Starred):
                yield from self.targets([target.value])

    def visit_Assign(self, node):
        targets = list(self.targets(node.targets))
        if self.stack and self.stack[-1] == 'module':
            for n in targets:
                self.put('module-level', n.lineno, (n.lineno, n.col_offset), n.id)
        elif self.in_function():
            kind = 'call result' if isinstance(node.value, ast.Call) and len(targets) == 1 else 'local'
            for n in targets:
                self.put(kind, n.lineno, (n.lineno, n.col_offset), n.id)
        self.generic_visit(node)

    def visit_AnnAssign(self, node):
        if isinstance(node.target, ast.Name):
            if self.stack and self.stack[-1] == 'module':
                self.put('module-level', node.lineno, (node.lineno, node.target.col_offset), node.target.id)
            elif self.in_function() and node.value is not None:
                self.put('local', node.lineno, (node.lineno, node.target.col_offset), node.target.id)
        self.generic_visit(node)

    def visit_For(self, node):
        if self.in_function() or self.stack[-1] == 'module':
            for n in self.targets([node.target]):
                self.put('loop variable', n.lineno, (n.lineno, n.col_offset), n.id)
        self.generic_visit(node)

    visit_AsyncFor = visit_For

    def visit_Import(self, node):
        for alias in node.names:
            bound = alias.asname or alias.name.split('.')[0]
            col = alias.col_offset if alias.asname is None else alias.end_col_offset - len(alias.asname)
            self.put('import', alias.lineno, (alias.lineno, col), bound)

    def visit_ImportFrom(self, node):
        for alias in node.names:
            if alias.name == '*':
                continue
            bound = alias.asname or alias.name
            col = alias.col_offset if alias.asname is None else alias.end_col_offset - len(alias.asname)
            self.put('import', alias.lineno, (alias.lineno, col), bound)

    def visit_Name(self, node):
        if node.id == 'self' and self.in_method():
            self.put('self', node.lineno, (node.lineno, node.col_offset), 'self')

    def visit_Attribute(self, node):
        chain, base = [node.attr], node.value
        while isinstance(base, ast.Attribute):
            chain.append(base.attr)
            base = base.value
        single_line = node.lineno == node.end_lineno
        if isinstance(base, ast.Name) and single_line:
            dotted = '.'.join([base.id] + chain[::-1])
            pos = (node.end_lineno, node.end_col_offset - len(node.attr))
            if base.id == 'self' and len(chain) == 1:
                if self.in_method():
                    self.put('self.x', node.lineno, pos, dotted)
            elif base.id != 'self' and len(chain) <= 2:
                self.put('attribute', node.lineno, pos, dotted)
        self.generic_visit(node)


def draw_questions(project, count, seed):
    """count questions of the project's files, as evenly over the kinds as
    their candidates allow, drawn with random.Random(seed): a list of dicts
    in file and line order."""
    by_kind = collections.defaultdict(list)
    for path in benchlib.source_files(project):
        rel = os.path.relpath(path, project)
        try:
            with open(path, encoding='utf-8') as f:
                text = f.read()
            tree = ast.parse(text)
        except (SyntaxError, ValueError, UnicodeDecodeError):
            continue
        lines = text.count('\n') + 1
        collector = Collector()
        collector.visit(tree)
        for kind, line, jline, jcol, name, at_module in collector.out:
            if 1 <= line <= lines:
                by_kind[kind].append({'kind': kind, 'file': rel, 'line': line, 'jline': jline, 'jcol': jcol,
                                      'name': name, 'module': module_name(rel) if at_module else None})
    rng = random.Random(seed)
    chosen, left = [], count
    kinds = sorted(by_kind, key=lambda k: len(by_kind[k]))
    for i, kind in enumerate(kinds):
        share = left // (len(kinds) - i)
        # Dropped duplicates: the same name at the same line.
        unique = list({(q['file'], q['line'], q['name']): q for q in by_kind[kind]}.values())
        unique.sort(key=lambda q: (q['file'], q['line'], q['jcol'], q['name']))
        picked = rng.sample(unique, min(share, len(unique)))
        chosen.extend(picked)
        left -= len(picked)
    chosen.sort(key=lambda q: (q['file'], q['line'], q['jcol'], q['name'], q['kind']))
    return chosen


# --- The sides, each in a child process ---------------------------------------------

def timed(fn):
    start = time.perf_counter()
    result = fn()
    return result, time.perf_counter() - start


def bare_name(scoped):
    """The class or function name of a dotted scope name, its subscripts and
    index cut: 'a|0|.partial|0|[(:s b.c)]' gives 'partial'."""
    return scoped.split('[', 1)[0].rpartition('.')[2].split('|', 1)[0]


def describe_ours(single):
    """A resolved value as the kinds the runtime oracle gives (the kinds of
    bench_analyse_project.describe_ours)."""
    if single.IsClass():
        return 'class ' + bare_name(single.GetDefinedScopeName())
    if single.IsInstance():
        name = bare_name(single.GetClassNameOfInstance())
        return 'instance ' + ('NoneType' if name == 'None' else name)
    return peers.describe_ours(single)


def side_ours(project, db_path, questions):
    sys.path.insert(0, SCRIPT_DIR)
    import analyse_project as script
    start = time.perf_counter()
    p = script.Project(project, db_path, out=open(os.devnull, 'w'))
    files, scans, _ = p.Scan(script.ProjectFiles(project))
    p.fMgr.fInfoCache.WriteToDatabase()
    opened = time.perf_counter() - start
    out = []

    def ask(path, q):
        try:
            scope, hint, resolved, reason = p.Type(path, q['line'], q['name'])
            return scope, hint, resolved, '' if reason is None else '[incomplete: %s]' % reason
        except Exception as exc:
            # An exception out of the engine is no answer, and is listed.
            return '', '', (), '[raised: %s]' % type(exc).__name__
    for q in questions:
        path = os.path.join(project, q['file'])
        (_, _, resolved, mark), first = timed(lambda: ask(path, q))
        (_, _, again, mark_again), warm = timed(lambda: ask(path, q))
        out.append({'kinds': sorted({describe_ours(s) for s in resolved}), 'first': first, 'warm': warm,
                    'incomplete': mark.strip(), 'incomplete again': mark_again.strip(),
                    'warm kinds': sorted({describe_ours(s) for s in again})})
    p.Close()
    return {'answers': out, 'opened': opened, 'files': files, 'scans': scans}


def source_of(name):
    """Where Jedi found an answer: a stub file, the builtins, Debian's
    dist-packages folder (outside the project, and not on the engine's
    path), or source."""
    path = '' if name.module_path is None else str(name.module_path)
    if path.endswith('.pyi'):
        return 'stub'
    if name.module_name == 'builtins':
        return 'builtins'
    if path.startswith(DIST_PACKAGES + os.sep):
        return 'dist-packages'
    return 'source'


class Timeout(Exception):
    pass


def _Alarm(signum, frame):
    raise Timeout()


def side_jedi(project, _, questions):
    import jedi
    signal.signal(signal.SIGALRM, _Alarm)
    env = jedi.InterpreterEnvironment()
    jproject = jedi.Project(project)
    scripts, out = {}, []

    def infer(script, q):
        signal.alarm(kJediSeconds)
        try:
            names = script.infer(q['jline'], q['jcol'])
            return sorted({peers.describe_jedi(n) for n in names}), sorted({source_of(n) for n in names}), ''
        except Timeout:
            return [], [], 'timeout'
        except Exception as exc:
            return [], [], 'failed: %s' % type(exc).__name__
        finally:
            signal.alarm(0)

    for q in questions:
        path = os.path.join(project, q['file'])
        if path not in scripts:
            scripts[path] = jedi.Script(path=path, project=jproject, environment=env)
        (kinds, sources, error), first = timed(lambda: infer(scripts[path], q))
        (again, _, _), warm = timed(lambda: infer(scripts[path], q))
        out.append({'kinds': kinds, 'sources': sources, 'error': error, 'first': first, 'warm': warm,
                    'warm kinds': again})
    return {'answers': out}


def runtime_kind(value):
    """The runtime's kind with where its class or function comes from:
    'compiled' when it has no source file."""
    kind = peers.runtime_kind(value)
    target = value if isinstance(value, (type, types.FunctionType, types.BuiltinFunctionType)) else type(value)
    if isinstance(value, types.ModuleType):
        where = 'source' if getattr(value, '__file__', '') and value.__file__.endswith('.py') else 'compiled'
    else:
        owner = sys.modules.get(getattr(target, '__module__', None) or '')
        where = 'source' if owner is not None and (getattr(owner, '__file__', None) or '').endswith('.py') \
            else 'compiled'
    return kind, where


def side_runtime(project, _, questions):
    """[kind, where] of each question at module scope whose module imports,
    else None."""
    if project != LIBRARY:
        sys.path.insert(0, project)
    signal.signal(signal.SIGALRM, _Alarm)
    modules, out = {}, []
    real_out, real_err = sys.stdout, sys.stderr
    for q in questions:
        name = q['module']
        if name is None:
            out.append(None)
            continue
        if name not in modules:
            sys.stdout = sys.stderr = io.StringIO()
            signal.alarm(kImportSeconds)
            try:
                modules[name] = importlib.import_module(name)
            except BaseException:
                modules[name] = None
            finally:
                signal.alarm(0)
                sys.stdout, sys.stderr = real_out, real_err
        if modules[name] is None:
            out.append(None)
            continue
        value = modules[name]
        try:
            for part in q['name'].split('.'):
                value = getattr(value, part)
        except Exception:
            # Bound under a condition that did not hold, or deleted.
            out.append(None)
            continue
        out.append(runtime_kind(value))
    return {'answers': out}


def child(python, side, project, db_path, questions_path, env):
    done = subprocess.run([python, os.path.abspath(__file__), '--side', side, project, db_path, questions_path],
                          capture_output=True, text=True, env=env, timeout=7200)
    if done.returncode != 0:
        raise RuntimeError('side %s on %s failed:\n%s' % (side, project, done.stderr[-4000:]))
    return json.loads(done.stdout.strip().splitlines()[-1])


def run_side(argv):
    side, project, db_path, questions_path = argv
    with open(questions_path, encoding='utf-8') as f:
        questions = json.load(f)
    fn = {'ours': side_ours, 'jedi': side_jedi, 'runtime': side_runtime}[side]
    result = fn(project, db_path, questions)
    print(json.dumps(result))


# --- The figures ---------------------------------------------------------------------

def percentile(values, fraction):
    values = sorted(values)
    if not values:
        return float('nan')
    index = min(len(values) - 1, max(0, int(round(fraction * (len(values) - 1)))))
    return values[index]


def classify(q, ours, jedi, runtime):
    """The cause of one of our misses, or None when it is no miss."""
    kinds = set(ours['kinds'])
    wanted = runtime[0] if runtime is not None else None
    if kinds and (wanted is None or wanted in kinds):
        return None
    if not kinds and not jedi['kinds'] and wanted is None:
        return None
    if q['kind'] in ('self', 'self.x'):
        return 'no answer for self' if not kinds else 'self: other kind'
    if ours['incomplete']:
        return 'incomplete (%s)' % ours['incomplete'].strip(' []').replace('incomplete: ', '')
    if runtime is not None and runtime[1] == 'compiled':
        return 'a compiled module\'s value (stub needed)'
    if 'stub' in jedi.get('sources', ()):
        return 'Jedi answers from a stub (stub needed)'
    if 'dist-packages' in jedi.get('sources', ()):
        return 'Jedi answers from dist-packages (not on the engine\'s path)'
    if 'builtins' in jedi.get('sources', ()):
        return 'a builtins value (return hints of builtins)'
    if kinds:
        return 'another kind than the runtime\'s'
    return 'no answer, %s' % q['kind']


class Tally:
    """The counts of one project, or of all together."""

    def __init__(self):
        self.n = self.ours_answered = self.jedi_answered = 0
        self.runtime = self.ours_agree = self.jedi_agree = 0
        self.both = self.both_agree = 0
        self.kinds = collections.Counter()
        self.kind_ours = collections.Counter()
        self.kind_jedi = collections.Counter()
        self.causes = collections.Counter()
        self.misses = []

    def add(self, q, ours, jedi, runtime):
        self.n += 1
        self.kinds[q['kind']] += 1
        ok, jk = set(ours['kinds']), set(jedi['kinds'])
        self.ours_answered += bool(ok)
        self.jedi_answered += bool(jk)
        self.kind_ours[q['kind']] += bool(ok)
        self.kind_jedi[q['kind']] += bool(jk)
        if runtime is not None:
            self.runtime += 1
            self.ours_agree += runtime[0] in ok
            self.jedi_agree += runtime[0] in jk
        if ok and jk:
            self.both += 1
            self.both_agree += bool(ok & jk)
        cause = classify(q, ours, jedi, runtime)
        if cause is not None:
            self.causes[cause] += 1
            self.misses.append((cause, q, ours, jedi, runtime))


def share(a, b):
    return '%d/%d = %.1f%%' % (a, b, 100.0 * a / b) if b else '-'


def met(flag):
    return 'met' if flag else 'MISSED'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--seed', type=int, default=73)
    parser.add_argument('--questions', type=int, default=320, help='questions a project')
    parser.add_argument('--only', default='stdlib,' + ','.join(PACKAGES))
    parser.add_argument('--misses', action='store_true', help='list every miss of ours')
    parser.add_argument('--side', nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.side:
        return run_side(args.side)
    only = args.only.split(',')
    load_before = os.getloadavg()
    ours_env = dict(os.environ)
    plain_env = {k: v for k, v in os.environ.items() if k not in ('PYTHONPATH', 'PYTHONHOME')}
    with tempfile.TemporaryDirectory() as tmp:
        projects = copy_projects(tmp, only)
        questions, qpaths = {}, {}
        for i, (name, project) in enumerate(sorted(projects.items())):
            questions[name] = draw_questions(project, args.questions, args.seed * 1000 + i)
            qpaths[name] = os.path.join(tmp, name + '-questions.json')
            with open(qpaths[name], 'w', encoding='utf-8') as f:
                json.dump(questions[name], f)
        runtime = {}
        for name, project in sorted(projects.items()):
            python = sys.executable if name == 'stdlib' else DEBIAN_PYTHON
            where = LIBRARY if name == 'stdlib' else project
            runtime[name] = child(python, 'runtime', where, '-', qpaths[name], plain_env)['answers']
        rounds = {name: {'ours': [], 'jedi': []} for name in projects}
        for r in range(args.rounds):
            for name, project in sorted(projects.items()):
                db = os.path.join(tmp, name + '.sqlite')
                sides = [('ours', sys.executable, ours_env), ('jedi', DEBIAN_PYTHON, plain_env)]
                for side, python, env in (sides if r % 2 == 0 else sides[::-1]):
                    rounds[name][side].append(child(python, side, project, db, qpaths[name], env))
    load_after = os.getloadavg()

    print('load average before %.2f %.2f %.2f, after %.2f %.2f %.2f; %d rounds, seed %d, %d questions a project'
          % (load_before + load_after + (args.rounds, args.seed, args.questions)))
    total = Tally()
    per_round_ratio = collections.defaultdict(list)
    first_ratio = collections.defaultdict(list)
    lat = collections.defaultdict(lambda: collections.defaultdict(list))
    for name in sorted(projects):
        ours_last, jedi_last = rounds[name]['ours'][-1], rounds[name]['jedi'][-1]
        tally = Tally()
        for q, o, j, rt in zip(questions[name], ours_last['answers'], jedi_last['answers'], runtime[name]):
            tally.add(q, o, j, rt)
            total.add(q, o, j, rt)
        for r in range(args.rounds):
            o, j = rounds[name]['ours'][r]['answers'], rounds[name]['jedi'][r]['answers']
            for side, answers in (('ours', o), ('jedi', j)):
                for what in ('first', 'warm'):
                    values = [a[what] for a in answers]
                    lat[(name, side, what)]['p50'].append(percentile(values, 0.5))
                    lat[(name, side, what)]['p95'].append(percentile(values, 0.95))
            per_round_ratio[name].append(percentile([a['warm'] for a in j], 0.5) /
                                         percentile([a['warm'] for a in o], 0.5))
            first_ratio[name].append(percentile([a['first'] for a in j], 0.5) /
                                     percentile([a['first'] for a in o], 0.5))
        opened = [r['opened'] for r in rounds[name]['ours']]
        print('\n%s: %d questions (%s); our set-up %.1f s on an empty database, %.2f s reopened (%d files)'
              % (name, tally.n, ', '.join('%s %d' % (k, tally.kinds[k]) for k in KINDS if tally.kinds[k]),
                 opened[0], statistics.median(opened[1:]) if len(opened) > 1 else float('nan'),
                 rounds[name]['ours'][0]['files']))
        print('  answered: ours %s, Jedi %s' % (share(tally.ours_answered, tally.n), share(tally.jedi_answered,
                                                                                         tally.n)))
        print('  agreement with the runtime: ours %s, Jedi %s; ours and Jedi where both answer %s'
              % (share(tally.ours_agree, tally.runtime), share(tally.jedi_agree, tally.runtime),
                 share(tally.both_agree, tally.both)))
        for what in ('first', 'warm'):
            o50, o95 = (statistics.median(lat[(name, 'ours', what)][p]) for p in ('p50', 'p95'))
            j50, j95 = (statistics.median(lat[(name, 'jedi', what)][p]) for p in ('p50', 'p95'))
            ratio = statistics.median((per_round_ratio if what == 'warm' else first_ratio)[name])
            print('  %-5s latency: ours p50 %.6f s p95 %.6f s, Jedi p50 %.6f s p95 %.6f s; Jedi/ours at p50 %.1fx'
                  % (what, o50, o95, j50, j95, ratio))
    print('\nall %d questions:' % total.n)
    print('  answered: ours %s, Jedi %s (target: ours at least Jedi\'s): %s'
          % (share(total.ours_answered, total.n), share(total.jedi_answered, total.n),
             met(total.ours_answered >= total.jedi_answered)))
    print('  by kind (ours / Jedi answered): ' + ', '.join(
        '%s %d/%d of %d' % (k, total.kind_ours[k], total.kind_jedi[k], total.kinds[k]) for k in KINDS))
    print('  agreement with the runtime on %d questions: ours %d, Jedi %d (target: ours at least Jedi\'s): %s'
          % (total.runtime, total.ours_agree, total.jedi_agree, met(total.ours_agree >= total.jedi_agree)))
    print('  ours and Jedi agree where both answer: %s' % share(total.both_agree, total.both))
    all_ratio = statistics.median([statistics.median(v) for v in per_round_ratio.values()])
    all_first = statistics.median([statistics.median(v) for v in first_ratio.values()])
    print('  warm p50, Jedi/ours (median of the projects\' medians of per-round ratios): %.1fx (target at least '
          '10x): %s; first ask %.1fx' % (all_ratio, met(all_ratio >= 10), all_first))
    print('  our misses by cause (%d):' % sum(total.causes.values()))
    for cause, count in total.causes.most_common():
        print('    %4d  %s' % (count, cause))
    if args.misses:
        print('  our misses (cause: project file:line name [kind]: ours | Jedi | runtime):')
        for name in sorted(projects):
            tally = Tally()
            for q, o, j, rt in zip(questions[name], rounds[name]['ours'][-1]['answers'],
                                   rounds[name]['jedi'][-1]['answers'], runtime[name]):
                tally.add(q, o, j, rt)
            for cause, q, o, j, rt in sorted(tally.misses, key=lambda m: (m[0], m[1]['file'], m[1]['line'])):
                print('    %s: %s %s:%d %s [%s]: %s | %s | %s' % (
                    cause, name, q['file'], q['line'], q['name'], q['kind'], ', '.join(o['kinds']) or '-',
                    ', '.join(j['kinds']) or j['error'] or '-', rt[0] if rt else '-'))


if __name__ == '__main__':
    sys.exit(main())
