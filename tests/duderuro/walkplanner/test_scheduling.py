"""The planner's callbacks with the loop: the idle callback's installation
and removal, status reports every 1000 ms while work is queued, the one
database write after a run, and the queue questions, removal and flush."""

import time

from duderuro import _quickpath, walkplanner
from viewtools import panelkit
from planner_support import D, P, WILD, PlannerCase, RecordingProxy

OPTIMIZED_TOO = True


class IdleTest(PlannerCase):

    def test_schedule_twice_installs_once(self):
        p = self.planner
        p._ScheduleIdle()
        p._ScheduleIdle()
        self.assertEqual(self.kit.Named('idle_add'), [('idle_add', (p._CB_DoIdleAnalysis,), {'priority': 200})])
        self.assertEqual(self.Emitted(), [('scheduled',)])
        self.assertEqual(panelkit.pending_idle(), [(p._fIdleProcId, 200)])

    def test_nothing_installed_when_not_allowed(self):
        p = self.planner
        path = self.mgr.fAnalysisFactory.fPyConfig.python_path_locs
        kept = list(path)
        cases = [('suspended', p.SuspendIdleScans, p.ResumeIdleScans),
                 ('no search path', lambda: path.clear(), lambda: path.extend(kept))]
        for what, block, unblock in cases:
            with self.subTest(what=what):
                block()
                del self.kit.calls[:]
                p._ScheduleIdle()
                self.assertEqual((self.kit.Named('idle_add'), self.Emitted('scheduled'), p._fIdleProcId),
                                 ([], [], None))
                unblock()

    def test_locations_added_schedules(self):
        self.Queue(['a', 'b'])
        self.assertIsNone(self.planner._fIdleProcId)
        self.Deliver()
        self.assertIsNotNone(self.planner._fIdleProcId)
        self.assertIsNone(self.planner._CB_QueueLocationsAdded(None, None))
        self.assertEqual(len(self.kit.Named('idle_add')), 1)

    def test_cancel_emits_end_only_when_installed(self):
        p = self.planner
        p._CancelIdle()
        self.assertEqual((self.kit.Named('idle_remove'), self.Emitted()), ([], []))
        p._ScheduleIdle()
        tag = p._fIdleProcId
        p._CancelIdle()
        p._CancelIdle()
        self.assertEqual(self.kit.Named('idle_remove'), [('idle_remove', (tag,), {})])
        self.assertEqual(self.Emitted(), [('scheduled',), ('end',)])
        self.assertEqual(panelkit.pending_idle(), [])


class QueriesTest(PlannerCase):

    def test_status_rows_in_queue_order(self):
        p = self.planner
        status = p.GetStatus()
        self.assertEqual((status.queue_status_list, status.waiting_count), ([], 0))
        self.Queue(['a', 'b'], D, 2)
        self.Queue(['c'], P, 2)
        self.Queue(['d'], D, 0)
        rows = [tuple(r) for r in p.GetStatus().queue_status_list]
        self.assertEqual(rows, [(D, 0, 1), (P, 2, 1), (D, 2, 2)])
        self.assertIsInstance(p.GetStatus(), walkplanner.CScanStatus)
        self.assertIsInstance(p.GetStatus().queue_status_list[0], walkplanner.CSingleQueueStatus)
        # An emptied single queue gives no row; a scan waiting for data is counted apart.
        p.RemoveLocationsFromQueue([self.Loc('d')])
        self.queue.StartWaitingForData(self.queue.First())
        status = p.GetStatus()
        self.assertEqual([tuple(r) for r in status.queue_status_list], [(D, 2, 2)])
        self.assertEqual(status.waiting_count, 1)

    def test_queues_empty(self):
        p = self.planner
        h = self.Loc('h')
        # (queued, waiting for data, in helper) -> (QueuesEmpty(), QueuesEmpty(False))
        cases = [((False, False, False), (True, True)), ((True, False, False), (False, False)),
                 ((False, True, False), (False, True)), ((False, False, True), (False, False))]
        for (queued, waiting, helper), expected in cases:
            with self.subTest(queued=queued, waiting=waiting, helper=helper):
                p.FlushQueue()
                if queued or waiting:
                    self.Queue(['a'])
                if waiting:
                    self.queue.StartWaitingForData(self.queue.First())
                if helper:
                    p._fLocsQueuedInHelper.add(h)
                self.assertEqual((p.QueuesEmpty(), p.QueuesEmpty(False)), expected)
                self.assertEqual(p.QueuesEmpty(include_waiting=True), expected[0])
                self.assertIs(type(p.QueuesEmpty()), bool)

    def test_location_questions(self):
        p = self.planner
        a, b, c = self.Queue(['a'], P) + self.Queue(['b'], D) + [self.Loc('c')]
        cases = [(p.LocationInPrimaryScanQueue, (True, False, False)),
                 (p.LocationInSecondaryScanQueue, (False, True, False)),
                 (p.LocationInScanQueues, (True, True, False))]
        for ask, expected in cases:
            with self.subTest(op=ask.__name__):
                self.assertEqual(tuple(ask(loc) for loc in (a, b, c)), expected)

    def test_remove_accepts_any_iterable(self):
        p = self.planner
        kinds = [('list', list), ('tuple', tuple), ('set', set), ('frozenset', frozenset),
                 ('generator', lambda locs: (loc for loc in locs))]
        for kind, make in kinds:
            with self.subTest(kind=kind):
                p.FlushQueue()
                a, b, c = self.Queue(['a', 'b', 'c'])
                self.assertIsNone(p.RemoveLocationsFromQueue(make([a, c])))
                self.assertEqual([p.LocationInScanQueues(loc) for loc in (a, b, c)], [False, True, False])

    def test_bad_input_changes_nothing(self):
        p = self.planner
        a, = self.Queue(['a'])
        cases = [(lambda: p.RemoveLocationsFromQueue(5), TypeError), (lambda: p.RemoveLocationsFromQueue(), TypeError),
                 (lambda: p.QueuesEmpty(True, 1), TypeError), (lambda: p.ClearLastScanInfo(3), TypeError),
                 (lambda: p.LocationInScanQueues(), TypeError), (lambda: p.GetStatus(1), TypeError)]
        for call, error in cases:
            with self.assertRaises(error):
                call()
        self.assertTrue(p.LocationInScanQueues(a))

    def test_clear_last_scan_info(self):
        p = self.planner
        a, b = self.Loc('a'), self.Loc('b')
        p._fLastScanCompleted.update({a: {(WILD, P): 1.0}, b: {(WILD, P): 2.0}})
        p._fMTimeAtLastWholeFileCheck.update({a: 3.0})
        p.ClearLastScanInfo([self.Loc('none')])
        self.assertEqual((set(p._fLastScanCompleted), set(p._fMTimeAtLastWholeFileCheck)), ({a, b}, {a}))
        p.ClearLastScanInfo(loc for loc in (a,))
        self.assertEqual((set(p._fLastScanCompleted), set(p._fMTimeAtLastWholeFileCheck)), ({b}, set()))
        p.ClearLastScanInfo((b, b))
        self.assertEqual(p._fLastScanCompleted, {})


class FlushTest(PlannerCase):

    def test_flush_order(self):
        p = self.planner
        a = self.Loc('a')
        self.mgr.fHelperProcessProxy = RecordingProxy(self.log)
        self.cache_mgr = walkplanner.singleton.GetSingletons().fCacheMgr
        seen = []
        self.cache_mgr._ClearEOLBlindCacheAndScans = lambda: seen.append(
            (p.QueuesEmpty(), dict(p._fLastScanCompleted), p.fWaitingForRemote, set(p._fLocsQueuedInHelper))) or \
            self.log.append('clear-eol-blind')
        self.Queue(['a'])
        p._ScheduleIdle()
        p._fLastScanCompleted[a] = {(WILD, P): 1.0}
        p._fMTimeAtLastWholeFileCheck[a] = 1.0
        p._fLocsQueuedInHelper.add(a)
        mod_cache = self.mgr.fAnalysisFactory._fModFileCache
        mod_cache.emit('suspend', mod_cache)
        del self.log[:]
        p.FlushQueue()
        self.assertEqual(self.log, ['idle_remove', 'end', 'clear-eol-blind', ('proxy-flush', {'callback': None})])
        # When the cache manager is called the queue and the times are gone,
        # the helper's locations not yet.
        self.assertEqual(seen, [(False, {}, False, {a})])
        self.assertTrue(self.queue.Empty())
        self.assertEqual((p._fMTimeAtLastWholeFileCheck, p._fLocsQueuedInHelper, p._fIdleProcId), ({}, set(), None))
        self.assertTrue(p.QueuesEmpty())

    def test_flush_without_idle_or_proxy(self):
        p = self.planner
        a, = self.Queue(['a'])
        p._fLastScanCompleted[a] = {}
        del self.log[:]
        p.FlushQueue()
        self.assertEqual(self.log, ['clear-eol-blind'])
        self.assertEqual(self.Emitted(), [])
        self.assertTrue(self.queue.Empty())
        self.assertEqual(p._fLastScanCompleted, {})

    def test_failing_step_stops_the_flush(self):
        p = self.planner
        a = self.Loc('a')
        p._fLocsQueuedInHelper.add(a)

        def Fail():
            raise RuntimeError('cache manager')

        walkplanner.singleton.GetSingletons().fCacheMgr._ClearEOLBlindCacheAndScans = Fail
        with self.assertRaises(RuntimeError):
            p.FlushQueue()
        self.assertEqual(p._fLocsQueuedInHelper, {a})


class StatusTest(PlannerCase):

    def Reports(self):
        return [s[2] for s in self.Emitted('scan-status-update')]

    def test_a_report_every_second_then_a_last_one(self):
        p = self.planner
        a, b = self.Queue(['a', 'b'])
        p._CWalkPlanner__EnsureStatusTimeout()
        p._CWalkPlanner__EnsureStatusTimeout()
        self.assertEqual(len(self.kit.Named('timeout_add_while_alive')), 1)
        self.assertEqual(self.kit.Named('timeout_add_while_alive')[0][1], (1000, p._CB_UpdateStatus, p))
        panelkit.advance(999)
        self.assertEqual(self.Reports(), [])
        panelkit.advance(1)
        panelkit.advance(2000)
        self.assertEqual(len(self.Reports()), 3)
        self.assertTrue(all(s[1] is p for s in self.Emitted('scan-status-update')))
        self.assertEqual(self.Reports()[-1], p.GetStatus())
        p.RemoveLocationsFromQueue([a, b])
        panelkit.advance(1000)
        self.assertEqual(len(self.Reports()), 4)
        self.assertEqual(self.Reports()[-1].queue_status_list, [])
        self.assertIsNone(p._CWalkPlanner__fStatusTimeout)
        self.assertEqual(panelkit.pending_timeouts(), [])
        panelkit.advance(5000)
        self.assertEqual(len(self.Reports()), 4)
        self.Queue(['c'])
        p._CWalkPlanner__EnsureStatusTimeout()
        self.assertEqual(len(self.kit.Named('timeout_add_while_alive')), 2)
        self.assertIsNotNone(p._CWalkPlanner__fStatusTimeout)

    def test_what_counts_as_work(self):
        p = self.planner
        # (what is queued) -> time-out installed
        cases = [('nothing', False), ('waiting for data', False), ('ready', True), ('in helper', True)]
        for what, installed in cases:
            with self.subTest(what=what):
                p.FlushQueue()
                panelkit.advance(1000)
                if what in ('ready', 'waiting for data'):
                    self.Queue(['a'])
                if what == 'waiting for data':
                    self.queue.StartWaitingForData(self.queue.First())
                if what == 'in helper':
                    p._fLocsQueuedInHelper.add(self.Loc('h'))
                p._CWalkPlanner__EnsureStatusTimeout()
                self.assertEqual(p._CWalkPlanner__fStatusTimeout is not None, installed)

    def test_update_status_answers(self):
        p = self.planner
        self.assertIs(p._CB_UpdateStatus(), False)
        self.Queue(['a'])
        self.assertIs(p._CB_UpdateStatus(), True)
        self.assertEqual(len(self.Reports()), 2)

    def test_clock_hook(self):
        panelkit.advance(2500)
        from duderuro import srctools
        self.assertEqual(srctools.GetNowTime(), 2.5)
        self.assertTrue(srctools.OutOfTime(2.5))
        self.assertFalse(srctools.OutOfTime(2.501))
        self.assertIs(_quickpath._SetTimeFunc(None), panelkit.clock)
        self.assertLess(abs(srctools.GetNowTime() - time.time()), 5.0)
        with self.assertRaises(TypeError):
            _quickpath._SetTimeFunc(3)


class DatabaseWriteTest(PlannerCase):

    def test_two_requests_one_write(self):
        p = self.planner
        p._ScheduleWriteToDatabaseIdle()
        tag = p._fIdleToWriteToDatabase
        p._ScheduleWriteToDatabaseIdle()
        self.assertEqual(self.kit.Named('idle_add_while_alive'), [('idle_add_while_alive', (p._CB_WriteToDatabase, p), {})])
        self.assertEqual(panelkit.pending_idle()[0][0], tag)
        panelkit.run_idle()
        panelkit.run_idle()
        self.assertEqual(self.cache.writes, [None])
        self.assertIsNone(p._fIdleToWriteToDatabase)
        p._ScheduleWriteToDatabaseIdle()
        panelkit.run_idle()
        self.assertEqual(self.cache.writes, [None, None])

    def test_destroy_drops_a_pending_write(self):
        p = self.planner
        p._ScheduleWriteToDatabaseIdle()
        p.destroy()
        self.assertEqual(panelkit.run_idle(), 0)
        self.assertEqual(self.cache.writes, [])

    def test_a_failed_write_does_not_block_later_ones(self):
        p = self.planner

        def Fail(loc_seq=None):
            self.cache.writes.append('failed')
            raise OSError('disk full')

        self.cache.WriteToDatabase = Fail
        p._ScheduleWriteToDatabaseIdle()
        try:
            # The records stay with the info cache, whose write time-out
            # tries again and logs the failure: the idle write ends quietly.
            self.assertIsNone(p._CB_WriteToDatabase())
        finally:
            del self.cache.WriteToDatabase
        self.assertEqual(self.cache.writes, ['failed'])
        self.assertIsNone(p._fIdleToWriteToDatabase)
        p._ScheduleWriteToDatabaseIdle()
        self.assertIsNotNone(p._fIdleToWriteToDatabase)
        panelkit.run_idle()
        self.assertEqual(self.cache.writes[:2], ['failed', None])

    def test_an_interrupted_idle_write_is_not_swallowed(self):
        p = self.planner

        def Interrupt(loc_seq=None):
            raise KeyboardInterrupt()

        self.cache.WriteToDatabase = Interrupt
        try:
            with self.assertRaises(KeyboardInterrupt):
                p._CB_WriteToDatabase()
        finally:
            del self.cache.WriteToDatabase

    def test_the_current_info_cache_is_written(self):
        p = self.planner
        other = type(self.cache)(self.mgr, None)
        self.mgr.fInfoCache = other
        try:
            p._ScheduleWriteToDatabaseIdle()
            panelkit.run_idle()
            self.assertEqual((self.cache.writes, other.writes), ([], [None]))
        finally:
            self.mgr.fInfoCache = self.cache
            other.destroy()


if __name__ == '__main__':
    import unittest
    unittest.main()
