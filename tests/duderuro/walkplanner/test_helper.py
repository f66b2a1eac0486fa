"""Whole-file primary scans handed to a helper process: which may go, the
locations it holds, and what happens when it starts or goes away."""

import types

from duderuro import walkplanner
from trelbase import location
from planner_support import D, P, WILD, HelperCallbackObj, PlannerCase, RecordingProxy

OPTIMIZED_TOO = True


class HelperCase(PlannerCase):

    def Sent(self):
        return [entry for entry in self.log if isinstance(entry, tuple) and entry[0] == 'proxy-add']

    def Support(self, callback_obj):
        self.mgr._fHelperProcessSupport = types.SimpleNamespace(fHelperCallbackObj=callback_obj)


class CanSendTest(HelperCase):

    def test_only_whole_local_files_without_buffer(self):
        p = self.planner
        a, opened = self.Loc('a'), self.Loc('opened')
        remote = location.CreateFromUrl('ssh://host/a.py')
        cache_mgr = walkplanner.singleton.GetSingletons().fCacheMgr
        cache_mgr.OpenBuffer(opened)
        asked = []
        real = cache_mgr.DoesCacheBufferExist
        cache_mgr.DoesCacheBufferExist = lambda loc, flag: asked.append(loc) or real(loc, flag)
        cases = [((a, WILD), True), ((a, 'f'), False), ((remote, WILD), False), ((opened, WILD), False)]
        for (loc, scope), expected in cases:
            with self.subTest(loc=loc, scope=scope):
                self.assertIs(p._CanSendToHelperProcess(loc, scope), expected)
        self.assertEqual(asked, [a, opened])
        self.assertIs(p._CanSendToHelperProcess(scope_name=WILD, loc=a), True)
        with self.assertRaises(TypeError):
            p._CanSendToHelperProcess(a)


class SendingTest(HelperCase):

    def test_accepted_pairs_go_to_the_helper(self):
        p = self.planner
        self.mgr.fHelperProcessProxy = RecordingProxy(self.log)
        a, b = self.Loc('a'), self.Loc('b')
        del self.log[:]
        p.AddPairsToPrimaryQueue([(a, WILD), (b, 'f')], False, 0)
        self.assertEqual(self.Sent(), [('proxy-add', [(a, WILD)], False, {'callback': None})])
        self.assertEqual(p._fLocsQueuedInHelper, {a})
        self.assertEqual((self.queue._FindScanPriority(a, WILD, P), self.queue._FindScanPriority(b, 'f', P)), (None, 0))
        self.assertFalse(p.QueuesEmpty())

    def test_all_accepted_requests_no_idle(self):
        p = self.planner
        self.mgr.fHelperProcessProxy = RecordingProxy(self.log)
        p.AddPairsToPrimaryQueue([(self.Loc('a'), WILD)])
        self.assertTrue(self.queue.Empty())
        self.assertEqual(self.kit.Named('idle_add'), [])


class UpdateTest(HelperCase):

    def test_taking_back_when_the_helper_is_gone(self):
        p = self.planner
        locs = [self.Loc(n) for n in 'abc']
        p._fLocsQueuedInHelper.update(locs)
        p._UpdateForHelperProcess()
        self.assertEqual(p._fLocsQueuedInHelper, set())
        self.assertEqual([self.queue._FindScanPriority(loc, WILD, P) for loc in locs], [2, 2, 2])
        p.FlushQueue()
        p._UpdateForHelperProcess()
        self.assertTrue(self.queue.Empty())
        with self.assertRaises(TypeError):
            p._UpdateForHelperProcess(1)

    def test_connecting_a_callback_object_moves_whole_files(self):
        p = self.planner
        whole, mixed, opened = self.Loc('whole'), self.Loc('mixed'), self.Loc('opened')
        walkplanner.singleton.GetSingletons().fCacheMgr.OpenBuffer(opened)
        p.AddPairsToPrimaryQueue([(mixed, 'f'), (whole, WILD), (opened, WILD)], True, 1)
        p.AddPairsToSecondaryQueue([(whole, WILD)], True, 1)
        self.mgr.fHelperProcessProxy = RecordingProxy(self.log)
        callback_obj = HelperCallbackObj()
        self.Support(callback_obj)
        del self.log[:]
        p._UpdateForHelperProcess()
        self.assertEqual(self.Sent(), [('proxy-add', [(whole, WILD)], True, {'callback': None})])
        self.assertIs(p._fHelperCallbackObjConnected, callback_obj)
        self.assertEqual(p._fLocsQueuedInHelper, {whole})
        self.assertEqual([self.queue._FindScanPriority(loc, WILD, P) for loc in (whole, opened)], [None, 1])
        self.assertEqual(self.queue._FindScanPriority(mixed, 'f', P), 1)
        self.assertEqual(self.queue._FindScanPriority(whole, WILD, D), 1)
        # The helper's reports.
        other = HelperCallbackObj()
        cases = [('scan-queue-locs-added', [mixed], {whole, mixed}),
                 ('scan-queue-locs-removed', [whole, self.Loc('never')], {mixed}),
                 ('scan-queue-locs-removed', [mixed], set())]
        for signal, locs, held in cases:
            with self.subTest(signal=signal, locs=locs):
                other.emit(signal, other, locs)
                self.assertEqual(p._fLocsQueuedInHelper, held)
        # The same object again: nothing moves, nothing more is connected.
        p.AddPairsToPrimaryQueue([(self.Loc('late'), WILD)])
        del self.log[:]
        p._UpdateForHelperProcess()
        self.assertEqual(self.Sent(), [])
        other.emit('scan-queue-locs-added', other, [mixed])
        self.assertEqual(p._fLocsQueuedInHelper, {mixed, self.Loc('late')})
        p.destroy()
        other.emit('scan-queue-locs-removed', other, [mixed])
        self.assertEqual(p._fLocsQueuedInHelper, {mixed, self.Loc('late')})
        callback_obj.destroy()
        other.destroy()

    def test_new_callback_object_without_proxy_requeues_locally(self):
        p = self.planner
        a = self.Loc('a')
        p.AddPairsToPrimaryQueue([(a, WILD)], False, 0)
        self.Support(HelperCallbackObj())
        p._UpdateForHelperProcess()
        self.assertEqual(self.queue._FindScanPriority(a, WILD, P), 0)
        self.assertEqual(p._fLocsQueuedInHelper, set())
        self.mgr._fHelperProcessSupport.fHelperCallbackObj.destroy()


if __name__ == '__main__':
    import unittest
    unittest.main()
