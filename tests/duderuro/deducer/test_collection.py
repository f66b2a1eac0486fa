"""Engines and their collaborators refer to each other; the collector frees
them all once the engine is dropped, destroyed or not, whether the engine is
the native one or a Python subclass of CDeducer carrying collaborators set
with dcprobe."""
import gc
import unittest

import dcprobe
from analysis_fakes import FakeFactory
from duderuro import _quickpath as qp
from duderuro import applyreason
from duderuro import constfold
from duderuro import deducer as d
from duderuro import reasondefs
from duderuro import reasonframe as rf
from duderuro import reasonnotes
from duderuro import reasonquirks


class Manager:
    fInfoCache = None
    fLocCache = None

    def __init__(self):
        # Its own factory: the typing support's connection to it is part of
        # the engine's cycle.
        self.fAnalysisFactory = FakeFactory()


class PyEngine:
    fLog = None


class FakeEngine(d.CDeducer):
    def Resolve(self, fully_scoped, ctx):
        return set()


WATCHED = (d.CNativeDeducerImpl, FakeEngine, d.CSimpleConditionEvaluator, applyreason.CCallableSupport,
           constfold.CLiteralSupport, reasondefs.CIsDefinedSupport, reasonnotes._CDetailsStoreImpl,
           reasonquirks.CSpecialCasedTypesSupport, rf.CContextAwareCache)


def census():
    gc.collect()
    counts = dict.fromkeys(WATCHED, 0)
    for obj in gc.get_objects():
        if type(obj) in counts:
            counts[type(obj)] += 1
    return counts


def wire(engine):
    """Gives every empty collaborator field of `engine` a collaborator that
    holds the engine, as the construction makes them."""
    native = isinstance(engine, d.CNativeDeducerImpl)
    made = {
        '_fSimpleConditionEvaluator': lambda: d.CSimpleConditionEvaluator(engine),
        '_fCallableSupport': lambda: applyreason.CCallableSupport(engine, None, None),
        '_fDetailsStore': lambda: reasonnotes._CDetailsStoreImpl(engine, None),
        'fLog': qp.CLogger,
    }
    if native:
        made.update({
            '_fIsDefinedSupport': lambda: reasondefs.CIsDefinedSupport(engine, None),
            '_fLiteralSupport': lambda: constfold.CLiteralSupport(engine),
            '_fSpecialCasedTypesSupport': lambda: reasonquirks.CSpecialCasedTypesSupport(engine, None),
            '_fResolvedCache': lambda: rf.CContextAwareCache('_fResolvedCache', 40000),
            '_fInstanceScopeListCache': lambda: rf.CContextAwareCache('_fInstanceScopeListCache', 40000),
            '_fPrimaryLocForImportName': lambda: {'self': engine},
            '_fDbgTermsResolved': set,
        })
    for name, make in made.items():
        if getattr(engine, name) is None:
            dcprobe.SetField(engine, name, make())
    if native:
        dcprobe.SetField(engine, '_fTypingSupportImpl', engine._fTypingSupportImpl or engine)
        dcprobe.SetField(engine, '_fTypingGenericSupport', engine._fTypingSupportImpl)
        dcprobe.SetField(engine, '_fPyEngine', engine._fPyEngine or PyEngine())
    else:
        dcprobe.SetField(engine, '_fTypingGenericSupport', engine)
    return engine


def native_engine():
    engine = d.CNativeDeducerImpl.__new__(d.CNativeDeducerImpl)
    engine.__init__(PyEngine(), Manager())
    return wire(engine)


class CollectionTest(unittest.TestCase):
    def test_dropped_engines_are_freed(self):
        before = census()
        for make in (native_engine, lambda: wire(FakeEngine())):
            for destroy in (False, True):
                with self.subTest(make=make, destroy=destroy):
                    engine = make()
                    self.assertIs(engine._fSimpleConditionEvaluator._fEngine, engine)
                    ctx = engine.NewContext() if isinstance(engine, d.CNativeDeducerImpl) else None
                    if ctx is not None:
                        ctx.Done()
                    if destroy:
                        engine.destroy()
                        self.assertTrue(engine.destroyed())
                    del engine, ctx
                    self.assertEqual(census(), before)

    def test_many_engines(self):
        before = census()
        engines = [native_engine() for _ in range(5)]
        engines[0].destroy()
        self.assertEqual(census()[d.CNativeDeducerImpl], before[d.CNativeDeducerImpl] + 5)
        del engines
        self.assertEqual(census(), before)


if __name__ == '__main__':
    unittest.main()
