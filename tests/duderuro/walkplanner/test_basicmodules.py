"""The basic modules queued once before everything else, and the
parseable files of a collection queued whole."""

import os

from duderuro import walkplanner
from trelbase import location
from trelutils.fileattribs import CFileAttribMgr
from planner_support import D, P, WILD, PlannerCase

OPTIMIZED_TOO = True


class BasicModulesTest(PlannerCase):

    def setUp(self):
        PlannerCase.setUp(self)
        self.basic = [self.Stub('builtins'), self.File('typing'), self.Stub('sys'), self.File('types'),
                      self.File('collections/__init__')]
        self.asked = []
        self.inside = False
        factory = self.mgr.fAnalysisFactory
        for name in ('FindBuiltinMod', 'GetAllLocsForName', 'GetTypingLocations'):
            setattr(factory, name, self.Recorder(name, getattr(factory, name)))

    def Stub(self, name):
        path = os.path.join(self.tmp.name, name + '.pyi')
        with open(path, 'w') as f:
            f.write('x: int\n')
        return location.CreateFromName(path)

    def Recorder(self, name, real):
        # Only the planner's own questions: not those the factory asks itself.
        def call(*args):
            outer = not self.inside
            if outer:
                self.asked.append((name,) + args)
            self.inside = True
            try:
                return real(*args)
            finally:
                self.inside = not outer
        return call

    def Queued(self):
        single = [s for s in self.queue._fOrderedQueues if s.fPriority == 0 and s.fScanName == P]
        return [] if not single else [loc for loc, scopes in single[0].fOrderedDict.items()]

    def test_queued_once_in_order_at_priority_zero(self):
        p = self.planner
        self.assertIsNone(p._QueueBasicModules())
        self.assertTrue(p._fAllBasicModuleQueued)
        self.assertEqual(self.Queued(), self.basic)
        for loc in self.basic:
            self.assertEqual(self.queue._FindScanPriority(loc, WILD, P), 0)
        self.assertEqual([a[:2] for a in self.asked], [('FindBuiltinMod',), ('GetAllLocsForName', 'builtins'),
                                                       ('GetTypingLocations',), ('GetAllLocsForName', 'sys'),
                                                       ('GetAllLocsForName', 'types'),
                                                       ('GetAllLocsForName', 'collections')])
        self.assertTrue(all(a[2:] == (None, False) for a in self.asked if a[0] == 'GetAllLocsForName'))
        del self.asked[:]
        p._QueueBasicModules()
        self.assertEqual(self.asked, [])
        p.FlushQueue()
        self.assertFalse(p._fAllBasicModuleQueued)
        p._QueueBasicModules()
        self.assertEqual(sorted(self.Queued()), sorted(self.basic))

    def test_nothing_without_builtins(self):
        p = self.planner
        self.mgr.fAnalysisFactory.FindBuiltinMod = lambda: None
        p._QueueBasicModules()
        self.assertFalse(p._fAllBasicModuleQueued)
        self.assertTrue(self.queue.Empty())
        self.assertEqual([a[0] for a in self.asked], [])

    def test_missing_names_add_nothing(self):
        p = self.planner
        factory = self.mgr.fAnalysisFactory
        real = factory.GetAllLocsForName
        # (what typing gives, what sys gives) -> queued besides builtins, types and collections
        cases = [((None, None), []), (([], []), []), ((None, 'real'), [self.basic[2]])]
        for (typing, sys_locs), extra in cases:
            with self.subTest(typing=typing, sys=sys_locs):
                p.FlushQueue()
                factory.GetTypingLocations = lambda: typing
                factory.GetAllLocsForName = lambda name, *args: (
                    real(name, *args) if name != 'sys' or sys_locs == 'real' else sys_locs)
                p._QueueBasicModules()
                self.assertEqual(sorted(self.Queued()), sorted([self.basic[0], self.basic[3], self.basic[4]] + extra))

    def test_a_failure_leaves_the_flag_false(self):
        p = self.planner

        def Fail(*args):
            raise OSError('unreadable')

        self.mgr.fAnalysisFactory.GetTypingLocations = Fail
        with self.assertRaises(OSError):
            p._QueueBasicModules()
        self.assertFalse(p._fAllBasicModuleQueued)


class ParseablesTest(PlannerCase):

    def setUp(self):
        PlannerCase.setUp(self)
        walkplanner.singleton.GetSingletons().fFileAttribMgr = CFileAttribMgr()

    def test_filter_duplicates_and_priority(self):
        p = self.planner
        py, stub, text, pyw = (location.CreateFromName(os.path.join(self.tmp.name, n))
                               for n in ('a.py', 'b.pyi', 'c.txt', 'd.pyw'))
        p.AddParseablesToQueue([py, stub, text, py, pyw])
        cases = [(py, 2), (stub, 2), (text, None), (pyw, 2)]
        for loc, priority in cases:
            with self.subTest(loc=loc):
                self.assertEqual(self.queue._FindScanPriority(loc, WILD, P), priority)
        self.assertEqual(sum(r.file_count for r in p.GetStatus().queue_status_list), 3)
        other = location.CreateFromName(os.path.join(self.tmp.name, 'e.py'))
        p.AddParseablesToQueue(iter([other]), 1)
        self.assertEqual(self.queue._FindScanPriority(other, WILD, P), 1)

    def test_nothing_analysable_queues_nothing(self):
        p = self.planner
        for locs in ([], [location.CreateFromName(os.path.join(self.tmp.name, 'x.txt'))]):
            with self.subTest(locs=locs):
                p.AddParseablesToQueue(locs)
                self.assertTrue(self.queue.Empty())
                self.assertEqual(self.kit.Named('idle_add'), [])

    def test_bad_input(self):
        p = self.planner
        for args, error in [((5,), TypeError), ((), TypeError), (([], 1, 2), TypeError)]:
            with self.subTest(args=args), self.assertRaises(error):
                p.AddParseablesToQueue(*args)


if __name__ == '__main__':
    import unittest
    unittest.main()
