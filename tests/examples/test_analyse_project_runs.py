"""The example script run as a user runs it, on a copied slice of the 3.12
library with the real library as the interpreter's: the progress lines and
the summary, the names of a scope against the runtime's symbol table, the
types of module-level names against the values of the imported original
module, a second run on the same database that scans nothing and answers
the same, an in-memory database, and a run killed in the middle of its scan
whose rerun finishes on a sound database with the same answers."""

import ast
import importlib
import keyword
import os
import signal
import sqlite3
import symtable
import types

import unittest

from example_support import LIBRARY, ScriptRunner, copy_slice, value_kinds

DECODER = 'json/decoder.py'
# Names the scans keep for every module (the runtime sets them on import),
# and the key of a function's returned values.
STANDARD = {'__name__', '__builtins__', '__doc__', '__file__', '__package__', 'return'}
# (name, the line to ask at: None for its module-level binding, else the
# line of the text in JSONDecoder.__init__ where it is read)
TYPE_QUESTIONS = (('JSONDecoder', None), ('py_scanstring', None), ('WHITESPACE_STR', None),
                  ('scanner', None), ('py_scanstring', 'self.parse_string = scanstring'))


def module_bindings(tree):
    """{name: line} of the module-level definitions and assignments."""
    out = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            out.setdefault(node.name, node.lineno)
        elif isinstance(node, ast.Assign):
            for target in node.targets:
                if isinstance(target, ast.Name):
                    out.setdefault(target.id, node.lineno)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            for alias in node.names:
                out.setdefault(alias.asname or alias.name.partition('.')[0], node.lineno)
    return out


def recorded_names(names):
    """The names of a record that the symbol table also lists: plain
    identifiers, without the module's standard names."""
    return {n for n in names if n.isidentifier() and not keyword.iskeyword(n) and n not in STANDARD}


def runtime_expectation(value):
    """The value line the answer must hold for a runtime value, as a
    (kind, name) pair."""
    if isinstance(value, type):
        return 'class', value.__name__
    if isinstance(value, types.ModuleType):
        return 'module', value.__name__.rpartition('.')[2]
    if isinstance(value, types.FunctionType):
        return 'function', value.__name__
    return 'instance', type(value).__name__



def written_files(db):
    """{URL: the latest write of the file} from the database's change log."""
    conn = sqlite3.connect(db)
    try:
        return dict(conn.execute('SELECT f.url, MAX(c.seq) FROM changes c JOIN files f ON f.id = c.file_id '
                                 'GROUP BY f.url'))
    finally:
        conn.close()


class RunsTest(unittest.TestCase):
    """The runs the tests read, each made the first time a test asks for it
    in this process: the first on the default database, the second on it
    again, one in memory, one killed and its rerun."""

    @classmethod
    def setUpClass(cls):
        cls.case = ScriptRunner()
        cls.project = cls.case.path('project')
        cls.files = copy_slice(cls.project)
        with open(os.path.join(cls.project, DECODER), encoding='utf-8') as f:
            cls.decoder_text = f.read()
        lines = cls.decoder_text.splitlines()
        binding = module_bindings(ast.parse(cls.decoder_text))
        cls.questions = []
        for name, text in TYPE_QUESTIONS:
            line = binding[name] if text is None else next(i for i, t in enumerate(lines, 1) if text in t)
            cls.questions.append((name, line))
        args = ['--scan', '--names', DECODER, '--names', DECODER + ':JSONDecoder']
        for name, line in cls.questions:
            args += ['--type', '%s:%d:%s' % (DECODER, line, name)]
        cls.args = args
        cls.killed_db = cls.case.path('killed.sqlite')
        cls._fRuns = {}

    @classmethod
    def tearDownClass(cls):
        cls.case.cleanup()

    def run_once(self, name):
        runs = self._fRuns
        if name in runs:
            return runs[name]
        case, args = self.case, self.args
        if name == 'first':
            runs[name] = case.run_script([self.project] + args)
            runs['first cache'] = case.cache_files()
        elif name == 'second':
            self.run_once('first')
            runs['written before second'] = written_files(self.default_db())
            # From the project's parent folder, the project named relative to it.
            runs[name] = case.run_script([os.path.basename(self.project)] + args, cwd=os.path.dirname(self.project))
        elif name == 'memory':
            self.run_once('first')
            runs[name] = case.run_script([self.project, '--db', ':memory:'] + args)
            runs['memory cache'] = case.cache_files()
        elif name == 'killed':
            runs[name] = self.run_killed([self.project, '--db', self.killed_db] + args)
            runs['rerun'] = case.run_script([self.project, '--db', self.killed_db] + args)
        return runs[name]

    def default_db(self):
        (db,) = [f for f in self._fRuns['first cache'] if f.endswith('.sqlite')]
        return os.path.join(self.case.cache_home, db)

    def run_killed(self, args):
        """Runs the script until its first progress line, then kills it;
        (return code, what it printed)."""
        proc = self.case.start(args)
        seen = []
        try:
            for line in proc.stdout:
                seen.append(line)
                if line.startswith('progress: '):
                    break
            proc.send_signal(signal.SIGKILL)
            rest, _ = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        return proc.returncode, ''.join(seen) + rest

    def check_finished(self, out):
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stderr, '')
        self.assertIsNotNone(out.summary, out.stdout)

    def test_first_run_prints_progress_then_the_summary(self):
        out = self.run_once('first')
        self.check_finished(out)
        self.assertGreater(len(out.progress), 0, out.stdout)
        summary_at = next(i for i, line in enumerate(out.lines) if line.startswith('summary: '))
        self.assertTrue(all(line.startswith('progress: ') for line in out.lines[:summary_at]), out.stdout)
        for done, queued, percent in out.progress:
            self.assertLessEqual(int(done), int(queued))
            self.assertEqual(int(percent), 100 * int(done) // int(queued))
        done, queued, percent = out.progress[-1]
        self.assertEqual((done, percent), (queued, '100'))
        # The scan follows the project's imports into the library.
        self.assertGreater(int(queued), len(self.files))
        files, scans, seconds, size = out.summary
        self.assertEqual(int(files), len([f for f in self.files if f.endswith('.py')]))
        self.assertGreaterEqual(int(scans), int(files))
        self.assertGreater(float(seconds), 0.0)
        self.assertEqual(out.syntax_errors(), [])
        db = self.default_db()
        self.assertRegex(os.path.relpath(db, self.case.cache_home), r'^trelnix/analysis-[0-9a-f]+\.sqlite$')
        self.assertIn(db, size)

    def test_names_are_the_symbol_tables_names(self):
        names = self.run_once('first').names()
        table = symtable.symtable(self.decoder_text, DECODER, 'exec')
        self.assertEqual(recorded_names(names[DECODER]), set(table.get_identifiers()))
        (cls_table,) = [t for t in table.get_children() if t.get_name() == 'JSONDecoder']
        self.assertEqual(recorded_names(names[DECODER + ':JSONDecoder']), set(cls_table.get_identifiers()))

    def test_types_agree_with_the_runtime(self):
        module = importlib.import_module('json.decoder')
        self.assertTrue(module.__file__.startswith(LIBRARY))
        answers = self.run_once('first').types()
        self.assertEqual(len(answers), len(self.questions))
        for name, line in self.questions:
            with self.subTest(name=name, line=line):
                said, values, reason = answers[(name, DECODER, line)]
                self.assertEqual((said, reason), ('', None))
                self.assertIn(runtime_expectation(getattr(module, name)), value_kinds(values), values)
        values = answers[('WHITESPACE_STR', DECODER, self.questions[2][1])][1]
        self.assertIn('instance of str: %r' % module.WHITESPACE_STR, values)

    def test_the_line_gives_the_scope(self):
        scopes = self.run_once('first').scopes()
        name, line = self.questions[-1]
        self.assertEqual(scopes[(name, DECODER, line)], 'in JSONDecoder.__init__')
        self.assertEqual(scopes[('JSONDecoder', DECODER, self.questions[0][1])], 'module level')

    def test_second_run_scans_no_project_file_and_answers_the_same(self):
        first, second = self.run_once('first'), self.run_once('second')
        self.check_finished(second)
        files, scans, _, _ = second.summary
        self.assertEqual(files, first.summary[0])
        # The modification-time check drops every file of the project; only
        # library modules that the first run scanned on request, without
        # following their imports, can add their imports now.
        before = self._fRuns['written before second']
        again = {url: seq for url, seq in written_files(self.default_db()).items() if before.get(url) != seq}
        project_url = 'file://' + self.project + '/'
        self.assertEqual([url for url in again if url.startswith(project_url)], [])
        self.assertLessEqual(int(scans), len(again))
        self.assertLess(int(scans), int(first.summary[1]) // 4)
        self.assertEqual(second.answers(), first.answers())

    def test_memory_database_answers_the_same_and_writes_no_file(self):
        memory = self.run_once('memory')
        self.check_finished(memory)
        self.assertEqual(memory.summary[3], 'in memory')
        self.assertEqual(memory.answers(), self.run_once('first').answers())
        self.assertEqual(self._fRuns['memory cache'], self._fRuns['first cache'])

    def test_a_killed_run_is_finished_by_the_next_on_a_sound_database(self):
        code, printed = self.run_once('killed')
        rerun = self._fRuns['rerun']
        self.assertEqual(code, -signal.SIGKILL, printed)
        self.assertNotIn('summary: ', printed)
        self.check_finished(rerun)
        conn = sqlite3.connect(self.killed_db)
        try:
            self.assertEqual(conn.execute('PRAGMA integrity_check').fetchall(), [('ok',)])
        finally:
            conn.close()
        self.assertEqual(rerun.answers(), self.run_once('first').answers())


if __name__ == '__main__':
    unittest.main()
