"""The example script refuses bad input before it opens anything: a missing
folder or file, a line outside the file, a malformed option and a database
of another schema each give one line on standard error and exit status 2,
and the database, given or the default one, is left as it was."""

import os
import sqlite3

from duderuro import factvault
from example_support import ScriptCase, runtime_shape, shown_shapes

kText = 'import os\n\n\ndef f(x):\n    return x\n'
kLines = kText.count('\n')


def read_bytes(path):
    with open(path, 'rb') as f:
        return f.read()


class BadInputTest(ScriptCase):

    def setUp(self):
        ScriptCase.setUp(self)
        self.project = self.path('project')
        os.makedirs(os.path.join(self.project, 'pkg'))
        with open(os.path.join(self.project, 'm.py'), 'w') as f:
            f.write(kText)
        with open(os.path.join(self.project, 'pkg', 'no_newline.py'), 'w') as f:
            f.write('x = 1')

    # (arguments after PROJECT, words the error line holds)
    kCases = [
        (['--names', 'missing.py'], 'no such file: missing.py'),
        (['--names', 'pkg'], 'no such file: pkg'),
        (['--names', 'm.py:f(x)'], 'malformed scope'),
        (['--names', 'm.py:'], 'malformed scope'),
        (['--names', ':f'], 'no file given'),
        (['--type', 'm.py:1'], 'malformed value'),
        (['--type', 'm.py'], 'malformed value'),
        (['--type', 'm.py:one:f'], 'malformed line number'),
        (['--type', 'm.py:-1:f'], 'malformed line number'),
        (['--type', 'm.py:2:f(x'], 'malformed name'),
        (['--type', 'm.py:2:f x'], 'malformed name'),
        (['--type', 'm.py:4:0'], 'column 0 is outside line 4 of m.py (columns 1 to 9)'),
        (['--type', 'm.py:4:10'], 'column 10 is outside line 4 of m.py'),
        (['--type', 'm.py:2:1'], 'column 1 is outside line 2 of m.py (columns 1 to 0)'),
        (['--type', 'm.py:4:2'], 'no name or call at m.py:4:2'),
        (['--type', 'm.py:4:9'], 'no name or call at m.py:4:9'),
        (['--type', 'm.py:2:'], 'malformed name'),
        (['--type', 'm.py:0:f'], 'line 0 is outside m.py (lines 1 to %d)' % kLines),
        (['--type', 'm.py:%d:f' % (kLines + 1), '--names', 'm.py'], 'line %d is outside m.py' % (kLines + 1)),
        (['--type', 'pkg/no_newline.py:2:x'], 'line 2 is outside pkg/no_newline.py (lines 1 to 1)'),
        (['--type', 'gone.py:1:f'], 'no such file: gone.py'),
        (['--names', 'm.py', '--type', 'm.py:1:os', '--type', 'gone.py:1:f'], 'no such file: gone.py'),
        (['--frobnicate'], 'unrecognized arguments: --frobnicate'),
        (['--names'], 'expected one argument'),
        (['--db'], 'expected one argument'),
    ]

    def check_refused(self, out, words):
        self.assertEqual(out.returncode, 2, out.stderr)
        self.assertEqual(out.stdout, '')
        lines = out.stderr.splitlines()
        self.assertEqual(len(lines), 1, out.stderr)
        self.assertTrue(lines[0].startswith('analyse_project.py: error: '), lines[0])
        self.assertIn(words, lines[0])

    def test_bad_options_leave_a_new_database_path_unmade(self):
        db = self.path('new.sqlite')
        for args, words in self.kCases:
            with self.subTest(args=args):
                self.check_refused(self.run_script([self.project, '--db', db] + args), words)
                self.assertFalse(os.path.exists(db))
                self.assertFalse(os.path.exists(self.cache_home))

    def test_bad_options_leave_the_default_database_folder_unmade(self):
        for args, words in self.kCases[::3]:
            with self.subTest(args=args):
                self.check_refused(self.run_script([self.project] + args), words)
                self.assertFalse(os.path.exists(self.cache_home))

    def test_bad_options_leave_an_existing_database_as_it_was(self):
        db = self.path('analysis.sqlite')
        vault = factvault.CFactVault(db)
        vault.destroy()
        before = (read_bytes(db), os.stat(db).st_mtime_ns)
        for args, words in self.kCases[::2]:
            with self.subTest(args=args):
                self.check_refused(self.run_script([self.project, '--db', db] + args), words)
                self.assertEqual((read_bytes(db), os.stat(db).st_mtime_ns), before)
                self.assertFalse(os.path.exists(db + '-wal'))

    def test_missing_project_folder_and_database_folder(self):
        cases = [
            ([self.path('nowhere')], 'no such folder: %s' % self.path('nowhere')),
            ([os.path.join(self.project, 'm.py')], 'no such folder'),
            ([self.project, '--db', self.path('no', 'such', 'db.sqlite')], '--db: no such folder'),
            ([self.project, '--db', self.project], '--db: a folder, not a file'),
            ([], 'the following arguments are required: PROJECT'),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                self.check_refused(self.run_script(args), words)
                self.assertFalse(os.path.exists(self.cache_home))
                self.assertFalse(os.path.exists(self.path('no')))

    def test_a_database_of_another_schema_gives_its_own_error(self):
        db = self.path('other.sqlite')
        conn = sqlite3.connect(db)
        conn.execute('CREATE TABLE mine (x)')
        conn.execute('PRAGMA user_version = 5')
        conn.commit()
        conn.close()
        with self.assertRaises(ValueError) as raised:
            factvault.CFactVault(db)
        out = self.run_script([self.project, '--db', db, '--names', 'm.py'])
        self.check_refused(out, 'schema version 5')
        self.assertEqual(out.stderr.strip(), 'analyse_project.py: error: %s' % raised.exception)
        conn = sqlite3.connect(db)
        self.assertEqual(conn.execute('PRAGMA user_version').fetchone()[0], 5)
        self.assertEqual(conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'").fetchall(), [('mine',)])
        conn.close()



class ColonsTest(ScriptCase):
    """FILE:LINE:EXPR where the expression holds colons of its own (a slice,
    a dict display, a str argument) asks for the expression as written; a
    file whose name holds ":LINE:" is still found."""

    def test_an_expression_with_colons_is_asked_as_written(self):
        project = self.path('project')
        os.makedirs(os.path.join(project, 'a:1:b'))
        text = "line = 'k:v'\nparts = line.split(':')\nhead = parts[0:1]\n"
        for name in ('m.py', os.path.join('a:1:b', 'n.py')):
            with open(os.path.join(project, name), 'w') as f:
                f.write(text)
        questions = [
            ('m.py:3:line.split(\':\')', ("line.split(':')", 'm.py', 3)),
            ('m.py:3:parts[0:1]', ('parts[0:1]', 'm.py', 3)),
            ('m.py:3:{"k": parts[0:1]}', ('{"k": parts[0:1]}', 'm.py', 3)),
            ('a:1:b/n.py:3:parts[1:]', ('parts[1:]', 'a:1:b/n.py', 3)),
        ]
        out = self.run_script([project, '--db', ':memory:'] + [a for q, _ in questions for a in ('--type', q)])
        self.assertEqual(out.returncode, 0, out.stderr)
        answers = out.types()
        namespace = {}
        exec(text, namespace)
        for question, key in questions:
            with self.subTest(question=question):
                head, values, reason = answers[key]
                self.assertEqual((head, reason), ('', None))
                self.assertEqual(len(values), 1, values)
                self.assertEqual(shown_shapes(values), {runtime_shape(eval(key[0], namespace))})


if __name__ == '__main__':
    import unittest
    unittest.main()
