"""Resolve: the counters, the builtins and context checks, the recursion
guard, the result cache, the deadline, the term budget and the steps
recorded in the caller's context, on a real engine. The uncached resolution
of the empty name in the module scope (the module itself) needs nothing
else; other answers come from stand-ins put into the engine's table."""
import contextlib
import io
import time
import unittest

import dcprobe
from deducer_support import EngineEnvironment, recording_logger, returning
from duderuro import namefacts as nf
from duderuro import reasonframe as rf


class ResolveTest(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment()
        self.addCleanup(self.env.close)
        self.engine = self.env.engine
        self.module = self.env.term('')

    def module_single(self):
        return nf.SingleResolvedInfo(b':M', self.env.loc, '', None)

    def resolve(self, term, ctx=None):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            result = self.engine.Resolve(term, ctx)
        return result, out.getvalue()

    def test_first_resolution_and_cache_hit(self):
        r1, out1 = self.resolve(self.module)
        r2, out2 = self.resolve(self.module)
        self.assertEqual(r1, {self.module_single()})
        self.assertEqual(r2, r1)
        self.assertIsNot(r2, r1)
        self.assertIsInstance(r2, set)
        self.assertEqual((out1, out2), ('', ''))
        self.assertEqual((self.engine._fResolveCount, self.engine._fResolveImplCount), (2, 1))
        r2.clear()
        self.assertEqual(self.resolve(self.module)[0], r1)

    def test_through_the_table(self):
        self.assertEqual(dcprobe.Resolve(self.engine, self.module), {self.module_single()})
        ctx = self.engine.NewContext()
        self.assertEqual(dcprobe.Resolve(self.engine, self.env.term('', 'f|0|'), ctx), set())
        ctx.Done()

    def test_no_builtins_location(self):
        env = EngineEnvironment(builtins=False)
        self.addCleanup(env.close)
        for ctx in (None, env.engine.NewContext()):
            with self.subTest(ctx=ctx):
                out = io.StringIO()
                before = env.engine._fResolveCount
                with contextlib.redirect_stdout(out):
                    self.assertEqual(env.engine.Resolve(env.term(''), ctx), set())
                self.assertEqual(out.getvalue(), 'Resolve() called when builtins loc is None\n')
                self.assertEqual(env.engine._fResolveCount, before + 1)
                self.assertEqual(env.engine._fResolveImplCount, 0)
                if ctx is not None:
                    self.assertEqual(ctx.GetResolutionStepList(), [])

    def test_wrong_context(self):
        cases = [('ctx', "ctx must be a reasonframe.CInferContext, not 'ctx'"),
                 (3, 'ctx must be a reasonframe.CInferContext, not 3')]
        for ctx, text in cases:
            with self.subTest(ctx=ctx):
                with self.assertRaises(TypeError) as cm:
                    dcprobe.Resolve(self.engine, self.module, ctx)
                self.assertEqual(str(cm.exception), text)
                with self.assertRaisesRegex(TypeError, "Argument 'ctx' has incorrect type"):
                    self.engine.Resolve(self.module, ctx)
        with self.assertRaisesRegex(TypeError, "Argument 'fully_scoped' has incorrect type"):
            self.engine.Resolve('x')

    def test_abandoned_context_resolves_nothing(self):
        ctx = self.engine.NewContext()
        self.resolve(self.module)
        ctx._Abandon()
        marks = (ctx.fIncomplete, ctx.fReasonIncomplete)
        before = self.engine._fResolveCount
        self.assertEqual(self.resolve(self.module, ctx)[0], set())
        self.assertEqual((ctx.fIncomplete, ctx.fReasonIncomplete), marks)
        self.assertEqual(ctx.GetResolutionStepList(), [])
        self.assertEqual(self.engine._fResolveCount, before + 1)

    def test_recursion_guard(self):
        top = self.engine.NewContext()
        top.SetWholeExpr(self.module, True)
        middle = top.SubContext()
        inner = middle.SubContext()
        self.assertEqual(self.resolve(self.module, inner)[0], set())
        self.assertEqual((inner.fReasonIncomplete, middle.fReasonIncomplete),
                         (rf.CInferContext.kRecursiveInference,) * 2)
        self.assertFalse(top.fIncomplete)
        self.assertEqual(self.engine._fResolveImplCount, 0)

    def test_term_budget(self):
        # (terms the chain holds, resolved)
        for held, resolved in ((15, True), (16, False)):
            with self.subTest(held=held):
                terms = [self.env.term('t%d' % i) for i in range(held)]
                top = self.engine.NewContext(terms_looked_for=terms[:-1])
                top.SetWholeExpr(terms[-1], True)
                inner = top.SubContext()
                inner.fIgnoreCache = True
                result = self.resolve(self.module, inner)[0]
                self.assertEqual(result, {self.module_single()} if resolved else set())
                self.assertEqual(inner.fReasonIncomplete, None if resolved else rf.CInferContext.kTooManyTerms)
                self.assertIsNone(top.fReasonIncomplete)

    def test_a_result_cut_by_the_budget_of_a_deep_chain_is_computed_again_for_a_fresh_question(self):
        outer, inner = self.env.term('outer'), self.env.term('inner')

        def impl(engine, term, ctx):
            if term == outer:
                return set(engine.Resolve(inner, ctx)) | {'outer'}
            return {'inner'}
        self.env.stub('_ResolveImpl', impl)
        held = [self.env.term('t%d' % i) for i in range(15)]
        deep = self.engine.NewContext(terms_looked_for=held[:-1])
        deep.SetWholeExpr(held[-1], True)
        self.assertEqual(self.resolve(outer, deep)[0], {'outer'})
        # as deep a chain takes the cut result; a fresh question has the whole budget
        same = self.engine.NewContext(terms_looked_for=held[:-1])
        same.SetWholeExpr(held[-1], True)
        self.assertEqual(self.resolve(outer, same)[0], {'outer'})
        self.assertEqual(same.fReasonIncomplete, rf.CInferContext.kTooManyTerms)
        fresh = self.engine.NewContext()
        self.assertEqual(self.resolve(outer, fresh)[0], {'outer', 'inner'})
        self.assertIsNone(fresh.fReasonIncomplete)
        self.assertEqual(self.resolve(outer)[0], {'outer', 'inner'})

    def test_deadline(self):
        late = self.engine.NewContext(end_time=time.time() - 1)
        self.resolve(self.module)
        # the cache is asked before the deadline
        self.assertEqual(self.resolve(self.module, late)[0], {self.module_single()})
        self.assertFalse(late.abandoned)
        other = self.env.term('', 'C|0|')
        self.assertEqual(self.resolve(other, late)[0], set())
        self.assertTrue(late.abandoned)
        self.assertEqual(self.resolve(self.module, late)[0], set())

    def test_ignore_cache_resolves_again_and_replaces(self):
        first = self.resolve(self.module)[0]
        ctx = self.engine.NewContext()
        ctx.fIgnoreCache = True
        self.env.stub('_ResolveImpl', returning({'again'}))
        self.assertEqual(self.resolve(self.module, ctx)[0], {'again'})
        self.assertEqual(self.resolve(self.module)[0], {'again'})
        self.assertNotEqual(first, {'again'})

    def test_hint_and_plain_terms_are_two_entries(self):
        def hint(engine, term, ctx):
            hint.calls.append((engine, term, ctx.fWholeExpr))
            return {'hint'}
        hint.calls = []
        self.env.stub('_ResolveHintImpl', hint)
        as_hint = self.env.term('', type_hint=True)
        self.assertEqual(self.resolve(as_hint)[0], {'hint'})
        self.assertEqual(self.resolve(self.module)[0], {self.module_single()})
        self.assertEqual(self.resolve(as_hint)[0], {'hint'})
        self.assertEqual(len(hint.calls), 1)
        engine, term, whole = hint.calls[0]
        self.assertIs(engine, self.engine)
        self.assertIs(term, as_hint)
        self.assertIs(whole, as_hint)

    def test_step_recorded_in_the_caller(self):
        ctx = self.engine.NewContext()
        result = self.resolve(self.module, ctx)[0]
        steps = ctx.GetResolutionStepList()
        self.assertEqual(len(steps), 1)
        term, resolved, sub_steps = steps[0]
        self.assertIs(term, self.module)
        self.assertIs(resolved, result)
        self.assertIsInstance(sub_steps, tuple)
        # a cache hit records no step
        self.resolve(self.module, ctx)
        self.assertEqual(len(ctx.GetResolutionStepList()), 1)

    def test_incomplete_results(self):
        def incomplete(engine, term, ctx):
            ctx.MarkAsIncomplete(reason)
            return {'partial'}

        # (reason, cached with it)
        cases = [(rf.CInferContext.kMissingImportStar, True), (rf.CInferContext.kCannotScan, False)]
        for reason, cached in cases:
            with self.subTest(reason=reason):
                self.engine.ClearAllCaches()
                self.engine._fDbgLogCacheMisses = True
                self.env.stub('_ResolveImpl', incomplete)
                before = self.engine._fIncompleteResolveCount
                result, out = self.resolve(self.module)
                self.assertEqual(result, {'partial'})
                self.assertEqual(self.engine._fIncompleteResolveCount, before + 1)
                self.assertIn('Resolve incomplete: %r: %r\n' % (reason, self.module), out)
                self.env.stub('_ResolveImpl', returning({'complete'}))
                parent = self.engine.NewContext()
                again, out = self.resolve(self.module, parent)
                self.assertEqual(again, {'partial'} if cached else {'complete'})
                self.assertEqual(parent.fReasonIncomplete, reason if cached else None)
                self.assertEqual(out, '' if cached else 'Cache miss: %r\n' % (self.module,))

    def test_log_lines(self):
        logger = recording_logger()
        ctx = self.engine.NewContext()
        ctx.fLog = logger
        ctx.fLoggingEnabled = True
        result = self.resolve(self.module, ctx)[0]
        # the child's lines carry its prefix, indented inside the resolution
        self.assertEqual(logger.lines, ['  Resolving: %r' % (self.module,), '    _ResolveImpl(%r) called' % (self.module,),
                                        '  Returning resolved: %r for %r' % (result, self.module)])
        logger.lines.clear()
        self.resolve(self.module, ctx)
        cached = frozenset(result)
        self.assertEqual(logger.lines, ['  Resolving: %r' % (self.module,), '  Returning cached resolved: %r' % (cached,)])

    def test_cache_miss_lines_only_for_terms_resolved_before(self):
        self.engine._fDbgLogCacheMisses = True
        self.assertEqual(self.resolve(self.module)[1], '')
        self.assertIn(self.module, self.engine._fDbgTermsResolved)
        self.engine._fResolvedCache.Clear()
        self.assertEqual(self.resolve(self.module)[1], 'Cache miss: %r\n' % (self.module,))

    def test_saved_terms(self):
        self.resolve(self.module)
        self.assertEqual(self.engine._fDbgTermsResolved, set())
        self.engine._fDbgSaveAllTermsResolved = True
        other = self.env.term('', 'C|0|')
        self.resolve(other)
        self.assertEqual(self.engine._fDbgTermsResolved, {other})

    def test_errors_propagate_and_nothing_is_stored(self):
        def failing(engine, term, ctx):
            failing.calls += 1
            raise LookupError('inner')
        failing.calls = 0
        self.env.stub('_ResolveImpl', failing)
        for _ in range(2):
            with self.assertRaisesRegex(LookupError, 'inner'):
                self.engine.Resolve(self.module)
        self.assertEqual(failing.calls, 2)
        self.assertEqual(self.engine._fResolveCount, 2)


if __name__ == '__main__':
    unittest.main()
