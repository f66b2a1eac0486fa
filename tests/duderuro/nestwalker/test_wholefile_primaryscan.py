"""The whole-file primary scan: every scope of a file scanned children
before parents, the records handed to the info cache in that order with
writing allowed, the instance-scope records of classes, the end report,
time slices, waiting for a remote file's lines and abandonment when the
file changes."""
import gc
import sys
import time
import unittest

from duderuro import analysis, namefacts, nestfacts, spanmemo
from duderuro import nestwalker as nw
from trelbase import location
from nestwalker_support import records
from wholefile_support import EngineEnvironment, WholeFileEnvironment, run, single_scope_class

CLASS_AND_FUNCTION = """\
class C:
    def m(self):
        self.x = 1
def f(a):
    return a
"""

NESTED = """\
class Outer:
    class Inner:
        def im(self):
            self.i = 1
    def om(self):
        self.o = 2
        def helper(q):
            self.h = q
        return helper
"""


class Recorder:
    def __init__(self, obj, signal):
        self.calls = []
        obj.connect(signal, lambda *args: self.calls.append(args))


class WholeFile(unittest.TestCase):

    def setUp(self):
        self.env = WholeFileEnvironment()
        self.addCleanup(self.env.close)

    def scan(self, text, **kwargs):
        loc, ana = self.env.source(text)
        scanner = self.env.scanner(loc, **kwargs)
        self.addCleanup(scanner.destroy)
        state, calls = run(scanner)
        return loc, ana, scanner, state

    def test_records_in_order_with_the_instance_record(self):
        loc, _, scanner, state = self.scan(CLASS_AND_FUNCTION)
        self.assertIs(state, nw.kFinishedScanning)
        added = self.env.cache.added
        self.assertEqual([r.for_scope for r, _ in added], ['C|0|.m|0|', 'C|0|', 'C|0|:', 'f|0|', ''])
        self.assertEqual([w for _, w in added], [True] * 5)
        inst = added[2][0]
        self.assertEqual(inst.scope_ibytes, b':iC|0|()')
        self.assertEqual(inst.inst_type_equivs, {'__class__': b':n;:s :y().Type[C|0|]',
                                                 'x': b':sC|0|.m|0| :n0;:tint|0|: 1 :L0'})
        self.assertEqual(inst.scope_seen_dict, {(loc, 'C|0|'): added[1][0].disk_mtime,
                                                (loc, 'C|0|.m|0|'): added[0][0].disk_mtime})
        self.assertEqual(inst.key.scan_name, self.env.scan_name)
        self.assertEqual(scanner._fAllScopeNames, {'C|0|.m|0|', 'C|0|', 'C|0|:', 'f|0|', ''})
        mtime = scanner.GetMatchedDiskMTime()
        self.assertIsInstance(mtime, float)
        self.assertEqual(self.env.cache.done, [(loc, self.env.scan_name, True, mtime)])
        self.assertEqual(self.env.cache.written, [[loc]])
        self.assertEqual(self.env.cache.events[-2:], [('done',), ('write',)])

    def test_nested_classes_and_functions(self):
        _, _, scanner, state = self.scan(NESTED)
        self.assertIs(state, nw.kFinishedScanning)
        records = {r.for_scope: r for r, _ in self.env.cache.added}
        order = [r.for_scope for r, _ in self.env.cache.added]
        # every scope before the scope that holds it
        for name in order:
            parent = namefacts.ParentScopeName(name[:-1] if name.endswith(':') else name)
            if parent and parent in order:
                self.assertLess(order.index(name), order.index(parent), (name, parent))
        self.assertEqual(set(records['Outer|0|.Inner|0|:'].inst_type_equivs), {'__class__', 'i'})
        outer = records['Outer|0|:']
        # the nested class is not a method, the def inside a method adds nothing
        self.assertEqual(set(outer.inst_type_equivs), {'__class__', 'o'})
        self.assertEqual({s for _, s in outer.scope_seen_dict}, {'Outer|0|', 'Outer|0|.om|0|'})
        self.assertIn('Outer|0|.om|0|.helper|0|', scanner._fAllScopeNames)

    def test_a_file_without_scopes(self):
        loc, _, scanner, state = self.scan('x = 1\nprint(x)\n')
        self.assertIs(state, nw.kFinishedScanning)
        self.assertEqual([r.for_scope for r, _ in self.env.cache.added], [''])
        self.assertEqual(scanner._fAllScopeNames, {''})
        again = Recorder(scanner, 'scan-state-changed')
        self.assertIs(scanner.Scan(time.time() + 5), nw.kFinishedScanning)
        self.assertEqual(again.calls, [])
        self.assertEqual(len(self.env.cache.written), 1)

    def test_incomplete_scopes_skip_the_scan_done_report(self):
        incomplete = {'elsewhere'}
        loc, _, scanner, state = self.scan('def f():\n    pass\n', incomplete_scope_set=incomplete)
        self.assertIs(state, nw.kFinishedScanning)
        self.assertIs(scanner.fPerFileInfo.fIncompleteScopeSet, incomplete)
        self.assertEqual(self.env.cache.done, [])
        self.assertEqual(self.env.cache.written, [[loc]])

    def test_a_past_end_time_still_makes_progress(self):
        loc, ana = self.env.source(CLASS_AND_FUNCTION)
        scanner = self.env.scanner(loc)
        self.addCleanup(scanner.destroy)
        states = []
        for _ in range(200):
            states.append(scanner.Scan(0.0))
            if states[-1] is not nw.kTimedOut:
                break
        self.assertIs(states[-1], nw.kFinishedScanning)
        self.assertGreater(len(states), 5)
        self.assertEqual([r.for_scope for r, _ in self.env.cache.added], ['C|0|.m|0|', 'C|0|', 'C|0|:', 'f|0|', ''])

    def test_without_an_analysis_the_scanner_makes_its_line_cache(self):
        made, saved = [], []

        class Cache(spanmemo.CStmtSpanCache):
            def __init__(self, *args):
                super().__init__(*args)
                made.append((self, args[1], args[2]))

            def SaveWordsToDb(self):
                saved.append(self)

        loc = self.env.write('alone.py', CLASS_AND_FUNCTION)
        old, spanmemo.CStmtSpanCache = spanmemo.CStmtSpanCache, Cache
        self.addCleanup(setattr, spanmemo, 'CStmtSpanCache', old)
        scanner = self.env.scanner(loc)
        self.addCleanup(scanner.destroy)
        self.assertIs(run(scanner)[0], nw.kFinishedScanning)
        self.assertEqual(len(made), 1)
        own, own_loc, size = made[0]
        self.assertEqual((own_loc, size, saved), (loc, 300, [own]))
        self.assertTrue(own.destroyed())
        self.assertEqual(len(self.env.cache.added), 5)

    def test_an_ethereal_analysis_is_not_used(self):
        loc, ana = self.env.source(CLASS_AND_FUNCTION)
        ana.Etherealize()
        given = []

        class Recording(nw.CSingleScopePrimaryScanner):
            def __init__(self, loc, scope_name, ana, *args, **kwargs):
                super().__init__(loc, scope_name, ana, *args, **kwargs)
                given.append(ana)

        with single_scope_class(Recording):
            scanner = self.env.scanner(loc)
            self.addCleanup(scanner.destroy)
            self.assertIs(run(scanner)[0], nw.kFinishedScanning)
        self.assertEqual(given, [None] * 4)
        self.assertEqual(len(self.env.cache.added), 5)

    def test_destroy_destroys_the_context(self):
        loc, _ = self.env.source(CLASS_AND_FUNCTION)
        scanner = self.env.scanner(loc)
        context = scanner.fPerFileInfo
        scanner.destroy()
        self.assertTrue(context.destroyed())

    def test_scope_def_lookup(self):
        loc, _ = self.env.source(NESTED)
        scanner = self.env.scanner(loc)
        self.addCleanup(scanner.destroy)
        run(scanner)
        lines = records(NESTED)
        outer, inner, im = lines[0], lines[1], lines[2]
        cases = [
            (outer, 'Outer|0|', True),
            (inner, 'Outer|0|.Inner|0|', True),
            (inner, 'Inner|0|', False),
            (im, 'Outer|0|.Inner|0|.im|0|', False),  # a def is no class
            (None, 'Outer|0|', False),
        ]
        for line, name, want in cases:
            with self.subTest(name=name):
                self.assertIs(scanner._IsScopeDefForClsName(line, name), want)


class BadInput(unittest.TestCase):

    def setUp(self):
        self.env = WholeFileEnvironment()
        self.addCleanup(self.env.close)

    def test_construction_arguments(self):
        loc, _ = self.env.source('x = 1\n')
        for args, kwargs in [((), {}), ((loc,), {}), ((loc, 'p', None, None, 1), {})]:
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    nw.CWholeFilePrimaryScanner(*args, **kwargs)
        with self.assertRaises(TypeError):
            nw.CWholeFilePrimaryScanner(loc, 'p', log='not a logger')

    def test_operation_arguments(self):
        loc, _ = self.env.source('x = 1\n')
        scanner = self.env.scanner(loc)
        self.addCleanup(scanner.destroy)
        with self.assertRaises(TypeError):
            scanner.Scan('soon')
        with self.assertRaises(TypeError):
            scanner._ScanSingleStackItem('item', 1.0)

    def test_a_logical_list_of_another_type(self):
        loc = location.CreateFromName('/nonexistent/remote.py')

        class OddCache(spanmemo.CStmtSpanCache):
            def Update(self):
                self._fLogicalList = ('not', 'a', 'list')
                return True

        class OddAnalysis(analysis.CDuDeruroAnalysis):
            pass

        ana = OddAnalysis(loc, lline_cache=OddCache(self.env.cache_mgr, loc, 300))
        self.env.cache_mgr.RegisterAnalysis(ana)
        scanner = self.env.scanner(loc)
        self.addCleanup(scanner.destroy)
        with self.assertRaises(TypeError):
            run(scanner)


class Waiting(unittest.TestCase):

    def setUp(self):
        self.env = WholeFileEnvironment()
        self.addCleanup(self.env.close)
        self.loc = location.CreateFromUrl('remote://host/pkg/waiting.py')
        self.cache = spanmemo.CStmtSpanCache(self.env.cache_mgr, self.loc, 300)
        self.ana = analysis.CDuDeruroAnalysis(self.loc, lline_cache=self.cache)
        self.env.cache_mgr.RegisterAnalysis(self.ana)

    def test_waiting_then_scanning(self):
        scanner = self.env.scanner(self.loc)
        self.addCleanup(scanner.destroy)
        changes = Recorder(scanner, 'scan-state-changed')
        self.assertIs(scanner.Scan(time.time() + 5), nw.kWaitingForData)
        self.assertIsNone(scanner.GetMatchedDiskMTime())
        self.assertIs(scanner.Scan(time.time() + 5), nw.kWaitingForData)
        self.assertEqual(self.ana.fUpdateCount, 1)
        self.cache.DeliverText(CLASS_AND_FUNCTION)
        self.assertIs(scanner.fScanState, nw.kReadyToScan)
        self.assertEqual(len(changes.calls), 2)
        self.assertIs(run(scanner)[0], nw.kFinishedScanning)
        self.assertEqual(len(self.env.cache.added), 5)
        self.assertEqual(self.env.cache.done, [(self.loc, self.env.scan_name, True, 0)])


class Abandoned(unittest.TestCase):

    def setUp(self):
        self.env = WholeFileEnvironment()
        self.addCleanup(self.env.close)
        self.loc, self.ana = self.env.source(CLASS_AND_FUNCTION)

    def check_abandoned(self, scanner, state):
        self.assertIs(state, nw.kScanAbandoned)
        self.assertTrue(scanner.fScanAbandoned)
        self.assertIs(scanner.fScanState, nw.kScanAbandoned)
        self.assertEqual(self.env.cache.done, [])
        self.assertEqual(self.env.cache.written, [])
        self.assertIs(scanner.Scan(time.time() + 5), nw.kScanAbandoned)

    def test_a_change_during_a_scope_scan_ends_the_call(self):
        cache = self.ana.fLogicalCache

        class Changing(nw.CSingleScopePrimaryScanner):
            def Scan(self, end_time):
                state = super().Scan(end_time)
                if self.fScopeName == 'C|0|':
                    cache.ReplaceText(CLASS_AND_FUNCTION + 'g = 1\n')
                return state

        with single_scope_class(Changing):
            scanner = self.env.scanner(self.loc)
            self.addCleanup(scanner.destroy)
            state = scanner.Scan(time.time() + 30)
        # the scope whose scan ended is stored, nothing after it
        self.assertEqual([r.for_scope for r, _ in self.env.cache.added], ['C|0|.m|0|', 'C|0|', 'C|0|:'])
        self.check_abandoned(scanner, state)

    def test_abandoned_while_feeding_lines(self):
        class Abandoning(nw.CWholeFilePrimaryScanner):
            def _ScanCompletedScopes(self, end_time):
                if self._fBodyFinder._fScanPos == 2:
                    self.AbandonScan()
                return super()._ScanCompletedScopes(end_time)

        scanner = self.env.scanner(self.loc, cls=Abandoning)
        self.addCleanup(scanner.destroy)
        self.check_abandoned(scanner, scanner.Scan(time.time() + 30))

    def test_signals(self):
        cases = [
            ('mtime', lambda c: setattr(c, 'fMatchedDiskMTime', c.fMatchedDiskMTime + 1.0), spanmemo.CLogicalDelta()),
            ('added', lambda c: None, spanmemo.CLogicalDelta(added=[1])),
            ('removed', lambda c: None, spanmemo.CLogicalDelta(removed=[1])),
        ]
        for what, change, delta in cases:
            with self.subTest(what=what):
                scanner = self.env.scanner(self.loc)
                self.addCleanup(scanner.destroy)
                self.assertIs(scanner.Scan(0.0), nw.kTimedOut)
                self.assertIs(scanner.Scan(0.0), nw.kTimedOut)
                cache = self.ana.fLogicalCache
                old = cache.fMatchedDiskMTime
                change(cache)
                cache.emit('modified', cache, delta)
                cache.fMatchedDiskMTime = old
                self.check_abandoned(scanner, scanner.Scan(time.time() + 5))
                self.env.cache.done.clear()
                self.env.cache.written.clear()

    def test_an_unchanged_modified_signal_does_nothing(self):
        scanner = self.env.scanner(self.loc)
        self.addCleanup(scanner.destroy)
        scanner.Scan(0.0)
        scanner.Scan(0.0)
        cache = self.ana.fLogicalCache
        cache.emit('modified', cache, spanmemo.CLogicalDelta())
        self.assertIs(scanner.fScanState, nw.kReadyToScan)
        self.assertIs(run(scanner)[0], nw.kFinishedScanning)

    def test_etherealized(self):
        scanner = self.env.scanner(self.loc)
        self.addCleanup(scanner.destroy)
        self.assertIs(run(scanner)[0], nw.kFinishedScanning)
        self.ana.Etherealize()
        self.assertIs(scanner.fScanState, nw.kScanAbandoned)

    def test_a_destroyed_scanner_leaves_no_handler(self):
        calls = []

        class Counting(nw.CWholeFilePrimaryScanner):
            def AbandonScan(self):
                calls.append(self)
                return super().AbandonScan()

        for _ in range(3):
            scanner = self.env.scanner(self.loc, cls=Counting)
            run(scanner)
            scanner.destroy()
        self.ana.Etherealize()
        self.assertEqual(calls, [])

    def test_an_abandoned_method_is_not_merged(self):
        class AbandonMethod(nw.CSingleScopePrimaryScanner):
            def Scan(self, end_time):
                if self.fScopeName == 'C|0|.m|0|':
                    self._SetScanState(nw.kScanAbandoned)
                    return nw.kScanAbandoned
                return super().Scan(end_time)

        with single_scope_class(AbandonMethod):
            scanner = self.env.scanner(self.loc)
            self.addCleanup(scanner.destroy)
            self.assertIs(run(scanner)[0], nw.kFinishedScanning)
        self.assertIn('C|0|.m|0|', scanner._fAllScopeNames)
        inst = {r.for_scope: r for r, _ in self.env.cache.added}['C|0|:']
        self.assertEqual(set(inst.inst_type_equivs), {'__class__'})


DESCRIBED = """\
import functools
class C:
    @functools.cache
    def m(self, a: int, b) -> str:
        return a
    class D(object):
        pass
def f(x, y=2):
    # type: (int, str) -> None
    pass
"""


class Descriptions(unittest.TestCase):
    """A class or def line is described in its own scope's record and again
    in the record of the scope around it, scanned later: the second is made
    from what the line, its decorators, its first body line and the namefacts
    functions are when it is made."""

    def scan_in_steps(self, between=None):
        """{scope: record} of DESCRIBED scanned a step at a time; between(lines)
        called once, after the record of f|0| is handed over."""
        env = WholeFileEnvironment()
        self.addCleanup(env.close)
        loc, ana = env.source(DESCRIBED)
        scanner = env.scanner(loc)
        self.addCleanup(scanner.destroy)
        called = False
        for _ in range(500):
            if scanner.Scan(0.0) is not nw.kTimedOut:
                break
            if between and not called and 'f|0|' in [r.for_scope for r, _ in env.cache.added]:
                called = True
                between(ana.fLogicalCache._fLogicalList)
        self.assertTrue(between is None or called)
        return {r.for_scope: r for r, _ in env.cache.added}

    def test_each_description_is_the_one_filed_around_it(self):
        got = self.scan_in_steps()
        cases = [('C|0|.m|0|', 'C|0|', 'm'), ('C|0|.D|0|', 'C|0|', 'D'), ('C|0|', '', 'C'), ('f|0|', '', 'f')]
        for scope, around, name in cases:
            with self.subTest(scope):
                own = got[scope].scope_ibytes
                self.assertTrue(own.startswith((b':U', b':c', b':d')), own)
                self.assertIn(own, got[around].type_equivs[name].split(b';'))
        self.assertIn(b'@functools.cache', got['C|0|.m|0|'].scope_ibytes)
        self.assertEqual(got['f|0|'].scope_ibytes, b':df|0|(x: int,y: str=2)->None')

    def test_a_namefacts_function_replaced_between_the_two_is_the_one_called(self):
        original = namefacts.BuildDefInfoStr

        def marked(*args):
            return original(*args) + b' MARK'

        def replace(_):
            namefacts.BuildDefInfoStr = marked
        self.addCleanup(setattr, namefacts, 'BuildDefInfoStr', original)
        got = self.scan_in_steps(replace)
        self.assertEqual(got['f|0|'].scope_ibytes, b':df|0|(x: int,y: str=2)->None')
        self.assertEqual(got[''].type_equivs['f'].split(b';')[0], b':df|0|(x: int,y: str=2)->None MARK')

    def test_a_type_comment_changed_between_the_two_is_read_again(self):
        def retype(lines):
            comment = next(r for r in lines if r.fToks[0].startswith('# type:'))
            comment.fTypeEquivs.clear()
        got = self.scan_in_steps(retype)
        self.assertEqual(got['f|0|'].scope_ibytes, b':df|0|(x: int,y: str=2)->None')
        self.assertEqual(got[''].type_equivs['f'].split(b';')[0], b':df|0|(x,y=2)')


class TimedOutScopes(unittest.TestCase):

    def test_a_scope_that_times_out_is_resumed(self):
        env = WholeFileEnvironment()
        self.addCleanup(env.close)
        loc, _ = env.source(CLASS_AND_FUNCTION)
        made = []

        class Slow(nw.CSingleScopePrimaryScanner):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, **kwargs)
                self.turns = 0
                made.append(self.fScopeName)

            def Scan(self, end_time):
                self.turns += 1
                return nw.kTimedOut if self.turns < 3 else super().Scan(end_time)

        with single_scope_class(Slow):
            scanner = env.scanner(loc)
            self.addCleanup(scanner.destroy)
            state, calls = run(scanner)
        self.assertIs(state, nw.kFinishedScanning)
        self.assertEqual(made, ['C|0|.m|0|', 'C|0|', 'f|0|', ''])
        self.assertGreaterEqual(calls, 9)



# A module scope of 9,000 lines and 6,000 names, each name with its first
# set and read, an annotation for half of them, and a class.
def long_module(count):
    return ''.join('def f%d(a):\n    return a\n%s = f%d(%d)\nprint(v%d, w)\n'
                   % (i, 'v%d: int' % i if i % 2 else 'v%d' % i, i, i, i) for i in range(count)) + \
        'w = 1\nclass K:\n    z = w\n'


LONG_MODULE = long_module(3000)


class LongScope(unittest.TestCase):
    """A long scope's name tables are finalised and its record's bytes
    written over idle calls of their own, to the record and bytes of a
    subclass's scanner, which does both in one step."""

    def scan(self, end_time, cls=None, text=LONG_MODULE):
        """(module record, its stored bytes, number of Scan calls)."""
        env = EngineEnvironment()
        self.addCleanup(env.close)
        loc = env.write('long.py', text)
        scanner = nw.CWholeFilePrimaryScanner(loc, env.mgr.fPrimaryScanName)
        self.addCleanup(scanner.destroy)
        with single_scope_class(cls or nw.CSingleScopePrimaryScanner):
            for calls in range(1, 1000000):
                if scanner.Scan(end_time()) is not nw.kTimedOut:
                    break
        self.assertIs(scanner.fScanState, nw.kFinishedScanning)
        stored = [r.serialized_data for r in env.cache._fSerializedStore.GetRecordsForScope(loc, '')]
        return env.record(loc, ''), stored, calls

    def test_the_record_is_made_over_more_calls_as_in_one_step(self):
        class OneStep(nw.CSingleScopePrimaryScanner):
            pass
        for name, end_time in [('a past end time', lambda: 0.0), ('a long slice', lambda: time.time() + 30)]:
            with self.subTest(end_time=name):
                record, stored, calls = self.scan(end_time)
                one_record, one_stored, one_calls = self.scan(end_time, OneStep)
                fields = ('scope_ibytes', 'type_equivs', 'inst_type_equivs', '_domains', 'incomplete')
                self.assertEqual([getattr(record, f) for f in fields], [getattr(one_record, f) for f in fields])
                self.assertGreater(len(record.type_equivs), 6000)
                self.assertEqual(stored, one_stored)
                self.assertEqual(stored, [nestfacts.CNestFactsSerializer().WriteNestFacts(record)])
                # The tables finalised and the bytes written in steps of their own.
                self.assertGreater(calls, one_calls + (3 if name == 'a past end time' else 0))

    def test_each_pass_of_a_long_record_s_write_goes_a_bounded_part_a_call(self):
        # With no time left in any call, the write's passes over the record's
        # 30,000 names (collecting their texts, gathering the type values'
        # classes and imports, writing them) go 2,048 names a call, and its
        # finished bytes are filled a megabyte a call. Before, the texts were
        # collected and the bytes filled each in one call.
        self.addCleanup(setattr, spanmemo, 'kSlicedCutSize', spanmemo.kSlicedCutSize)
        spanmemo.kSlicedCutSize = 1 << 60
        env = EngineEnvironment()
        self.addCleanup(env.close)
        loc = env.write('long.py', long_module(15000))
        scanner = nw.CWholeFilePrimaryScanner(loc, env.mgr.fPrimaryScanName)
        self.addCleanup(scanner.destroy)
        # The calls from the one that builds the module's record to the one
        # that keeps its bytes on it.
        built = written = record = None
        for calls in range(1, 1000000):
            state = scanner.Scan(0.0)
            finder = scanner._fBodyFinder
            items = [] if finder is None else list(finder.fCompletedScopeList) + list(finder._fScopeStack)
            for item in items:
                if item.scope_name == '':
                    for single in gc.get_referents(item):
                        if type(single) is nw.CSingleScopePrimaryScanner and single.fInfo is not None:
                            record = single.fInfo
            if record is not None:
                built = built or calls
                if written is None and record._serialized_data is not None:
                    written = calls
            if state is not nw.kTimedOut:
                break
        self.assertIs(scanner.fScanState, nw.kFinishedScanning)
        self.assertIsNotNone(written)
        pairs = len(record.type_equivs)
        self.assertGreater(pairs, 30000)
        self.assertEqual(record._serialized_data, nestfacts.CNestFactsSerializer().WriteNestFacts(record))
        self.assertGreaterEqual(written - built, 3 * (pairs // 2048) + len(record._serialized_data) // (1 << 20))


class ScopeNameSet(unittest.TestCase):
    """The set of a file's scope names grows with the file; each growth
    rehashes every name (some 0.05 s for a million). It grows at the start
    of a call, before the call reads the clock, and not with an add late
    in a slice."""

    def test_the_set_of_scope_names_grows_before_a_call_reads_the_clock(self):
        from duderuro import _quickpath
        self.addCleanup(setattr, spanmemo, 'kSlicedCutSize', spanmemo.kSlicedCutSize)
        spanmemo.kSlicedCutSize = 1 << 60
        env = EngineEnvironment()
        self.addCleanup(env.close)
        count = 12000
        loc = env.write('many.py', ''.join('class C%d:\n    def m(self):\n        return %d\n' % (i, i)
                                           for i in range(count)))
        scanner = nw.CWholeFilePrimaryScanner(loc, env.mgr.fPrimaryScanName)
        self.addCleanup(scanner.destroy)
        # The set's size (its table's) at each clock reading of a call, and at its end.
        readings = []

        def Clock():
            readings.append(sys.getsizeof(scanner._fAllScopeNames))
            return time.time()
        previous = _quickpath._SetTimeFunc(Clock)
        self.addCleanup(_quickpath._SetTimeFunc, previous)
        grown = []
        for calls in range(1, 1000000):
            del readings[:]
            state = scanner.Scan(time.time() + 0.002)
            end = sys.getsizeof(scanner._fAllScopeNames)
            if readings and readings[0] != end and len(scanner._fAllScopeNames) > 16384:
                grown.append((len(scanner._fAllScopeNames), readings[0], end))
            if state is not nw.kTimedOut:
                break
        _quickpath._SetTimeFunc(previous)
        self.assertIs(state, nw.kFinishedScanning)
        # The names of the classes, their methods and instances, and the module's.
        self.assertEqual(len(scanner._fAllScopeNames), 3 * count + 1)
        self.assertIn('C%d|0|.m|0|' % (count - 1), scanner._fAllScopeNames)
        self.assertFalse(gc.is_tracked(scanner._fAllScopeNames))
        # Past 16,384 names the set grew once, from 18,432 names (nine
        # sixteenths of its 32,768 slots), before the call read the clock
        # (before, the add of the 19,661st name grew it in the middle of a
        # call); smaller sets grow in no time.
        self.assertGreater(calls, 20)
        self.assertEqual(grown, [])
        self.assertGreater(sys.getsizeof(scanner._fAllScopeNames), 16 * 65536)


class CollectorLists(unittest.TestCase):
    """The file's line list, its module scope's lines, the scope names and
    the sets of the name tables grow with the file; a full pass of the
    collector visits every item of every container in its lists, in
    whichever call allocates. While the file scans, none of them is there."""

    def test_the_file_s_lines_and_names_stay_out_of_the_collector_s_lists(self):
        env = WholeFileEnvironment()
        self.addCleanup(env.close)
        # Each name bound twice with values of two types: a set of two
        # values in the module scope's name table.
        count = 1500
        text = ''.join('class C%d:\n    def m(self):\n        return %d\nv%d = 1\nv%d = "s"\n\n' % (i, i, i, i)
                       for i in range(count))
        loc, ana = env.source(text)
        scanner = env.scanner(loc)
        self.addCleanup(scanner.destroy)
        before = {id(o) for o in gc.get_objects() if type(o) in (list, set)}
        before.add(id(before))
        steps = []
        for _ in range(100000):
            state = scanner.Scan(time.time() + 0.002)
            new = [o for o in gc.get_objects() if type(o) in (list, set) and id(o) not in before]
            lines = ana.fLogicalCache._fLogicalList
            # After each call: whether the file's line list is in the
            # collector's lists, how many new value sets of the name tables
            # are, and the size of the largest new set there.
            steps.append((gc.is_tracked(lines), len([o for o in new if type(o) is set and o and
                                                     all(type(v) is bytes for v in o)]),
                          max([len(o) for o in new if type(o) is set] or [0])))
            del new
            if state is not nw.kTimedOut:
                break
        self.assertIs(state, nw.kFinishedScanning)
        self.assertGreater(len(steps), 3)
        self.assertGreater(len(lines), 5 * count)
        self.assertEqual(len(scanner._fAllScopeNames), 3 * count + 1)
        self.assertFalse(gc.is_tracked(scanner._fAllScopeNames))
        # Past the first call the line list stays out. Kept in the
        # collector's lists, the name tables' sets would number 1,500 and
        # the scope-name set hold 4,501 names; after no call do the tracked
        # new sets number a quarter of 1,500, nor does the largest hold 375.
        self.assertEqual([tracked for tracked, _, _ in steps[1:]], [False] * (len(steps) - 1))
        self.assertLess(max(n for _, n, _ in steps), count // 4, steps)
        self.assertLess(max(size for _, _, size in steps), count // 4, steps)
        # The records are those of the module as before.
        module = [r for r, _ in env.cache.added if r.for_scope == '']
        self.assertEqual(len(module), 1)
        self.assertEqual(len([r for r, _ in env.cache.added]), 3 * count + 1)

if __name__ == '__main__':
    unittest.main()
