"""CInferContext: incompleteness and its reasons travelling up the chain of
parents, isolation, the recursion guard, the term budget, and the scopes
seen and needing a scan."""
import unittest

import rfprobe

from reasonframe_support import LOGGER_KINDS, captured_stdout, chain, context, scope, states, term

OPTIMIZED_TOO = True

CANNOT = 'cannot-scan'
STAR = 'missing-import-star'
MANY = 'too-many-terms'
REC = 'recursive-inference'


class MarkAsIncompleteTest(unittest.TestCase):
    def test_table(self):
        # (set-up on (top, middle, child), call on child, expected states top to child)
        def isolate_middle(t, m, c):
            m.StartIsolating(CANNOT)

        def child_incomplete(t, m, c):
            c.MarkAsIncomplete(MANY, False)
            for x in (t, m):
                x.fIncomplete, x.fReasonIncomplete = False, None

        def top_incomplete(t, m, c):
            t.MarkAsIncomplete(CANNOT)

        cases = [
            ('plain', None, lambda c: c.MarkAsIncomplete(STAR), [(True, STAR)] * 3),
            ('isolating middle, covered reason', isolate_middle, lambda c: c.MarkAsIncomplete(CANNOT),
             [(False, None), (True, CANNOT), (True, CANNOT)]),
            ('isolating middle, other reason', isolate_middle, lambda c: c.MarkAsIncomplete(STAR),
             [(True, STAR)] * 3),
            ('isolating middle, not stopping', isolate_middle, lambda c: c.MarkAsIncomplete(CANNOT, False),
             [(True, CANNOT)] * 3),
            ('child already incomplete', child_incomplete, lambda c: c.MarkAsIncomplete(CANNOT),
             [(False, None), (False, None), (True, MANY)]),
            ('child already incomplete, not stopping', child_incomplete,
             lambda c: c.MarkAsIncomplete(CANNOT, stop_at_isolated=False),
             [(True, CANNOT), (True, CANNOT), (True, MANY)]),
            ('top keeps its reason', top_incomplete, lambda c: c.MarkAsIncomplete(STAR),
             [(True, CANNOT), (True, STAR), (True, STAR)]),
            ('unresolved base class', None, lambda c: c.MarkIncompleteForUnresolvedBaseClass(),
             [(True, 'unresolved-base-class')] * 3),
        ]
        for kind in LOGGER_KINDS:
            for name, setup, call, want in cases:
                with self.subTest(kind=kind, case=name):
                    top, middle, child = chain(kind)
                    if setup:
                        setup(top, middle, child)
                    call(child)
                    self.assertEqual(states(top, middle, child), want)

    def test_incomplete_context_does_not_change_reason(self):
        ctx = context('off')
        ctx.MarkAsIncomplete(MANY)
        ctx.MarkAsIncomplete(CANNOT)
        self.assertEqual(states(ctx), [(True, MANY)])

    def test_isolated_child_stops_marking(self):
        top = context('on')
        child = top.SubContext(isolated=True)
        child.MarkAsIncomplete(STAR)
        self.assertEqual(states(top, child), [(False, None), (True, STAR)])

    def test_through_the_table(self):
        top, middle, child = chain('off')
        rfprobe.MarkAsIncomplete(child, STAR, True)
        self.assertEqual(states(top, middle, child), [(True, STAR)] * 3)


class IsolationTest(unittest.TestCase):
    def test_isolated_answers(self):
        ctx = context('off')
        self.assertFalse(ctx._CInferContext__Isolated(CANNOT))
        ctx.StartIsolating(CANNOT)
        answers = {r: ctx._CInferContext__Isolated(r) for r in (CANNOT, STAR, None)}
        self.assertEqual(answers, {CANNOT: True, STAR: False, None: True})
        self.assertEqual({r: rfprobe.Isolated(ctx, r) for r in answers}, answers)
        whole = context('off', isolated=True)
        self.assertEqual([whole._CInferContext__Isolated(r) for r in (CANNOT, STAR)], [True, True])

    def test_nesting_counts(self):
        for kind in LOGGER_KINDS:
            with self.subTest(kind):
                top, middle, child = chain(kind)
                middle.StartIsolating(CANNOT)
                middle.StartIsolating(CANNOT)
                self.assertEqual((middle._fIsolatedCount, middle._fIsolatedFromReasons), (2, {CANNOT: 2}))
                middle.EndIsolating(CANNOT)
                self.assertEqual((middle._fIsolatedCount, middle._fIsolatedFromReasons), (1, {CANNOT: 1}))
                self.assertTrue(middle._CInferContext__Isolated(CANNOT))
                child.MarkAsIncomplete(CANNOT)
                self.assertEqual(states(top, middle), [(False, None), (True, CANNOT)])
                middle.EndIsolating(CANNOT)
                self.assertEqual((middle._fIsolatedCount, middle._fIsolatedFromReasons), (0, None))
                self.assertEqual(states(top, middle), [(True, CANNOT), (True, CANNOT)])

    def test_end_without_propagation(self):
        top, middle, _ = chain('off')
        middle.StartIsolating(None)
        self.assertEqual(middle._fIsolatedFromReasons, {None: 1})
        middle.EndIsolating(None)
        middle.StartIsolating(STAR)
        middle.MarkAsIncomplete(STAR)
        middle.EndIsolating(STAR, propagate_incomplete_up=False)
        self.assertEqual(states(top, middle), [(False, None), (True, STAR)])

    def test_isolated_ignoring_term_looked_for(self):
        a, b = term('a'), term('b')
        top = context('off', fTermsLookedFor=[a])
        child = top.SubContext(isolated=True)
        self.assertEqual(child.fTermsLookedFor, set())
        self.assertEqual((child.IsolatedIgnoringTermLookedFor(a), child.IsolatedIgnoringTermLookedFor(b)),
                         (True, False))


class RecursionAndBudgetTest(unittest.TestCase):
    def test_recursive_inference_stops_at_the_term(self):
        for kind in LOGGER_KINDS:
            with self.subTest(kind):
                t = term('t')
                top, middle, child = chain(kind, whole_expr=t)
                middle.SetWholeExpr(term('m'), True)
                child.SetWholeExpr(term('c'), True)
                child.fIncomplete, child.fReasonIncomplete = True, STAR
                with captured_stdout() as out:
                    child.MarkIncompleteForRecursiveInference(t)
                self.assertEqual(out.getvalue(), '')
                self.assertEqual(states(top, middle, child), [(False, None), (True, REC), (True, REC)])

    def test_recursive_inference_without_the_term_prints_the_stack(self):
        top, middle, child = chain('off')
        middle.StartIsolating(REC)
        with captured_stdout() as out:
            child.MarkIncompleteForRecursiveInference(term('t'))
        lines = out.getvalue().splitlines()
        self.assertEqual(lines[0], 'Unable to find whole expression')
        self.assertEqual([line.split(':')[0] for line in lines[1:]], ['  0', '  1', '  2'])
        self.assertEqual(states(top, middle, child), [(False, None), (True, REC), (True, REC)])

    def test_too_many_terms_stops_at_the_top_within_isolation(self):
        cases = [
            # (isolate middle, whole expressions of top/middle/child, expected states top to child)
            (False, ('t', 'm', 'c'), [(False, None), (True, MANY), (True, MANY)]),
            (True, ('t', 'm', 'c'), [(False, None), (False, None), (True, MANY)]),
            (False, ('t', None, 'c'), [(False, None), (True, MANY), (True, MANY)]),
        ]
        for isolate, names, want in cases:
            with self.subTest(isolate=isolate, names=names):
                top = context('off')
                middle = top.SubContext(isolated=isolate)
                child = middle.SubContext()
                for ctx, name in zip((top, middle, child), names):
                    if name:
                        ctx.SetWholeExpr(term(name), False)
                with captured_stdout() as out:
                    child.MarkIncompleteForTooManyTerms()
                self.assertEqual(out.getvalue(), '')
                self.assertEqual(states(top, middle, child), want)

    def test_too_many_terms_on_the_top_most_marks_nothing(self):
        ctx = context('off', whole_expr=term('t'))
        ctx.MarkIncompleteForTooManyTerms()
        self.assertEqual(states(ctx), [(False, None)])

    def test_find_top_expr(self):
        top = context('off', whole_expr=term('t'))
        middle = top.SubContext(isolated=True)
        middle.SetWholeExpr(term('m'), False)
        child = middle.SubContext()
        self.assertEqual((child._FindTopExpr(False), child._FindTopExpr(True)), (term('t'), term('m')))
        self.assertIsNone(context('off')._FindTopExpr(True))


class ClearIncompleteTest(unittest.TestCase):
    def test_clears_up_to_the_isolation(self):
        top, middle, child = chain('on')
        top.MarkAsIncomplete(STAR)
        middle.StartIsolating(CANNOT)
        child.MarkAsIncomplete(CANNOT, False)
        child.ClearIncomplete()
        self.assertEqual(states(top, middle, child), [(True, STAR), (False, None), (False, None)])

    def test_clears_a_parent_with_another_reason(self):
        top, child = context('off'), None
        child = top.SubContext()
        top.MarkAsIncomplete(MANY)
        child.MarkAsIncomplete(STAR)
        child.ClearIncomplete()
        self.assertEqual(states(top, child), [(False, None), (False, None)])

    def test_complete_context_unchanged(self):
        top, child = chain('off')[0::2]
        top.MarkAsIncomplete(STAR)
        child.ClearIncomplete()
        self.assertEqual(states(top), [(True, STAR)])

    def test_out_of_time(self):
        ctx = context('off')
        ctx._Abandon()
        if __debug__:
            with self.assertRaises(AssertionError):
                ctx.ClearIncomplete()
            self.assertEqual(states(ctx), [(True, 'out-of-time')])
        else:
            ctx.ClearIncomplete()
            self.assertEqual(states(ctx), [(False, None)])

    def test_out_of_time_compared_by_value(self):
        # A reason equal to the class's, made at run time, is the same reason.
        reason = ''.join(['out-of-', 'time'])
        ctx = context('off')
        ctx.MarkAsIncomplete(reason)
        self.assertIsNot(ctx.fReasonIncomplete, ctx.kOutOfTime)
        if __debug__:
            with self.assertRaises(AssertionError):
                ctx.ClearIncomplete()
            self.assertEqual(states(ctx), [(True, 'out-of-time')])
        else:
            ctx.ClearIncomplete()
            self.assertEqual(states(ctx), [(False, None)])


class ScopesTest(unittest.TestCase):
    def test_scope_seen_without_subscripts_everywhere(self):
        for kind in LOGGER_KINDS:
            with self.subTest(kind):
                top, middle, child = chain(kind)
                child.AddScopeSeen('loc', 'C|0|[int].f|0|')
                want = {('loc', 'C|0|.f|0|')}
                self.assertEqual([c.fScopesSeen for c in (top, middle, child)], [want] * 3)

    def test_walk_stops_where_the_pair_is(self):
        top, middle, child = chain('off')
        child.AddScopeSeen('loc', 'a|0|')
        top.fScopesSeen = set()
        child.AddScopeSeen('loc', 'a|0|')
        self.assertEqual(top.fScopesSeen, set())
        middle.fScopesSeen = set()
        child.AddScopeSeen('loc', 'a|0|')
        self.assertEqual((middle.fScopesSeen, top.fScopesSeen), (set(), set()))

    def test_scope_object(self):
        top, child = chain('off')[0::2]
        child.AddScopeToScopesSeen(scope('C|0|[int]'))
        self.assertEqual(top.fScopesSeen, {('file:///proj/mod.py', 'C|0|')})
        with self.assertRaises(TypeError):
            child.AddScopeToScopesSeen(('loc', 'C|0|'))

    def test_update_scopes_seen_stops_at_the_first_that_did_not_grow(self):
        top, middle, child = chain('off')
        pairs = frozenset({('l', 'a'), ('l', 'b')})
        middle.fScopesSeen = set(pairs)
        child.UpdateScopesSeen(pairs)
        self.assertEqual((child.fScopesSeen, middle.fScopesSeen, top.fScopesSeen), (set(pairs), set(pairs), set()))
        child.UpdateScopesSeen({('l', 'c')})
        self.assertEqual(top.fScopesSeen, {('l', 'c')})

    def test_needs_scan_goes_to_the_top(self):
        top, middle, child = chain('off')
        middle.fNeedsScan = {'x'}
        child.AddToNeedsScan(['y'])
        self.assertEqual([c.fNeedsScan for c in (top, middle, child)], [{'y'}, {'x', 'y'}, {'y'}])

    def test_finished_parent_raises(self):
        top, child = context('off'), None
        child = top.SubContext()
        top.Done()
        with self.assertRaises(TypeError):
            child.AddScopeSeen('loc', 'a|0|[x]')


if __name__ == '__main__':
    unittest.main()
