"""GetNestFacts on a real engine: def-line scopes, the two pseudo scopes
answered by the details store, specialised names, files waiting for their
inspection, scans still needed (run now, or recorded and queued when the
context forbids scanning), the typing special forms and the merge flag."""
import contextlib
import io
import time
import unittest

import dcprobe
from deducer_support import EngineEnvironment, RecordingCache, record
from duderuro import hintreason
from duderuro import namefacts as nf
from duderuro import reasonframe as rf
from trelbase import location

OPTIMIZED_TOO = True

OPS = nf.scopenameops


class DetailsStore:
    """Answers the two pseudo-scope questions with details yielding `rec`."""

    def __init__(self, rec):
        self.calls = []
        self.rec = rec

    def answer(self, question, scope, ctx):
        self.calls.append((question, scope, ctx))
        store = self

        class Details:
            def GetNestFacts(self, ctx):
                store.calls.append(('GetNestFacts', ctx))
                return store.rec

        return Details() if self.rec is not None else None

    def destroy(self):
        pass

    def GetTypeAliasDetails(self, scope, ctx):
        return self.answer('GetTypeAliasDetails', scope, ctx)

    def GetDefLineDetails(self, scope, ctx):
        return self.answer('GetDefLineDetails', scope, ctx)


class ScopeRecordsTest(unittest.TestCase):
    def setUp(self):
        self.cache = RecordingCache()
        self.env = EngineEnvironment(info_cache=self.cache)
        self.addCleanup(self.env.close)
        self.engine = self.env.engine
        self.loc = self.env.loc

    def put(self, scope_name, missing=(), **kwargs):
        rec = record(self.loc, scope_name, **kwargs)
        self.cache.records[(self.loc, scope_name)] = rec
        if missing:
            self.cache.missing[(self.loc, scope_name)] = set(missing)
        return rec

    def test_plain_record_and_scope_seen(self):
        rec = self.put('C|0|')
        for how in ('face', 'table'):
            with self.subTest(how=how):
                ctx = self.engine.NewContext()
                if how == 'face':
                    got = self.engine.GetNestFacts(self.loc, 'C|0|', ctx)
                else:
                    got = dcprobe.GetNestFacts(self.engine, self.loc, 'C|0|', ctx)
                self.assertIs(got, rec)
                self.assertIn((self.loc, 'C|0|'), ctx.fScopesSeen)
                self.assertFalse(ctx.fIncomplete)
                ctx.Done()
        self.assertIsNone(self.engine.GetNestFacts(self.loc, 'D|0|'))
        self.assertEqual([c[2] for c in self.cache.calls], [True, True, True])

    def test_primary_only(self):
        self.put('C|0|')
        self.engine.GetNestFacts(self.loc, 'C|0|', None, True)
        self.engine.GetNestFacts(self.loc, 'C|0|', primary_only=0)
        self.assertEqual([c[2] for c in self.cache.calls], [False, True])

    def test_def_line_scope(self):
        # With assertions on, interning refuses such a name before the line
        # could be written.
        ctx = self.engine.NewContext()
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            if __debug__:
                with self.assertRaises(AssertionError):
                    self.engine.GetNestFacts(self.loc, 'f|0|.<def>', ctx)
            else:
                self.assertIsNone(self.engine.GetNestFacts(self.loc, 'f|0|.<def>', ctx))
        self.assertEqual(out.getvalue(), '')
        self.assertEqual(ctx.fScopesSeen, set())
        self.assertEqual(self.cache.calls, [])

    def test_pseudo_scopes_ask_the_details_store(self):
        alias = 'C|0|.' + OPS.LeafTypeAliasPseudoName('A')
        def_line = OPS.DefLineName('f|0|')
        rec = record(self.loc, 'X|0|')
        # (scope name, question, details' record)
        cases = [(alias, 'GetTypeAliasDetails', rec), (def_line, 'GetDefLineDetails', rec),
                 (alias, 'GetTypeAliasDetails', None)]
        for name, question, answer in cases:
            for ctx in (None, self.engine.NewContext()):
                with self.subTest(name=name, ctx=ctx, answer=answer):
                    store = DetailsStore(answer)
                    dcprobe.SetField(self.engine, '_fDetailsStore', store)
                    self.assertIs(self.engine.GetNestFacts(self.loc, name, ctx), answer)
                    asked, scope, given = store.calls[0]
                    self.assertEqual((asked, scope.name, scope.loc), (question, name, self.loc))
                    self.assertIs(given, ctx)
                    if answer is not None:
                        self.assertEqual(store.calls[1], ('GetNestFacts', ctx))
                    if ctx is not None:
                        self.assertEqual(ctx.fScopesSeen, set())
        self.assertEqual(self.cache.calls, [])

    def test_specialised_names(self):
        cls = self.put('List|0|')
        inst = self.put('List|0|:')
        # (asked, fetched, stored record)
        cases = [('List|0|[int]', 'List|0|', cls), ('List|0|[int]:', 'List|0|:', inst)]
        for asked, fetched, stored in cases:
            with self.subTest(asked=asked):
                ctx = self.engine.NewContext()
                got = self.engine.GetNestFacts(self.loc, asked, ctx)
                self.assertIsNot(got, stored)
                self.assertEqual(got.specialized_cls_name, asked)
                self.assertIsNone(stored.specialized_cls_name)
                self.assertEqual(self.cache.calls[-1][1], fetched)
                self.assertEqual(ctx.fScopesSeen, {(self.loc, fetched)})

    def test_file_waiting_for_inspection(self):
        rec = self.put('')
        location.SetAsyncInspectLocation(self.loc)
        self.addCleanup(location.SetAsyncInspectLocation, self.loc, False)
        self.addCleanup(setattr, self.loc, 'fInspectTime', 0)
        for inspect_time, expected in ((0, None), (5.0, rec)):
            with self.subTest(inspect_time=inspect_time):
                self.loc.fInspectTime = inspect_time
                ctx = self.engine.NewContext()
                self.assertIs(self.engine.GetNestFacts(self.loc, '', ctx), expected)
                self.assertEqual(ctx.fScopesSeen, {(self.loc, '')})

    def test_scanning_allowed(self):
        first = self.put('C|0|', missing=[(self.loc, 'C|0|', ':primary')])
        # (scheduler's answer, record after a scan) -> result
        later = record(self.loc, 'C|0|')
        gone = record(self.loc, 'C|0|', does_not_exist=True)
        cases = [(False, later, first), (True, later, later), (True, gone, None)]
        for again, after, expected in cases:
            with self.subTest(again=again, after=after):
                self.cache.records[(self.loc, 'C|0|')] = first
                planner = self.env.planner
                planner.calls.clear()

                def scan(for_loc, for_scope, needs, end_time):
                    planner.calls.append(('TryToScanDictNow', (for_loc, for_scope, set(needs), end_time)))
                    self.cache.records[(self.loc, 'C|0|')] = after
                    return again

                planner.TryToScanDictNow = scan
                end_time = float(int(time.time()) + 3600)
                ctx = self.engine.NewContext(end_time=end_time)
                self.assertIs(self.engine.GetNestFacts(self.loc, 'C|0|', ctx), expected)
                self.assertEqual(planner.calls,
                                 [('TryToScanDictNow', (self.loc, 'C|0|', {(self.loc, 'C|0|', ':primary')}, end_time))])
                self.assertIsNone(ctx.fNeedsScan)
                self.assertFalse(ctx.fIncomplete)
                del planner.TryToScanDictNow

    def test_scans_that_use_up_the_deadline_abandon_the_context(self):
        # The scheduler gives up once the deadline passed: the asking chain
        # is out of time, so that nothing built from the record is stored
        # as complete; a deadline still ahead marks nothing.
        first = self.put('C|0|', missing=[(self.loc, 'C|0|', ':primary')])
        planner = self.env.planner
        self.addCleanup(lambda: planner.__dict__.pop('TryToScanDictNow', None))
        # (seconds left to the deadline, seconds the scans take) -> marked
        cases = [(0.05, 0.1, True), (3600.0, 0.0, False)]
        for left, spent, marked in cases:
            with self.subTest(left=left, spent=spent):

                def scan(for_loc, for_scope, needs, end_time):
                    time.sleep(spent)
                    return False

                planner.TryToScanDictNow = scan
                top = self.engine.NewContext(end_time=time.time() + left)
                ctx = top.SubContext(isolated=True)
                self.assertIs(self.engine.GetNestFacts(self.loc, 'C|0|', ctx), first)
                want = rf.CInferContext.kOutOfTime if marked else None
                self.assertEqual((ctx.fReasonIncomplete, top.fReasonIncomplete), (want, want))
                self.assertEqual((ctx.abandoned, top.abandoned), (marked, marked))
                ctx.Done()
                top.Done()

    def test_scanning_forbidden(self):
        primary = (self.loc, 'C|0|', ':primary')
        derived = (self.loc, 'C|0|', ':derived')
        # (missing scans, marked cannot-scan)
        cases = [([primary], True), ([derived], False), ([derived, primary], True)]
        for missing, marked in cases:
            with self.subTest(missing=missing):
                rec = self.put('C|0|', missing=missing)
                self.env.planner.queued.clear()
                ctx = self.engine.NewContext(dont_scan=True)
                self.assertIs(self.engine.GetNestFacts(self.loc, 'C|0|', ctx), rec)
                self.assertEqual(ctx.fNeedsScan, set(missing))
                self.assertEqual(self.env.planner.queued, [set(missing)])
                self.assertEqual(ctx.fReasonIncomplete, rf.CInferContext.kCannotScan if marked else None)

    def test_instance_scope_built_without_scanning(self):
        built = record(self.loc, 'C|0|:')
        other_built = record(self.loc, 'D|0|:')
        refetched = self.put('C|0|:')
        self.cache.records[(self.loc, 'C|0|:')] = None
        own = (self.loc, 'C|0|:', ':primary')
        other = (self.loc, 'D|0|:', ':primary')
        self.cache.missing[(self.loc, 'C|0|:')] = {own}
        planner = self.env.planner
        answers = {'C|0|:': built}

        def build(loc, scope_name, end_time):
            planner.calls.append(('BuildInstanceScopeNoScanning', (loc, scope_name, end_time)))
            return answers.get(scope_name)

        planner.BuildInstanceScopeNoScanning = build
        ctx = self.engine.NewContext(dont_scan=True, end_time=50)
        self.assertIs(self.engine.GetNestFacts(self.loc, 'C|0|:', ctx), built)
        self.assertIsNone(ctx.fNeedsScan)
        self.assertFalse(ctx.fIncomplete)
        self.assertEqual(planner.calls, [('BuildInstanceScopeNoScanning', (self.loc, 'C|0|:', 50.0))])

        # another instance scope built: the record is fetched again
        self.cache.missing[(self.loc, 'C|0|:')] = {other}
        answers = {'D|0|:': other_built}
        self.cache.records[(self.loc, 'C|0|:')] = refetched
        ctx = self.engine.NewContext(dont_scan=True)
        self.assertIs(self.engine.GetNestFacts(self.loc, 'C|0|:', ctx), refetched)
        self.assertEqual(len(self.cache.calls), 3)
        self.assertIsNone(ctx.fNeedsScan)

    def test_special_forms(self):
        test = self

        class Typing(hintreason.CTypingGenericSupport):
            def IsSpecialFormName(self, loc, name):
                return loc is test.env.typing_loc and name == 'Union|0|'

            def GetSpecialFormInfo(self, loc, name):
                return form

        form = record(self.env.typing_loc, 'Union|0|')
        dcprobe.SetField(self.engine, '_fTypingSupportImpl', Typing(self.engine, self.env.manager))
        self.assertIs(self.engine.GetNestFacts(self.env.typing_loc, 'Union|0|'), form)
        self.assertIsNone(self.engine.GetNestFacts(self.env.typing_loc, 'Other|0|'))

    def test_bad_input(self):
        cases = [
            ((self.loc, '', 'ctx'), TypeError, "Argument 'ctx' has incorrect type"),
            ((self.loc, 3), Exception, ''),
            ((self.loc,), TypeError, ''),
        ]
        for args, error, text in cases:
            with self.subTest(args=args):
                with self.assertRaisesRegex(error, text):
                    self.engine.GetNestFacts(*args)

        class BadCache(RecordingCache.__new__(RecordingCache).__class__):
            def GetNestFacts(self, *args):
                return 'record'

        dcprobe.SetField(self.engine, '_fInfoCache', BadCache())
        with self.assertRaisesRegex(TypeError, 'Expected .*CNestFacts, got str'):
            self.engine.GetNestFacts(self.loc, '')


if __name__ == '__main__':
    unittest.main()
