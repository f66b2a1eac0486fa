"""A project scanned while its database cannot be written: a disk that
fills (SQLite's page limit standing in for it, and a small tmpfs where one
can be mounted) and a file made immutable after the scan has begun. The
scan goes on to its end, the failure is logged once, and once the database
can be written again the write time-out stores everything. The files whose
scans end in one idle slice are written in one transaction."""

import os
import shutil
import sqlite3
import subprocess
import tempfile
import unittest

from duderuro import manager
from trelbase import location
from viewtools import panelkit

kModules = 60
# Main-loop callbacks a scan of the project takes at most (about 150 when
# writes work).
kMaxCallbacks = 3000


def module_text(i):
    lines = ['import m%d' % ((i + 1) % kModules), '']
    for c in range(6):
        lines += ['class C%d:' % c, '    x = %d' % c, '',
                  '    def f(self, a, b=1):', '        return a + b + m%d.K' % ((i + 1) % kModules), '']
    for f in range(8):
        lines += ['def g%d(n):' % f, '    return [n] * %d' % f, '']
    lines.append('K = %d' % i)
    return '\n'.join(lines) + '\n'


class CallbackCounter:
    """Counts main-loop callbacks and runs `hook(count)` before each."""

    def __init__(self, case, hook=None):
        self.count = 0
        self._fHook = hook
        real = panelkit._Dispatch

        def dispatch(source):
            self.count += 1
            if self._fHook is not None:
                self._fHook(self.count)
            return real(source)

        panelkit._Dispatch = dispatch
        case.addCleanup(setattr, panelkit, '_Dispatch', real)


class FailingWritesCase(unittest.TestCase):

    def setUp(self):
        panelkit.reset()
        # The project is its own library, without the standard library's
        # stubs: what is stored is the project's files.
        self.addCleanup(os.environ.pop, manager.kStubsVariable, None)
        os.environ[manager.kStubsVariable] = ''
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.project = os.path.join(self.tmp, 'project')
        os.makedirs(self.project)
        self.paths = []
        for i in range(kModules):
            path = os.path.join(self.project, 'm%d.py' % i)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(module_text(i))
            self.paths.append(path)

    def Open(self, db_path):
        mgr = manager.OpenProject([self.project], db_path, library_dir=self.project)
        self.addCleanup(self.Close, mgr)
        self.ended = []
        mgr.fWalkPlanner.connect('end', lambda *args: self.ended.append(True))
        return mgr

    def Close(self, mgr):
        if not mgr.destroyed():
            try:
                manager.CloseProject(mgr)
            except sqlite3.Error:
                pass
        panelkit.reset()

    def ScanToEnd(self, mgr):
        planner = mgr.fWalkPlanner
        planner.AddParseablesToQueue([location.CreateFromName(p) for p in self.paths])
        panelkit.run_until(lambda: self.ended and planner.QueuesEmpty(), 30)

    def Waiting(self, mgr):
        return mgr.fInfoCache._fSerializedStore.GetToWriteCount(None)

    def AssertScannedWhileFailing(self, mgr, counter, logged):
        self.assertTrue(self.ended, 'the scan never reached its end')
        self.assertLess(counter.count, kMaxCallbacks)
        failures = [r for r in logged.records if 'Writing to the analysis database failed' in r.getMessage()]
        self.assertEqual(len(failures), 1, [r.getMessage() for r in logged.records])
        self.assertGreater(self.Waiting(mgr), 50)

    def AssertAllStored(self, mgr, db_path):
        panelkit.advance(600)
        self.assertEqual(self.Waiting(mgr), 0)
        self.assertIsNone(mgr.fInfoCache._fTimeoutForWriteToDatabase)
        check = sqlite3.connect(db_path)
        try:
            urls = {url for (url,) in check.execute('SELECT f.url FROM files f JOIN versions v ON v.file_id = f.id')}
        finally:
            check.close()
        # The project's files and the builtins module, which every scan scans.
        builtins_url = mgr.fAnalysisFactory.FindBuiltinMod().fLocation.fUrl
        self.assertEqual(urls, {location.CreateFromName(p).fUrl for p in self.paths} | {builtins_url})


class FullDiskTest(FailingWritesCase):

    def test_a_full_database_lets_the_scan_end_and_stores_everything_later(self):
        db_path = os.path.join(self.tmp, 'facts.sqlite')
        mgr = self.Open(db_path)
        conn = mgr.fFactVault._fConn
        # A few pages past the empty schema: the first writes fill it.
        conn.execute('PRAGMA max_page_count = %d' % (conn.execute('PRAGMA page_count').fetchone()[0] + 4))
        counter = CallbackCounter(self)
        with self.assertLogs('trelbase', 'ERROR') as logged:
            self.ScanToEnd(mgr)
        self.AssertScannedWhileFailing(mgr, counter, logged)
        conn.execute('PRAGMA max_page_count = 1073741823')
        self.AssertAllStored(mgr, db_path)

    def test_a_full_tmpfs(self):
        mount = os.path.join(self.tmp, 'small')
        os.makedirs(mount)
        if os.geteuid() != 0 or shutil.which('mount') is None:
            self.skipTest('mounting a tmpfs needs root')
        done = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', mount], capture_output=True)
        if done.returncode != 0:
            self.skipTest('no tmpfs here: %s' % done.stderr.decode(errors='replace').strip())
        self.addCleanup(subprocess.run, ['umount', '-l', mount], capture_output=True)
        db_path = os.path.join(mount, 'facts.sqlite')
        mgr = self.Open(db_path)
        counter = CallbackCounter(self)
        with self.assertLogs('trelbase', 'ERROR') as logged:
            self.ScanToEnd(mgr)
        self.AssertScannedWhileFailing(mgr, counter, logged)
        # Space comes back.
        subprocess.run(['mount', '-o', 'remount,size=64m', mount], check=True, capture_output=True)
        self.AssertAllStored(mgr, db_path)


class ImmutableFileTest(FailingWritesCase):

    def test_a_file_made_unwritable_after_some_callbacks(self):
        db_path = os.path.join(self.tmp, 'facts.sqlite')
        mgr = self.Open(db_path)
        files = [db_path, db_path + '-wal']
        probe = os.path.join(self.tmp, 'probe')
        open(probe, 'w').close()
        if shutil.which('chattr') is None or subprocess.run(['chattr', '+i', probe], capture_output=True).returncode:
            self.skipTest('files cannot be made immutable here')
        subprocess.run(['chattr', '-i', probe], check=True)

        def Writable(writable):
            subprocess.run(['chattr', '-i' if writable else '+i'] + files, check=True, capture_output=True)

        self.addCleanup(lambda: os.path.exists(db_path) and Writable(True))
        counter = CallbackCounter(self, lambda count: count == 5 and Writable(False))
        with self.assertLogs('trelbase', 'ERROR') as logged:
            self.ScanToEnd(mgr)
        self.assertGreater(counter.count, 5)
        self.AssertScannedWhileFailing(mgr, counter, logged)
        Writable(True)
        self.AssertAllStored(mgr, db_path)


class SliceBurstTest(FailingWritesCase):
    """The files whose scans end in one idle slice are written in one
    transaction of the database, a savepoint per file."""

    def Record(self, mgr, fail_commits=0):
        """Notes the vault's bursts and saves, each with the number of the
        main-loop callback it came in; the first `fail_commits` commits fail
        as a full disk's do."""
        vault = mgr.fFactVault
        counter = CallbackCounter(self)
        events = []
        failing = [fail_commits]
        begin, end, save = vault.BeginWriteBurst, vault.EndWriteBurst, vault.SaveDataForFile

        def Begin():
            events.append(('begin', counter.count))
            return begin()

        def End():
            events.append(('end', counter.count))
            if failing[0]:
                failing[0] -= 1
                vault._fConn.execute('ROLLBACK')
                vault._fBurst = None
                raise sqlite3.OperationalError('database or disk is full')
            return end()

        def Save(loc, *args):
            events.append(('save', counter.count, loc, vault.InWriteBurst()))
            return save(loc, *args)

        vault.BeginWriteBurst, vault.EndWriteBurst, vault.SaveDataForFile = Begin, End, Save
        return events

    def test_one_burst_per_slice(self):
        db_path = os.path.join(self.tmp, 'facts.sqlite')
        mgr = self.Open(db_path)
        events = self.Record(mgr)
        self.ScanToEnd(mgr)
        saves = [e for e in events if e[0] == 'save']
        self.assertTrue(all(e[3] for e in saves), saves)
        bursts = [e[1] for e in events if e[0] == 'begin']
        self.assertEqual(bursts, [e[1] for e in events if e[0] == 'end'])
        # No callback opened two bursts, and some burst held several files.
        self.assertEqual(len(bursts), len(set(bursts)))
        self.assertGreater(len({e[2] for e in saves}), len(bursts))
        self.AssertAllStored(mgr, db_path)

    def test_a_failed_commit_of_a_slice_is_logged_once_and_written_again(self):
        db_path = os.path.join(self.tmp, 'facts.sqlite')
        mgr = self.Open(db_path)
        events = self.Record(mgr, fail_commits=2)
        with self.assertLogs('trelbase', 'ERROR') as logged:
            self.ScanToEnd(mgr)
        self.assertTrue(self.ended, 'the scan never reached its end')
        failures = [r for r in logged.records if 'Writing to the analysis database failed' in r.getMessage()]
        self.assertEqual(len(failures), 1, [r.getMessage() for r in logged.records])
        self.assertGreater(len([e for e in events if e[0] == 'end']), 2)
        self.AssertAllStored(mgr, db_path)


if __name__ == '__main__':
    unittest.main()
