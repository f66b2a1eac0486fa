"""The secondary scan of one scope and of a whole file, over the real info
cache and engine: the shared objects, the items of the primary record, the
derived records of global and nonlocal names and of attribute assignments
(the engine's resolution scripted by a Python subclass where it has no
answer of its own yet), the limit of 20 merged records, the nested-call
guard and its log lines, the whole-file queue and FilterNeedsScan, and a
scope whose scan the info cache reports needed again."""
import contextlib
import gc
import io
import logging
import sys
import time
import tracemalloc
import unittest

from duderuro import _quickpath, deducer, nestfacts
from duderuro import namefacts as nf
from duderuro import nestwalker as nw
from nestwalker_support import CHANNEL
from walkplanner_fakes import FakeWalkPlanner
from wholefile_support import EngineEnvironment

GLOBALS = """\
x = 0
def f():
    global x
    x = 1
    print(x)
def declared():
    global y
def outer():
    x = 1
    def middle():
        def inner():
            nonlocal x
            x = 2
        return inner
    return middle
"""


def logger():
    return _quickpath.CLogger(CHANNEL, 3)


def globals_set_in_a_function(names):
    """A function declaring the names global, fifty a line, then setting each."""
    return 'def f():\n' + ''.join('    global %s\n' % ', '.join(names[i:i + 50]) for i in range(0, len(names), 50)) + \
        ''.join('    %s = %d\n' % (n, i) for i, n in enumerate(names))


class Secondary(unittest.TestCase):

    def setUp(self):
        self.env = EngineEnvironment()
        self.addCleanup(self.env.close)
        self.loc = self.env.write('mod.py', GLOBALS)
        self.env.primary(self.loc)

    def scanner(self, scope, **kwargs):
        s = nw.CSingleScopeSecondaryScanner(self.env.record(self.loc, scope), kwargs.pop('log', None), **kwargs)
        self.addCleanup(s.destroy)
        return s

    def test_the_shared_objects(self):
        for calls in (False, True):
            with self.subTest(calls=calls):
                from duderuro import prefs
                self.env.mgr.fPrefMgr[prefs.kAnalyzeFunctionCalls] = calls
                h = nw._CSharedObjectsForSecondaryScanners()
                engine = self.env.holder._fNativeEngine
                self.assertIs(h.fAnalysisMgr, self.env.mgr)
                self.assertIs(h.fTypingSupport, engine._fTypingGenericSupport)
                self.assertIs(h.fDetailsStore, engine._fDetailsStore)
                self.assertIs(h.fLocCache, engine._fLocCache)
                self.assertIs(h.fScanFunctionCalls, calls)
                self.assertEqual(h.fDerivedScanName, self.env.mgr.fDerivedScanName)
        self.env.mgr.fInfoCache, cache = 'not a cache', self.env.mgr.fInfoCache
        with self.assertRaises(TypeError):
            nw._CSharedObjectsForSecondaryScanners()
        self.env.mgr.fInfoCache = cache

    def test_construction(self):
        log = logger()
        s = self.scanner('f|0|', log=log, scanning_whole_file=1)
        self.assertEqual((s.fLocation, s.fScopeName, s.fScanName), (self.loc, 'f|0|', self.env.mgr.fDerivedScanName))
        self.assertIs(s._fLog, log)
        self.assertIs(s._fScanningWholeFile, True)
        self.assertIs(s.fScanState, nw.kReadyToScan)
        self.assertEqual(s.fDerivedInfoDict, {})
        for args in [('record', None), (None, None, 'holder')]:
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    nw.CSingleScopeSecondaryScanner(*args)

    def test_expand_info_pair_list(self):
        s = self.scanner('f|0|')
        cases = [
            ([('a', b'1;2;3')], [('a', b'1'), ('a', b'2'), ('a', b'3')]),
            ([('a', b':C(x;y)'), ('b', b'p;q')], [('a', b':C(x;y)'), ('b', b'p'), ('b', b'q')]),
            ([('a', b":l'x;y'")], [('a', b":l'x;y'")]),
            ([], []),
        ]
        for given, want in cases:
            with self.subTest(given=given):
                lst = list(given)
                self.assertIsNone(s.ExpandInfoPairList(lst))
                self.assertEqual(lst, want)
        for bad in [[('a',)], [('a', 'text')], ['pair']]:
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    s.ExpandInfoPairList(bad)

    def test_a_long_item_list_is_handled_in_the_order_of_its_expansion(self):
        # 5,000 names of two items each: the native class expands them as
        # its loop reaches them, a subclass all at its construction; the
        # derived records come out alike, their names in the same order.
        names = ['g%d' % i for i in range(5000)]
        loc = self.env.write('globals.py', globals_set_in_a_function(names))
        self.env.primary(loc)

        class Eager(nw.CSingleScopeSecondaryScanner):
            pass
        derived = []
        for cls in (nw.CSingleScopeSecondaryScanner, Eager):
            s = cls(self.env.record(loc, 'f|0|'), None)
            self.addCleanup(s.destroy)
            self.assertIs(run_to_end(s), nw.kFinishedScanning)
            derived.append([(k, list(r.type_equivs.items())) for k, r in s.fDerivedInfoDict.items()])
        self.assertEqual(derived[0], derived[1])
        # The items are handled from the last to the first.
        record = self.env.record(loc, 'f|0|')
        self.assertEqual([n for n, _ in derived[0][0][1]], [n for n in reversed(record.type_equivs) if n in names])
        self.assertTrue(all(b';' in v for v in record.type_equivs.values()))

    def test_a_long_item_list_stays_out_of_the_collector_s_lists(self):
        # A full pass of the collector visits every pair of a tracked list;
        # the native class keeps a long list of text and bytes pairs out,
        # with the pairs its expansion puts in their place.
        names = ['h%d' % i for i in range(6000)]
        loc = self.env.write('many.py', globals_set_in_a_function(names))
        self.env.primary(loc)
        record = self.env.record(loc, 'f|0|')
        self.assertEqual(len(record.type_equivs), 6000)
        self.assertTrue(all(b';' in v for v in record.type_equivs.values()))
        wanted = set(names)

        def Tracked():
            # The lists of the record's size and the pairs of its names.
            return [o for o in gc.get_objects() if type(o) is list and len(o) >= 6000 or
                    type(o) is tuple and len(o) == 2 and type(o[0]) is str and type(o[1]) is bytes and
                    o[0] in wanted]
        before = Tracked()
        s = nw.CSingleScopeSecondaryScanner(record, None)
        self.addCleanup(s.destroy)
        self.assertEqual(Tracked(), before)
        for _ in range(100000):
            state = s.Scan(time.time() + 0.002)
            self.assertEqual(len(Tracked()), len(before))
            if state is not nw.kTimedOut:
                break
        self.assertIs(state, nw.kFinishedScanning)
        self.assertEqual(sorted(s.fDerivedInfoDict[(loc, '')].type_equivs), sorted(names))

    def test_a_long_item_list_is_not_made_pairs_at_the_construction(self):
        # The native class makes the (name, info bytes) pair of an item as
        # its loop reaches it: a million pairs made at the construction took
        # 0.13 s of one call for a large module's scope.
        n = 6000
        names = ['k%d' % i for i in range(n)]
        loc = self.env.write('pairs.py', globals_set_in_a_function(names))
        self.env.primary(loc)
        record = self.env.record(loc, 'f|0|')
        self.assertEqual(len(record.type_equivs), n)
        pairs = len(record.type_equivs) * sys.getsizeof(('k', b'v'))
        peaks = []
        tracemalloc.start()
        self.addCleanup(tracemalloc.stop)
        for step in range(3):
            before = tracemalloc.get_traced_memory()[0]
            tracemalloc.reset_peak()
            if step == 0:
                s = nw.CSingleScopeSecondaryScanner(record, None)
                self.addCleanup(s.destroy)
            else:
                self.assertIs(s.Scan(0.0), nw.kTimedOut)
            peaks.append(tracemalloc.get_traced_memory()[1] - before)
        # `pairs` is what the tuples of all the (name, info bytes) pairs
        # take: the construction and each timed-out scan call must each
        # trace less than half of it, so neither made every pair at once.
        self.assertLess(max(peaks), pairs // 2, (peaks, pairs))
        self.assertIs(run_to_end(s), nw.kFinishedScanning)
        self.assertEqual(sorted(s.fDerivedInfoDict[(loc, '')].type_equivs), sorted(names))

    def test_parent_scope(self):
        cases = [('', None), ('f', ''), ('A.f', 'A'), ('a[b.c]', 'a[b')]
        for name, want in cases:
            with self.subTest(name=name):
                self.assertEqual(nw.ParentScope(name), want)

    def test_global(self):
        s = self.scanner('f|0|')
        self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
        module = self.env.record(self.loc, '')
        self.assertEqual(module.type_equivs['x'], nf.JoinInfoBytes(module.type_equivs['x'], b':sf|0| :!x'))
        derived = s.fDerivedInfoDict[(self.loc, '')]
        self.assertEqual(derived.type_equivs, {'x': nf.JoinInfoBytes(b':sf|0| :!x', b':sf|0| :n1')})
        self.assertEqual(derived.key.scanned_scope, 'f|0|')
        self.assertIn((self.loc, 'f|0|'), derived.scope_seen_dict)

    def test_a_declared_global_gets_the_plain_term(self):
        s = self.scanner('declared|0|')
        s.Scan(time.time() + 30)
        self.assertEqual(s.fDerivedInfoDict[(self.loc, '')].type_equivs, {'y': b':sdeclared|0| :!y'})

    def test_nonlocal(self):
        s = self.scanner('outer|0|.middle|0|.inner|0|')
        s.Scan(time.time() + 30)
        self.assertEqual(list(s.fDerivedInfoDict), [(self.loc, 'outer|0|')])
        self.assertEqual(s.fDerivedInfoDict[(self.loc, 'outer|0|')].type_equivs,
                         {'x': b':souter|0|.middle|0|.inner|0| :!x'})

    def test_module_scope_items_add_nothing(self):
        s = self.scanner('')
        ctx = self.env.holder._fNativeEngine.NewContext(time.time() + 5, True)
        self.assertIsNone(s._AddInfoForGlobal('x', ctx))
        self.assertIsNone(s._AddInfoForNonlocal('x', ctx))
        self.assertEqual(s.fDerivedInfoDict, {})

    def test_saving(self):
        s = self.scanner('f|0|')
        changes = []
        s.connect('scan-state-changed', lambda *a: changes.append(a))
        cache = self.env.cache
        s.Scan(time.time() + 30)
        scan = self.env.mgr.fDerivedScanName
        self.assertEqual([(a[0], a[1], a[2], [r.for_scope for r in a[3]], a[4]) for a in cache.single_scans],
                         [(self.loc, 'f|0|', scan, [''], True)])
        self.assertEqual(cache.finished, [(self.loc, 'f|0|', scan)])
        self.assertEqual(cache.events[-2:], ['finished', 'trim'])
        self.assertEqual(len(changes), 1)
        self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
        self.assertEqual(len(changes), 1)
        self.assertEqual(len(cache.finished), 2)

    def test_nothing_derived_saves_no_list(self):
        s = self.scanner('outer|0|')
        self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
        self.assertEqual(self.env.cache.single_scans, [])
        self.assertEqual(len(self.env.cache.finished), 1)

    def test_log_lines_and_the_nested_call(self):
        outer = self

        class Nested(nw.CSingleScopeSecondaryScanner):
            def _AddInfoForGlobal(self, name, ctx):
                outer.nested = self.Scan(time.time() + 5)
                outer.called = self._fScanCalled
                return super()._AddInfoForGlobal(name, ctx)

        with self.assertLogs(CHANNEL, 5) as logs:
            s = Nested(self.env.record(self.loc, 'f|0|'), logger())
            self.addCleanup(s.destroy)
            self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
        self.assertIs(self.nested, nw.kTimedOut)
        self.assertTrue(self.called)
        self.assertFalse(s._fScanCalled)
        messages = [r.getMessage() for r in logs.records if 'Scan' in r.getMessage()]
        self.assertEqual([m for m in messages if 'CSingleScopeSecondaryScanner' in m],
                         ['Entering CSingleScopeSecondaryScanner.Scan call',
                          'CSingleScopeSecondaryScanner Scan called recursively',
                          'Leaving CSingleScopeSecondaryScanner.Scan call'])

    def test_an_exception_from_a_handler(self):
        class Failing(nw.CSingleScopeSecondaryScanner):
            def _AddInfoForGlobal(self, name, ctx):
                raise RuntimeError('handler failed')

        with self.assertLogs(CHANNEL, 5) as logs:
            s = Failing(self.env.record(self.loc, 'f|0|'), logger())
            self.addCleanup(s.destroy)
            with self.assertRaisesRegex(RuntimeError, 'handler failed'):
                s.Scan(time.time() + 30)
        self.assertFalse(s._fScanCalled)
        self.assertIs(s.fScanState, nw.kReadyToScan)
        self.assertEqual(logs.records[-1].getMessage(), 'Leaving CSingleScopeSecondaryScanner.Scan call')

    def test_the_merge_limit(self):
        s = self.scanner('f|0|', log=logger())
        ctx = self.env.holder._fNativeEngine.NewContext(time.time() + 5, True)
        target = nf.FullyScopedForScopeName(self.loc, '')
        module = self.env.record(self.loc, '')
        cache = self.env.mgr.fInfoCache

        def with_keys(n):
            others = [nestfacts.CNestFacts(nestfacts.CNestFactsKey(self.loc, '', ':derived', self.loc, 'g%d' % i),
                                           b'', module.disk_mtime, False) for i in range(n - 1)]
            record = nestfacts.CNestFacts(module.key, module.scope_ibytes, module.disk_mtime, False)
            return nestfacts.MergeNestFactsSeq(record, others, [])

        for keys, refused in [(20, False), (21, True)]:
            with self.subTest(keys=keys):
                record = with_keys(keys)
                self.assertEqual(len(record.merged_keys), keys)
                type(cache).GetNestFacts = lambda self, loc, scope, *a, _r=record: _r
                s2 = nw.CSingleScopeSecondaryScanner(self.env.record(self.loc, 'f|0|'), logger())
                try:
                    with self.assertLogs(CHANNEL, 5) as logs:
                        logging.getLogger(CHANNEL).warning('mark')
                        derived, existing = s2._CSingleScopeSecondaryScanner__DerivedInfo(target, ctx)
                finally:
                    del type(cache).GetNestFacts
                    s2.destroy()
                lines = [r.getMessage() for r in logs.records if 'derived info' in r.getMessage()]
                self.assertIs(existing, record)
                self.assertIs(derived is None, refused)
                self.assertEqual(lines, ['Not adding more derived info for %r' % (target,)] if refused else [])
        type(cache).GetNestFacts = lambda self, loc, scope, *a: None
        try:
            with self.assertLogs(CHANNEL, 5) as logs:
                self.assertEqual(s._CSingleScopeSecondaryScanner__DerivedInfo(target, ctx), (None, None))
        finally:
            del type(cache).GetNestFacts
        self.assertEqual([r.getMessage() for r in logs.records][-2:],
                         ['Not adding more derived info for %r' % (target,), '  existing is None'])

    def test_prefixes(self):
        s = self.scanner('f|0|')
        other = self.env.write('other.py', 'z = 1\n')

        def record(loc, scope):
            return nestfacts.CNestFacts(nestfacts.CNestFactsKey(loc, scope, ':derived', self.loc, 'f|0|'), b'', 1.0,
                                        False)

        cases = [
            (record(self.loc, 'f|0|'), b':n1', b':n1'),
            (record(self.loc, ''), b':n1', b':sf|0| :n1'),
            (record(self.loc, ''), b':n1;:l(a;b)', b':sf|0| :n1;:sf|0| :l(a;b)'),
            (record(other, ''), b':n1', nf.PrefixWithLocationAndScope(b':n1', self.loc, 'f|0|')),
        ]
        for derived, given, want in cases:
            with self.subTest(given=given, scope=derived.for_scope):
                self.assertEqual(s._PrefixInfoBytes(given, derived), want)
        derived = record(self.loc, '')
        s._AddDerivedInfoForName(derived, False, 'a', b':n1')
        s._AddDerivedInfoForName(derived, False, 'a', b':n1')
        s._AddDerivedInfoForName(derived, True, 'b', b':n2')
        self.assertEqual(derived.type_equivs['a'], nf.JoinInfoBytes(b':sf|0| :n1', b':sf|0| :n1'))
        self.assertEqual(derived.inst_type_equivs, {'b': b':sf|0| :n2'})


class ScriptedEngine:
    """A Python subclass of CDeducer whose contexts come from the real
    engine and whose Resolve answers from a table of expression texts,
    marking the context incomplete for the texts in `incomplete`."""

    def __new__(cls, real, answers, incomplete=()):
        class Engine(deducer.CDeducer):
            calls = []
            _fTypingGenericSupport = _fDetailsStore = _fLocCache = None

            def NewContext(self, end_time=-1.0, dont_scan=False, terms_looked_for=()):
                return real.NewContext(end_time, dont_scan)

            def Resolve(self, fully_scoped, ctx=None):
                self.calls.append(fully_scoped.name)
                if fully_scoped.name in incomplete:
                    ctx.fIncomplete = True
                return set(answers.get(fully_scoped.name, ()))

            def ReduceResolved(self, resolved, keep_any=False, keep_hints=False, ctx=None):
                return resolved

        return Engine()


ATTRIBUTES = """\
import other
class C:
    def m(self):
        pass
def f(o):
    o.count = 0
    C.limit = 5
    other.flag = True
    o.items[0] = 1
"""


class Attributes(unittest.TestCase):

    def setUp(self):
        self.env = EngineEnvironment()
        self.addCleanup(self.env.close)
        self.other = self.env.write('other.py', 'flag = False\n')
        self.loc = self.env.write('mod.py', ATTRIBUTES)
        self.env.primary(self.other, self.loc)

    def scan(self, answers, incomplete=()):
        engine = ScriptedEngine(self.env.holder._fNativeEngine, answers, incomplete)
        self.env.holder._fNativeEngine = engine
        s = nw.CSingleScopeSecondaryScanner(self.env.record(self.loc, 'f|0|'), None)
        self.addCleanup(s.destroy)
        return s, engine

    def test_into_instance_class_and_module_scopes(self):
        answers = {'o': [nf.CreateSingleResolvedForInstance(self.loc, 'C|0|')],
                   'C': [nf.CreateSingleResolvedForClass(self.loc, 'C|0|')],
                   'other': [nf.CreateSingleResolvedForModule(self.other)]}
        s, engine = self.scan(answers)
        self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
        derived = s.fDerivedInfoDict
        self.assertEqual(derived[(self.loc, 'C|0|:')].inst_type_equivs, {'count': b':sf|0| :n0;:tint|0|: 0 :L0'})
        self.assertEqual(derived[(self.loc, 'C|0|')].type_equivs, {'limit': b':sf|0| :n1;:tint|0|: 5 :L1'})
        flag = derived[(self.other, '')].type_equivs['flag']
        self.assertIn(nf.PrefixWithLocationAndScope(b':n2', self.loc, 'f|0|'), flag.split(b';'))
        self.assertNotIn('items', {n for r in derived.values() for n in r.type_equivs})
        self.assertIn('o', engine.calls)
        self.assertNotIn('o.items', engine.calls)

    def test_an_incomplete_resolution_is_retried_once(self):
        answers = {'o': [nf.CreateSingleResolvedForInstance(self.loc, 'C|0|')]}
        s, engine = self.scan(answers, incomplete={'o'})
        self.assertIs(s.Scan(time.time() + 30), nw.kTimedOut)
        self.assertEqual(s.fDerivedInfoDict, {})
        self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
        self.assertEqual(engine.calls.count('o'), 2)
        self.assertIn((self.loc, 'C|0|:'), s.fDerivedInfoDict)

    def test_a_past_end_time_handles_one_item_per_call(self):
        s, engine = self.scan({})
        calls = 0
        while s.Scan(0.0) is nw.kTimedOut:
            calls += 1
        self.assertGreaterEqual(calls, 3)
        self.assertIs(s.fScanState, nw.kFinishedScanning)


def run_to_end(scanner):
    for _ in range(100000):
        state = scanner.Scan(time.time() + 30)
        if state is not nw.kTimedOut:
            return state
    raise AssertionError('scan did not end')


class WholeFile(unittest.TestCase):

    def setUp(self):
        self.env = EngineEnvironment()
        self.addCleanup(self.env.close)
        self.loc = self.env.write('pkg_mod.py', GLOBALS + 'class C:\n    def m(self):\n        pass\n')
        self.env.primary(self.loc)

    def scanner(self):
        s = nw.CWholeFileSecondaryScanner(self.loc, self.env.mgr.fDerivedScanName, None)
        self.addCleanup(s.destroy)
        return s

    def test_every_scope_from_the_module_down(self):
        order = []

        class Recording(nw.CWholeFileSecondaryScanner):
            def _CWholeFileSecondaryScanner__ScanOneScope(self, scope_name, end_time):
                order.append(scope_name)
                return super()._CWholeFileSecondaryScanner__ScanOneScope(scope_name, end_time)

        s = Recording(self.loc, self.env.mgr.fDerivedScanName, None)
        self.addCleanup(s.destroy)
        self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
        self.assertEqual(order[0], '')
        self.assertEqual(set(order), {'', 'f|0|', 'declared|0|', 'outer|0|', 'C|0|', 'outer|0|.middle|0|',
                                      'C|0|.m|0|', 'outer|0|.middle|0|.inner|0|'})
        for name in order[1:]:
            self.assertLess(order.index(nf.ParentScopeName(name)), order.index(name))
        # the module record's names in its own order, then their children
        module_names = [nf.ScopeNameDefinedByInfo(part) for v in self.env.record(self.loc, '').type_equivs.values()
                        if nf.InfoDefinesScope(v) for part in nf.NonNestedSplit(v, b';')
                        if nf.ScopeNameDefinedByInfo(part)]
        self.assertEqual(order[1:1 + len(module_names)], module_names)
        self.assertEqual(s.fIncompleteCount, 0)
        self.assertEqual(s.fScanCompletedCount, {n: 1 for n in order})
        self.assertIn(':sf|0| :!x'.encode(), self.env.record(self.loc, '').type_equivs['x'])

    def test_a_long_record_s_nested_scopes_are_queued_over_calls(self):
        # The call that ends the module scope's scan queues the first of its
        # 3,000 functions; the next calls queue the rest, in the record's order.
        loc = self.env.write('many.py', ''.join('def f%d():\n    pass\n' % i for i in range(3000)))
        self.env.primary(loc)
        s = nw.CWholeFileSecondaryScanner(loc, self.env.mgr.fDerivedScanName, None)
        self.addCleanup(s.destroy)
        # Until the call that has queued all of them and taken the first.
        queued = [0]
        while len(queued) < 1000 and queued[-1] >= max(queued):
            self.assertIs(s.Scan(0.0), nw.kTimedOut)
            queued.append(len(s.fToScan))
        grown = sorted(set(queued[:-1]) - {0})
        self.assertGreater(len(grown), 2, grown)
        module = self.env.record(loc, '')
        names = [nf.ScopeNameDefinedByInfo(v) for v in module.type_equivs.values() if nf.InfoDefinesScope(v)]
        self.assertEqual(len(names), 3000)
        self.assertEqual(list(s.fToScan), names[3000 - queued[-1]:])
        self.assertIs(run_to_end(s), nw.kFinishedScanning)
        self.assertEqual(len(s.fScanCompletedCount), 3001)

    def test_a_large_record_out_of_memory_is_decoded_over_calls_as_in_one_step(self):
        # A module record of 60,000 names (2.4 MB of bytes), let go of by a
        # trim: the calls before its scan starts decode a part of it each,
        # none taking half of what one decode of its bytes takes.
        import nfprobe
        from duderuro import spanmemo
        old = spanmemo.kSlicedCutSize
        spanmemo.kSlicedCutSize = 1 << 60
        self.addCleanup(setattr, spanmemo, 'kSlicedCutSize', old)
        loc = self.env.write('big.py', ''.join('v%d = %d\n' % (i, i) for i in range(60000)))
        self.env.primary(loc)
        cache = self.env.cache
        cache.kCrossDataScopeTrimCount = cache.kMergedInfoTrimCount = 0
        cache.Trim()
        [stored] = cache._fSerializedStore.GetRecordsForScope(loc, '', True)
        self.assertGreater(len(stored.serialized_data), 2000000)
        fields = lambda r: (r.scope_ibytes, r.type_equivs, r._domains, r.inst_type_equivs,
                            r._inst_domains, r.does_not_exist)
        decode = []
        for _ in range(3):
            start = time.thread_time()
            one_step = nfprobe.ReadNestFacts(cache.fInfoSerializer, stored.key, 2.0, False, stored.serialized_data)
            decode.append(time.thread_time() - start)
        expected = fields(one_step)
        self.assertGreater(len(expected[1]), 60000)
        s = nw.CWholeFileSecondaryScanner(loc, self.env.mgr.fDerivedScanName, None)
        self.addCleanup(s.destroy)
        calls = []
        while s.fToScan == [''] and len(calls) < 1000:
            start = time.thread_time()
            self.assertIs(s.Scan(0.0), nw.kTimedOut)
            calls.append(time.thread_time() - start)
        self.assertGreater(len(calls), 10)
        self.assertLess(max(calls), min(decode) / 2, (calls, decode))
        self.assertEqual(fields(self.env.record(loc, '')), expected)
        self.assertIs(run_to_end(s), nw.kFinishedScanning)
        self.assertEqual(s.fScanCompletedCount[''], 1)

    def test_the_call_that_ends_a_large_record_s_read_ends_there(self):
        # With time to spare, the record's merge and its scanner's making
        # (each a copy of the 60,000 names) get a call each after the one
        # that decodes the last of its bytes. Before, one call did all three.
        from duderuro import spanmemo
        self.addCleanup(setattr, spanmemo, 'kSlicedCutSize', spanmemo.kSlicedCutSize)
        spanmemo.kSlicedCutSize = 1 << 60
        loc = self.env.write('big.py', ''.join('v%d = %d\n' % (i, i) for i in range(60000)))
        self.env.primary(loc)
        cache = self.env.cache
        cache.kCrossDataScopeTrimCount = cache.kMergedInfoTrimCount = 0
        cache.Trim()
        s = nw.CWholeFileSecondaryScanner(loc, self.env.mgr.fDerivedScanName, None)
        self.addCleanup(s.destroy)

        def Scanners():
            return [o for o in gc.get_referents(s) if isinstance(o, nw.CSingleScopeSecondaryScanner)]
        self.assertIs(s.Scan(time.time() + 30), nw.kTimedOut)
        self.assertEqual(s.fToScan, [''])
        self.assertEqual(Scanners(), [])
        # The next call merges the records, the one after makes the scanner
        # (and, out of time, stops there).
        self.assertIs(s.Scan(time.time() + 30), nw.kTimedOut)
        self.assertEqual(s.fToScan, [''])
        self.assertEqual(Scanners(), [])
        self.assertIs(s.Scan(0.0), nw.kTimedOut)
        self.assertEqual(len(Scanners()), 1)
        self.assertGreater(len(Scanners()[0].fPrimaryInfo.type_equivs), 60000)
        self.assertIs(run_to_end(s), nw.kFinishedScanning)
        self.assertEqual(s.fScanCompletedCount[''], 1)

    def test_the_pairs_and_the_queue_of_a_long_record_stay_out_of_the_collector_s_lists(self):
        # The pairs of the module scope's 5,000 names, taken to queue its
        # nested scopes over calls, and the queue of their names would be
        # visited by every full pass of the collector meanwhile.
        loc = self.env.write('many.py', ''.join('def f%d():\n    pass\n' % i for i in range(5000)))
        self.env.primary(loc)
        wanted = set(self.env.record(loc, '').type_equivs)
        self.assertGreater(len(wanted), 5000)

        def Tracked():
            return [o for o in gc.get_objects() if type(o) is list and len(o) >= 5000 or
                    type(o) is tuple and len(o) == 2 and type(o[0]) is str and type(o[1]) is bytes and
                    o[0] in wanted]
        before = len(Tracked())
        s = nw.CWholeFileSecondaryScanner(loc, self.env.mgr.fDerivedScanName, None)
        self.addCleanup(s.destroy)
        counts = []
        while len(counts) < 1000 and len(s.fScanCompletedCount) == 0:
            self.assertIs(s.Scan(0.0), nw.kTimedOut)
            counts.append(len(Tracked()) - before)
        self.assertGreater(len(counts), 3)
        self.assertEqual(set(counts), {0}, counts)
        # The queue of the scope names too.
        self.assertGreater(len(s.fToScan), 4000)
        self.assertFalse(gc.is_tracked(s.fToScan))
        self.assertFalse(gc.is_tracked(s.fToScanSet))
        self.assertIs(run_to_end(s), nw.kFinishedScanning)
        self.assertEqual(len(s.fScanCompletedCount), 5001)

    def test_the_nested_scopes_of_a_long_record_are_queued_without_a_pair_a_name(self):
        # The call that starts queueing the module scope's nested scopes once
        # its scan has ended: a (name, info bytes) pair made for each of a
        # million names was 0.13 s of one call, and freeing them 0.04 s more.
        n = 5000
        loc = self.env.write('many.py', ''.join('def f%d():\n    pass\n' % i for i in range(n)))
        self.env.primary(loc)
        s = nw.CWholeFileSecondaryScanner(loc, self.env.mgr.fDerivedScanName, None)
        self.addCleanup(s.destroy)
        tracemalloc.start()
        self.addCleanup(tracemalloc.stop)
        peaks = []
        while len(s.fScanCompletedCount) == 0 and len(peaks) < 5000:
            before, was = tracemalloc.get_traced_memory()[0], len(s.fToScan)
            tracemalloc.reset_peak()
            self.assertIs(s.Scan(0.0), nw.kTimedOut)
            peaks.append((tracemalloc.get_traced_memory()[1] - before, was, len(s.fToScan)))
        starts = [peak for peak, was, now in peaks if was == 0 and now > 0]
        self.assertEqual(len(starts), 1, peaks)
        self.assertGreater(len(peaks), 20)
        self.assertLess(starts[0], n * sys.getsizeof(('f', b'v')) // 2)
        self.assertIs(run_to_end(s), nw.kFinishedScanning)
        self.assertEqual(set(s.fScanCompletedCount), {''} | {'f%d|0|' % i for i in range(n)})

    def test_the_nested_scopes_of_a_mapping_of_another_class_come_from_its_items(self):
        # A module record whose names are a dict subclass, as Python may set
        # them: its scopes are queued from what its items give, as for a dict.
        class Names(dict):
            def items(self):
                return [(name, value) for name, value in super().items() if name != 'C']

        cache = self.env.cache
        get = cache.GetNestFacts

        def Renamed(loc, scope_name, *args):
            record = get(loc, scope_name, *args)
            if record is not None and scope_name == '':
                record.type_equivs = Names(record.type_equivs)
            return record
        done = []
        for patched in (False, True):
            if patched:
                cache.GetNestFacts = Renamed
                self.addCleanup(delattr, cache, 'GetNestFacts')
            s = self.scanner()
            self.assertIs(run_to_end(s), nw.kFinishedScanning)
            done.append(set(s.fScanCompletedCount))
        self.assertIn('C|0|', done[0])
        self.assertEqual(done[1], {name for name in done[0] if not name.startswith('C|0|')})

    def test_a_long_queue_is_taken_in_linear_time(self):
        # The names leave the queue's front in one cut per call: a cut per
        # name moved the rest of the queue each time (the 700,000 scopes of a
        # 47 MB module). Names of no scope of the file end at once.
        def Time(n):
            s = nw.CWholeFileSecondaryScanner(self.loc, self.env.mgr.fDerivedScanName, None)
            self.addCleanup(s.destroy)
            s.fToScan.extend('none%d|0|' % i for i in range(n))
            start = time.thread_time()
            self.assertIs(run_to_end(s), nw.kFinishedScanning)
            spent = time.thread_time() - start
            self.assertEqual(s.fToScan, [])
            self.assertIn('', s.fScanCompletedCount)
            self.assertFalse([name for name in s.fScanCompletedCount if name.startswith('none')])
            return spent
        # The collector's passes over what the scans leave are kept out.
        enabled = gc.isenabled()
        gc.disable()
        if enabled:
            self.addCleanup(gc.enable)
        # Ten times the names took 27 times as long.
        self.assertLess(Time(200000), 18 * Time(20000) + 0.1)

    def test_a_file_without_records(self):
        s = nw.CWholeFileSecondaryScanner(self.env.write('none.py', 'x = 1\n'), self.env.mgr.fDerivedScanName, None)
        self.addCleanup(s.destroy)
        self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
        self.assertEqual(s.fIncompleteCount, 1)
        self.assertIsNone(s.fDiskMTime)

    def test_filter_needs_scan(self):
        s = self.scanner()
        scan = self.env.mgr.fDerivedScanName
        other = self.env.write('x.py', '')
        foreign = {(other, 'f|0|', scan), (self.loc, 'f|0|', ':primary')}
        self.assertIs(s.FilterNeedsScan(foreign), foreign)
        queued = {(self.loc, '', scan)}
        self.assertEqual(s.FilterNeedsScan(queued), set())
        self.assertEqual(s.fToScan, [''])
        mixed = foreign | {(self.loc, 'C|0|.m|0|', scan)}
        self.assertEqual(s.FilterNeedsScan(mixed), foreign)
        self.assertEqual(s.fToScan, ['', 'C|0|.m|0|'])
        for bad, error in [({'triple'}, TypeError), ({(self.loc, 'f')}, IndexError),
                           ({(self.loc, 'f', scan, 4)}, ValueError)]:
            with self.subTest(bad=bad):
                with self.assertRaises(error):
                    s.FilterNeedsScan(bad)
        self.assertEqual(s.fToScan, ['', 'C|0|.m|0|'])
        with self.assertRaises(TypeError):
            s.FilterNeedsScan([])

    def test_the_limit_of_scans_of_one_scope(self):
        s = self.scanner()
        scan = self.env.mgr.fDerivedScanName
        self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
        for n in range(1, 21):
            self.assertEqual(s.FilterNeedsScan({(self.loc, 'C|0|.m|0|', scan)}), set())
            self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
        self.assertEqual(s.fScanCompletedCount['C|0|.m|0|'], 21)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.assertEqual(s.FilterNeedsScan({(self.loc, 'C|0|.m|0|', scan)}), set())
        self.assertEqual(out.getvalue(), 'Too many scans in pkg_mod.py: C|0|.m|0|\n')
        self.assertEqual(s.fToScan, [])


# f reads the module's k before it assigns its global b, so its record for
# the module scope depends on that scope: the records g1 and g2 add to the
# module scope afterwards make f's scan needed again.
REREAD = """\
class K: pass
k = K()
def g1():
    global y
    y = 1
def f():
    k.a = 3
    global b
    b = 2
def g2():
    global z
    z = 4
"""


NAMED_CALLS = """\
x = 0
x = ''
def f():
    global x
    x = 1
    def inner():
        pass
class C:
    def m(self):
        self.count = 0
        self.count = 'a'
o = C()
def g():
    o.count = 2
"""


class NamefactsByName(unittest.TestCase):
    """The namefacts functions the secondary scans call are the ones the
    module holds at each call, also when the scanner answers them through
    namefacts' table while the module holds its own."""

    NAMES = ('InfoDefinesScope', 'ScopeNameDefinedByInfo', 'NonNestedSplit', 'NonNestedFind', 'NonNestedFindBytes')

    def scan(self):
        env = EngineEnvironment()
        self.addCleanup(env.close)
        loc = env.write('mod.py', NAMED_CALLS)
        env.primary(loc)
        s = nw.CWholeFileSecondaryScanner(loc, env.mgr.fDerivedScanName, None)
        self.addCleanup(s.destroy)
        self.assertIs(run_to_end(s), nw.kFinishedScanning)
        added = sorted((scope, info.key.for_scope, sorted(info.type_equivs.items()),
                        sorted((info.inst_type_equivs or {}).items()))
                       for _, scope, _, infos, _ in env.cache.single_scans for info in infos)
        return dict(s.fScanCompletedCount), added

    def test_a_function_replaced_on_the_module_is_the_one_called(self):
        plain = self.scan()
        self.assertIn('f|0|.inner|0|', plain[0])
        self.assertTrue(plain[1])
        for name in self.NAMES:
            with self.subTest(name=name):
                own = getattr(nf, name)
                calls = []

                def replacement(*args, own=own, calls=calls):
                    calls.append(args)
                    return own(*args)

                setattr(nf, name, replacement)
                try:
                    self.assertEqual(self.scan(), plain)
                finally:
                    setattr(nf, name, own)
                self.assertTrue(calls, name)
                # A replacement that answers otherwise is heard too.
                setattr(nf, name, lambda *args: (_ for _ in ()).throw(LookupError(name)))
                try:
                    with self.assertRaises(LookupError):
                        self.scan()
                finally:
                    setattr(nf, name, own)
        self.assertEqual(self.scan(), plain)


class NeededAgain(unittest.TestCase):

    def scan(self, hand_over):
        """Primary then whole-file secondary scan of REREAD in a new
        environment; (scans ended per scope, the module's names, the
        (scope, scan name) pairs reported needed)."""
        env = EngineEnvironment()
        try:
            env.mgr.fWalkPlanner = FakeWalkPlanner(env.mgr)
            loc = env.write('reread.py', REREAD)
            env.primary(loc)
            s = nw.CWholeFileSecondaryScanner(loc, env.mgr.fDerivedScanName, None)
            reported = set()

            def needs_scan_added(cache, needs, priority):
                reported.update(needs)
                if hand_over:
                    s.FilterNeedsScan(needs)

            env.cache.connect('needs-scan-added', needs_scan_added)
            try:
                self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
                counts = dict(s.fScanCompletedCount)
            finally:
                s.destroy()
            return counts, env.record(loc, '').type_equivs, {(scope, scan) for _, scope, scan in reported}
        finally:
            env.close()

    def test_a_scope_reported_again_is_left_out_until_scanned_again(self):
        counts, names, reported = self.scan(hand_over=False)
        self.assertIn(('f|0|', ':derived'), reported)
        self.assertEqual(counts['f|0|'], 1)
        self.check_globals(names, False)

    def test_a_scope_handed_back_is_scanned_again(self):
        counts, names, reported = self.scan(hand_over=True)
        self.assertIn(('f|0|', ':derived'), reported)
        self.assertEqual(counts, {'': 1, 'K|0|': 1, 'g1|0|': 1, 'f|0|': 2, 'g2|0|': 1})
        self.check_globals(names, True)

    def check_globals(self, names, with_f):
        for name, scope in (('y', 'g1|0|'), ('z', 'g2|0|')):
            self.assertIn(b':s%s :!%s' % (scope.encode(), name.encode()), names[name].split(b';'))
        self.assertEqual(b':sf|0| :!b' in names.get('b', b'').split(b';'), with_f)

if __name__ == '__main__':
    unittest.main()
