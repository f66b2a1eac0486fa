"""The analysis manager's project set-up and tear-down: what OpenProject
makes and in which order, how the parts are wired to each other, the search
path, the records written before the tear-down, and the clean failure of a
set-up that cannot finish."""

import builtins
import gc
import os
import sqlite3
import tempfile
import time
import unittest

import singleton
from duderuro import factvault, manager, namefacts, nestfacts, nestwalker, sitememo, walkplanner
from sample_engine import kAnswerSeconds
from trelbase import location
from viewtools import panelkit

P, D = manager.kPrimaryScanName, manager.kDerivedScanName


# A class that can be subclassed has this bit in its __flags__.
kBaseTypeFlag = 1 << 10


class Recorder:
    """Replaces module attributes by recording stand-ins that log their
    label when called (a class by a subclass, so that class-wide
    connections to it still work), then do what the real one does."""

    def __init__(self, case):
        self.calls = []
        self._fCase = case

    def wrap(self, module, name, label, **methods):
        real = getattr(module, name)
        calls = self.calls
        if isinstance(real, type) and real.__flags__ & kBaseTypeFlag:

            def __init__(self, *args, **kwargs):
                calls.append(label)
                real.__init__(self, *args, **kwargs)

            stand_in = type(real.__name__, (real,), dict(methods, __init__=__init__))
        else:

            def stand_in(*args, **kwargs):
                calls.append(label)
                return real(*args, **kwargs)

        setattr(module, name, stand_in)
        self._fCase.addCleanup(setattr, module, name, real)


def scan_whole_file(loc):
    scanner = nestwalker.CWholeFilePrimaryScanner(loc, P)
    try:
        for _ in range(1000):
            state = scanner.Scan(time.time() + 30.0)
            if state is not nestwalker.kTimedOut:
                return state
    finally:
        scanner.destroy()
    raise AssertionError('the scan did not end')


class ProjectCase(unittest.TestCase):

    def setUp(self):
        panelkit.reset()
        singleton.ResetSingletons()
        self.tmp = tempfile.TemporaryDirectory()
        self.project = os.path.join(self.tmp.name, 'project')
        os.mkdir(self.project)
        self.db = os.path.join(self.tmp.name, 'analysis.sqlite')

    def tearDown(self):
        mgr = singleton.GetSingletons().fAnalysisMgr
        if mgr is not None and not mgr.destroyed():
            manager.CloseProject(mgr)
        singleton.ResetSingletons()
        panelkit.reset()
        self.tmp.cleanup()
        gc.collect()

    def write(self, name, text):
        path = os.path.join(self.project, name)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        return location.CreateFromName(path)


class SetUpTest(ProjectCase):

    def test_parts_are_made_in_order_and_wired(self):
        rec = Recorder(self)
        rec.wrap(factvault, 'CFactVault', 'database')
        rec.wrap(manager, 'CAnalysisFactory', 'factory')
        rec.wrap(sitememo, 'CSiteMemo', 'memo')
        rec.wrap(nestfacts, 'CInfoCacheImpl', 'info cache')
        rec.wrap(manager, 'InstallEngine', 'engine')
        rec.wrap(walkplanner, 'CWalkPlanner', 'planner')
        mgr = manager.OpenProject([self.project], self.db)
        self.assertEqual(rec.calls, ['database', 'factory', 'memo', 'info cache', 'engine', 'planner'])
        s = singleton.GetSingletons()
        self.assertIs(s.fAnalysisMgr, mgr)
        self.assertIsNotNone(s.fCacheMgr)
        self.assertIsNotNone(s.fSavableMgr)
        self.assertIsNotNone(s.fFileAttribMgr)
        self.assertEqual(mgr.fFactVault.fDbPath, self.db)
        self.assertTrue(os.path.exists(self.db))
        planner = mgr.fWalkPlanner
        self.assertEqual(type(planner).__name__, 'CWalkPlanner')
        self.assertIs(planner.fAnaMgr, mgr)
        self.assertIs(planner._fInfoCache, mgr.fInfoCache)
        self.assertIs(planner._fDeducer, mgr.fDeducer)
        self.assertEqual(planner.fIdlePriority, panelkit.PRIORITY_DEFAULT_IDLE)
        self.assertIs(mgr.fInfoCache.fLocCache, mgr.fLocCache)
        self.assertEqual(list(mgr.fInfoCache.fScanNames), [P, D])
        self.assertIsNotNone(mgr.fDeducer._fNativeEngine)
        self.assertIsInstance(mgr.fSuiteStash, nestwalker.CSuiteStash)
        self.assertIsNotNone(mgr.fLocCache.GetBuiltinLoc())

    def test_search_path_is_the_project_then_the_library_once_each(self):
        other = os.path.join(self.tmp.name, 'other')
        os.mkdir(other)
        lib = manager.LibraryDir()
        cases = [
            ([self.project], None, [self.project, lib]),
            ([self.project, other], None, [self.project, other, lib]),
            ([lib], None, [lib]),
            ([self.project, self.project + '/'], other, [self.project, other]),
        ]
        for folders, library_dir, expected in cases:
            with self.subTest(folders=folders, library_dir=library_dir):
                mgr = manager.OpenProject(folders, ':memory:', library_dir=library_dir)
                try:
                    got = [loc.GetPath() for loc in mgr.fAnalysisFactory.fPyConfig.python_path_locs]
                    self.assertEqual(got, expected)
                    self.assertIs(mgr.fPyConfig, mgr.fAnalysisFactory.fPyConfig)
                finally:
                    manager.CloseProject(mgr)

    def test_a_project_module_hides_the_library_one(self):
        mine = self.write('textwrap.py', 'x = 1\n')
        mgr = manager.OpenProject(self.project, ':memory:')
        self.assertEqual(mgr.fAnalysisFactory.GetAllLocsForName('textwrap', None, False), [mine])
        lib_json = os.path.join(manager.LibraryDir(), 'json', '__init__.py')
        stubs = manager.StdlibStubsDir()
        stub = [location.CreateFromName(os.path.join(stubs, 'json', '__init__.pyi'))] if stubs else []
        self.assertEqual(mgr.fAnalysisFactory.GetAllLocsForName('json', None, False),
                         [location.CreateFromName(lib_json)] + stub)
        self.assertEqual(mgr.fAnalysisFactory.GetSecondaryLocations(mine), ())
        self.assertEqual(mgr.fAnalysisFactory.fStubsDir, stubs)

    def test_the_engine_knows_the_builtin_names_once_open(self):
        # The engine's builtin-name test: a builtin class in a project
        # module, the same name where a class of the module shadows it, a
        # name the builtins module lacks.
        loc = self.write('mod.py', 'class list:\n    pass\n\ndef f():\n    return 1\n')
        mgr = manager.OpenProject([self.project], ':memory:')
        engine = mgr.fDeducer._fNativeEngine
        self.assertEqual(mgr.fPyConfig.builtins_set, frozenset(dir(builtins)))
        self.assertEqual(engine._fTypingGenericSupport._fBuiltinNames, mgr.fPyConfig.builtins_set)
        cases = [('f|0|', 'int', True), ('f|0|', 'property', True), ('f|0|', 'staticmethod', True),
                 ('f|0|', 'list', False), ('f|0|', 'os', False)]
        for scope, name, expected in cases:
            with self.subTest(name=name):
                ctx = engine.NewContext(time.time() + kAnswerSeconds)
                self.assertIs(engine.IsNameBuiltin(namefacts.FullyScopedName(loc, scope, name), ctx), expected)

    def test_primary_scans_come_before_derived_ones_of_a_priority(self):
        mgr = manager.OpenProject([self.project], ':memory:')
        queue = mgr.fWalkPlanner._fScanQueue
        a, b = self.write('a.py', 'x = 1\n'), self.write('b.py', 'y = 2\n')
        queue.AddScanPairs([(a, '*')], D, 2)
        queue.AddScanPairs([(b, '*')], P, 2)
        first = queue.First()
        self.assertEqual((first.loc, first.scan_name), (b, P))

    def test_a_second_open_replaces_the_first(self):
        first = manager.OpenProject([self.project], ':memory:')
        second = manager.OpenProject([self.project], ':memory:')
        self.assertTrue(first.destroyed())
        self.assertIs(singleton.GetSingletons().fAnalysisMgr, second)


class TearDownTest(ProjectCase):

    def test_parts_go_in_reverse_order_after_the_pending_write(self):
        order = []

        def WriteToDatabase(cache, *args):
            order.append('write')
            return nestfacts.CInfoCacheImpl.__mro__[1].WriteToDatabase(cache, *args)

        Recorder(self).wrap(nestfacts, 'CInfoCacheImpl', 'info cache', WriteToDatabase=WriteToDatabase)
        mgr = manager.OpenProject([self.project], self.db)
        names = ('fWalkPlanner', 'fDeducer', 'fSuiteStash', 'fInfoCache', 'fLocCache', 'fAnalysisFactory',
                 'fFactVault')
        for name in names:
            getattr(mgr, name).connect('destroy', lambda *args, n=name: order.append(n))
        parts = [getattr(mgr, n) for n in names]
        manager.CloseProject(mgr)
        self.assertEqual(order[:2], ['write', 'fWalkPlanner'])
        self.assertEqual([n for n in order if n != 'write'], list(names))
        self.assertTrue(all(part.destroyed() for part in parts))
        self.assertTrue(mgr.destroyed())
        self.assertIsNone(singleton.GetSingletons().fAnalysisMgr)
        self.assertIsNone(singleton.GetSingletons().fCacheMgr)
        self.assertFalse(parts[-1].IsOpen())

    def test_pending_records_reach_the_database(self):
        loc = self.write('mod.py', 'import os\n\nclass C:\n    def m(self):\n        return 1\n')
        mtime = os.stat(loc.GetPath()).st_mtime
        mgr = manager.OpenProject([self.project], self.db)
        self.assertIs(scan_whole_file(loc), nestwalker.kFinishedScanning)
        manager.CloseProject(mgr)
        vault = factvault.CFactVault(self.db)
        try:
            done = vault.GetScansDone({loc: mtime})
            self.assertIn(P, done.get(loc, ''))
            rows = vault.ReadScopeDataRecords(loc, [P], ['*'], mtime)
            self.assertTrue({'', 'C|0|', 'C|0|.m|0|'} <= {row[1] for row in rows}, rows)
        finally:
            vault.destroy()

    def test_close_refuses_what_is_not_a_manager(self):
        for bad in (None, 'mgr', object()):
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    manager.CloseProject(bad)


class FailedSetUpTest(ProjectCase):

    def test_a_database_of_another_schema_leaves_nothing_behind(self):
        conn = sqlite3.connect(self.db)
        conn.execute('PRAGMA user_version = 7')
        conn.close()
        with self.assertRaises(ValueError) as raised:
            manager.OpenProject([self.project], self.db)
        self.assertIn('schema version 7', str(raised.exception))
        self.assertIsNone(singleton.GetSingletons().fAnalysisMgr)
        self.assertEqual(panelkit.pending_timeouts(), [])

    def test_a_failing_later_part_undoes_the_earlier_ones(self):
        made = []
        real = factvault.CFactVault

        def vault(*args):
            made.append(real(*args))
            return made[-1]

        def failing_planner(*args):
            raise RuntimeError('no planner')

        factvault.CFactVault = vault
        self.addCleanup(setattr, factvault, 'CFactVault', real)
        real_planner = walkplanner.CWalkPlanner
        walkplanner.CWalkPlanner = failing_planner
        self.addCleanup(setattr, walkplanner, 'CWalkPlanner', real_planner)
        with self.assertRaises(RuntimeError):
            manager.OpenProject([self.project], self.db)
        (only,) = made
        self.assertFalse(only.IsOpen())
        self.assertIsNone(singleton.GetSingletons().fAnalysisMgr)
        self.assertEqual(panelkit.pending_timeouts(), [])


if __name__ == '__main__':
    unittest.main()
