"""Protocol hints matched by structure, on the engine of a small project
opened as the example script opens one (the standard library's stubs
included): a value's class that does not derive from a hint's Protocol
class fits it when it has the protocol's methods, the hint's type variables
bound from what those methods return; a class without them does not fit,
and a hint's concrete subscript must accept what the methods return, while
Any subscripts ask for the methods only. A union's member fits as it does
alone. An int fits a float or complex hint and a float a complex one, as
the stubs are written."""
import unittest

from sample_engine import SampleEngineTestCase

SAMPLE = '''\
from typing import Any, List, Protocol, SupportsAbs, SupportsIndex, TypeVar

names: List[str] = ['a', 'b']
cursor = iter(names)


class Box:
    def __abs__(self) -> str:
        return 'box'


class Plain:
    pass


def magnitude(x: SupportsAbs[int]) -> int:
    return abs(x)


def position(i: SupportsIndex) -> int:
    return i.__index__()


def measure(length: float, phase: complex, count: int) -> float:
    return length


T_contra = TypeVar('T_contra', contravariant=True)


class Below(Protocol[T_contra]):
    def __lt__(self, other: T_contra) -> bool: ...


class Above(Protocol[T_contra]):
    def __gt__(self, other: T_contra) -> bool: ...


class Derived(Box):
    pass


Ordered = Below[Any] | Above[Any]
Boxed = Box | List[int]


def ranked(low: Below[Any], ordered: Ordered, boxed: Boxed) -> None:
    pass
'''



class ProtocolHintTest(SampleEngineTestCase):

    SAMPLE = SAMPLE

    def classes(self, expr, scope=''):
        return {s.GetClassNameOfInstance().split('|')[0] for s in self.values(expr, scope) if s.IsInstance()}

    def test_a_value_fits_by_its_methods_and_binds_what_they_return(self):
        # (callee, overload, the argument, fits, the classes its type
        # variable is bound to)
        cases = [
            ('abs', 0, '-3', True, {'int'}),
            ('abs', 0, '2.5', True, {'float'}),
            ('abs', 0, 'Box()', True, {'str'}),
            ('abs', 0, "'text'", False, None),
            ('abs', 0, 'Plain()', False, None),
            ('next', 0, 'cursor', True, {'str'}),
            ('next', 0, 'names', False, None),
            ('iter', 0, 'names', True, {'Iterator'}),
            ('divmod', 0, '7', True, {'tuple'}),
            ('round', 0, '2.5', True, {'int'}),
            # float.__round__ has two definitions: the one taking the
            # protocol method's int answers.
            ('round', 1, '2.5', True, {'float'}),
            ('round', 1, '7', True, {'int'}),
        ]
        for callee, overload, argument, fits, bound in cases:
            with self.subTest(callee=callee, argument=argument):
                hint = self.hint(callee, overload)
                ctx = self.ctx()
                bindings = {}
                self.assertIs(self.support.IsCompatible(self.values(argument), hint, bindings, ctx), fits)
                if bound is None:
                    self.assertEqual(bindings, {})
                    continue
                (name, term), = [(k, v) for k, v in bindings.items() if k != '_T_contra']
                got = {s.GetClassNameOfInstance().split('|')[0].split('[')[0]
                       for s in self.engine.Resolve(term.ReplaceTypeHint(True), ctx) if s.IsInstance()}
                self.assertEqual(got, bound, term)

    def test_a_protocol_without_type_variables_and_one_with_a_concrete_subscript(self):
        # SupportsIndex asks for __index__; SupportsAbs[int] for an __abs__
        # returning what int accepts.
        index = self.hint('position')
        absolute = self.hint('magnitude')
        for hint, argument, fits in ((index, '1', True), (index, 'True', True), (index, "'1'", False),
                                     (index, '2.5', False), (absolute, '-3', True), (absolute, 'Box()', False)):
            with self.subTest(hint=hint.term.name, argument=argument):
                self.assertIs(self.support.IsCompatible(self.values(argument), hint, {}, self.ctx()), fits)

    def test_any_subscripts_ask_only_for_the_methods_and_a_union_member_fits_as_alone(self):
        # Below[Any] asks only for __lt__ (its variable is a parameter's, no
        # return binds it); a member of a union form fits as it does alone,
        # by its protocol or through the value's bases.
        low, ordered, boxed = (self.hint('ranked', param=i) for i in range(3))
        cases = [(low, '1', True), (low, "'a'", True), (low, 'Plain()', False), (low, 'Box()', False),
                 (ordered, '1', True), (ordered, 'names', True), (ordered, '2.5', True),
                 (ordered, 'Plain()', False), (ordered, 'Box()', False),
                 (boxed, 'Derived()', True), (boxed, 'Box()', True), (boxed, 'Plain()', False),
                 (boxed, 'names', False)]
        for hint, argument, fits in cases:
            with self.subTest(hint=hint.term.name, argument=argument):
                self.assertIs(self.support.IsCompatible(self.values(argument), hint, {}, self.ctx()), fits)

    def test_an_int_is_taken_where_a_float_or_complex_is_and_a_float_where_a_complex_is(self):
        length, phase, count = (self.hint('measure', param=i) for i in range(3))
        for hint, argument, fits in ((length, '1', True), (length, 'True', True), (length, "'1'", False),
                                     (phase, '1', True), (phase, '2.5', True), (count, '2.5', False),
                                     (count, 'complex(1)', False), (length, 'complex(1)', False)):
            with self.subTest(hint=hint.term.name, argument=argument):
                self.assertIs(self.support.IsCompatible(self.values(argument), hint, {}, self.ctx()), fits)

    def test_the_calls_answer_what_the_runtime_gives(self):
        cases = [('abs(-3)', {'int'}), ('abs(-2.5)', {'float'}), ('abs(Box())', {'str'}),
                 ('next(iter(names))', {'str'}), ('next(cursor)', {'str'}), ('round(2.5)', {'int'}),
                 ('round(2.5, 1)', {'float'}), ('round(7, 1)', {'int'}),
                 ('divmod(7, 2)', {'tuple'})]
        for expr, expected in cases:
            with self.subTest(expr=expr):
                self.assertEqual({c.split('[')[0] for c in self.classes(expr)}, expected)


if __name__ == '__main__':
    unittest.main()
