"""The example script as a person uses it: a question at a line and column
picks the name, dotted name or call there; answers read as words, checked
against the runtime's values; "no such name" apart from "type unknown";
answers on request equal to those after a full scan; the engine's own lines
only with --verbose; progress rewritten in place on a terminal; syntax
errors in the summary; Ctrl-C and empty folders; scope names as the
answers show them."""

import importlib.util
import os
import pty
import select
import signal
import sqlite3
import subprocess
import sys
import unittest

from example_support import SCRIPT, ScriptCase, ScriptRunner, copy_slice, load_script

kShapes = '''import os

LIMIT = 10
NAME = 'box'


class Box:
    def __init__(self, size):
        self.size = size

    def area(self):
        return self.size * self.size


def make(size):
    return Box(size)


box = make(3)
print(box.area())
maybe = None if LIMIT else os.environ.get('SHAPES')
print(maybe)
KINDS = ['box-like', 'flat']
print(KINDS)
'''


def line_of(text, needle):
    """(line number, column from 1) of the first needle in text."""
    for lineno, line in enumerate(text.splitlines(), 1):
        col = line.find(needle)
        if col >= 0:
            return lineno, col + 1
    raise ValueError(needle)


class ShownNameTest(unittest.TestCase):
    """Scope names as the answers show them: indices, location and scope
    prefixes at any depth and the typing module's prefix left out."""

    kBuiltins = '(:u///lib/builtins.pyi :s %s)'
    kCases = [
        ('list|0|[(:u///lib/builtins.pyi :s str|0|)]', 'list[str]'),
        ('int|0| | str|0|', 'int | str'),
        ('C|0|.<def-line-f>|0|.x|0|', 'C.x'),
        ('dict|0|[str|0|,(:u///a.py :sC|0|.f|0| ().Union[' + kBuiltins % 'bytes|0|' + ', ' + kBuiltins % 'str|0|'
         + '])]', 'dict[str, Union[bytes, str]]'),
        ('tuple|0|[(:u///a.py :s ().Tuple[int|0|, str|0|]),int|0|]', 'tuple[Tuple[int, str], int]'),
        # A Callable's parameter list and its `...`.
        ('Callable|0|[(:u///a.py :s<def-line-f>|0| [int]),(:u///a.py :s<def-line-f>|0| str)]', 'Callable[[int], str]'),
        ('Callable|0|[(:u///a.py :s ...),(:u///a.py :s int|0|)]', 'Callable[..., int]'),
        ('Callable|0|[(:u///a.py :s []),(:u///a.py :s str)]', 'Callable[[], str]'),
        ('Callable|0|[(:u///a.py :s [int, (:u///b.py :s list|0|[str|0|]), ]),(:u///a.py :s T)]',
         'Callable[[int, list[str]], T]'),
        # A type variable bound to a value's classes, joined by bars alone.
        ('list|0|[(:slist|0|.<def-line-__init__>|1| float|int|str)]', 'list[float | int | str]'),
        ('frozenset|0|[(:sf|0| tuple[(:u///a.py :s ().Literal[None])]|tuple[(:u///a.py :s ().Literal[1])])]',
         'frozenset[tuple[Literal[None]] | tuple[Literal[1]]]'),
        ('A|0|.B|1||C|0|', 'A.B | C'),
        ('set|0|[(:sset|0|.<def-line-__or__>|0| str|str)]', 'set[str]'),
        ('int|0| | str|0| | int|0|', 'int | str'),
    ]

    def test_shown_names(self):
        script = load_script()
        for scope_name, shown in self.kCases:
            with self.subTest(scope_name=scope_name):
                self.assertEqual(script.ShownName(scope_name), shown)


class BoundTest(unittest.TestCase):
    """A name counts as bound where the line's scopes bind it, also in a
    function defined inside an if, try, with, for or match statement, as
    the runtime's symbol tables tell."""

    kSource = '''\
class M:
    def get(self, flag):
        if flag:
            def recurse(node):
                try:
                    kids = node.kids
                except AttributeError:
                    def leaf(item):
                        return item
                else:
                    for kid in kids:
                        recurse(kid)
            with open('x') as f:
                def read(size):
                    return f.read(size)
        match flag:
            case 1:
                def one(n):
                    return n
        return 1
'''

    def test_names_of_functions_defined_in_blocks(self):
        script = load_script()
        runner = ScriptRunner()
        self.addCleanup(runner.cleanup)
        path = runner.path('blocks.py')
        with open(path, 'w') as f:
            f.write(self.kSource)
        lines = self.kSource.splitlines()
        cases = [('node', 'kids = node.kids', True), ('kids', 'for kid in kids', True), ('kid', 'recurse(kid)', True),
                 ('recurse', 'recurse(kid)', True), ('flag', 'recurse(kid)', True), ('item', 'return item', True),
                 ('size', 'return f.read(size)', True), ('f', 'return f.read(size)', True), ('n', 'return n', True),
                 ('self', 'return n', True), ('nosuch', 'return item', False), ('node', 'return n', False)]
        for name, text, bound in cases:
            lineno = next(i for i, line in enumerate(lines, 1) if text in line)
            with self.subTest(name=name, line=lineno):
                self.assertEqual(script.IsBound(path, lineno, name), bound)


class ColumnTest(unittest.TestCase):
    """What a column of a line asks for, read from the line's tokens."""

    # (line, the text at the column, what is asked for; None: nothing)
    kCases = [
        ('x = self.fParser.parse(text)', 'parse', 'self.fParser.parse'),
        ('x = self.fParser.parse(text)', '(text', 'self.fParser.parse(text)'),
        ('x = self.fParser.parse(text)', 'fParser', 'self.fParser'),
        ('x = self.fParser.parse(text)', 'self', 'self'),
        ('x = self.fParser.parse(text)', '.parse', 'self.fParser.parse'),
        ('x = self.fParser.parse(text)', 'text', 'text'),
        ('x = self.fParser.parse(text)', ')', 'self.fParser.parse(text)'),
        ('x = self.fParser.parse(text)', 'x ', 'x'),
        ('x = self.fParser.parse(text)', '= ', None),
        ('    return f(a, b)[0].name', 'name', 'f(a, b)[0].name'),
        ('    return f(a, b)[0].name', '[0]', 'f(a, b)[0]'),
        ('    return f(a, b)[0].name', 'b)', 'b'),
        ('    return f(a, b)[0].name', 'return', None),
        ('s = "a b".split()', 'split', '"a b".split'),
        ('s = "a b".split()', '()', '"a b".split()'),
        ('if os.path.isdir(p):', 'isdir', 'os.path.isdir'),
        ('if os.path.isdir(p):', 'if', None),
        ('y = (a +', 'a +', 'a'),
        ('v = d["k"]', '["k"]', 'd["k"]'),
    ]

    def test_the_column_picks_the_expression(self):
        script = load_script()
        for line, at, expected in self.kCases:
            with self.subTest(line=line, at=at):
                self.assertEqual(script.ExpressionAtColumn(line, line.index(at)), expected)


class QuestionsTest(unittest.TestCase):
    """Runs on a small project of one module, a broken module and a text
    file, asked on request and after a full scan."""

    @classmethod
    def setUpClass(cls):
        cls.case = ScriptRunner()
        cls.project = cls.case.path('project')
        os.makedirs(cls.project)
        for name, text in (('shapes.py', kShapes), ('broken.py', 'x = 1\ndef f(:\n    pass\n'),
                           ('notes.txt', 'not python\n')):
            with open(os.path.join(cls.project, name), 'w') as f:
                f.write(text)
        spec = importlib.util.spec_from_file_location('shapes', os.path.join(cls.project, 'shapes.py'))
        cls.runtime = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(cls.runtime)
        at_make = line_of(kShapes, 'make(3)')
        cls.questions = [
            ('shapes.py:%d:%d' % at_make, ('make', 'function shapes.make (shapes.py:15)')),
            ('shapes.py:%d:%d' % (at_make[0], at_make[1] + 4), ('make(3)', 'instance of shapes.Box (shapes.py:7)')),
            ('shapes.py:%d:1' % at_make[0], ('box', 'instance of shapes.Box (shapes.py:7)')),
            ('shapes.py:20:Box', ('Box', 'class shapes.Box (shapes.py:7)')),
            ('shapes.py:1:os', ('os', 'module os (%s)' % os.__file__)),
            ('shapes.py:20:NAME', ('NAME', 'instance of str: %r' % cls.runtime.NAME)),
            ('shapes.py:20:LIMIT', ('LIMIT', 'instance of int: %r' % cls.runtime.LIMIT)),
            ('shapes.py:20:box.area', ('box.area', 'method shapes.Box.area (shapes.py:11)')),
        ]
        cls.unknown = ['shapes.py:9:size', 'shapes.py:9:nosuch', 'shapes.py:20:Shape']
        cls.several = ['shapes.py:22:maybe', 'shapes.py:24:KINDS']
        args = [a for q, _ in cls.questions for a in ('--type', q)] + [
            a for q in cls.unknown + cls.several for a in ('--type', q)]
        cls.on_request = cls.case.run_script([cls.project, '--db', ':memory:'] + args)
        cls.scanned = cls.case.run_script([cls.project, '--db', ':memory:', '--scan'] + args)
        cls.verbose = cls.case.run_script([cls.project, '--db', ':memory:', '--verbose'] + args)

    @classmethod
    def tearDownClass(cls):
        cls.case.cleanup()

    def test_answers_name_what_the_runtime_holds(self):
        answers = self.on_request.types()
        self.assertEqual(self.on_request.returncode, 0, self.on_request.stderr)
        for question, (expr, value) in self.questions:
            with self.subTest(question=question):
                line = int(question.split(':')[1])
                self.assertEqual(answers[(expr, 'shapes.py', line)], ('', [value], None))
        # The runtime's own view of the values named above.
        self.assertIsInstance(self.runtime.box, self.runtime.Box)
        self.assertEqual(self.runtime.Box.__module__, 'shapes')
        self.assertEqual((self.runtime.make.__code__.co_firstlineno, self.runtime.Box.area.__code__.co_firstlineno),
                         (15, 11))

    def test_values_are_shown_as_the_runtime_holds_them(self):
        answers = self.on_request.types()
        # The literal None and the None of a hint's Optional are shown once.
        self.assertIsNone(self.runtime.maybe)
        self.assertEqual(answers[('maybe', 'shapes.py', 22)], ('', ['instance of None', 'instance of str'], None))
        # The records keep only plain strings' text inside a display: a
        # display holding any other string is shown without its value.
        self.assertEqual(self.runtime.KINDS, ['box-like', 'flat'])
        self.assertEqual(answers[('KINDS', 'shapes.py', 24)], ('', ['instance of list[str]'], None))

    def test_an_unbound_name_is_told_apart_from_an_unknown_type(self):
        answers = self.on_request.types()
        self.assertEqual(answers[('size', 'shapes.py', 9)], ('type unknown', [], None))
        self.assertEqual(answers[('nosuch', 'shapes.py', 9)], ('no such name', [], None))
        self.assertEqual(answers[('Shape', 'shapes.py', 20)], ('no such name', [], None))
        self.assertFalse(hasattr(self.runtime, 'Shape'))

    def test_on_request_answers_are_those_after_a_full_scan(self):
        self.assertIsNone(self.on_request.summary)
        self.assertIsNotNone(self.scanned.summary)
        self.assertEqual(self.on_request.answers(), self.scanned.answers())

    def test_engine_lines_go_to_standard_error_only_with_verbose(self):
        self.assertEqual(self.on_request.stderr, '')
        # Every line of standard output is progress, the summary or an answer.
        known = len(self.on_request.progress) + len(self.on_request.types()) + sum(
            len(values) for _, values, _ in self.on_request.types().values())
        self.assertEqual(known, len(self.on_request.lines), self.on_request.stdout)
        self.assertEqual(self.verbose.answers(), self.on_request.answers())
        hints = [line for line in self.verbose.stderr.splitlines() if line.startswith('hint of ')]
        self.assertEqual(len(hints), len(self.questions) + len(self.unknown) + len(self.several), self.verbose.stderr)
        # The engine's hint of each: a literal's, an instance's class.
        self.assertIn('hint of NAME at shapes.py:20: ().Literal[%r]' % self.runtime.NAME, hints)
        self.assertIn('hint of box at shapes.py:%d:1: Box|0|' % line_of(kShapes, 'make(3)')[0], hints)

    def test_the_summary_lists_the_syntax_errors(self):
        with open(os.path.join(self.project, 'broken.py'), 'rb') as f:
            with self.assertRaises(SyntaxError) as raised:
                compile(f.read(), 'broken.py', 'exec')
        self.assertEqual(self.scanned.syntax_errors(), [('broken.py', str(raised.exception.lineno),
                                                         raised.exception.msg)])
        files = self.scanned.summary[0]
        self.assertEqual(files, '2')


class TerminalTest(ScriptCase):
    """Progress on a terminal, Ctrl-C and folders without Python files."""

    def setUp(self):
        ScriptCase.setUp(self)
        self.project = self.path('project')
        copy_slice(self.project)

    def test_progress_is_one_line_rewritten_on_a_terminal(self):
        master, slave = pty.openpty()
        proc = subprocess.Popen([sys.executable, SCRIPT, self.project, '--db', ':memory:'], stdout=slave,
                                stderr=subprocess.PIPE, env=self.environ())
        os.close(slave)
        chunks = []
        try:
            while True:
                ready, _, _ = select.select([master], [], [], 240)
                if not ready:
                    break
                try:
                    data = os.read(master, 65536)
                except OSError:
                    break
                if not data:
                    break
                chunks.append(data)
        finally:
            os.close(master)
            proc.wait(timeout=240)
        text = b''.join(chunks).decode()
        self.assertEqual(proc.returncode, 0, proc.stderr.read())
        lines = text.replace('\r\n', '\n').split('\n')
        progress = [line for line in lines if 'progress: ' in line]
        self.assertEqual(len(progress), 1, text)
        self.assertTrue(progress[0].startswith('\rprogress: '), progress[0])
        self.assertGreater(progress[0].count('\rprogress: '), 1, progress[0])
        self.assertRegex(progress[0].rpartition('\r')[2].rstrip(), r'^progress: (\d+) of \1 files \(100%\)$')
        self.assertTrue(any(line.startswith('summary: ') for line in lines), text)
        proc.stderr.close()

    def test_ctrl_c_ends_with_one_line_and_a_sound_database(self):
        db = self.path('a.sqlite')
        proc = self.runner.start([self.project, '--db', db])
        try:
            line = proc.stdout.readline()
            self.assertTrue(line.startswith('progress: '), line)
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=120)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 130, err)
        self.assertEqual(err.strip().splitlines(), ['interrupted; the database keeps what was written'])
        self.assertNotIn('summary: ', out)
        conn = sqlite3.connect(db)
        try:
            self.assertEqual(conn.execute('PRAGMA integrity_check').fetchall(), [('ok',)])
        finally:
            conn.close()
        rerun = self.run_script([self.project, '--db', db])
        self.assertEqual(rerun.returncode, 0, rerun.stderr)
        self.assertIsNotNone(rerun.summary)

    def test_folders_without_python_files_say_so(self):
        empty, text_only = self.path('empty'), self.path('text')
        os.makedirs(empty)
        os.makedirs(os.path.join(text_only, 'sub'))
        with open(os.path.join(text_only, 'sub', 'README'), 'w') as f:
            f.write('hello\n')
        for folder, words in ((empty, 'the folder is empty'), (text_only, 'no Python files in the folder')):
            with self.subTest(folder=folder):
                out = self.run_script([folder])
                self.assertEqual((out.returncode, out.stderr), (0, ''))
                self.assertEqual(out.lines, ['%s: %s' % (folder, words)])
                self.assertFalse(os.path.exists(self.cache_home))


if __name__ == '__main__':
    unittest.main()
