"""Instance scopes on request: built from the records already in the info
cache (queueing what is missing, or recording that the class does not
exist), and built now through the real engine, which scans the class and
its methods on request inside the scan that asked for them, within one
inference budget on the virtual clock; and a question to the engine whose
scope is scanned on request through the planner."""

import unittest

from duderuro import namefacts as nf
from duderuro import nestwalker as nw
from duderuro import walkplanner
from onrequest_support import CLASS_TEXT, D, P, TEXT, WILD, OnRequestCase, scanners_recorded

OPTIMIZED_TOO = True


def equivs(record):
    """What an instance record holds: the class's names and the instance's."""
    return dict(record.type_equivs), record.inst_type_equivs and dict(record.inst_type_equivs)


class BuildWithoutScanningTest(OnRequestCase):

    def setUp(self):
        OnRequestCase.setUp(self)
        self.a = self.Source('a')

    def Expected(self, class_scope, *method_scopes):
        """The instance record built directly from the cache's records."""
        methods = [self.cache.GetNestFacts(self.a, s) for s in method_scopes]
        return nw.CreateClassInstInfo(self.cache.GetNestFacts(self.a, class_scope), methods, P)

    def test_every_record_known(self):
        p = self.planner
        self.ScanInto(self.a, 'C|0|', 'C|0|.m|0|', 'C|0|.n|0|')
        want = self.Expected('C|0|', 'C|0|.m|0|', 'C|0|.n|0|')
        got = p.BuildInstanceScopeNoScanning(self.a, 'C|0|:', None)
        self.assertEqual((got.key.for_scope, equivs(got)), ('C|0|:', equivs(want)))
        self.assertEqual(equivs(self.cache.GetNestFacts(self.a, 'C|0|:')), equivs(want))
        self.assertEqual(p.Calls('AddPairsToPrimaryQueue'), [])

    def test_missing_method_records_are_queued_together(self):
        p = self.planner
        # records scanned first -> method scopes queued in one call
        cases = [(['C|0|'], [(self.a, 'C|0|.m|0|'), (self.a, 'C|0|.n|0|')]),
                 (['C|0|.m|0|'], [(self.a, 'C|0|.n|0|')])]
        self.ScanInto(self.a, 'C|0|')
        for scanned, queued in cases:
            with self.subTest(scanned=scanned):
                p.calls.clear()
                self.ScanInto(self.a, *scanned)
                self.assertIsNone(p.BuildInstanceScopeNoScanning(self.a, 'C|0|:', 0.0))
                self.assertEqual(p.Calls('AddPairsToPrimaryQueue'), [(queued, True)])
                self.assertIsNone(self.cache.GetNestFacts(self.a, 'C|0|:', False))
                for pair in queued:
                    self.assertEqual(self.Queued(*pair), 1)

    def test_missing_class_record(self):
        p = self.planner
        self.ScanInto(self.a, '', 'C|0|')
        mtimes = {'': self.cache.GetNestFacts(self.a, '').disk_mtime,
                  'C|0|': self.cache.GetNestFacts(self.a, 'C|0|').disk_mtime}
        # instance scope -> pair queued, or None: the two records saying the
        # class does not exist (its parent's record exists)
        cases = [('Z|0|:', None), ('f|0|:', None), ('os|0|:', None), ('C|1|:', (self.a, 'C|1|')),
                 ('C|0|[int]:', (self.a, 'C|0|[int]')), ('C|0|.Q|0|:', None), ('Z|0|.Q|0|:', (self.a, 'Z|0|'))]
        for inst_scope, queued in cases:
            class_scope = nf.GetClassForInstanceName(inst_scope)
            parent = nf.ParentAndLeafScopeNames(class_scope)[0]
            with self.subTest(inst_scope=inst_scope):
                p.calls.clear()
                self.cache.stored.clear()
                got = p.BuildInstanceScopeNoScanning(self.a, inst_scope, 0.0)
                if queued is not None:
                    self.assertIsNone(got)
                    self.assertEqual(p.Calls('AddPairsToPrimaryQueue'), [([queued],)])
                    self.assertEqual(self.cache.stored, [])
                    continue
                self.assertEqual(p.Calls('AddPairsToPrimaryQueue'), [])
                stored = [record for record, _ in self.cache.stored]
                self.assertEqual([r.key.for_scope for r in stored], [class_scope, inst_scope])
                self.assertIs(stored[1], got)
                for record in stored:
                    key = record.key
                    self.assertEqual((key.for_loc, key.scan_name, key.scanned_loc, key.scanned_scope),
                                     (self.a, P, self.a, key.for_scope))
                    self.assertEqual((record.does_not_exist, record.incomplete, record.scope_ibytes),
                                     (True, False, b''))
                    self.assertEqual(record.disk_mtime, mtimes[parent])
                self.assertEqual([allow for _, allow in self.cache.stored], [False, False])

    def test_nothing_of_the_file_known(self):
        p = self.planner
        self.assertIsNone(p.BuildInstanceScopeNoScanning(self.a, 'C|0|:', 0.0))
        self.assertEqual(p.Calls('AddPairsToPrimaryQueue'), [([(self.a, '')],)])
        self.assertEqual(self.Queued(self.a, ''), 1)

    def test_not_an_instance_scope(self):
        p = self.planner
        for call in (p.BuildInstanceScopeNoScanning, p._TryToScanInstanceScopeNow):
            with self.subTest(call=call.__name__):
                if __debug__:
                    with self.assertRaises(AssertionError):
                        call(self.a, 'C|0|', 0.0)
                with self.assertRaises(ValueError):
                    call(self.a, 5, 0.0)


class EngineCase(OnRequestCase):

    kWithEngine = True

    def setUp(self):
        OnRequestCase.setUp(self)
        self.a = self.Source('a')

    def Depths(self, name):
        return [args[-1] for args in self.planner.Calls(name)]


class ScanInstanceNowTest(EngineCase):

    def test_the_engine_scans_the_records_it_asks_for(self):
        p = self.planner
        got = p._TryToScanInstanceScopeNow(self.a, 'C|0|:', self.Later())
        # the class and each method were scanned on request, in that order
        self.assertEqual([args[1] for args in p.Calls('TryToScanNow')], ['C|0|', 'C|0|.m|0|', 'C|0|.n|0|'])
        self.assertEqual(len(p.Calls('TryToScanDictNow')), 3)
        methods = [self.Record(self.a, s) for s in ('C|0|.m|0|', 'C|0|.n|0|')]
        want = nw.CreateClassInstInfo(self.Record(self.a, 'C|0|'), methods, P)
        self.assertEqual(equivs(got), equivs(want))
        self.assertEqual(equivs(self.cache.GetNestFacts(self.a, 'C|0|:')), equivs(want))
        self.assertEqual((set(p._fActiveScanNowTriples), set(p._fPendingScanNowTriples)), (set(), set()))

    def test_budget_spent_among_the_methods(self):
        p = self.planner
        k = self.Source('k', CLASS_TEXT)
        methods = ['K|0|.m%d|0|' % i for i in range(5)]
        self.ScanInto(k, 'K|0|', *methods)
        end_time = self.Later()
        engine = self.holder
        fetched = []
        real = type(engine).GetNestFacts

        def Fetch(holder, loc, scope, ctx=None, *rest):
            record = real(holder, loc, scope, ctx, *rest)
            fetched.append(scope)
            if len(fetched) == 3:  # the class, then the second method
                self.clock.now = end_time + 1.0
            return record

        engine.GetNestFacts = Fetch.__get__(engine)
        got = p._TryToScanInstanceScopeNow(k, 'K|0|:', end_time)
        self.assertEqual(fetched, ['K|0|'] + methods[:2])
        want = nw.CreateClassInstInfo(self.Record(k, 'K|0|'), [self.Record(k, s) for s in methods[:2]], P)
        self.assertEqual(equivs(got), equivs(want))
        self.assertNotEqual(equivs(got), equivs(nw.CreateClassInstInfo(
            self.Record(k, 'K|0|'), [self.Record(k, s) for s in methods], P)))
        # built past the budget: returned, not stored
        self.assertIsNone(self.cache.GetNestFacts(k, 'K|0|:', False))
        self.assertEqual(p.Calls('TryToScanNow'), [])

    def test_no_class_record_or_no_time(self):
        p = self.planner
        self.ScanInto(self.a, '')
        # (instance scope, end time from now) -> nothing built
        for inst_scope, seconds in [('Z|0|:', 60.0), ('C|0|:', -1.0)]:
            with self.subTest(inst_scope=inst_scope, seconds=seconds):
                self.assertIsNone(p._TryToScanInstanceScopeNow(self.a, inst_scope, self.Later(seconds)))
                self.assertIsNone(self.cache.GetNestFacts(self.a, inst_scope, False))

    def test_instance_scope_names_scanned_now(self):
        p = self.planner
        end_time = self.Later()
        with scanners_recorded() as made:
            got = p.TryToScanNow(self.a, 'C|0|:', [D], end_time, False)
        self.assertEqual(p.Calls('_TryToScanInstanceScopeNow'), [(self.a, 'C|0|:', end_time)])
        self.assertEqual(p.Calls('DoSecondarySingleScopeScan'), [])
        self.assertEqual(got.key.for_scope, 'C|0|:')
        # the class and its methods were scanned by the engine's requests
        self.assertEqual(len(made), 3)


_SecondaryScanner = nw.CSingleScopeSecondaryScanner


class SlowSecondaryScanner(_SecondaryScanner):
    """The real derived scanner answering the states of `script` first."""

    script = []

    def Scan(self, end_time):
        if SlowSecondaryScanner.script:
            return SlowSecondaryScanner.script.pop(0)
        return _SecondaryScanner.Scan(self, end_time)


class DerivedThroughTheRunnerTest(EngineCase):

    def test_the_derived_scan_continues_the_runners_scanner(self):
        p = self.planner
        p.derived_answers = None
        walkers = p._CWalkPlanner__fActiveSecondarySingleNestWalkers
        self.ScanInto(self.a, 'C|0|.m|0|')
        nw.CSingleScopeSecondaryScanner = SlowSecondaryScanner
        self.addCleanup(setattr, nw, 'CSingleScopeSecondaryScanner', _SecondaryScanner)
        key = (self.a, 'C|0|.m|0|')
        self.queue.AddScanPairs([key], D, 1)
        # (states scripted, scan names) -> derived triple still queued, scanner kept
        cases = [([nw.kTimedOut], [D], 1, True), ([], [P, D], None, False)]
        kept = None
        for script, names, queued, keeps in cases:
            with self.subTest(script=script):
                SlowSecondaryScanner.script = list(script)
                self.assertIsNone(p.TryToScanNow(self.a, 'C|0|.m|0|', names, self.Later()))
                self.assertEqual(self.Queued(self.a, 'C|0|.m|0|', D), queued)
                self.assertEqual(key in walkers, keeps)
                if keeps:
                    kept = walkers[key]
        # the second call finished the scanner the first one left
        self.assertTrue(kept.destroyed())


class ReentranceThroughTheEngineTest(EngineCase):

    def test_a_scan_on_request_asks_the_engine_which_scans_on_request(self):
        p = self.planner
        needs = [(self.a, 'C|0|:', P), (self.a, 'f|0|', P), (self.a, 'C|0|', D)]
        self.assertIs(p.TryToScanDictNow(self.a, '', needs, self.Later()), True)
        # (scope, depth): the instance scope's build scans the class and its
        # methods from inside the outer scan
        self.assertEqual([(args[1], args[3]) for args in p.Calls('TryToScanNow')],
                         [('C|0|:', 0), ('C|0|', 1), ('C|0|.m|0|', 1), ('C|0|.n|0|', 1), ('f|0|', 0)])
        self.assertEqual(self.Depths('TryToScanDictNow'), [0, 1, 1, 1])
        self.assertEqual(p.Calls('AddNeedsScanSetToQueues'), [])
        self.assertEqual((set(p._fActiveScanNowTriples), set(p._fPendingScanNowTriples)), (set(), set()))
        for scope in ('C|0|', 'C|0|.m|0|', 'C|0|.n|0|', 'C|0|:', 'f|0|'):
            self.assertIsNotNone(self.cache.GetNestFacts(self.a, scope, False), scope)
        self.assertEqual(self.Queued(self.a, 'C|0|', D), 1)

    def test_an_engine_scan_out_of_time_gives_everything_back(self):
        p = self.planner
        end_time = self.Later()

        def Late():
            if p.Calls('TryToScanNow')[-1][1] == 'C|0|':
                self.clock.now = end_time + 1.0

        p.after_scan = Late
        needs = [(self.a, 'C|0|:', P), (self.a, 'f|0|', P)]
        self.assertIs(p.TryToScanDictNow(self.a, '', needs, end_time), False)
        # the nested call ran out of time after the class; the engine saw the
        # budget spent and built nothing; the outer call stops after it
        self.assertEqual([args[1] for args in p.Calls('TryToScanNow')], ['C|0|:', 'C|0|'])
        given_back = p.Calls('AddNeedsScanSetToQueues')
        self.assertEqual(given_back, [{(self.a, 'C|0|', P)}, set(needs)])
        self.assertEqual((set(p._fActiveScanNowTriples), set(p._fPendingScanNowTriples)), (set(), set()))
        self.assertIsNone(self.cache.GetNestFacts(self.a, 'C|0|:', False))
        self.assertEqual(self.Queued(self.a, WILD), 1)


class QuestionTest(EngineCase):

    def Resolve(self, scope, name):
        engine = self.holder._fNativeEngine
        found = engine.Resolve(nf.FullyScopedName(self.a, scope, name), engine.NewContext(self.Later()))
        return sorted(r.ibytes for r in found)

    def test_names_whose_scopes_are_scanned_on_request(self):
        p = self.planner
        # (scope, name) -> info found, scopes of a.py scanned on request
        cases = [('', 'f', [b':df|0|(b)'], ['']), ('', 'C', [b':cC|0|()'], []),
                 ('', 'y.m', [b':mC|0|.m|0|(self,a)'], ['C|0|', 'C|0|:', 'C|0|.m|0|', 'C|0|.n|0|'])]
        self.a = self.Source('a', TEXT + 'y = C()\n')
        for scope, name, found, scanned in cases:
            with self.subTest(name=name):
                p.calls.clear()
                self.assertEqual(self.Resolve(scope, name), found)
                self.assertEqual([args[1] for args in p.Calls('TryToScanNow') if args[0] == self.a], scanned)
                self.assertEqual((set(p._fActiveScanNowTriples), set(p._fPendingScanNowTriples)), (set(), set()))
        self.assertIsNotNone(self.cache.GetNestFacts(self.a, 'C|0|:', False))


class PlainPlannerTest(EngineCase):
    """The planner itself, nothing of its table overridden."""

    kPlannerClass = walkplanner.CWalkPlanner

    def test_a_question_scans_what_it_needs(self):
        p = self.planner
        self.a = self.Source('a', TEXT + 'y = C()\n')
        engine = self.holder._fNativeEngine
        found = engine.Resolve(nf.FullyScopedName(self.a, '', 'y.m'), engine.NewContext(self.Later()))
        self.assertEqual(sorted(r.ibytes for r in found), [b':mC|0|.m|0|(self,a)'])
        for scope in ('', 'C|0|', 'C|0|.m|0|', 'C|0|.n|0|', 'C|0|:'):
            self.assertIsNotNone(self.cache.GetNestFacts(self.a, scope, False), scope)
        self.assertEqual((set(p._fActiveScanNowTriples), set(p._fPendingScanNowTriples)), (set(), set()))
        self.assertIsNone(self.cache.GetNestFacts(self.a, 'f|0|', False))


if __name__ == '__main__':
    unittest.main()
