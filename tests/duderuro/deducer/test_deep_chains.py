"""A chain of base classes deeper than the interpreter's recursion limit:
Resolve answers (incomplete at worst) instead of raising RecursionError; a
shorter chain answers in full."""
import time
import unittest

import dcprobe
from deducer_support import EngineEnvironment
from duderuro import applyreason
from duderuro import namefacts as nf
from duderuro import reasonnotes
from source_records import SourceRecords

BUILTINS = 'class object: pass\nclass type: pass\nclass int: pass\nclass str: pass\n'


def chain(n):
    """Classes C0 .. C<n-1>, each deriving from the one before; C0 holds a."""
    text = 'class C0:\n    a = 1\n' + ''.join('class C%d(C%d):\n    pass\n' % (i, i - 1) for i in range(1, n))
    return text + 'x = C%d.a\n' % (n - 1)


class DeepChainTest(unittest.TestCase):
    def engine_over(self, source):
        recs = SourceRecords(as_scanned=True, class_returns=True)
        env = EngineEnvironment(info_cache=recs.cache, version_triple=(3, 12, 1))
        self.addCleanup(env.close)
        dcprobe.RestoreSlots()
        store = reasonnotes._CDetailsStoreImpl(env.engine, env.typing)
        dcprobe.SetField(env.engine, '_fDetailsStore', store)
        dcprobe.SetField(env.engine, '_fCallableSupport', applyreason.CCallableSupport(env.engine, env.typing, store))
        recs.add_source(env.builtins_loc, BUILTINS)
        recs.add_source(env.loc, source)
        return env

    def resolve_x(self, n):
        env = self.engine_over(chain(n))
        ctx = env.engine.NewContext(time.time() + 600)
        self.addCleanup(ctx.Done)
        return env.engine.Resolve(nf.FullyScopedName(env.loc, '', 'x'), ctx), ctx, env

    def test_a_short_chain_answers(self):
        result, ctx, env = self.resolve_x(300)
        self.assertEqual([s.GetClassNameOfInstance() for s in result], ['int|0|'])
        self.assertFalse(ctx.fIncomplete)

    def test_a_chain_past_the_recursion_limit_answers_incomplete(self):
        for n in (1600, 5000):
            with self.subTest(n=n):
                result, ctx, env = self.resolve_x(n)
                self.assertIsInstance(result, set)
                self.assertTrue(ctx.fIncomplete)
                self.assertEqual(ctx.fReasonIncomplete, 'too-many-terms')


if __name__ == '__main__':
    unittest.main()
