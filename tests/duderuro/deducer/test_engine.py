"""CNativeDeducerImpl: its construction from the analysis manager (fields
read in order, collaborators made in order, a failure stopping where it
happens), the contexts it hands out, and its clean-up and cache clearing.
The collaborators a test needs to watch are put into the engine's
read-only fields with dcprobe."""
import time
import unittest

import dcprobe
from analysis_fakes import FakeFactory
from duderuro import _quickpath as qp
from duderuro import applyreason
from duderuro import constfold
from duderuro import deducer as d
from duderuro import hintreason
from duderuro import reasondefs
from duderuro import reasonframe as rf
from duderuro import reasonnotes
from duderuro import reasonquirks
from duderuro import treeprobe as tp


FACTORY = FakeFactory()


class Manager:
    """An analysis manager that records the attributes read from it."""

    def __init__(self, log, **values):
        self._log = log
        self._values = dict(fAnalysisFactory=FACTORY, fInfoCache=None, fLocCache=None)
        self._values.update(values)

    def __getattr__(self, name):
        if name.startswith('_'):
            raise AttributeError(name)
        self._log.append(name)
        if name not in self._values:
            raise AttributeError(name)
        return self._values[name]


class PyEngine:
    def __init__(self, log=None):
        self.fLog = log




class Recorder:
    """A collaborator whose destroy, Clear and clear calls go to `calls`."""

    def __init__(self, name, calls, fail=None):
        self.name, self.calls, self.fail = name, calls, fail

    def Record(self, op):
        self.calls.append((self.name, op))
        if self.fail == op:
            raise RuntimeError(self.name)

    def destroy(self):
        self.Record('destroy')

    def Clear(self):
        self.Record('Clear')


DESTROYED = ['_fResolvedCache', '_fInstanceScopeListCache', '_fDetailsStore', '_fTypingSupportImpl',
             '_fCallableSupport', '_fLiteralSupport', '_fSpecialCasedTypesSupport']
KEPT = ['_fIsDefinedSupport', '_fSimpleConditionEvaluator']


def blank():
    return d.CNativeDeducerImpl.__new__(d.CNativeDeducerImpl)


def with_recorders(names, calls, fail=None):
    engine = blank()
    for name in names:
        dcprobe.SetField(engine, name, Recorder(name, calls, fail[1] if fail and fail[0] == name else None))
    return engine


class ConstructionTest(unittest.TestCase):
    def test_stops_at_a_wrong_class(self):
        # (manager values, error, fields set before it)
        cases = [
            (dict(fInfoCache=[]), TypeError, ['_fAnalysisFactory']),
            (dict(fLocCache='memo'), TypeError, ['_fAnalysisFactory', '_fInfoCache']),
            (dict(fInfoCache=d.CDeducer()), TypeError, ['_fAnalysisFactory']),
        ]
        for values, error, set_before in cases:
            with self.subTest(values=values):
                log = []
                engine = blank()
                with self.assertRaises(error) as cm:
                    engine.__init__(PyEngine(), Manager(log, **values))
                self.assertTrue(str(cm.exception).startswith('Cannot convert '), cm.exception)
                self.assertIs(engine._fAnalysisFactory, FACTORY)
                for name in ('_fLocCache', '_fPyEngine', '_fIsDefinedSupport', '_fTypingSupportImpl', 'fLog',
                             '_fSimpleConditionEvaluator', '_fResolvedCache', '_fDbgTermsResolved'):
                    if name not in set_before:
                        self.assertIsNone(getattr(engine, name), name)

    def test_missing_attribute(self):
        for missing in ('fAnalysisFactory', 'fInfoCache', 'fLocCache'):
            with self.subTest(missing=missing):
                log = []
                manager = Manager(log)
                del manager._values[missing]
                engine = blank()
                with self.assertRaises(AttributeError):
                    engine.__init__(PyEngine(), manager)
                order = ['fAnalysisFactory', 'fInfoCache', 'fLocCache']
                self.assertEqual(log, order[:order.index(missing) + 1])
                self.assertIsNone(engine._fPyEngine)

    def test_reads_the_manager_in_order_and_builds_in_order(self):
        log = []
        py_engine = PyEngine()
        engine = blank()
        engine.__init__(py_engine, Manager(log))
        self.assertEqual(log[:3], ['fAnalysisFactory', 'fInfoCache', 'fLocCache'])
        self.assertIs(engine._fPyEngine, py_engine)
        support = engine._fIsDefinedSupport
        self.assertIsInstance(support, reasondefs.CIsDefinedSupport)
        self.assertIs(support.fEngine, engine)
        self.assertIsNone(support.fLocCache)
        engine.destroy()

    def test_constructor_arguments(self):
        for args, kwargs in [((), {}), ((1,), {}), ((1, 2, 3), {}), ((1,), {'py_engine': 2})]:
            with self.subTest(args=args, kwargs=kwargs):
                log = []
                with self.assertRaises(TypeError):
                    d.CNativeDeducerImpl(*args, **kwargs)
                self.assertEqual(log, [])


class FullConstructionTest(unittest.TestCase):
    def build(self, log=None):
        return d.CNativeDeducerImpl(PyEngine(log), Manager([]))

    def test_fields(self):
        logger = qp.CLogger()
        e = self.build(logger)
        self.assertIs(e._fTypingGenericSupport, e._fTypingSupportImpl)
        self.assertIsInstance(e._fTypingSupportImpl, hintreason.CTypingGenericSupport)
        self.assertIsInstance(e._fDetailsStore, reasonnotes._CDetailsStoreImpl)
        self.assertIsInstance(e._fCallableSupport, applyreason.CCallableSupport)
        self.assertIs(e._fCallableSupport._fDetailsStore, e._fDetailsStore)
        self.assertIsInstance(e._fLiteralSupport, constfold.CLiteralSupport)
        self.assertIsInstance(e._fSpecialCasedTypesSupport, reasonquirks.CSpecialCasedTypesSupport)
        self.assertIsInstance(e._fSimpleConditionEvaluator, d.CSimpleConditionEvaluator)
        self.assertIs(e._fSimpleConditionEvaluator._fEngine, e)
        for name in ('_fResolvedCache', '_fInstanceScopeListCache'):
            self.assertIsInstance(getattr(e, name), rf.CContextAwareCache)
        self.assertIsNot(e._fResolvedCache, e._fInstanceScopeListCache)
        self.assertIsNone(e._fBuiltinLocs)
        self.assertIsNone(e._fPrimaryBuiltinLoc)
        self.assertEqual((e._fPrimaryLocForImportName, e._fDbgTermsResolved), ({}, set()))
        self.assertEqual((e._fResolveCount, e._fIncompleteResolveCount, e._fResolveImplCount), (0, 0, 0))
        self.assertIs(e._fDbgLogCacheMisses, False)
        self.assertIs(e._fDbgSaveAllTermsResolved, False)
        self.assertIs(e.fLog, logger)
        e.destroy()

    def test_wrong_logger_is_the_last_step(self):
        e = blank()
        with self.assertRaises(TypeError):
            e.__init__(PyEngine('log'), Manager([]))
        self.assertIsInstance(e._fSimpleConditionEvaluator, d.CSimpleConditionEvaluator)
        self.assertIsNone(e.fLog)
        e.destroy()

    def test_clear_all_caches_of_a_built_engine(self):
        e = self.build()
        e._fCallableSupport._fUnpackedDefInfoCache.Set("k", 1)
        self.assertIsNone(e.ClearAllCaches())
        self.assertEqual(len(e._fCallableSupport._fUnpackedDefInfoCache), 0)
        e.destroy()

    def test_destroy(self):
        e = self.build()
        e.destroy()
        for name in DESTROYED:
            self.assertTrue(getattr(e, name).destroyed(), name)
        self.assertFalse(e._fSimpleConditionEvaluator.destroyed())


class TearDownTest(unittest.TestCase):
    def test_destroy_impl_order(self):
        calls = []
        engine = with_recorders(DESTROYED + KEPT, calls)
        self.assertIsNone(engine._destroy_impl())
        self.assertEqual(calls, [(name, 'destroy') for name in DESTROYED])
        self.assertIsInstance(engine._fResolvedCache, Recorder)

    def test_destroy_runs_it_once(self):
        calls = []
        engine = with_recorders(DESTROYED, calls)
        engine.destroy()
        engine.destroy()
        self.assertTrue(engine.destroyed())
        self.assertEqual(calls, [(name, 'destroy') for name in DESTROYED])

    def test_failure_stops_the_chain(self):
        calls = []
        engine = with_recorders(DESTROYED, calls, fail=('_fDetailsStore', 'destroy'))
        with self.assertRaisesRegex(RuntimeError, '_fDetailsStore'):
            engine._destroy_impl()
        self.assertEqual(calls, [(name, 'destroy') for name in DESTROYED[:3]])

    def test_half_built_engine(self):
        for present in range(len(DESTROYED)):
            with self.subTest(present=present):
                calls = []
                engine = with_recorders(DESTROYED[:present], calls)
                with self.assertRaises(AttributeError) as cm:
                    engine._destroy_impl()
                self.assertEqual(str(cm.exception), "'NoneType' object has no attribute 'destroy'")
                self.assertEqual(calls, [(name, 'destroy') for name in DESTROYED[:present]])


class ClearTest(unittest.TestCase):
    CLEARED = ['_fResolvedCache', '_fInstanceScopeListCache', '_fCallableSupport']
    UNTOUCHED = ['_fDetailsStore', '_fTypingSupportImpl', '_fLiteralSupport', '_fSpecialCasedTypesSupport',
                 '_fSimpleConditionEvaluator']

    def engine(self, calls, fail=None):
        engine = with_recorders(self.CLEARED + self.UNTOUCHED, calls, fail)
        memo = {'os': 'loc'}
        dcprobe.SetField(engine, '_fPrimaryLocForImportName', memo)
        dcprobe.SetField(engine, '_fBuiltinLocs', ['builtins'])
        dcprobe.SetField(engine, '_fDbgTermsResolved', {'term'})
        engine._fDbgSaveAllTermsResolved = True
        return engine, memo

    def test_clears_in_order(self):
        calls = []
        engine, memo = self.engine(calls)
        self.assertIsNone(engine.ClearAllCaches())
        self.assertEqual(calls, [(name, 'Clear') for name in self.CLEARED])
        self.assertIsNone(engine._fBuiltinLocs)
        self.assertIs(engine._fPrimaryLocForImportName, memo)
        self.assertEqual(memo, {})
        self.assertEqual(engine._fDbgTermsResolved, {'term'})
        self.assertIs(engine._fDbgSaveAllTermsResolved, True)

    def test_failure_stops_clearing(self):
        calls = []
        engine, memo = self.engine(calls, fail=('_fInstanceScopeListCache', 'Clear'))
        with self.assertRaises(RuntimeError):
            engine.ClearAllCaches()
        self.assertEqual(calls, [(name, 'Clear') for name in self.CLEARED[:2]])
        self.assertEqual(engine._fBuiltinLocs, ['builtins'])
        self.assertEqual(memo, {'os': 'loc'})

    def test_half_built_engine(self):
        # (fields present, the operation missing on None)
        cases = [
            ([], 'Clear'),
            (['_fResolvedCache'], 'Clear'),
            (['_fResolvedCache', '_fInstanceScopeListCache'], 'clear'),
        ]
        for present, op in cases:
            with self.subTest(present=present):
                calls = []
                engine = with_recorders(present, calls)
                with self.assertRaises(AttributeError) as cm:
                    engine.ClearAllCaches()
                self.assertEqual(str(cm.exception), "'NoneType' object has no attribute '%s'" % op)
                self.assertEqual(calls, [(name, 'Clear') for name in present])

    def test_real_caches_are_emptied(self):
        calls = []
        engine = with_recorders(['_fCallableSupport'], calls)
        cache = rf.CContextAwareCache('_fResolvedCache', 40000)
        dcprobe.SetField(engine, '_fResolvedCache', cache)
        dcprobe.SetField(engine, '_fInstanceScopeListCache', rf.CContextAwareCache('x', 10))
        dcprobe.SetField(engine, '_fPrimaryLocForImportName', {})
        ctx = rf.CInferContext(logger=qp.CLogger())
        sub = ctx.SubContext()
        cache.StoreCachedResult('term', {'value'}, sub)
        self.assertEqual(cache.FindCachedResult('term', ctx), {'value'})
        engine.ClearAllCaches()
        self.assertIsNone(cache.FindCachedResult('term', ctx))
        sub.Done()
        ctx.Done()


class NewContextTest(unittest.TestCase):
    def setUp(self):
        self.logger = qp.CLogger()
        self.engine = blank()
        dcprobe.SetField(self.engine, 'fLog', self.logger)
        self.budget = rf.CInferContext(logger=self.logger).fMaxTermsToLookFor
        qp._SetTimeFunc(lambda: 1000.0)
        self.addCleanup(qp._SetTimeFunc, time.time)

    def test_new_context(self):
        for how, make in (('face', self.engine.NewContext), ('table', lambda: dcprobe.NewContext(self.engine))):
            with self.subTest(how=how):
                ctx = make()
                self.assertIsInstance(ctx, rf.CInferContext)
                self.assertIs(ctx.fLog, self.logger)
                self.assertIsNone(ctx.fParentCtx)
                self.assertIs(ctx.fIgnoreCache, False)
                self.assertEqual(ctx._fIsolatedCount, 0)
                self.assertIs(ctx.fDontScan, False)
                self.assertEqual(ctx.fTermsLookedFor, set())
                self.assertEqual(ctx.fMaxTermsToLookFor, self.budget)
                self.assertIsNone(ctx.fWholeExpr)
                self.assertEqual(ctx.end_time, 1000.0 + rf.kMaxInferenceTime)
                ctx.Done()

    def test_arguments(self):
        # (arguments, end_time, dont_scan, terms looked for)
        cases = [
            ((5.0,), 5.0, False, ()),
            ((0,), 0.0, False, ()),
            ((-3.0, True), 1000.0 + rf.kMaxInferenceTime, True, ()),
            ((7, 1, ('a',)), 7.0, True, ('a',)),
        ]
        for args, end_time, dont_scan, terms in cases:
            for how, make in (('face', self.engine.NewContext),
                              ('table', lambda *a: dcprobe.NewContext(self.engine, *a))):
                with self.subTest(args=args, how=how):
                    ctx = make(*args)
                    self.assertEqual((ctx.end_time, ctx.fDontScan, ctx.fTermsLookedFor), (end_time, dont_scan, set(terms)))
                    ctx.Done()
        ctx = self.engine.NewContext(dont_scan=[1], end_time=2)
        self.assertEqual((ctx.end_time, ctx.fDontScan), (2.0, True))
        ctx.Done()
        with self.assertRaises(TypeError):
            self.engine.NewContext('soon')

    def test_finished_contexts_come_back_last_in_first_out(self):
        first = self.engine.NewContext()
        second = self.engine.NewContext()
        self.assertIsNot(first, second)
        first.Done()
        second.Done()
        self.assertIs(self.engine.NewContext(), second)
        again = self.engine.NewContext(9.0, True)
        self.assertIs(again, first)
        self.assertEqual((again.end_time, again.fDontScan), (9.0, True))
        second.Done()
        again.Done()


class LiteralSupportTest(unittest.TestCase):
    def test_construction(self):
        engine = d.CDeducer()
        support = constfold.CLiteralSupport(engine)
        self.assertIs(support._fEngine, engine)
        self.assertIsNone(support._fLocCache)
        self.assertIsInstance(support._fToTextNoIncludes, tp.CNodeToTextConverter)
        self.assertIsInstance(support._LogF, qp.CLogger)
        self.assertIsNot(constfold.CLiteralSupport(engine)._LogF, support._LogF)

    def test_bad_arguments(self):
        class Memo(d.CDeducer):
            pass

        wrong_memo = Memo()
        dcprobe.SetField(wrong_memo, '_fLocCache', 'not a memo')
        cases = [((1,), TypeError), ((), TypeError), ((d.CDeducer(), 2), TypeError), ((wrong_memo,), TypeError)]
        for args, error in cases:
            with self.subTest(args=args):
                with self.assertRaises(error):
                    constfold.CLiteralSupport(*args)


class EvaluatorTest(unittest.TestCase):
    def test_construction(self):
        engine = d.CDeducer()
        for arg in (engine, None):
            with self.subTest(arg=arg):
                ev = d.CSimpleConditionEvaluator(arg)
                self.assertIs(ev._fEngine, arg)
                self.assertIsInstance(ev._fEvaluationCache, rf.CContextAwareCache)
        with self.assertRaises(TypeError) as cm:
            d.CSimpleConditionEvaluator('engine')
        self.assertIn("Argument 'engine' has incorrect type", str(cm.exception))

    def test_destroy_destroys_the_cache(self):
        ev = d.CSimpleConditionEvaluator(None)
        cache = ev._fEvaluationCache
        ev.destroy()
        self.assertTrue(cache.destroyed())
        self.assertIs(ev._fEvaluationCache, cache)


if __name__ == '__main__':
    unittest.main()
