"""The fronts to the result iterators and the reducer: a context made when
none is given, compound info bytes converted, kind filters given as
sequences, the rule that a lookup which defined nothing gives nothing, and
the reducer made with the hint flag first."""
import unittest

import dcprobe
from deducer_support import EngineEnvironment, returning
from duderuro import namefacts as nf
from duderuro import nestfacts
from duderuro import reasonloops as rl


def drain(it):
    out = list(it)
    it.Done()
    return [(s.ibytes, s.loc, s.scope_name) for s in out]


class FrontsTest(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment()
        self.addCleanup(self.env.close)
        self.engine = self.env.engine
        self.loc = self.env.loc

    def lookup_result(self, defined, ibytes, scope_name='C|0|'):
        key = nestfacts.NestFactsKey(self.loc, scope_name, ':primary', self.loc, scope_name)
        name = nf.FullyScopedName(self.loc, scope_name, 'x') if defined else None
        return (name, key, ibytes)

    def test_single_resolved_iter(self):
        classes = nf.CKindFilter(nf.kClassPrefix)
        # (compound, kind filter) -> expected, made by the iterator module itself
        cases = [(b':cA|0|;:iB|0|', None), (b':cA|0|;:iB|0|', classes), (b'', None)]
        for compound, kind_filter in cases:
            for how in ('face', 'table'):
                with self.subTest(compound=compound, kind_filter=kind_filter, how=how):
                    ctx = self.engine.NewContext()
                    expected = drain(rl.SingleResolvedIter(compound, self.loc, 'S|0|', self.engine, ctx, kind_filter))
                    if how == 'face':
                        it = self.engine.SingleResolvedIter(compound, self.loc, 'S|0|', kind_filter, ctx)
                    else:
                        it = dcprobe.SingleResolvedIter(self.engine, compound, self.loc, 'S|0|', kind_filter, ctx)
                    self.assertIsInstance(it, rl.CSingleResolvedIter)
                    self.assertEqual(drain(it), expected)
        self.assertEqual(len(drain(self.engine.SingleResolvedIter(b':cA|0|', self.loc, 'S|0|'))), 1)

    def test_single_resolved_iter_text(self):
        with self.assertRaisesRegex(TypeError, "Argument 'compound_ibytes' has incorrect type"):
            self.engine.SingleResolvedIter(':cA|0|', self.loc, 'S|0|')
        self.assertEqual(drain(dcprobe.SingleResolvedIter(self.engine, ':cA|0|', self.loc, 'S|0|')),
                         drain(self.engine.SingleResolvedIter(b':cA|0|', self.loc, 'S|0|')))
        cases = [((b'', self.loc, 3), "Argument 'default_scope'"), ((b'', self.loc, 'S', 'kinds'), "Argument 'kind_filter'"),
                 ((b'', self.loc, 'S', None, 'ctx'), "Argument 'ctx'"), ((b'', self.loc), '')]
        for args, text in cases:
            with self.subTest(args=args):
                with self.assertRaisesRegex(TypeError, text):
                    self.engine.SingleResolvedIter(*args)

    def test_iter_from_lookup_results(self):
        used = self.lookup_result(False, b':cUsed|0|')
        defined = self.lookup_result(True, b':cDefined|0|;:iInst|0|')
        # (results, defined_only) -> the factory's stream, or nothing
        cases = [([used], True, False), ([used], False, True), ([used, defined], True, True), ([], True, False),
                 ([], False, True), ([defined, used], True, True)]
        for results, defined_only, from_factory in cases:
            for how in ('face', 'table'):
                with self.subTest(results=results, defined_only=defined_only, how=how):
                    ctx = self.engine.NewContext()
                    if how == 'face':
                        it = self.engine.SingleIterFromLookupResults(results, None, ctx, defined_only)
                    else:
                        it = dcprobe.SingleIterFromLookupResults(self.engine, results, None, ctx, defined_only)
                    self.assertIsInstance(it, rl.CSingleResolvedIter)
                    got = drain(it)
                    expected = drain(rl.SingleResolvedIterForLookupResults(results, self.engine, ctx)) \
                        if from_factory else []
                    self.assertEqual(got, expected)
        self.assertNotEqual(drain(self.engine.SingleIterFromLookupResults([used, defined])), [])

    def test_kind_filter_as_a_sequence(self):
        results = [self.lookup_result(True, b':cA|0|;:iB|0|;:cC|0|')]
        as_filter = drain(self.engine.SingleIterFromLookupResults(results, nf.CKindFilter(nf.kClassPrefix)))
        for kinds in ((nf.kClassPrefix,), [nf.kClassPrefix]):
            with self.subTest(kinds=kinds):
                self.assertEqual(drain(self.engine.SingleIterFromLookupResults(results, kinds)), as_filter)
        self.assertEqual([s[0] for s in as_filter], [b':cA|0|', b':cC|0|'])

    def test_bad_lookup_results(self):
        cases = [([None], TypeError, "'NoneType' object is not subscriptable"),
                 ([list(self.lookup_result(True, b''))], TypeError, 'Expected tuple, got list'),
                 ((self.lookup_result(True, b''),), TypeError, "Argument 'lookup_results' has incorrect type"),
                 ([self.lookup_result(True, b'')], TypeError, "Argument 'ctx'")]
        for results, error, text in cases:
            with self.subTest(results=results):
                args = (results, None, 'ctx') if text == "Argument 'ctx'" else (results,)
                with self.assertRaisesRegex(error, text):
                    self.engine.SingleIterFromLookupResults(*args)
        with self.assertRaisesRegex(TypeError, "'NoneType' object is not subscriptable"):
            dcprobe.SingleIterFromLookupResults(self.engine, [self.lookup_result(False, b''), None])

    def test_reduce_resolved(self):
        any_class = nf.SingleResolvedInfo(b':cAny|0|', self.env.typing_loc, '', None)
        hints = returning({any_class})
        self.env.stub('_ResolveHintImpl', hints)
        cls = nf.SingleResolvedInfo(b':cC|0|', self.loc, '', None)
        hint = nf.SingleResolvedInfo(b':yAny', self.loc, '', None)
        # (keep_any, keep_hints) -> the hint itself kept
        for keep_any, keep_hints in ((False, False), (True, False), (False, True), (True, True)):
            for how in ('face', 'table'):
                with self.subTest(keep_any=keep_any, keep_hints=keep_hints, how=how):
                    given = {cls, hint}
                    if how == 'face':
                        got = self.engine.ReduceResolved(given, keep_any, keep_hints)
                    else:
                        got = dcprobe.ReduceResolved(self.engine, given, keep_any, keep_hints, None)
                    self.assertIsNot(got, given)
                    self.assertIn(cls, got)
                    self.assertEqual(hint in got, keep_any)
                    self.assertEqual(given, {cls, hint})
        self.assertEqual(self.engine.ReduceResolved(None), set())
        cases = [((frozenset(),), "Argument 'resolved'"), (([cls],), "Argument 'resolved'"),
                 ((set(), False, False, 'ctx'), "Argument 'ctx'")]
        for args, text in cases:
            with self.subTest(args=args):
                with self.assertRaisesRegex(TypeError, text):
                    self.engine.ReduceResolved(*args)


if __name__ == '__main__':
    unittest.main()
