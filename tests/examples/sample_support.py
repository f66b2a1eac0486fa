"""The sample project (sample_project/: the package shelf and main.py that
runs every function and method of it) against the runtime.

The runtime's side: main() run under a trace function that records, at
each executed line of a project file, type() of each local and of each
attribute of a local `self`; the modules imported, type() of each
module-level name. The engine's side: the example script's set-up
(docs/examples/analyse_project.py) opens the copy as a project, scans it
and asks the type of each recorded name at its line. Both run as
subprocesses of this file, so that the test's interpreter imports neither
the sample nor the engine's singletons:

    sample_support.py trace PROJECT           the runtime's records
    sample_support.py ask PROJECT DB QUESTIONS [--edit FILE]
                                              the engine's answers

each printing one JSON document."""

import argparse
import ast
import importlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import types

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, 'sample_project')
SCRIPT_DIR = os.path.join(os.path.dirname(os.path.dirname(HERE)), 'docs', 'examples')
# The sample's modules, imported for their module-level names.
MODULES = ('shelf', 'shelf.scanner', 'shelf.parser', 'shelf.loader', 'shelf.models', 'shelf.store', 'main')
# The order the files are asked in: what a file imports before it, so that
# no question waits on much unanswered work (the engine's time budget is
# wall time; see test_sample_project's out_of_time).
FILE_ORDER = ('shelf/scanner.py', 'shelf/models.py', 'shelf/parser.py', 'shelf/loader.py', 'shelf/store.py',
              'shelf/__init__.py', 'main.py')
# A name appended at the end of the edited file: no line above it moves.
EDIT_LINE = '\nEDITED_AFTER_THE_FIRST_ANSWERS = 1\n'
kTimeout = 600
# The times a question that ran out of time is asked again.
kRetries = 4


def copy_sample(target):
    """Copies the sample project to target (a new folder)."""
    shutil.copytree(SAMPLE, target, ignore=shutil.ignore_patterns('__pycache__'))
    return target


# --- Kinds --------------------------------------------------------------------------

def runtime_kind(value):
    """[kind, name] of a runtime value: a class and its name, a module and
    the last part of its name, a function (any callable the language binds
    as one: functions, builtins, bound methods), else an instance and its
    class's name."""
    if isinstance(value, type):
        return ['class', value.__name__]
    if isinstance(value, types.ModuleType):
        return ['module', value.__name__.rpartition('.')[2]]
    if isinstance(value, (types.FunctionType, types.BuiltinFunctionType, types.MethodType,
                          types.MethodWrapperType)):
        return ['function', '']
    return ['instance', type(value).__name__]


def runtime_bases(value):
    """The names of the classes an instance's class derives from, itself
    and object left out."""
    if isinstance(value, (type, types.ModuleType, types.FunctionType, types.BuiltinFunctionType, types.MethodType,
                          types.MethodWrapperType)):
        return []
    return [c.__name__ for c in type(value).__mro__[1:] if c is not object]


def agrees(want, kinds, bases):
    """Whether the engine's kinds hold every kind the runtime saw: the same
    kind and class name, or, for an instance, an instance of a class its
    class derives from (bases: {class name: [base class names]} of the
    trace). A value of a subclass is a value of the class a hint names;
    object is never taken for a class the engine answered."""
    for kind in want:
        if kind in kinds:
            continue
        if kind[0] != 'instance' or not any(('instance', base) in kinds for base in bases.get(kind[1], ())):
            return False
    return True


def described_kind(line):
    """[kind, name] of a value line of the example script (Project.Describe):
    'class shelf.models.Item (shelf/models.py:9)' gives ['class', 'Item'],
    'instance of str: 'a'' ['instance', 'str']."""
    kind, _, rest = line.partition(' ')
    if kind == 'instance':
        rest = rest.partition('of ')[2].split(':', 1)[0]
    elif kind == 'method':
        kind = 'function'
    # The name may hold subscripts, with dots and blanks of their own.
    name = rest.rsplit(' (', 1)[0].split('[', 1)[0].rpartition('.')[2].split('|', 1)[0]
    if kind == 'function':
        name = ''
    elif kind == 'instance' and name == 'None':
        # The builtins interface names the class of None "None".
        name = 'NoneType'
    return [kind, name]


# --- The runtime's side -------------------------------------------------------------

def module_bindings(tree):
    """{name: line} of the first module-level binding of each name:
    assignments, definitions and imports (also under module-level if and
    try), and the names of star imports, at the import's line (None: the
    module's values give them)."""
    out, stars = {}, []

    def walk(stmts):
        for node in stmts:
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                out.setdefault(node.name, node.lineno)
            elif isinstance(node, (ast.Assign, ast.AnnAssign)):
                for target in (node.targets if isinstance(node, ast.Assign) else [node.target]):
                    for n in ast.walk(target):
                        if isinstance(n, ast.Name):
                            out.setdefault(n.id, node.lineno)
            elif isinstance(node, (ast.Import, ast.ImportFrom)):
                for alias in node.names:
                    if alias.name == '*':
                        stars.append(node.lineno)
                    else:
                        out.setdefault(alias.asname or alias.name.partition('.')[0], node.lineno)
            elif isinstance(node, ast.If):
                walk(node.body)
                walk(node.orelse)
            elif isinstance(node, ast.Try):
                walk(node.body)
                for handler in node.handlers:
                    walk(handler.body)
                walk(node.orelse)
                walk(node.finalbody)

    walk(tree.body)
    return out, stars


class Recorder:
    """The trace function: {(file, line, name): set of kinds} of the locals
    of the project's frames at each executed line."""

    def __init__(self, project):
        self.prefix = os.path.join(os.path.realpath(project), '')
        self.records = {}
        # {class name: names of the classes it derives from} of the instances seen.
        self.bases = {}

    def global_trace(self, frame, event, arg):
        code = frame.f_code
        if event == 'call' and code.co_name != '<module>' and code.co_filename.startswith(self.prefix):
            return self.local_trace
        return None

    def local_trace(self, frame, event, arg):
        if event == 'line':
            where = (os.path.relpath(frame.f_code.co_filename, self.prefix), frame.f_lineno)
            for name, value in list(frame.f_locals.items()):
                if not name.isidentifier() or (name.startswith('__') and name.endswith('__')):
                    continue
                self.put(where, name, value)
                if name == 'self' and isinstance(getattr(value, '__dict__', None), dict):
                    for attr, attr_value in list(vars(value).items()):
                        self.put(where, 'self.' + attr, attr_value)
        return self.local_trace

    def put(self, where, name, value):
        kind = runtime_kind(value)
        self.records.setdefault(where + (name,), set()).add(tuple(kind))
        bases = runtime_bases(value)
        if bases:
            self.bases.setdefault(kind[1], set()).update(bases)


def trace(project):
    """Runs the sample's main() under the recorder, then reads the module-
    level names of its modules: [[file, line, name, [kinds]]] of the locals,
    and of the module-level names, and {class name: [base class names]} of
    the instances seen."""
    project = os.path.realpath(project)
    sys.path.insert(0, project)
    import main
    recorder = Recorder(project)
    with tempfile.TemporaryDirectory() as folder:
        sys.settrace(recorder.global_trace)
        try:
            main.main(folder)
        finally:
            sys.settrace(None)
    local_rows = [[f, line, name, sorted(map(list, kinds))]
                  for (f, line, name), kinds in sorted(recorder.records.items())]
    module_rows = []
    for module_name in MODULES:
        module = importlib.import_module(module_name)
        path = os.path.realpath(module.__file__)
        with open(path, encoding='utf-8') as f:
            bound, stars = module_bindings(ast.parse(f.read()))
        for name in sorted(vars(module)):
            if name.startswith('__') and name.endswith('__'):
                continue
            line = bound.get(name, stars[-1] if stars else None)
            if line is not None:
                value = getattr(module, name)
                module_rows.append([os.path.relpath(path, project), line, name, [runtime_kind(value)]])
                if runtime_bases(value):
                    recorder.bases.setdefault(type(value).__name__, set()).update(runtime_bases(value))
    bases = {name: sorted(names) for name, names in recorder.bases.items()}
    return {'locals': local_rows, 'modules': module_rows, 'bases': bases}


# --- The engine's side --------------------------------------------------------------

def _Script():
    sys.path.insert(0, SCRIPT_DIR)
    import analyse_project
    return analyse_project


def settle(p):
    """Runs the main loop until the scans that questions handed to the
    planner have ended."""
    from viewtools import panelkit
    planner = p.fMgr.fWalkPlanner
    if not planner.QueuesEmpty():
        p.fEnded = False
        panelkit.run_until(lambda: p.fEnded and planner.QueuesEmpty(), kTimeout)


def answers(p, questions, retries=0):
    """[[kinds], incomplete] of each [file, line, name] question; one that
    ran out of time is asked again up to retries times, the scans it
    handed to the planner run first (a loaded machine runs out of the
    engine's time budget sooner)."""
    out = []
    for rel, line, name in questions:
        path = os.path.join(p.fProjectDir, rel)
        for attempt in range(retries + 1):
            _, _, resolved, reason = p.Type(path, line, name)
            mark = reason or ''
            if 'out-of-time' not in mark:
                break
            settle(p)
        kinds = sorted({tuple(described_kind(p.Describe(s))) for s in resolved})
        out.append([[list(k) for k in kinds], mark.strip()])
    return out


def _Rescanned(p, savables, questions):
    """(answers, scans run) after the watch reports the changed file and
    the scan it queues ends."""
    from viewtools import panelkit
    planner = p.fMgr.fWalkPlanner
    before = sum(planner._fScanTripleCompletedCount.values())
    p.fEnded = False
    if list(savables.CheckForChanges()):
        panelkit.run_until(lambda: p.fEnded, kTimeout)
    return answers(p, questions, kRetries), sum(planner._fScanTripleCompletedCount.values()) - before


def ask(project_dir, db_path, questions, edit=None):
    """The engine's answers after a scan of the project on db_path (first),
    then once the scans the questions handed over have ended (settled); with
    edit (a project file), also the answers after the file was touched and
    rescanned and after a name was appended to it and it was rescanned."""
    script = _Script()
    project_dir = os.path.realpath(project_dir)
    p = script.Project(project_dir, db_path, out=open(os.devnull, 'w'))
    # Parameters without hints take the argument types of the calls seen.
    from duderuro import prefs
    p.fMgr.fPrefMgr[prefs.kAnalyzeFunctionCalls] = True
    p.fProjectDir = project_dir
    try:
        files, scans, seconds = p.Scan(script.ProjectFiles(project_dir))
        result = {'files': files, 'scans': scans, 'seconds': seconds, 'first': answers(p, questions)}
        settle(p)
        result['settled'] = answers(p, questions, kRetries)
        if edit is not None:
            path = os.path.join(project_dir, edit)
            # The environment's watch on open files tells the planner of a change.
            savables = p.fMgr.fWalkPlanner.fSingletons.fSavableMgr
            savables.AddFileLocToWatch(p._fLocation.CreateFromName(path))
            stat = os.stat(path)
            os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 2 * 10**9))
            result['touched'], result['touched scans'] = _Rescanned(p, savables, questions)
            with open(path, 'a', encoding='utf-8') as f:
                f.write(EDIT_LINE)
            os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 4 * 10**9))
            result['edited'], result['edited scans'] = _Rescanned(p, savables, questions)
            names, _ = p.Names(path, '')
            result['edit seen'] = EDIT_LINE.split()[0] in (names or ())
        p.fMgr.fInfoCache.WriteToDatabase()
    finally:
        p.Close()
    return result


# --- Run as a subprocess ------------------------------------------------------------

def run_child(args, timeout=kTimeout):
    """Runs this file with args under the test's interpreter; its JSON
    document."""
    done = subprocess.run([sys.executable, '-B', os.path.abspath(__file__)] + list(args), capture_output=True,
                          text=True, timeout=timeout, env=dict(os.environ, PYTHONDONTWRITEBYTECODE='1'))
    if done.returncode != 0:
        raise RuntimeError('%s failed (%d):\n%s' % (' '.join(args[:1]), done.returncode, done.stderr))
    return json.loads(done.stdout.strip().splitlines()[-1])


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument('what', choices=('trace', 'ask'))
    parser.add_argument('project')
    parser.add_argument('db', nargs='?')
    parser.add_argument('questions', nargs='?')
    parser.add_argument('--edit')
    args = parser.parse_args(argv)
    if args.what == 'trace':
        # The sample prints; only the records go to standard output.
        real, sys.stdout = sys.stdout, open(os.devnull, 'w')
        try:
            result = trace(args.project)
        finally:
            sys.stdout = real
    else:
        with open(args.questions, encoding='utf-8') as f:
            questions = json.load(f)
        result = ask(args.project, args.db, questions, args.edit)
    print(json.dumps(result))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
