"""The ordered type variables of a class: those of Generic[...] in its
order, else the type variables among the names of the bases' subscripts in
order of first appearance (names that are no type variables left out)."""
import unittest

from trelbase import location
from duderuro import namefacts as nf

from reasonnotes_support import Context, StoreTestCase

SOURCE = '''
class Map(Generic[K, V]): pass
class Swapped(Generic[V, K], Map[K, V]): pass
class Sub(Map[K, V]): pass
class Reordered(Map[V, K]): pass
class Nested(Map[K, list[V]], Other[K]): pass
class Concrete(Map[int, str]): pass
class Mixed(Map[int, T]): pass
class Dotted(Map[mod.K, T]): pass
class Plain(Map): pass
class One(Generic[T]): pass
'''


class TypeVarsTestCase(StoreTestCase):
    """SOURCE, its names K, V and T type variables of typing."""
    SOURCE = SOURCE

    def setUp(self):
        super().setUp()
        self.typing_loc = location.CreateFromName('/tmp/typing.pyi')
        type_var = {nf.SingleResolvedInfo(b':i', self.typing_loc, 'TypeVar|0|', None)}
        for name in ('K', 'V', 'T'):
            self.engine.answers[(None, None, name)] = type_var

    def Bindings(self, name, part):
        """{type variable: the name of its binding} of class name specialized
        by part."""
        single = self.Class(name).Specialize(part, None)
        details = self.store.GetDetails(single, None)
        return {k: v.name for k, v in details.GetTypeVarSubstitionDict(self.loc, None).items()}


class OrderedTypeVars(TypeVarsTestCase):

    def setUp(self):
        super().setUp()
        self.engine.answers[(None, None, 'int')] = {nf.CreateSingleResolvedForClass(self.typing_loc, 'int|0|')}

    def test_order(self):
        cases = [
            ('Map', ('K', 'V')),
            ('Swapped', ('V', 'K')),
            ('Sub', ('K', 'V')),
            ('Reordered', ('V', 'K')),
            ('Nested', ('K', 'V')),
            ('Concrete', ()),
            ('Mixed', ('T',)),
            ('Dotted', ('T',)),
            ('Plain', ()),
            ('One', ('T',)),
        ]
        for ctx in (None, Context()):
            for name, want in cases:
                with self.subTest(name, ctx=ctx is not None):
                    d = self.Class(name, ctx)
                    self.assertEqual(tuple(d.GetOrderedTypeVars(self.loc)), want)

    def test_bases_subscripts_bind_in_that_order(self):
        bindings = self.Bindings('Reordered', '[str, bytes]')
        self.assertEqual(bindings['V'], 'str')
        self.assertEqual(bindings['K'], 'bytes')


class MoreItemsThanVariables(TypeVarsTestCase):
    """A class of one type variable given several items (tuple[int, str] of
    tuple's one): the variable stands for them all, the one type when they
    are one, else the typing Union of their distinct types."""

    def test_bindings(self):
        cases = [
            ('One', '[int]', {'T': 'int'}),
            ('One', '[int, int]', {'T': 'int'}),
            ('One', '[int, ...]', {'T': 'int'}),
            ('One', '[int, int, ...]', {'T': 'int'}),
            ('One', '[int, str]', {'T': '().Union[int, str]'}),
            ('One', '[int, str, int]', {'T': '().Union[int, str]'}),
            ('One', '[int, ..., str]', {}),
            ('Map', '[int, str, str]', {'K': 'int', 'V': 'str'}),
            ('Map', '[int, str, bytes]', {'K': 'int', 'V': '().Union[str, bytes]'}),
            # Literal items bind their class.
            ('One', "[().Literal['a']]", {'T': 'str'}),
            ('One', "[().Literal['a'], ().Literal[\"b\"]]", {'T': 'str'}),
            ('One', "[(:u///m.py :s ().Literal[b'a']),(:u///m.py :s ().Literal[rb'b'])]", {'T': 'bytes'}),
            ('One', '[().Literal[1], ().Literal[-2], ().Literal[0x1f]]', {'T': 'int'}),
            ('One', '[().Literal[None], ().Literal[None]]', {'T': 'None'}),
            ('One', "[().Literal[1], ().Literal['a']]", {'T': '().Union[int, str]'}),
            ('One', "[().Literal['a'], ().Literal[b'a']]", {'T': '().Union[str, bytes]'}),
            ('One', "[().Literal[1], ().Literal[2j]]", {'T': '().Union[int, ().Literal[2j]]'}),
            ('One', "[().Literal['a'], str]", {'T': 'str'}),
            ('One', "[().Literal[None], (:u///m.py :s ().Literal['x'])]", {'T': '().Union[None, str]'}),
            # Too many distinct types bind nothing.
            ('One', '[%s]' % ', '.join('C%d' % i for i in range(17)), {}),
            ('One', '[%s]' % ', '.join('C%d' % i for i in range(16)),
             {'T': '().Union[%s]' % ', '.join('C%d' % i for i in range(16))}),
        ]
        for name, part, want in cases:
            with self.subTest(name, part=part):
                self.assertEqual(self.Bindings(name, part), want)


if __name__ == '__main__':
    unittest.main()
