"""CInferContext: construction and _Init, SubContext, Done and the reuse
list, SetWholeExpr, and the fields as Python attributes."""
import unittest

import rfprobe
from duderuro import _quickpath as qp
from duderuro import reasonframe as rf

from reasonframe_support import (FAR, LOGGER_KINDS, chain, context, fake_clock, logger_for, set_default_logger,
                                 term)

OPTIMIZED_TOO = True

OBJECT_FIELDS = ('fScopesSeen', 'fTermsLookedFor', 'fParentCtx', 'fScopeStack', 'fWholeExpr', 'fReasonIncomplete',
                 'fNeedsScan', 'fLog', 'fLoggingPrefix', '_fCurrentSubTerm', '_fCurrentSubTermStepList',
                 '_fResolutionStepList', '_fIsolatedFromReasons')
NUMBER_FIELDS = ('fIncomplete', 'end_time', 'fMaxTermsToLookFor', 'abandoned', 'fIgnoreCache', 'fDontScan',
                 'fLoggingEnabled', '_fStartTime', '_fIsolatedCount')


def reuse_list():
    return rfprobe.Values()[3]


class ConstructionTest(unittest.TestCase):
    def test_defaults(self):
        engine_logger = qp.CLogger('engine', 1)
        set_default_logger(engine_logger)
        with fake_clock(100.0):
            ctx = rf.CInferContext()
        self.assertEqual((ctx._fStartTime, ctx.end_time), (100.0, 100.0 + rf.kMaxInferenceTime))
        self.assertEqual(ctx.fMaxTermsToLookFor, 16)
        self.assertIs(ctx.fLog, engine_logger)
        self.assertIs(ctx.fLoggingEnabled, True)
        self.assertEqual((ctx.fParentCtx, ctx.fTermsLookedFor, ctx.fScopesSeen), (None, set(), set()))
        self.assertEqual((ctx.fScopeStack, ctx._fResolutionStepList, ctx.fLoggingPrefix), ([], [], ''))
        for name in ('fWholeExpr', 'fReasonIncomplete', 'fNeedsScan', '_fCurrentSubTerm',
                     '_fCurrentSubTermStepList', '_fIsolatedFromReasons'):
            self.assertIsNone(getattr(ctx, name), name)
        self.assertEqual((ctx.fIncomplete, ctx.abandoned, ctx.fIgnoreCache, ctx.fDontScan, ctx._fIsolatedCount),
                         (False, False, False, False, 0))

    def test_deadlines(self):
        budget = rf.kMaxInferenceTime
        for given, want in ((0.0, 0.0), (-0.5, 50.0 + budget), (-1, 50.0 + budget), (75.25, 75.25)):
            with self.subTest(given=given), fake_clock(50.0):
                self.assertEqual(context('off', end_time=given).end_time, want)

    def test_zero_deadline_is_out_of_time_at_once(self):
        with fake_clock(50.0):
            self.assertTrue(context('off', end_time=0.0).OutOfTime())

    def test_all_parameters_by_position_and_keyword(self):
        parent = context('off')
        logger = qp.CLogger('x', 0)
        a, b = term('a'), term('b')
        by_position = rf.CInferContext(5.0, [a], parent, logger, 1, 1, 7, True, b)
        by_keyword = rf.CInferContext(end_time=5.0, fTermsLookedFor=[a], parent_ctx=parent, logger=logger,
                                      ignore_cache=1, dont_scan=1, max_terms_to_look_for=7, isolated=True,
                                      whole_expr=b)
        for ctx in (by_position, by_keyword):
            self.assertEqual((ctx.end_time, ctx.fTermsLookedFor, ctx.fParentCtx, ctx.fLog), (5.0, {a, b}, parent, logger))
            self.assertEqual((ctx.fIgnoreCache, ctx.fDontScan, ctx.fMaxTermsToLookFor), (True, True, 7))
            self.assertEqual((ctx._fIsolatedCount, ctx._fIsolatedFromReasons, ctx.fWholeExpr), (1, None, b))

    def test_terms_are_a_new_set(self):
        given = {term('a')}
        ctx = context('off', fTermsLookedFor=given)
        self.assertEqual(ctx.fTermsLookedFor, given)
        self.assertIsNot(ctx.fTermsLookedFor, given)

    def test_logging_enabled_follows_the_logger(self):
        for kind, enabled in (('off', False), ('on', True), ('none', False)):
            with self.subTest(kind):
                ctx = context(kind)
                self.assertIs(ctx.fLoggingEnabled, enabled)
                if kind == 'none':
                    self.assertIsNone(ctx.fLog)

    def test_wrong_arguments_raise_and_change_nothing(self):
        ctx = context('on', end_time=3.0)
        before = (ctx.end_time, ctx.fLog, ctx.fTermsLookedFor)
        cases = [
            ({'end_time': 'soon'}, TypeError),
            ({'parent_ctx': object()}, TypeError),
            ({'logger': 'log'}, TypeError),
            ({'whole_expr': 'a'}, TypeError),
            ({'fTermsLookedFor': 3}, TypeError),
            ({'max_terms_to_look_for': 2 ** 40}, OverflowError),
        ]
        for kwargs, error in cases:
            with self.subTest(kwargs):
                with self.assertRaises(error):
                    ctx._Init(**dict({'logger': ctx.fLog}, **kwargs))
                self.assertEqual((ctx.end_time, ctx.fLog, ctx.fTermsLookedFor), before)

    def test_failing_default_logger_lookup_propagates(self):
        import singleton
        singleton.GetSingletons().fAnalysisMgr = None
        with self.assertRaises(AttributeError):
            rf.CInferContext()

    def test_the_class_is_final(self):
        with self.assertRaises(TypeError):
            type('Sub', (rf.CInferContext,), {})


class SubContextTest(unittest.TestCase):
    def test_child_shares_deadline_budget_and_flags(self):
        for kind in LOGGER_KINDS:
            with self.subTest(kind):
                a = term('a')
                parent = context(kind, end_time=9.0, fTermsLookedFor=[a], ignore_cache=True, dont_scan=True,
                                 max_terms_to_look_for=5, whole_expr=term('w'))
                parent.AddScopeSeen('loc', 'x|0|')
                parent.MarkAsIncomplete('cannot-scan')
                child = parent.SubContext()
                self.assertIs(child.fParentCtx, parent)
                self.assertEqual((child.end_time, child.fMaxTermsToLookFor), (9.0, 5))
                self.assertEqual((child.fIgnoreCache, child.fDontScan, child.fLog), (True, True, parent.fLog))
                self.assertEqual(child.fTermsLookedFor, parent.fTermsLookedFor)
                self.assertIsNot(child.fTermsLookedFor, parent.fTermsLookedFor)
                self.assertEqual((child.fWholeExpr, child.fScopesSeen, child.fIncomplete), (None, set(), False))

    def test_isolated_child(self):
        parent = context('off', fTermsLookedFor=[term('a')])
        child = parent.SubContext(isolated=True)
        self.assertEqual((child.fTermsLookedFor, child._fIsolatedCount, child._fIsolatedFromReasons), (set(), 1, None))

    def test_log_prefix_grows_only_when_logging(self):
        for kind, prefix in (('on', '    '), ('off', ''), ('none', '')):
            with self.subTest(kind):
                parent = context(kind)
                parent.IncreaseLogIndent()
                self.assertEqual(parent.SubContext().fLoggingPrefix, prefix)

    def test_done_then_subcontext_reuses_the_same_object(self):
        for kind in LOGGER_KINDS:
            with self.subTest(kind):
                parent = context(kind)
                child = parent.SubContext()
                child._Abandon()
                child.fDontScan = True
                child.Done()
                self.assertIs(reuse_list()[-1], child)
                again = parent.SubContext()
                self.assertIs(again, child)
                self.assertNotIn(child, reuse_list())
                self.assertEqual((again.abandoned, again.fDontScan, again.fIncomplete), (False, False, False))
                self.assertIs(again.fParentCtx, parent)

    def test_reuse_is_last_in_first_out(self):
        parent = context('off')
        first, second = parent.SubContext(), parent.SubContext()
        first.Done()
        second.Done()
        self.assertIs(parent.SubContext(), second)
        self.assertIs(parent.SubContext(), first)

    def test_other_modules_take_and_give_through_the_table(self):
        ctx = rfprobe.NewContext(FAR, (term('a'),), qp.CLogger('x', 0))
        self.assertIsInstance(ctx, rf.CInferContext)
        self.assertEqual((ctx.fParentCtx, ctx.fTermsLookedFor, ctx.fMaxTermsToLookFor), (None, {term('a')}, 16))
        child = rfprobe.SubContext(ctx, False)
        self.assertIs(child.fParentCtx, ctx)
        rfprobe.Done(child)
        self.assertIs(reuse_list()[-1], child)
        self.assertIs(rfprobe.NewContext(FAR, (), qp.CLogger('x', 0)), child)

    def test_failed_new_context_keeps_the_list(self):
        spare = context('off').SubContext()
        spare.Done()
        size = len(reuse_list())
        with self.assertRaises(TypeError):
            rfprobe.NewContext(FAR, 3, qp.CLogger('x', 0))
        self.assertEqual(len(reuse_list()), size)
        self.assertIs(reuse_list()[-1], spare)

    def test_subcontext_of_a_finished_context_fails_and_keeps_the_list(self):
        set_default_logger(None)
        parent = context('off')
        parent.Done()
        spare = context('off').SubContext()
        spare.Done()
        size = len(reuse_list())
        with self.assertRaises(TypeError):
            parent.SubContext()
        self.assertEqual(len(reuse_list()), size)


class DoneTest(unittest.TestCase):
    def test_every_field_is_reset(self):
        for kind in LOGGER_KINDS:
            with self.subTest(kind):
                ctx = context(kind, whole_expr=term('w'), isolated=True, dont_scan=True, ignore_cache=True)
                ctx.AddToNeedsScan({('l', 's')})
                ctx.StartIsolating('cannot-scan')
                ctx._Abandon()
                ctx.Done()
                for name in OBJECT_FIELDS:
                    self.assertIsNone(getattr(ctx, name), name)
                for name in NUMBER_FIELDS:
                    self.assertFalse(getattr(ctx, name), name)

    def test_containers_held_elsewhere_are_dropped_not_emptied(self):
        parent = context('off', fTermsLookedFor=[term('a')])
        child = parent.SubContext()
        child.AddScopeSeen('loc', 's|0|')
        child.AddResolutionStep(term('a'), set())
        held = (child.fScopesSeen, child.fTermsLookedFor, child.fScopeStack, child._fResolutionStepList)
        child.fScopeStack.append('kept')
        child.Done()
        self.assertEqual(held, ({('loc', 's|0|')}, {term('a')}, ['kept'], [(term('a'), set(), ())]))
        again = parent.SubContext()
        self.assertIs(again, child)
        fresh = (again.fScopesSeen, again.fTermsLookedFor, again.fScopeStack, again._fResolutionStepList)
        self.assertEqual(fresh, (set(), {term('a')}, [], []))
        for old, new in zip(held, fresh):
            self.assertIsNot(old, new)

    def test_a_reused_context_starts_empty(self):
        parent = context('off')
        child = parent.SubContext(isolated=True)
        child.AddScopeSeen('loc', 's|0|')
        child.fScopeStack.append(1)
        child.AddResolutionStep(term('x'), 1)
        child.SetWholeExpr(term('x'), True)
        child.Done()
        again = parent.SubContext(isolated=True)
        self.assertIs(again, child)
        self.assertEqual((again.fScopesSeen, again.fTermsLookedFor, again.fScopeStack, again._fResolutionStepList),
                         (set(), set(), [], []))

    def test_start_time_is_the_clock(self):
        import time
        before = time.time()
        ctx = context('off')
        after = time.time()
        self.assertTrue(before <= ctx._fStartTime <= after)

    def test_done_twice_raises_and_lists_once(self):
        ctx = context('off')
        ctx.Done()
        size = len(reuse_list())
        with self.assertRaisesRegex(RuntimeError, 'not active'):
            ctx.Done()
        self.assertEqual(len(reuse_list()), size)
        self.assertEqual(reuse_list().count(ctx), 1)

    def test_done_of_a_context_never_initialised_raises(self):
        fresh = rf.CInferContext.__new__(rf.CInferContext)
        self.assertIsNone(fresh.fScopesSeen)
        with self.assertRaises(RuntimeError):
            fresh.Done()
        self.assertNotIn(fresh, reuse_list())
        with self.assertRaises(RuntimeError):
            rfprobe.Done(fresh)


class SetWholeExprTest(unittest.TestCase):
    def test_adds_to_the_terms_when_asked(self):
        for add in (True, False):
            with self.subTest(add=add):
                ctx = context('off')
                e = term('e')
                ctx.SetWholeExpr(e, add)
                self.assertIs(ctx.fWholeExpr, e)
                self.assertEqual(ctx.fTermsLookedFor, {e} if add else set())

    def test_a_second_expression_or_none(self):
        ctx = context('off')
        ctx.SetWholeExpr(term('e'), True)
        if __debug__:
            for value in (term('f'), None):
                with self.assertRaises(AssertionError):
                    ctx.SetWholeExpr(value, True)
            self.assertEqual((ctx.fWholeExpr, ctx.fTermsLookedFor), (term('e'), {term('e')}))
        else:
            ctx.SetWholeExpr(term('f'), False)
            self.assertEqual(ctx.fWholeExpr, term('f'))

    def test_wrong_type(self):
        ctx = context('off')
        for value in ('e', 3):
            with self.assertRaises(TypeError):
                ctx.SetWholeExpr(value, True)
        self.assertEqual((ctx.fWholeExpr, ctx.fTermsLookedFor), (None, set()))
        with self.assertRaises(TypeError):
            ctx.SetWholeExpr(term('e'))


class FieldsTest(unittest.TestCase):
    def test_typed_object_fields(self):
        ctx = context('off')
        other = context('off')
        cases = [
            ('fScopesSeen', {1}, [1], 'Expected set, got list'),
            ('fTermsLookedFor', set(), frozenset(), 'Expected set, got frozenset'),
            ('fNeedsScan', {2}, {2: 3}, 'Expected set, got dict'),
            ('fScopeStack', [1], (1,), 'Expected list, got tuple'),
            ('_fResolutionStepList', [], set(), 'Expected list, got set'),
            ('_fCurrentSubTermStepList', [], 'x', 'Expected list, got str'),
            ('_fIsolatedFromReasons', {'r': 1}, [], 'Expected dict, got list'),
            ('fParentCtx', other, 3, 'Expected duderuro.reasonframe.CInferContext, got int'),
            ('fWholeExpr', term('t'), 't', 'got str'),
            ('_fCurrentSubTerm', term('t'), 1.0, 'got float'),
            ('fLog', qp.CLogger(), object(), 'got object'),
            ('fLoggingPrefix', '  ', b'  ', 'Expected str, got bytes'),
        ]
        for name, good, bad, message in cases:
            with self.subTest(name):
                setattr(ctx, name, good)
                self.assertIs(getattr(ctx, name), good)
                with self.assertRaisesRegex(TypeError, message):
                    setattr(ctx, name, bad)
                self.assertIs(getattr(ctx, name), good)
                setattr(ctx, name, None)
                self.assertIsNone(getattr(ctx, name))
                setattr(ctx, name, good)
                delattr(ctx, name)
                self.assertIsNone(getattr(ctx, name))

    def test_number_fields(self):
        ctx = context('off')
        cases = [
            ('fIncomplete', 1, True), ('abandoned', [], False), ('fIgnoreCache', 'yes', True),
            ('fDontScan', 0, False), ('fLoggingEnabled', 0, False), ('end_time', 3, 3.0), ('_fStartTime', 2.5, 2.5),
            ('fMaxTermsToLookFor', 9, 9), ('_fIsolatedCount', 2 ** 40, 2 ** 40),
        ]
        for name, value, want in cases:
            with self.subTest(name):
                setattr(ctx, name, value)
                self.assertEqual(getattr(ctx, name), want)
                self.assertIs(type(getattr(ctx, name)), type(want))
        for name, bad in (('end_time', 'x'), ('fMaxTermsToLookFor', 'x'), ('fMaxTermsToLookFor', 2 ** 40)):
            with self.subTest(bad=name), self.assertRaises((TypeError, OverflowError)):
                setattr(ctx, name, bad)
        with self.assertRaises(TypeError):
            del ctx.end_time

    def test_reasons_are_class_attributes(self):
        want = {'kOutOfTime': 'out-of-time', 'kRecursiveInference': 'recursive-inference',
                'kCannotScan': 'cannot-scan', 'kTooManyTerms': 'too-many-terms',
                'kMissingImportStar': 'missing-import-star', 'kUnresolvedBaseClass': 'unresolved-base-class'}
        for name, value in want.items():
            self.assertEqual(getattr(rf.CInferContext, name), value)
            self.assertEqual(getattr(context('off'), name), value)


if __name__ == '__main__':
    unittest.main()
