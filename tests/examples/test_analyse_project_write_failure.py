"""The example script on a database that cannot be written: its disk is a
small tmpfs that fills during the scan. The scan ends, the answers come,
and the failed final write is one line on standard error and status 1."""

import os
import shutil
import subprocess
import sys
import unittest

from example_support import SCRIPT, ScriptCase, copy_slice

kDecoder = os.path.join('json', 'decoder.py')
# Seconds a run may take: the scan itself takes a few.
kRunTimeout = 90


class FullDiskTest(ScriptCase):

    def setUp(self):
        ScriptCase.setUp(self)
        self.mount = self.path('small')
        os.makedirs(self.mount)
        if os.geteuid() != 0 or shutil.which('mount') is None:
            self.skipTest('mounting a tmpfs needs root')
        done = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', self.mount], capture_output=True)
        if done.returncode != 0:
            self.skipTest('no tmpfs here: %s' % done.stderr.decode(errors='replace').strip())
        self.addCleanup(subprocess.run, ['umount', '-l', self.mount], capture_output=True)
        self.project = self.path('project')
        copy_slice(self.project)

    def test_a_full_disk_is_one_line_and_the_answers_still_come(self):
        db_path = os.path.join(self.mount, 'facts.sqlite')
        done = subprocess.run([sys.executable, SCRIPT, self.project, '--db', db_path, '--scan',
                               '--type', kDecoder + ':254:JSONDecoder', '--names', kDecoder + ':JSONDecoder'],
                              capture_output=True, text=True, env=self.environ(), timeout=kRunTimeout)
        self.assertEqual(done.returncode, 1, done.stderr[-3000:])
        errors = [line for line in done.stderr.splitlines() if line.startswith('analyse_project.py: error:')]
        self.assertEqual(errors, ['analyse_project.py: error: writing the database %s failed (database or disk is '
                                  'full); the records not written yet are lost' % db_path])
        # The scan's failed writes are logged once.
        self.assertEqual(done.stderr.count('Writing to the analysis database failed'), 1, done.stderr[-3000:])
        self.assertNotIn('Exception raised', done.stderr)
        lines = done.stdout.splitlines()
        self.assertTrue(any(line.startswith('summary: ') for line in lines), done.stdout[-2000:])
        self.assertIn('  class json.decoder.JSONDecoder (%s:254)' % kDecoder, lines)
        self.assertTrue(any(line.startswith('names %s:JSONDecoder (' % kDecoder) and ' decode ' in line
                            for line in lines), done.stdout[-2000:])


if __name__ == '__main__':
    unittest.main()
