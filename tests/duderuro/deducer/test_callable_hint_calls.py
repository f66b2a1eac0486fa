"""A value hinted Callable[[...], R] or Callable[..., R] called, end to end on
the records of a small project (hand-written builtins and typing stubs, the
real typing support, details store and call matching): R is read as a hint
where the Callable hint stands, directly, through an alias, through the
typing module's name and inside Optional; a type variable R that the
parameter list names binds to the call's argument at its place when the call
hands one positional argument per parameter, else it stays what the hint
gives."""
import unittest

import dcprobe
from deducer_support import EngineEnvironment
from duderuro import applyreason
from duderuro import hintreason
from duderuro import namefacts as nf
from duderuro import reasonnotes
from source_records import SourceRecords

BUILTINS = '''\
class object: pass
class type: pass
class int: pass
class str: pass
class bytes: pass
class float: pass
class list: pass
class tuple: pass
class dict: pass
'''

TYPING = '''\
class Any: pass
class Callable: pass
class Optional: pass
class TypeVar: pass
'''

MODULE = '''\
from typing import Callable, Optional, TypeVar
import typing
T = TypeVar('T')
CB = Callable[[], str]
Parse = Callable[[str], float]
class Box:
    pass
a: Callable[[int], str] = make()
b: Callable[..., bytes] = make()
c: CB = make()
d: typing.Callable[[], float] = make()
e: Optional[Callable[[], Box]] = make()
p: Parse = make()
g: Callable[[T], T] = make()
h: Callable[[int, T], T] = make()
m: Callable[[], T] = make()
n: Callable[..., T] = make()
k: Callable[[T], list] = make()
w: Callable = make()
box: Box = make()
'''


class CallableHintCallTest(unittest.TestCase):
    def setUp(self):
        self.recs = SourceRecords(as_scanned=True, class_returns=True)
        self.env = env = EngineEnvironment(info_cache=self.recs.cache, version_triple=(3, 12, 1))
        env.factory.locs_for_name['typing'] = [env.typing_loc]
        self.addCleanup(env.close)
        dcprobe.RestoreSlots()
        support = hintreason.CTypingGenericSupport(env.engine, env.manager)
        dcprobe.SetField(env.engine, '_fTypingSupportImpl', support)
        dcprobe.SetField(env.engine, '_fTypingGenericSupport', support)
        store = reasonnotes._CDetailsStoreImpl(env.engine, support)
        dcprobe.SetField(env.engine, '_fDetailsStore', store)
        dcprobe.SetField(env.engine, '_fCallableSupport', applyreason.CCallableSupport(env.engine, support, store))
        self.recs.add_source(env.builtins_loc, BUILTINS)
        self.recs.add_source(env.typing_loc, TYPING)
        self.recs.add_source(env.loc, MODULE)
        self.ctx = env.engine.NewContext()
        self.addCleanup(self.ctx.Done)

    def resolve(self, text):
        return self.env.engine.Resolve(nf.FullyScopedName(self.env.loc, '', text), self.ctx)

    def builtin(self, name):
        return nf.CreateSingleResolvedForInstance(self.env.builtins_loc, name + '|0|')

    def test_the_return_subscript_is_the_call_s_value(self):
        box = nf.CreateSingleResolvedForInstance(self.env.loc, 'Box|0|')
        cases = [
            ('a(1)', {self.builtin('str')}),
            ('b(1, x=2)', {self.builtin('bytes')}),
            ('c()', {self.builtin('str')}),       # through an alias
            ('d()', {self.builtin('float')}),     # typing.Callable
            ('e()', {box}),                       # Optional: None gives nothing
            ('p("1.5")', {self.builtin('float')}),
            ('a(1).x', set()),
            ('w()', set()),                       # no subscripts: nothing
            ('box()', set()),                     # an instance of a class of its own
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.resolve(text), expected)

    def test_a_type_variable_binds_to_the_argument_at_its_place_in_a_simple_call(self):
        any_instance = nf.CreateSingleResolvedForInstance(self.env.typing_loc, 'Any|0|')
        box = self.resolve('box')
        self.assertEqual(len(box), 1)
        cases = [
            ('g(box)', box),
            ('h(1, box)', box),
            ('g(box, box)', {any_instance}),     # not one argument per parameter
            ('g(*box)', {any_instance}),
            ('g(x=box)', {any_instance}),
            ('h(box, 1)', self.resolve('1')),
            ('m()', {any_instance}),             # no parameter names it
            ('n(box)', {any_instance}),
            ('g(nothing)', {any_instance}),      # an argument without a value
            ('k(box)', {self.builtin('list')}),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.resolve(text), expected)

    def test_records_that_are_no_callable_hint_and_a_call_without_a_context(self):
        # Instances named like a Callable hint but with another number of
        # subscripts, broken subscripts or outside the typing module give
        # nothing; in a context without a whole expression to read the
        # argument where it stands the call binds no type variable.
        engine = self.env.engine
        typing_loc = self.env.typing_loc
        odd = [nf.CreateSingleResolvedForInstance(typing_loc, name)
               for name in ('Callable|0|', 'Callable|0|[int]', 'Callable|0|[[int],str,bytes]', 'Callable|0|[[int],str',
                            'Callable|0|[]', 'Callable|0|.x|0|[[int],str]')]
        odd.append(nf.CreateSingleResolvedForInstance(self.env.loc, 'Callable|0|[[int],str]'))
        for single in odd:
            with self.subTest(single=single):
                self.assertEqual(engine._ResolveCall({single}, '(1)', self.ctx), set())
        [g] = self.resolve('g')
        any_instance = nf.CreateSingleResolvedForInstance(typing_loc, 'Any|0|')
        self.assertIsNone(self.ctx.fWholeExpr)
        self.assertEqual(engine._ResolveCall({g}, '(box)', self.ctx), {any_instance})
        self.assertEqual(self.resolve('g(box)'), self.resolve('box'))

    def test_the_alias_and_the_direct_hint_give_the_same_value(self):
        direct = self.env.engine.ResolveHint(
            nf.FullyScopedName(self.env.loc, '', 'Callable[[], str]', type_hint=True), self.ctx)
        self.assertEqual(len(direct), 1)
        [instance] = direct
        self.assertTrue(instance.IsInstance())
        self.assertEqual(nf.SplitScopeNameFromSuffixes(instance.GetClassNameOfInstance())[0], 'Callable')
        self.assertEqual(self.resolve('c'), direct)
        self.assertEqual(self.resolve('CB'),
                         {nf.CreateSingleResolvedForClass(instance.loc, instance.GetClassNameOfInstance())})


if __name__ == '__main__':
    unittest.main()
