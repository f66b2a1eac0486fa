"""The example script reopening a project on a kept database whose stored
records were damaged on disk (bytes that are no UTF-8 text put into each
column of bytes): the records that cannot be read are dropped, the scan
still comes to its end and no main-loop callback fails."""

import os
import sqlite3
import subprocess
import sys
import unittest

from example_support import SCRIPT, ScriptCase, copy_slice

kDecoder = os.path.join('json', 'decoder.py')
# Seconds a run may take: the scan itself takes a few.
kRunTimeout = 60
# Bytes no UTF-8 text holds: a lead byte that never starts a character and
# an encoded surrogate.
kNoText = b'\xff\xfe\xed\xa0\x80'


class DamagedRecordsTest(ScriptCase):

    def run_on(self, db_path, *args):
        return subprocess.run([sys.executable, SCRIPT, self.project, '--db', db_path] + list(args),
                              capture_output=True, text=True, env=self.environ(), timeout=kRunTimeout)

    def test_a_reopen_comes_to_its_end(self):
        self.project = self.path('project')
        copy_slice(self.project)
        db_path = self.path('facts.sqlite')
        first = self.run_on(db_path, '--scan')
        self.assertEqual(first.returncode, 0, first.stderr[-3000:])
        columns = ('scopes_seen', 'class_ibytes', 'import_ibytes', 'data')
        with sqlite3.connect(db_path) as conn:
            rows = conn.execute('SELECT rowid, %s FROM records' % ', '.join(columns)).fetchall()
            for rowid, *values in rows:
                for column, value in zip(columns, values):
                    if value:
                        middle = len(value) // 2
                        conn.execute('UPDATE records SET %s = ? WHERE rowid = ?' % column,
                                     (value[:middle] + kNoText + value[middle:], rowid))
        self.assertTrue(rows)
        again = self.run_on(db_path, '--type', kDecoder + ':254:JSONDecoder')
        self.assertEqual(again.returncode, 0, again.stderr[-3000:])
        self.assertNotIn('Exception raised', again.stderr)
        self.assertTrue(any(line.startswith('JSONDecoder at %s:254' % kDecoder) for line in again.stdout.splitlines()),
                        again.stdout[-2000:])


if __name__ == '__main__':
    unittest.main()
