"""Calls, hints and operators end to end on the records of a small project
(hand-written builtins and typing stubs and one module), with the real call
matching: a class called, a function returning a class, hinted names, a
Type[int] value called, a method's return hint, `super()` in a method, and
`not`, `is`, `and` and membership tests through ParseTextToNode."""
import unittest

import dcprobe
from deducer_support import EngineEnvironment, record
from duderuro import applyreason
from duderuro import deducer
from duderuro import namefacts as nf
from duderuro import nestfacts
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
class super: pass
'''

TYPING = '''\
class Any: pass
class Type: pass
'''

MODULE = '''\
from typing import Type
class A:
    pass
class C(A):
    def m(self) -> int:
        pass
    def s(self):
        return super()
def g():
    return C
def h(c):
    if c:
        return 1
    return C
x = C()
z = g()
v = h()
a: int = f()
w: C = make()
t: Type[int] = f()
u = t()
y = C.m(x)
q = x.m()
r = x.s()
n = not x
k = x in z
'''

FORMS = {'Type': 'Type', 'typing.Type': 'Type'}


class EndToEndTest(unittest.TestCase):
    def setUp(self):
        self.recs = SourceRecords(as_scanned=True, class_returns=True)
        self.env = env = EngineEnvironment(info_cache=self.recs.cache, version_triple=(3, 12, 1))
        self.addCleanup(env.close)
        dcprobe.RestoreSlots()
        env.typing.GetSpecialFormCanonicalName = lambda term, ctx: FORMS.get(term.name)
        store = reasonnotes._CDetailsStoreImpl(env.engine, env.typing)
        dcprobe.SetField(env.engine, '_fDetailsStore', store)
        dcprobe.SetField(env.engine, '_fCallableSupport', applyreason.CCallableSupport(env.engine, env.typing, store))
        self.recs.add_source(env.builtins_loc, BUILTINS)
        self.recs.add_source(env.typing_loc, TYPING)
        self.recs.add_source(env.loc, MODULE)
        # Each class's instance scope holds the class's own names, merged in
        # as the scan does.
        for cls in ('A|0|', 'C|0|'):
            inst = record(env.loc, cls + ':')
            nestfacts.MergeNestFactsSeq(inst, [self.recs.records[(env.loc, cls)]], [])
            self.recs.records[(env.loc, cls + ':')] = inst
        self.ctx = env.engine.NewContext()
        self.addCleanup(self.ctx.Done)

    def resolve(self, name, scope_name=''):
        return self.env.engine.Resolve(nf.FullyScopedName(self.env.loc, scope_name, name), self.ctx)

    def test_names(self):
        env = self.env
        c_class = nf.SingleResolvedInfo(b':cC|0|(A)', env.loc, '', None)
        int_inst = nf.CreateSingleResolvedForInstance(env.builtins_loc, 'int|0|')
        bool_values = set(self.resolve('n'))
        self.assertTrue(bool_values)
        self.assertTrue(all(s.GetClassNameOfInstance() == 'bool|0|' for s in bool_values), bool_values)
        cases = [
            ('x', {nf.CreateSingleResolvedForInstance(env.loc, 'C|0|')}),  # a class called: its instance
            ('z', {c_class}),
            ('a', {int_inst}),
            ('w', {nf.CreateSingleResolvedForInstance(env.loc, 'C|0|')}),
            ('t', {nf.CreateSingleResolvedForClass(env.builtins_loc, 'int|0|')}),
            ('u', {int_inst}),  # a Type[int] value called
            ('y', {int_inst}),  # the method's return hint, read where the def stands
            ('q', {int_inst}),  # the same through the instance
            ('r', {nf.CreateSingleResolvedForInstance(env.loc, 'A|0|')}),  # super() in a method: the base's instance
            ('k', bool_values),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(self.resolve(name), expected)
        both = self.resolve('v')   # a function returning two different things gives both
        self.assertIn(c_class, both)
        self.assertEqual(len(both), 2, both)

    def test_class_without_its_return_record_gives_nothing_when_called(self):
        del self.recs.records[(self.env.loc, 'C|0|')].type_equivs['return']
        self.assertEqual(self.resolve('x'), set())

    def test_operators_through_parse_trees(self):
        env = self.env
        scope = nf.Scope(env.loc, '')
        bools = self.resolve('n')
        cases = [('not z', bools), ('z is None', bools), ('x in z', bools), ('(z)', self.resolve('z')),
                 ('q and z', self.resolve('q') | self.resolve('z')), ('nothing in z', set())]
        for text, expected in cases:
            with self.subTest(text=text):
                resolved = set()
                env.engine._AddResolvedsForNode(resolved, deducer.ParseTextToNode(text), scope, self.ctx)
                self.assertEqual(resolved, expected)


if __name__ == '__main__':
    unittest.main()
