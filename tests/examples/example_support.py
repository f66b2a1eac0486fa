"""What the example-script suites share: the script run as a subprocess
with its cache folder in a temporary folder, a project made of a copied
slice of the standard library, and the script's output read back."""

import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', 'docs', 'examples',
                                      'analyse_project.py'))
LIBRARY = os.path.dirname(os.__file__)
# The slice of the library copied as the project: a package and two modules.
SLICE = ('json', 'colorsys.py', 'textwrap.py')
kTimeout = 240

_kProgress = re.compile(r'^progress: (\d+) of (\d+) files \((\d+)%\)$')
_kSummary = re.compile(r'^summary: (\d+) files, (\d+) scans, ([\d.]+) s, database (.*)$')
_kSyntaxError = re.compile(r'^syntax error: (\S+):(\d+): (.*)$')
# EXPR at FILE:LINE[:COL], SCOPE: [type unknown|no such name] [(incomplete: why)]
_kTypeHead = re.compile(r'^(.+?) at (\S+?):(\d+)(?::\d+)?, (module level|in [\w.]+):((?: type unknown| no such name)?)'
                        r'(?: \(incomplete: ([^)]*)\))?$')


def load_script():
    """The example script as a module of its own."""
    spec = importlib.util.spec_from_file_location('analyse_project', SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def copy_slice(target):
    """Copies the library slice into target (a new folder); its file paths."""
    os.makedirs(target)
    for name in SLICE:
        source = os.path.join(LIBRARY, name)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(target, name), ignore=shutil.ignore_patterns('__pycache__'))
        else:
            shutil.copy2(source, target)
    return sorted(os.path.join(folder, f) for folder, _, files in os.walk(target) for f in files)


def value_kinds(lines):
    """(kind, bare name) of each value line of a type answer, such as
    `instance of json.decoder.JSONDecoder (json/decoder.py:254)`: the kind
    instance, class, function (a method bound to its object too), module or
    value, and the last part of the dotted name without its subscripts.
    Other lines are passed over."""
    out = set()
    for line in lines:
        kind, _, rest = line.strip().partition(' ')
        if kind == 'instance':
            rest = rest.partition('of ')[2]
        elif kind == 'method':
            kind = 'function'
        elif kind not in ('class', 'function', 'module', 'value'):
            continue
        out.add((kind, rest.split(' ', 1)[0].rstrip(':').split('[', 1)[0].rpartition('.')[2]))
    return out


def instance_classes(lines):
    """The bare class names of the instance lines of a type answer."""
    return {name for kind, name in value_kinds(lines) if kind == 'instance'}


def runtime_shape(value):
    """The class of `value` with the classes of its items as subscripts,
    as `list[tuple[str,int]]`."""
    name = type(value).__name__

    def one(items):
        shapes = {runtime_shape(item) for item in items}
        assert len(shapes) == 1, (name, shapes)
        return shapes.pop()

    if isinstance(value, tuple):
        return 'tuple[%s]' % ','.join(runtime_shape(item) for item in value)
    mapping = getattr(value, 'mapping', None)
    if mapping is not None:
        return '%s[%s,%s]' % (name, one(mapping.keys()), one(mapping.values()))
    if isinstance(value, dict):
        return '%s[%s,%s]' % (name, one(value.keys()), one(value.values()))
    if isinstance(value, (list, set)):
        return '%s[%s]' % (name, one(value))
    return name


def shown_shapes(values):
    """The instance lines of an answer as `dict_items[str,int]`: modules,
    spaces and the place of the class left out."""
    shown = [re.sub(r' \(.*\)$', '', line.partition('instance of ')[2]) for line in values
             if line.startswith('instance of ')]
    return {re.sub(r'[\w.]*\.', '', text).replace(' ', '') for text in shown}


class Output:
    """A run's result, its standard output cut into its parts."""

    def __init__(self, done):
        self.returncode = done.returncode
        self.stdout = done.stdout
        self.stderr = done.stderr
        self.lines = done.stdout.splitlines()
        self.progress = [m.groups() for m in map(_kProgress.match, self.lines) if m]
        summaries = [m.groups() for m in map(_kSummary.match, self.lines) if m]
        self.summary = summaries[0] if len(summaries) == 1 else None

    def answers(self):
        """The answers to the questions: the lines that are not progress, the
        summary or the summary's syntax errors."""
        return [line for line in self.lines if not (_kProgress.match(line) or _kSummary.match(line) or
                                                    line.startswith('syntax error: '))]

    def syntax_errors(self):
        """(file, line, message) of the summary's syntax error lines."""
        return [m.groups() for m in map(_kSyntaxError.match, self.lines) if m]

    def names(self):
        """{file[:scope]: set of names} of the names answers."""
        out = {}
        for line in self.answers():
            m = re.match(r'^names (\S+) \(\d+\)(?: \(incomplete: [^)]*\))?: ?(.*)$', line)
            if m:
                out[m.group(1)] = set(m.group(2).split())
        return out

    def types(self):
        """{(expression, file, line): (what the head line says after the
        colon, [value lines], incomplete reason in words or None)} of the
        type answers; a head line reads `EXPR at FILE:LINE[:COL], SCOPE:`."""
        out, current = {}, None
        for line in self.answers():
            m = _kTypeHead.match(line)
            if m:
                current = []
                out[(m.group(1), m.group(2), int(m.group(3)))] = (m.group(5).strip(), current, m.group(6))
            elif line.startswith('  ') and current is not None:
                current.append(line.strip())
            else:
                current = None
        return out

    def scopes(self):
        """{(expression, file, line): the scope as shown} of the type answers."""
        return {(m.group(1), m.group(2), int(m.group(3))): m.group(4)
                for m in map(_kTypeHead.match, self.answers()) if m}


class ScriptRunner:
    """Runs the script with the user's cache folder (XDG_CACHE_HOME) in a
    temporary folder, which also holds whatever a test makes."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.cache_home = os.path.join(self.tmp.name, 'cache')

    def cleanup(self):
        self.tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.tmp.name, *parts)

    def environ(self, **changes):
        env = dict(os.environ, XDG_CACHE_HOME=self.cache_home)
        # Absolute, so that a run from another folder finds the same modules.
        paths = env.get('PYTHONPATH', '').split(os.pathsep)
        env['PYTHONPATH'] = os.pathsep.join(os.path.abspath(p) for p in paths if p)
        for name, value in changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def start(self, args, env=None, cwd=None):
        return subprocess.Popen([sys.executable, SCRIPT] + list(args), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=env or self.environ(), cwd=cwd)

    def run_script(self, args, env=None, cwd=None):
        done = subprocess.run([sys.executable, SCRIPT] + list(args), capture_output=True, text=True,
                              env=env or self.environ(), cwd=cwd, timeout=kTimeout)
        return Output(done)

    def cache_files(self):
        """The files under the user's cache folder."""
        return sorted(os.path.relpath(os.path.join(folder, f), self.cache_home)
                      for folder, _, files in os.walk(self.cache_home) for f in files)


class ScriptCase(unittest.TestCase):
    """A test with a ScriptRunner of its own, reached through its methods."""

    def setUp(self):
        self.runner = ScriptRunner()
        self.addCleanup(self.runner.cleanup)
        self.cache_home = self.runner.cache_home
        self.path = self.runner.path
        self.environ = self.runner.environ
        self.run_script = self.runner.run_script
        self.cache_files = self.runner.cache_files


class SampleAnswersCase(unittest.TestCase):
    """The script asked about NAMES at the last line of SAMPLE, a module of
    a project of its own, against the runtime's type() of the same names
    after running it: check_answers() wants each answer to be the runtime's
    class alone, or for the names of WITH_ANY the runtime's class and
    otherwise only Any, and complete."""

    SAMPLE = ''
    NAMES = ()
    WITH_ANY = ()

    @classmethod
    def setUpClass(cls):
        cls.runner = ScriptRunner()
        project = cls.runner.path('project')
        os.makedirs(project)
        cls.sample = os.path.join(project, 'sample.py')
        with open(cls.sample, 'w', encoding='utf-8') as f:
            f.write(cls.SAMPLE)
        cls.last = cls.SAMPLE.count('\n')
        args = [project, '--db', ':memory:']
        for name, line in cls.questions():
            args += ['--type', 'sample.py:%d:%s' % (line, name)]
        cls.out = cls.runner.run_script(args)

    @classmethod
    def questions(cls):
        """(name, line) of each question: NAMES at the last line."""
        return [(name, cls.last) for name in cls.NAMES]

    @classmethod
    def tearDownClass(cls):
        cls.runner.cleanup()

    def run_sample(self):
        """The sample, run as a module of its own."""
        spec = importlib.util.spec_from_file_location('sample', self.sample)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        return module

    def runtime_locals(self, once_run=False):
        """{(line, name): class name} of the locals of the sample's
        functions at each line they run; with once_run, also once the line
        has run (a name bound on a line is asked at that line)."""
        seen = {}
        events = ('line', 'return') if once_run else ('line',)

        def local_trace(frame, event, arg):
            if event in events:
                for name, value in frame.f_locals.items():
                    seen[(frame.f_lineno, name)] = type(value).__name__
                    if once_run:
                        seen.setdefault((frame.f_lineno - 1, name), type(value).__name__)
            return local_trace

        self.traced_run(local_trace)
        return seen

    def traced_run(self, local_trace):
        """Runs the sample with local_trace as the trace function of its own
        frames."""

        def global_trace(frame, event, arg):
            return local_trace if frame.f_code.co_filename == self.sample else None

        sys.settrace(global_trace)
        try:
            self.run_sample()
        finally:
            sys.settrace(None)

    def runtime_classes(self):
        """{name: class name of its value} after running the sample."""
        module = self.run_sample()
        return {name: type(getattr(module, name)).__name__ for name in self.NAMES}

    def check_shapes(self, names):
        """Each name's answer is one instance whose subscripts are the
        classes of the runtime value's items (runtime_shape)."""
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        module = self.run_sample()
        answers = self.out.types()
        for name in names:
            expected = runtime_shape(getattr(module, name))
            with self.subTest(name=name, runtime=expected):
                _, values, reason = answers[(name, 'sample.py', self.last)]
                self.assertEqual(shown_shapes(values), {expected}, values)
                self.assertIsNone(reason)

    def check_answers(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        expected = self.runtime_classes()
        answers = self.out.types()
        for name in self.NAMES:
            with self.subTest(name=name, runtime=expected[name]):
                _, values, reason = answers[(name, 'sample.py', self.last)]
                got = instance_classes(values)
                if name in self.WITH_ANY:
                    self.assertIn(expected[name], got, values)
                    self.assertLessEqual(got - {expected[name]}, {'Any'}, values)
                else:
                    self.assertEqual(got, {expected[name]}, values)
                self.assertIsNone(reason)
