"""CSingleScopePrimaryScanner's lifecycle: construction and its checks, the
per-file context it owns or is handed, Scan's steps in time slices, waiting
for the logical lines, the records of missing files and scopes, bodies
that cannot be had, saving to the info cache and the incomplete-scope set,
and failures inside a step."""
import time
import unittest

from duderuro import analysis, nestfacts, spanmemo
from duderuro import nestwalker as nw
from trelbase import location
from primaryscan_fakes import RecordingInfoCache, ScriptedAnalyzer
from nestwalker_support import ScanEnvironment

TEXT = """\
import os
class C:
    x = os.sep
    def m(self, a):
        self.v = a
        return a
def f(b):
    return b
"""

PRIVATE = '_CSingleScopePrimaryScanner__'


def values(info):
    return (info.scope_ibytes, info.incomplete, info.does_not_exist, dict(info.type_equivs),
            info.inst_type_equivs and dict(info.inst_type_equivs), info._domains and dict(info._domains))


class Recorder:
    def __init__(self, obj, signal):
        self.calls = []
        obj.connect(signal, lambda *args: self.calls.append(args))


class Lifecycle(unittest.TestCase):

    def setUp(self):
        self.env = ScanEnvironment(real=True)
        self.loc, self.ana = self.env.source(TEXT)

    def tearDown(self):
        self.env.close()

    def scanner(self, scope, **kwargs):
        s = nw.CSingleScopePrimaryScanner(self.loc, scope, **kwargs)
        self.addCleanup(s.destroy)
        return s

    def test_construction(self):
        s = self.scanner('C.m')
        self.assertIs(s.fScanState, nw.kReadyToScan)
        self.assertEqual(s.fScopeName, 'C|0|.m|0|')
        self.assertEqual(s.fScanName, self.env.mgr.fPrimaryScanName)
        self.assertIsNone(s.fInfo)
        self.assertIsNone(s.fBody)
        self.assertIsNone(s.fDecoratorLogicals)
        self.assertIsNone(s.fInfoCache)
        self.assertFalse(s.fFileDoesntExist)
        self.assertIsInstance(s.fPerFileInfo, nw._CPerFileInfo)

    def test_wrong_argument_types(self):
        cases = [((self.loc, ''), {'per_file_info': 'context'}, 'per_file_info'),
                 ((self.loc, '', nw.kReadyToScan, None, 3), {}, 'stack_item'),
                 ((self.loc, ''), {'log': 'logger'}, 'str'),
                 ((self.loc, ''), {'incomplete_scope_set': ['a']}, 'incomplete_scope_set'),
                 ((self.loc, '', None, None, None, set()), {}, 'positional')]
        for args, kwargs, text in cases:
            with self.subTest(text):
                with self.assertRaisesRegex(TypeError, text):
                    nw.CSingleScopePrimaryScanner(*args, **kwargs)

    def test_every_call_with_a_past_end_time_makes_one_step(self):
        unbounded = self.env.scan(self.loc, 'C.m')
        want = values(unbounded.fInfo)
        unbounded.destroy()
        other_loc, _ = self.env.source(TEXT, name='copy.py')
        s = nw.CSingleScopePrimaryScanner(other_loc, 'C.m')
        self.addCleanup(s.destroy)
        states = []
        for _ in range(20):
            states.append(s.Scan(0.0))
            if states[-1] is nw.kFinishedScanning:
                break
        # the analysis, the scope lookup, the body, its two lines, the record
        self.assertEqual(states, [nw.kTimedOut] * 5 + [nw.kFinishedScanning])
        self.assertEqual(values(s.fInfo), want)
        self.assertTrue(s.fEntireScopeScanned)
        self.assertIs(s.Scan(0.0), nw.kFinishedScanning)  # no more work

    def test_the_clock_read_is_the_one_set(self):
        from duderuro import _quickpath
        want = values(self.env.scan(self.loc, 'C.m').fInfo)
        readings = []

        def late():
            readings.append(1)
            return time.time() + 3600.0
        # (clock, end time, states of the calls until finished): a clock an
        # hour ahead times out every step; time.monotonic, a builtin of the
        # time module too, is far behind an end time a little in the past.
        cases = [(late, time.time() + 5, [nw.kTimedOut] * 5 + [nw.kFinishedScanning]),
                 (time.monotonic, time.time() - 5, [nw.kFinishedScanning]),
                 (None, time.time() - 5, [nw.kTimedOut] * 5 + [nw.kFinishedScanning]),
                 (None, time.time() + 60, [nw.kFinishedScanning])]
        for i, (clock, end, states) in enumerate(cases):
            with self.subTest(clock=clock):
                loc, _ = self.env.source(TEXT, name='clock%d.py' % i)
                s = nw.CSingleScopePrimaryScanner(loc, 'C.m')
                self.addCleanup(s.destroy)
                previous = _quickpath._SetTimeFunc(clock)
                try:
                    got = []
                    while not got or got[-1] is not nw.kFinishedScanning and len(got) < 20:
                        got.append(s.Scan(end))
                finally:
                    _quickpath._SetTimeFunc(previous)
                self.assertEqual(got, states)
                self.assertEqual(values(s.fInfo), want)
        self.assertEqual(len(readings), 5)

    def test_module_scope_lookup(self):
        s = self.env.scan(self.loc, '')
        self.addCleanup(s.destroy)
        self.assertIsNone(s.fScopeDef)
        self.assertIsNone(s.fContainingClassDef)
        self.assertEqual(s.fDecoratorLogicals, [])
        self.assertFalse(s._fNotFound)
        self.assertEqual([' '.join(r.fToks) for r in s.fBody], ['import os', 'class C :', 'def f ( b ) :'])

    def test_containing_class_and_async(self):
        loc, _ = self.env.source('def outer():\n    class D:\n        async def m(self):\n            pass\n'
                                 '    def g():\n        pass\n', name='nested.py')
        cases = [('outer.D.m', 'class D :', True), ('outer.g', None, False), ('outer', None, False),
                 ('outer.D', None, False)]
        for scope, cls, is_async in cases:
            with self.subTest(scope):
                s = self.env.scan(loc, scope)
                got = s.fContainingClassDef
                self.assertEqual(None if got is None else ' '.join(got.fToks), cls)
                self.assertEqual(s.fIsAsyncDef, is_async)
                s.destroy()

    def test_a_file_without_analysis_object(self):
        loc = location.CreateFromUrl('remote://host/missing.py')
        s = nw.CSingleScopePrimaryScanner(loc, '')
        self.addCleanup(s.destroy)
        self.assertIs(s.Scan(time.time() + 5), nw.kFinishedScanning)
        self.assertTrue(s.fFileDoesntExist)
        self.assertTrue(s.fInfo.does_not_exist)
        self.assertFalse(s.fInfo.incomplete)
        # the lines were matched to no time: the record says the file does not exist
        self.assertEqual(s.fInfo.disk_mtime, nestfacts.kFileDoesNotExistMtime)
        self.assertTrue(s.SaveToInfoCache())

    def test_handed_no_analysis(self):
        s = self.scanner('C', ana=None)
        self.assertIs(s.Scan(time.time() + 5), nw.kFinishedScanning)
        self.assertFalse(s.fFileDoesntExist)
        self.assertTrue(s._fNotFound)
        self.assertEqual(s.fBody, [])
        self.assertTrue(s.fInfo.does_not_exist)

    def test_saving(self):
        incomplete = set(['C|0|'])
        s = self.scanner('C', incomplete_scope_set=incomplete)
        self.assertFalse(s.SaveToInfoCache())
        self.assertEqual(incomplete, {'C|0|'})
        s.Scan(time.time() + 5)
        self.assertTrue(s.SaveToInfoCache(True))
        self.assertEqual(incomplete, set())
        got = self.env.mgr.fInfoCache.GetNestFacts(self.loc, 'C|0|')
        self.assertEqual(dict(got.type_equivs), dict(s.fInfo.type_equivs))

    def test_destroy_and_the_per_file_context(self):
        own = self.scanner('C')
        context = own.fPerFileInfo
        own.destroy()
        self.assertTrue(context.destroyed())
        shared = nw._CPerFileInfo(self.loc)
        self.addCleanup(shared.destroy)
        s = nw.CSingleScopePrimaryScanner(self.loc, 'C', per_file_info=shared)
        s.destroy()
        self.assertFalse(shared.destroyed())

    def test_stack_item_needs_no_lookup(self):
        self.assertTrue(self.ana.UpdateFromCache())
        lines = self.ana.fLogicalCache._fLogicalList
        finder = nw._CScopeBodyFinder(lines, -1, False)
        self.addCleanup(finder.destroy)
        finder.ProcessUntilEnd()
        item = [i for i in finder.fCompletedScopeList if i.scope_name == 'f|0|'][0]
        s = nw.CSingleScopePrimaryScanner(self.loc, 'f', None, None, item)
        self.addCleanup(s.destroy)
        self.assertIs(s.Scan(0.0), nw.kTimedOut)  # the body line
        self.assertIs(s.Scan(0.0), nw.kFinishedScanning)
        self.assertEqual(s.fInfo.type_equivs['return'], b'b :L0')
        self.assertIs(s.fScopeDef, lines[-2])

    def test_incomplete_bodies_are_scanned_again(self):
        class Unavailable(analysis.CDuDeruroAnalysis):
            # up to date when fetched, no longer when the body is looked up
            answers = [True, False]

            def UpdateFromCache(self):
                return self.answers.pop(0) if self.answers else False

        class NoBodies(nw.CSuiteStash):
            def GetBody(self, loc, scope_name, include_comments=True, create=True):
                return None

        other = self.env.write('unavailable.py', TEXT)
        cache = spanmemo.CStmtSpanCache(self.env.cache_mgr, other, 300)
        cache.fMatchedDiskMTime = 5.0
        self.env.cache_mgr.RegisterAnalysis(Unavailable(other, lline_cache=cache))
        stash = NoBodies()
        self.addCleanup(stash.destroy)
        cases = [('the analysis is not up to date', other, None), ('the body cache has no body', self.loc, stash)]
        for text, loc, body_cache in cases:
            with self.subTest(text):
                self.env.mgr.fSuiteStash, old = body_cache or self.env.mgr.fSuiteStash, self.env.mgr.fSuiteStash
                incomplete = set()
                s = nw.CSingleScopePrimaryScanner(loc, '', incomplete_scope_set=incomplete)
                self.env.mgr.fSuiteStash = old
                self.assertIs(s.Scan(time.time() + 5), nw.kFinishedScanning)
                self.assertIsNone(s.fBody)
                self.assertTrue(s.fInfo.incomplete)
                self.assertFalse(s.fEntireScopeScanned)
                s.SaveToInfoCache()
                self.assertEqual(incomplete, {''})
                s.destroy()

    def test_no_body_cache_gives_an_empty_body(self):
        self.env.mgr.fSuiteStash, old = None, self.env.mgr.fSuiteStash
        s = self.scanner('C')
        self.env.mgr.fSuiteStash = old
        s.Scan(time.time() + 5)
        self.assertEqual(s.fBody, [])
        self.assertFalse(s.fInfo.incomplete)


class Waiting(unittest.TestCase):

    def setUp(self):
        self.env = ScanEnvironment(real=True)
        self.loc = location.CreateFromUrl('remote://host/waiting.py')
        self.cache = spanmemo.CStmtSpanCache(self.env.cache_mgr, self.loc, 300)
        self.ana = analysis.CDuDeruroAnalysis(self.loc, lline_cache=self.cache)
        self.env.cache_mgr.RegisterAnalysis(self.ana)

    def tearDown(self):
        self.env.close()

    def test_waiting_for_the_lines(self):
        s = nw.CSingleScopePrimaryScanner(self.loc, 'f')
        self.addCleanup(s.destroy)
        changes = Recorder(s, 'scan-state-changed')
        self.assertIs(s.Scan(time.time() + 5), nw.kWaitingForData)
        self.assertEqual(changes.calls, [(s,)])
        updates = self.ana.fUpdateCount
        self.assertIs(s.Scan(time.time() + 5), nw.kWaitingForData)
        self.assertEqual(self.ana.fUpdateCount, updates)  # no work
        self.cache.DeliverText('def f(a):\n    return a\n')
        self.assertIs(s.fScanState, nw.kReadyToScan)
        self.assertEqual(changes.calls, [(s,), (s,)])
        self.assertIs(s.Scan(time.time() + 5), nw.kFinishedScanning)
        self.assertEqual(s.fInfo.type_equivs['a'], b':a0;:n-1;:g0')
        self.assertEqual(s.fInfo.disk_mtime, 0)

    def test_a_change_while_not_waiting_only_fills_the_time(self):
        s = nw.CSingleScopePrimaryScanner(self.loc, 'f', ana=self.ana)
        self.addCleanup(s.destroy)
        changes = Recorder(s, 'scan-state-changed')
        s._CB_LogicalCacheModified(self.cache, None)
        self.assertEqual(changes.calls, [])
        self.assertIs(s.fScanState, nw.kReadyToScan)


class FailingSteps(unittest.TestCase):

    def test_an_exception_inside_a_step_keeps_the_progress(self):
        class Failing(ScriptedAnalyzer):
            fail = True

            def AnalyzeSingleLogical(self, logical, in_async_def, first_in_def=False):
                if self.fail and logical.fToks[0] == 'y':
                    self.fail = False
                    raise RuntimeError('analysis failed')
                return ScriptedAnalyzer.AnalyzeSingleLogical(self, logical, in_async_def, first_in_def)

        analyzer = Failing()
        env = ScanEnvironment(analyzer=analyzer)
        self.addCleanup(env.close)
        loc, _ = env.source('x = 1\ny = 2\nz = 3\n')
        s = nw.CSingleScopePrimaryScanner(loc, '')
        self.addCleanup(s.destroy)
        with self.assertRaisesRegex(RuntimeError, 'analysis failed'):
            s.Scan(time.time() + 5)
        self.assertIs(s.fScanState, nw.kReadyToScan)
        self.assertIs(s.Scan(time.time() + 5), nw.kFinishedScanning)
        self.assertEqual([c[0] for c in analyzer.calls], ['x = 1', 'y = 2', 'z = 3'])
        self.assertIsInstance(env.mgr.fInfoCache, RecordingInfoCache)
        self.assertTrue(s.SaveToInfoCache(True))
        self.assertEqual(env.mgr.fInfoCache.added, [(s.fInfo, True)])


if __name__ == '__main__':
    unittest.main()
