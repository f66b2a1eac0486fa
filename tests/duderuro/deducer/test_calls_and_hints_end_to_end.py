"""Calls, hints and operators end to end on the records of a small project
(a hand-written builtins stub and one module): a function returning a
class, hinted names, `not` and membership tests through ParseTextToNode.
The call matching is stood in for by a pass-through of the callables and
the definition records by the namefacts unpacker."""
import unittest

import dcprobe
from deducer_support import EngineEnvironment
from duderuro import deducer
from duderuro import namefacts as nf
from duderuro import reasonnotes
from source_records import SourceRecords

BUILTINS = '''\
class object: pass
class type: pass
class int: pass
class bool(int): pass
class str: pass
class list: pass
class tuple: pass
class dict: pass
class set: pass
'''

MODULE = '''\
class A: pass
class C(A): pass
def g():
    return C
def h(c):
    if c:
        return 1
    return C
z = g()
v = h()
a: int = f()
x: C = make()
n = not x
m = x in z
'''

BINDINGS = ('z', 'v', 'a', 'x', 'n', 'm')


class EndToEndTest(unittest.TestCase):
    def setUp(self):
        self.recs = SourceRecords()
        self.env = EngineEnvironment(info_cache=self.recs.cache)
        self.addCleanup(self.env.close)
        env = self.env
        dcprobe.RestoreSlots()
        env.stub('CCallableSupport.FindMatchingCallables', lambda support, callables, text, ok, ctx: set(callables))
        env.stub('CCallableSupport.GetUnpackedDefInfo',
                 lambda support, s: nf.UnpackDefInfoStr(s.ibytes) if s.IsDef() else None)
        dcprobe.SetField(env.engine, '_fDetailsStore', reasonnotes._CDetailsStoreImpl(env.engine, env.typing))
        self.recs.add_source(env.builtins_loc, BUILTINS)
        self.recs.add_source(env.loc, MODULE)
        # The primary scan marks each binding of an assignment; the fixture
        # leaves the marks out.
        rec = self.recs.records[(env.loc, '')]
        rec.type_equivs = {k: (b':n0;' + v if k in BINDINGS else v) for k, v in rec.type_equivs.items()}
        self.ctx = env.engine.NewContext()
        self.addCleanup(self.ctx.Done)

    def resolve(self, name):
        return self.env.engine.Resolve(nf.FullyScopedName(self.env.loc, '', name), self.ctx)

    def test_names(self):
        env = self.env
        c_class = nf.SingleResolvedInfo(b':cC|0|(A)', env.loc, '', None)
        bool_values = set(self.resolve('n'))
        self.assertTrue(bool_values)
        self.assertTrue(all(s.GetClassNameOfInstance() == 'bool|0|' for s in bool_values), bool_values)
        cases = [
            ('z', {c_class}),
            ('a', {nf.CreateSingleResolvedForInstance(env.builtins_loc, 'int|0|')}),
            ('x', {nf.CreateSingleResolvedForInstance(env.loc, 'C|0|')}),
            ('m', bool_values),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(self.resolve(name), expected)
        both = self.resolve('v')   # a function returning two different things gives both
        self.assertIn(c_class, both)
        self.assertEqual(len(both), 2, both)

    def test_operators_through_parse_trees(self):
        env = self.env
        scope = nf.Scope(env.loc, '')
        bools = self.resolve('n')
        cases = [('not z', bools), ('z is None', bools), ('(z)', self.resolve('z')), ('q and z', set()),
                 ('nothing in z', set())]
        for text, expected in cases:
            with self.subTest(text=text):
                resolved = set()
                env.engine._AddResolvedsForNode(resolved, deducer.ParseTextToNode(text), scope, self.ctx)
                self.assertEqual(resolved, expected)


if __name__ == '__main__':
    unittest.main()
