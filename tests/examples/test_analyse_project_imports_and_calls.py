"""The example script on a small project of its own: a method's return hint
reached through a subclass instance and through instances of a specialised
generic class, names that star imports bring in when one star-imported module
star-imports another, and modules that star-import each other in a cycle.
Where the runtime can tell (the package imported, type() of each name), the
answers are held against it."""

import json
import os
import subprocess
import sys
import textwrap
import unittest

from example_support import Output, SCRIPT, ScriptRunner, kTimeout, value_kinds

FILES = {
    'pkg/__init__.py': '',
    'pkg/calls.py': '''\
        class Base:
            def name(self) -> str:
                return 'base'
        class Sub(Base):
            pass
        class Box[T]:
            def __init__(self, item: T):
                self.item = item
            def get(self) -> T:
                return self.item
        from_base = Base().name()
        from_sub = Sub().name()
        box: Box[int] = Box(1)
        from_box = box.get()
        from_made = Box[str]('a').get()
        ''',
    'pkg/scanner.py': '''\
        __all__ = ['Scanner', 'ScannerError']
        class Scanner:
            pass
        class ScannerError(Exception):
            pass
        class Hidden:
            pass
        ''',
    'pkg/parser.py': '''\
        __all__ = ['Parser']
        from .scanner import *
        class Parser:
            pass
        ''',
    # The same two star imports in both orders.
    'pkg/loader.py': '''\
        from .scanner import *
        from .parser import *
        scanner_class = Scanner
        error_class = ScannerError
        parser_class = Parser
        ''',
    'pkg/reader.py': '''\
        from .parser import *
        from .scanner import *
        scanner_class = Scanner
        error_class = ScannerError
        parser_class = Parser
        ''',
    # A cycle of star imports, each __all__ built from the others'.
    'a.py': '''\
        from b import *
        from c import *
        A1 = 1
        __all__ = ['A1'] + b.__all__ + c.__all__
        ''',
    'b.py': '''\
        from c import *
        from a import *
        B1 = 'b'
        __all__ = ['B1'] + c.__all__ + a.__all__
        ''',
    'c.py': '''\
        from a import *
        from b import *
        from c import *
        C1 = 1.5
        __all__ = ['C1'] + a.__all__ + b.__all__
        ''',
}

# (file, name): module-level names whose runtime values the answers must
# match; the module is imported as pkg.<file's name>.
RUNTIME_QUESTIONS = (
    ('pkg/calls.py', 'from_base'),
    ('pkg/calls.py', 'from_sub'),
    ('pkg/calls.py', 'from_box'),
    ('pkg/calls.py', 'from_made'),
    ('pkg/loader.py', 'scanner_class'),
    ('pkg/loader.py', 'error_class'),
    ('pkg/loader.py', 'parser_class'),
    ('pkg/reader.py', 'scanner_class'),
    ('pkg/reader.py', 'error_class'),
    ('pkg/reader.py', 'parser_class'),
)
# (file, name) of names that the star imports do not export.
HIDDEN_QUESTIONS = (('pkg/loader.py', 'Hidden'), ('pkg/reader.py', 'Hidden'))
# (file, name, expected value line kind and name) in the star-import cycle,
# which cannot be imported.
CYCLE_QUESTIONS = (
    ('a.py', 'A1', ('instance', 'int')),
    ('a.py', 'B1', ('instance', 'str')),
    ('a.py', 'C1', ('instance', 'float')),
    ('b.py', 'C1', ('instance', 'float')),
    ('b.py', 'A1', ('instance', 'int')),
    ('c.py', 'B1', ('instance', 'str')),
)

# The example script run with the inference deadline lifted, so that the
# answers do not depend on the machine's load.
_kUntimedScript = '''\
import runpy, sys
from duderuro import deducer
deducer._DbgDisableTimeChecks()
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name='__main__')
'''

_kRuntimeScript = '''\
import importlib, json, sys
sys.path.insert(0, sys.argv[1])
out = {}
for path, name in json.loads(sys.argv[2]):
    value = getattr(importlib.import_module(path[:-3].replace('/', '.')), name)
    if isinstance(value, type):
        out[path + ':' + name] = ['class', value.__name__]
    else:
        out[path + ':' + name] = ['instance', type(value).__name__]
print(json.dumps(out))
'''


def last_line_of(text, name):
    """The last line of a module's text that binds name at the module level."""
    lines = textwrap.dedent(text).splitlines()
    return max(i for i, line in enumerate(lines, 1) if line.startswith(name + ' =') or line.startswith(name + ':'))


def line_count(text):
    return len(textwrap.dedent(text).splitlines())



class ImportsAndCallsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.case = ScriptRunner()
        cls.project = cls.case.path('project')
        for path, text in FILES.items():
            full = os.path.join(cls.project, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as f:
                f.write(textwrap.dedent(text))
        args = [cls.project, '--db', ':memory:']
        questions = [(path, name, last_line_of(FILES[path], name)) for path, name in RUNTIME_QUESTIONS]
        # Names the star imports do not bring, and the names of the cycle, at
        # the last line of their file.
        questions += [(path, name, line_count(FILES[path])) for path, name in HIDDEN_QUESTIONS]
        questions += [(path, name, line_count(FILES[path])) for path, name, _ in CYCLE_QUESTIONS]
        for path, name, line in questions:
            args += ['--type', '%s:%d:%s' % (path, line, name)]
        cls.out = Output(subprocess.run([sys.executable, '-c', _kUntimedScript, SCRIPT] + args, capture_output=True,
                                        text=True, env=cls.case.environ(), timeout=kTimeout))
        cls.answers = cls.out.types()
        runtime = subprocess.run([sys.executable, '-c', _kRuntimeScript, cls.project,
                                  json.dumps(RUNTIME_QUESTIONS)],
                                 capture_output=True, text=True, timeout=kTimeout)
        cls.runtime = json.loads(runtime.stdout) if runtime.returncode == 0 else None
        cls.runtime_error = runtime.stderr

    @classmethod
    def tearDownClass(cls):
        cls.case.cleanup()

    def answer(self, path, name):
        found = [v for k, v in self.answers.items() if k[0] == name and k[1] == path]
        self.assertEqual(len(found), 1, (path, name, self.out.stdout, self.out.stderr))
        return found[0]

    def test_the_run_ends_without_an_error(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        self.assertNotIn('Traceback', self.out.stderr)

    def test_answers_agree_with_the_runtime(self):
        self.assertIsNotNone(self.runtime, self.runtime_error)
        for path, name in RUNTIME_QUESTIONS:
            with self.subTest(file=path, name=name):
                _, lines, incomplete = self.answer(path, name)
                self.assertEqual(value_kinds(lines), {tuple(self.runtime[path + ':' + name])})
                self.assertFalse(incomplete)

    def test_star_imports_bring_only_the_exported_names(self):
        for path, name in HIDDEN_QUESTIONS:
            with self.subTest(file=path, name=name):
                self.assertEqual(value_kinds(self.answer(path, name)[1]), set())

    def test_names_of_a_cycle_of_star_imports(self):
        for path, name, expected in CYCLE_QUESTIONS:
            with self.subTest(file=path, name=name):
                _, lines, _ = self.answer(path, name)
                self.assertEqual(value_kinds(lines), {expected})


if __name__ == '__main__':
    unittest.main()
