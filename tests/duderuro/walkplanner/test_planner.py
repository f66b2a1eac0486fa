"""CWalkPlanner as a whole: its fields and their initial values, the
constructor with its connections and their handlers, the lifetime
operations, and what a destroyed planner still does (nothing)."""

import collections
import gc
import inspect
import types

from duderuro import _quickpath, walkplanner
from duderuro.analysis import CDuDeruroAnalysis
from cache.textvault import CTextVault
from trelbase import containers, farlink
from viewtools import panelkit
from planner_support import D, P, WILD, PlannerCase, kSignals

OPTIMIZED_TOO = True

kInitialFields = [
    ('_CWalkPlanner__fActiveLoc', None), ('_CWalkPlanner__fActivePrimaryWholeFileScanners', {}),
    ('_CWalkPlanner__fActivePrimarySingleNestWalkers', {}), ('_CWalkPlanner__fActiveSecondaryWholeFileScanners', {}),
    ('_CWalkPlanner__fActiveSecondarySingleNestWalkers', {}), ('_fIncompleteScansByLoc', {}),
    ('_fCompletedScanCount', {}), ('_fIdleProcId', None), ('_fMTimeAtLastWholeFileCheck', {}),
    ('fIdlePriority', 200), ('_CWalkPlanner__fCompletedLocs', set()), ('_CWalkPlanner__fStatusTimeout', None),
    ('_fLastScanCompleted', {}), ('_CWalkPlanner__fQuitting', False), ('_fAllBasicModuleQueued', False),
    ('_fAnalyzeFoundImports', True), ('_fRemoteLocationsReady', set()), ('_fActiveScanNowTriples', set()),
    ('_fPendingScanNowTriples', set()), ('fActiveScanItem', None), ('_fScanTripleCompletedCount', {}),
    ('_fActiveIdleStart', -1.0), ('_fLastLogQueue', -1.0), ('fWaitingForRemote', False),
    ('_fLocsQueuedInHelper', set()), ('_fIdleToWriteToDatabase', None), ('_fHelperCallbackObjConnected', None),
    ('_fIdleScanSuspendCount', 0)]


class FieldsTest(PlannerCase):

    def test_initial_values(self):
        p = self.planner
        for name, value in kInitialFields:
            with self.subTest(field=name):
                got = getattr(p, name)
                self.assertEqual(got, value)
                if not isinstance(value, dict):
                    self.assertIs(type(got), type(value))
        for name, value in [('fAnaMgr', self.mgr), ('_fInfoCache', self.cache), ('_fDeducer', self.mgr.fDeducer),
                            ('fSingletons', walkplanner.singleton.GetSingletons()),
                            ('fCacheMgr', walkplanner.singleton.GetSingletons().fCacheMgr), ('fPrefMgr', None)]:
            with self.subTest(field=name):
                self.assertIs(getattr(p, name), value)
        self.assertIsInstance(p._fScanQueue, walkplanner._CScanQueue)
        self.assertIsInstance(p.fLog, _quickpath.CLogger)
        self.assertEqual(p.fLog.fName, 'IdleAnalysis')
        self.assertIsNone(p.fLog.fOutputFile)

    def test_defaults_of_the_two_counting_dicts(self):
        p = self.planner
        self.assertEqual(p._fIncompleteScansByLoc[self.Loc('a')], set())
        self.assertEqual(p._fScanTripleCompletedCount[(self.Loc('a'), WILD, P)], 0)
        self.assertIs(p._fIncompleteScansByLoc.default_factory, set)
        self.assertIs(p._fScanTripleCompletedCount.default_factory, int)

    def test_fields_are_read_only_but_one(self):
        p = self.planner
        for name, _ in kInitialFields + [('fAnaMgr', None), ('_fScanQueue', None), ('fLog', None)]:
            if name == '_fAnalyzeFoundImports':
                continue
            with self.subTest(field=name), self.assertRaises(AttributeError):
                setattr(p, name, None)

    def test_analyze_found_imports_stores_the_truth_value(self):
        p = self.planner
        for value, stored in [(0, False), ('x', True), ([], False), ([0], True), (None, False), (True, True)]:
            with self.subTest(value=value):
                p._fAnalyzeFoundImports = value
                self.assertIs(p._fAnalyzeFoundImports, stored)
        with self.assertRaises(TypeError):
            del p._fAnalyzeFoundImports
        self.assertIs(p._fAnalyzeFoundImports, True)

    def test_signals_and_table(self):
        p = self.planner
        self.assertEqual(set(p.signals()), set(kSignals) | {'destroy'})
        for name in ('ClearLastScanInfo', 'Quitting', '_CWalkPlanner__EnsureStatusTimeout', '_CB_WriteToDatabase'):
            self.assertTrue(callable(getattr(p, name)), name)
        # the scans on request as the engine and the runners call them
        cases = [('TryToScanDictNow', ['for_loc', 'for_scope', 'needs_scan_set', 'end_time']),
                 ('TryToScanNow', ['loc', 'scope_name', 'scan_name_list', 'end_time', 'do_secondary']),
                 ('_TryToScanInstanceScopeNow', ['loc', 'scope_name', 'end_time']),
                 ('BuildInstanceScopeNoScanning', ['loc', 'scope_name', 'end_time']),
                 ('_WaitForScannerToBeReady', ['scanner', 'scan_item']),
                 ('_CB_ActiveEditLinenoChanged', ['ana', 'new_lineno'])]
        for name, params in cases:
            with self.subTest(op=name):
                self.assertEqual(list(inspect.signature(getattr(p, name)).parameters), params)


class ConstructionTest(PlannerCase):

    def test_bad_arguments_raise(self):
        cases = [((), TypeError), ((self.mgr,), TypeError), ((self.mgr, 1, 2), TypeError),
                 ((self.mgr, 'x'), TypeError), ((self.mgr, 2 ** 31), OverflowError),
                 ((self.mgr, -2 ** 31 - 1), OverflowError), ((self.mgr, 1.5), TypeError)]
        for args, error in cases:
            with self.subTest(args=args[1:]), self.assertRaises(error):
                walkplanner.CWalkPlanner(*args)

    def test_keywords_and_extreme_priorities(self):
        for priority in (-2 ** 31, 2 ** 31 - 1, 0):
            p = walkplanner.CWalkPlanner(ana_mgr=self.mgr, idle_priority=priority)
            self.assertEqual(p.fIdlePriority, priority)
            p.destroy()

    def test_info_cache_of_another_class_is_refused(self):
        self.mgr.fInfoCache = {}
        with self.assertRaises(TypeError):
            walkplanner.CWalkPlanner(self.mgr, 1)
        self.mgr.fInfoCache = None
        with self.assertRaises(AttributeError):
            walkplanner.CWalkPlanner(self.mgr, 1)

    def test_missing_manager_attribute(self):
        with self.assertRaises(AttributeError):
            walkplanner.CWalkPlanner(types.SimpleNamespace(fInfoCache=self.cache), 1)

    def test_singletons_read_once_per_field(self):
        real = walkplanner.singleton
        calls = []

        def GetSingletons(*args):
            calls.append(args)
            return real.GetSingletons()

        walkplanner.singleton = types.SimpleNamespace(GetSingletons=GetSingletons)
        try:
            walkplanner.CWalkPlanner(self.mgr, 1).destroy()
        finally:
            walkplanner.singleton = real
        self.assertEqual(calls, [(), (), ()])


class ConnectionsTest(PlannerCase):

    def Seed(self, loc):
        p = self.planner
        p._fLastScanCompleted[loc] = {(WILD, P): 1.0}
        p._fMTimeAtLastWholeFileCheck[loc] = 2.0

    def test_module_file_cache_suspends_scanning(self):
        mod_cache = self.mgr.fAnalysisFactory._fModFileCache
        for signal, waiting in [('suspend', True), ('suspend', True), ('unsuspend', False), ('unsuspend', False)]:
            mod_cache.emit(signal, mod_cache)
            self.assertIs(self.planner.fWaitingForRemote, waiting, signal)

    def test_change_signals_drop_what_they_should(self):
        a, b = self.Loc('a'), self.Loc('b')
        emitters = {
            'modified': lambda loc: CDuDeruroAnalysis(loc).emit('modified', CDuDeruroAnalysis(loc)),
            'text-modified': lambda loc: CTextVault(loc).emit('text-modified', CTextVault(loc), 1, 2),
            'external-files-changed': lambda loc: self.SavableMgr().emit(
                'external-files-changed', self.SavableMgr(), {loc: (1.0, 2.0)}),
        }
        # (signal, last scan times dropped, last whole-file check dropped)
        cases = [('modified', True, True), ('text-modified', True, False), ('external-files-changed', True, False)]
        for signal, drops_scans, drops_check in cases:
            with self.subTest(signal=signal):
                self.Seed(a)
                self.Seed(b)
                emitters[signal](a)
                self.assertEqual(a not in self.planner._fLastScanCompleted, drops_scans)
                self.assertEqual(a not in self.planner._fMTimeAtLastWholeFileCheck, drops_check)
                self.assertIn(b, self.planner._fLastScanCompleted)
                self.assertIn(b, self.planner._fMTimeAtLastWholeFileCheck)
                # A location without entries: nothing changes, nothing raised.
                before = (dict(self.planner._fLastScanCompleted), dict(self.planner._fMTimeAtLastWholeFileCheck))
                emitters[signal](self.Loc('none'))
                self.assertEqual(before, (dict(self.planner._fLastScanCompleted),
                                          dict(self.planner._fMTimeAtLastWholeFileCheck)))

    def SavableMgr(self):
        return walkplanner.singleton.GetSingletons().fSavableMgr

    def test_remote_managers_connected_only_with_remote_support(self):
        real = walkplanner.config
        for support in (False, True):
            walkplanner.config = types.SimpleNamespace(kAvailRemoteSupport=support)
            try:
                p = walkplanner.CWalkPlanner(self.mgr, 1)
            finally:
                walkplanner.config = real
            for cls in (farlink.CRemoteServerManager, containers.CContainerInspectorManager):
                with self.subTest(support=support, cls=cls.__name__):
                    p._fRemoteLocationsReady.add('x')
                    emitter = cls()
                    emitter.emit('server-stopped', emitter)
                    self.assertEqual(p._fRemoteLocationsReady, set() if support else {'x'})
                    emitter.destroy()
            p.destroy()
            self.assertEqual(walkplanner.config, real)

    def test_import_resolution_changed(self):
        factory = self.mgr.fAnalysisFactory
        path = factory.fPyConfig.python_path_locs
        kept = list(path)
        # (search path empty, idle installed first, work queued) -> (idle_add, idle_remove, end) counts
        cases = [((True, False, False), (0, 0, 0)), ((True, True, True), (1, 1, 1)),
                 ((False, False, True), (1, 0, 0)), ((False, False, False), (0, 0, 0)),
                 ((False, True, True), (1, 0, 0))]
        for (no_path, installed, work), counts in cases:
            with self.subTest(no_path=no_path, installed=installed, work=work):
                self.planner.FlushQueue()
                path[:] = kept
                if work:
                    self.Queue(['a'])
                if installed:
                    self.planner._ScheduleIdle()
                if no_path:
                    path[:] = []
                del self.kit.calls[:]
                del self.signals[:]
                # Twice: a second change with the path still empty emits nothing more.
                factory.emit('import-resolution-changed', factory)
                factory.emit('import-resolution-changed', factory)
                got = (len(self.kit.Named('idle_add')) + installed, len(self.kit.Named('idle_remove')),
                       len(self.Emitted('end')))
                self.assertEqual(got, counts)
        path[:] = kept


class LifetimeTest(PlannerCase):

    def test_suspend_nests(self):
        p = self.planner
        self.Queue(['a'])
        p.SuspendIdleScans()
        p.SuspendIdleScans()
        p.ResumeIdleScans()
        self.Deliver()
        self.assertEqual((p._fIdleScanSuspendCount, p._fIdleProcId, self.Emitted('scheduled')), (1, None, []))
        p.ResumeIdleScans()
        self.assertEqual(p._fIdleScanSuspendCount, 0)
        self.assertEqual(self.kit.Named('idle_add'), [('idle_add', (p._CB_DoIdleAnalysis,), {'priority': 200})])
        self.assertEqual(len(self.Emitted('scheduled')), 1)

    def test_unpaired_resume_blocks_until_suspended_again(self):
        p = self.planner
        self.Queue(['a'])
        p.ResumeIdleScans()
        self.assertEqual(p._fIdleScanSuspendCount, -1)
        self.Deliver()
        self.assertIsNone(p._fIdleProcId)
        p.SuspendIdleScans()
        self.assertEqual(p._fIdleScanSuspendCount, 0)
        p._ScheduleIdle()
        self.assertIsNotNone(p._fIdleProcId)

    def test_suspend_cancels_an_installed_idle(self):
        p = self.planner
        p._ScheduleIdle()
        tag = p._fIdleProcId
        p.SuspendIdleScans()
        self.assertEqual(self.kit.Named('idle_remove'), [('idle_remove', (tag,), {})])
        self.assertEqual(len(self.Emitted('end')), 1)
        p.ResumeIdleScans()  # nothing queued: stays off
        self.assertIsNone(p._fIdleProcId)

    def test_resume_ignores_scans_waiting_for_data(self):
        p = self.planner
        self.Queue(['a'])
        item = self.queue.First()
        self.queue.StartWaitingForData(item)
        p.SuspendIdleScans()
        p.ResumeIdleScans()
        self.assertIsNone(p._fIdleProcId)
        p._fLocsQueuedInHelper.add(self.Loc('h'))
        p.SuspendIdleScans()
        p.ResumeIdleScans()
        self.assertIsNotNone(p._fIdleProcId)

    def test_quitting_keeps_the_idle_id(self):
        p = self.planner
        self.assertIsNone(p.Quitting())
        self.assertTrue(p._CWalkPlanner__fQuitting)
        p._ScheduleIdle()
        self.Queue(['a', 'b'])
        self.Deliver()
        self.Queue(['c'])
        self.Deliver()
        self.assertEqual(len(self.kit.Named('idle_add')), 1)
        self.assertEqual(len(self.Emitted('scheduled')), 1)

    def test_destroy_order(self):
        p = self.planner
        self.queue.connect('destroy', lambda q: self.log.append('queue-destroyed'))
        # (idle installed, status time-out installed) -> what destroy does, in order
        cases = [((True, True), ['idle_remove', 'end', 'timeout_remove', 'queue-destroyed']),
                 ((False, True), ['timeout_remove', 'queue-destroyed']),
                 ((True, False), ['idle_remove', 'end', 'queue-destroyed']),
                 ((False, False), ['queue-destroyed'])]
        for (idle, status), order in cases:
            with self.subTest(idle=idle, status=status):
                if p.destroyed():
                    p = self.planner = self.NewPlanner()
                    self.queue = p._fScanQueue
                    self.queue.connect('destroy', lambda q: self.log.append('queue-destroyed'))
                self.Queue(['a'])
                if idle:
                    p._ScheduleIdle()
                if status:
                    p._CWalkPlanner__EnsureStatusTimeout()
                del self.log[:]
                p.destroy()
                self.assertEqual(self.log, order)
                self.assertTrue(self.queue.destroyed())
                self.assertEqual(panelkit.pending_timeouts(), [])
                p.destroy()
                self.assertEqual(self.log, order)


class DestroyedPlannerTest(PlannerCase):
    """Plain connections outlive the planner; their handlers and
    _ScheduleIdle do nothing once it is destroyed."""

    def test_plain_signals_after_destroy_do_nothing(self):
        p = self.planner
        a = self.Loc('a')
        self.Queue(['a'])
        p._fLastScanCompleted[a] = {(WILD, P): 1.0}
        p.destroy()
        del self.kit.calls[:]
        del self.signals[:]
        self.cache.emit('needs-scan-added', self.cache, {(a, WILD, P)}, None)
        self.assertIsNone(p._CB_NeedsScanAdded(self.cache, {(a, WILD, P)}, None))
        savable_mgr = walkplanner.singleton.GetSingletons().fSavableMgr
        savable_mgr.emit('external-files-changed', savable_mgr, {a: (1.0, 2.0)})
        factory = self.mgr.fAnalysisFactory
        factory.emit('import-resolution-changed', factory)
        p._ScheduleIdle()
        self.assertEqual(self.kit.calls, [])
        self.assertEqual(self.signals, [])
        self.assertIsNone(p._fIdleProcId)
        self.assertIn(a, p._fLastScanCompleted)

    def test_tied_connections_end(self):
        p = self.planner
        a = self.Loc('a')
        p.destroy()
        p._fLastScanCompleted[a] = {(WILD, P): 1.0}
        CTextVault(a).emit('text-modified', CTextVault(a))
        CDuDeruroAnalysis(a).emit('modified', CDuDeruroAnalysis(a))
        mod_cache = self.mgr.fAnalysisFactory._fModFileCache
        mod_cache.emit('suspend', mod_cache)
        self.assertIn(a, p._fLastScanCompleted)
        self.assertFalse(p.fWaitingForRemote)

    def test_destroyed_planner_is_freed_with_its_environment(self):
        p = self.planner
        self.Queue(['a'])
        p._ScheduleIdle()
        p._CWalkPlanner__EnsureStatusTimeout()
        p._ScheduleWriteToDatabaseIdle()
        p.destroy()
        address = id(p)
        del p
        self.planner = self.queue = None
        self.cache.destroy()
        self.mgr.fInfoCache = None
        self.cache = self.mgr = self.memo = None
        walkplanner.singleton.ResetSingletons()
        panelkit.reset()
        del self.kit.calls[:]
        del self.signals[:]
        gc.collect()
        alive = [o for o in gc.get_objects() if type(o) is walkplanner.CWalkPlanner and id(o) == address]
        self.assertEqual(alive, [])

    def tearDown(self):
        if self.planner is None:
            walkplanner.panelkit = panelkit
            _quickpath._SetTimeFunc(None)
            self.tmp.cleanup()
            return
        PlannerCase.tearDown(self)


if __name__ == '__main__':
    import unittest
    unittest.main()
