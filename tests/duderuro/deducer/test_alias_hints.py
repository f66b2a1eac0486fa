"""Aliases of typing's special forms used as hints, on the engine of a
small project opened as the example script opens one: an alias written as
a plain assignment (MaybeInt = Optional[int]) admits what the form written
in the hint admits, and a subscripted generic alias of one
(MaybeList[int]) is read through its definition."""
import unittest

from duderuro import namefacts as nf
from sample_engine import SampleEngineTestCase

SAMPLE = '''\
import typing
from typing import Dict, List, Literal, Optional, Tuple, TypeVar, Union

T = TypeVar('T')
K = TypeVar('K')
MaybeInt = Optional[int]
Dotted = typing.Optional[str]
Num = Union[int, float]
Mode = Literal['r', 'w']
Nested = Optional[Union[int, str]]
MaybeList = Optional[List[T]]
Seq = List[T]
Table = Dict[str, T]
Pair = Tuple[K, T]
type Vec[X] = list[X]


def f(x):
    return x
'''


class AliasHintTest(SampleEngineTestCase):
    SAMPLE = SAMPLE

    def hint(self, text):
        return self.engine.Resolve(nf.FullyScopedName(self.loc, '', text, type_hint=True), self.ctx())

    def test_an_alias_admits_what_its_form_admits(self):
        cases = [('MaybeInt', 'Optional[int]', {'int', 'None'}), ('Dotted', 'Optional[str]', {'str', 'None'}),
                 ('Num', 'Union[int, float]', {'int', 'float'}), ('Mode', "Literal['r', 'w']", {'Literal'}),
                 ('Nested', 'Optional[Union[int, str]]', {'int', 'str', 'None'})]
        for alias, written, classes in cases:
            with self.subTest(alias=alias):
                got = self.hint(alias)
                self.assertEqual(got, self.hint(written))
                self.assertEqual({s.GetClassNameOfInstance().split('|')[0] for s in got}, classes)

    def test_a_subscripted_generic_alias_is_read_through_its_definition(self):
        got = self.hint('MaybeList[int]')
        self.assertEqual({s.GetClassNameOfInstance().split('|')[0] for s in got if s.IsInstance()}, {'list', 'None'})

    def test_a_generic_alias_s_subscripts_replace_its_variables(self):
        # (hint, [(class, item classes)]): the variables in the order they
        # first appear in the definition, or as the statement declares them.
        cases = [('Seq[int]', [('list', ['int'])]), ('Table[float]', [('dict', ['str', 'float'])]),
                 ('Pair[str, int]', [('tuple', ['str', 'int'])]), ('Vec[bytes]', [('list', ['bytes'])]),
                 ('MaybeList[int]', [('None', []), ('list', ['int'])]),
                 # Without subscripts the variables stay open.
                 ('Seq', [('list', ['T'])]), ('Table', [('dict', ['str', 'T'])]), ('Vec', [('list', ['X'])])]
        for scope in ('', '<def-line-f>|0|', 'f|0|'):
            for text, shapes in cases:
                with self.subTest(scope=scope, hint=text):
                    got = self.engine.Resolve(nf.FullyScopedName(self.loc, scope, text, type_hint=True), self.ctx())
                    self.assertEqual(sorted(self.shape(s) for s in got), sorted(shapes), got)

    def shape(self, single):
        name = single.GetClassNameOfInstance()
        cls, _, subscripts = name.partition('[')
        items = nf.SplitSubscripts('[' + subscripts) if subscripts else []
        return cls.split('|')[0], [item.rstrip(')').rpartition(' ')[2] for item in items]


if __name__ == '__main__':
    unittest.main()
