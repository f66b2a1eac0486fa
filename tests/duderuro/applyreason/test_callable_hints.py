"""Callable hints matched by calling the value, on the engine of a small
project opened as the example script opens one (the standard library's
stubs included): a class, function or method handed for a parameter hinted
Callable[..., R] fits when what calling it gives fits R, and binds R's type
variables to it; a variable of the parameter list that the other arguments
leave unbound takes the hint of the callable's parameter. A hint T|None
binds T to the types but None, None fits a hint None and every value fits
object."""
import unittest

from sample_engine import SampleEngineTestCase

SAMPLE = '''\
import collections
import functools
from typing import Callable, List, Optional, TypeVar

T = TypeVar('T')
names: List[str] = ['a']
nums: List[int] = [1]


class Token:
    def width(self) -> int:
        return 1


token = Token()


def label(number: int) -> str:
    return str(number)


def nothing(x):
    pass


def build(factory: Callable[[], T]) -> T:
    return factory()


def build_or_none(factory: Optional[Callable[..., T]] = None) -> Optional[T]:
    return None


def typed(factory: typing.Callable[[int], T]) -> T:
    return factory(1)


def accepts(test: Callable[[T], bool]) -> T:
    return test


def is_small(number: int) -> bool:
    return number < 3


def unknown(values):
    return values
'''



class CallableHintTest(SampleEngineTestCase):

    SAMPLE = SAMPLE.replace('from typing import', 'import typing\nfrom typing import')

    def bound_classes(self, term, ctx):
        return {s.GetClassNameOfInstance().split('|')[0]
                for s in self.engine.Resolve(term.ReplaceTypeHint(True), ctx) if s.IsInstance()}

    def check(self, cases):
        """(callee, overload, parameter, argument, fits, {variable: classes
        bound}) rows: IsCompatible's answer and the bindings it makes."""
        for callee, overload, param, argument, fits, bound in cases:
            with self.subTest(callee=callee, overload=overload, argument=argument):
                hint = self.hint(callee, overload, param)
                ctx = self.ctx()
                bindings = {}
                self.assertIs(self.support.IsCompatible(self.values(argument), hint, bindings, ctx), fits)
                self.assertEqual({name: self.bound_classes(term, ctx) for name, term in bindings.items()}, bound)

    def test_a_callable_binds_the_return_variable_to_what_calling_it_gives(self):
        self.check([
            # map(func, iterable): _S from func's return, _T1 left to the iterable.
            ('map.__init__', 0, 1, 'str', True, {'_S': {'str'}}),
            ('map.__init__', 0, 1, 'len', True, {'_S': {'int'}}),
            ('map.__init__', 0, 1, 'label', True, {'_S': {'str'}}),
            ('map.__init__', 0, 1, 'Token', True, {'_S': {'Token'}}),
            ('map.__init__', 0, 1, 'Token.width', True, {'_S': {'int'}}),
            ('map.__init__', 0, 1, 'token.width', True, {'_S': {'int'}}),
            ('map.__init__', 0, 1, 'str.upper', True, {'_S': {'str'}}),
            # defaultdict(factory): Callable[[], _VT] | None.
            ('collections.defaultdict.__init__', 2, 1, 'list', True, {'_VT': {'list'}}),
            ('collections.defaultdict.__init__', 2, 1, 'int', True, {'_VT': {'int'}}),
            # partial.__new__(cls, func: Callable[..., _T], ...).
            ('functools.partial.__new__', 0, 1, 'int', True, {'_T': {'int'}}),
            ('functools.partial.__new__', 0, 1, 'label', True, {'_T': {'str'}}),
            # The sample's own hints: a bare Callable, Optional and typing.Callable.
            ('build', 0, 0, 'Token', True, {'T': {'Token'}}),
            ('build_or_none', 0, 0, 'label', True, {'T': {'str'}}),
            ('typed', 0, 0, 'label', True, {'T': {'str'}}),
        ])

    def test_the_return_hint_decides_the_fit(self):
        self.check([
            # filter's TypeGuard overload refuses a callable returning bool,
            # the Any one takes it and binds nothing of its parameters.
            ('filter.__init__', 1, 1, 'str.isalpha', False, {}),
            ('filter.__init__', 2, 1, 'str.isalpha', True, {}),
            ('build', 0, 0, 'nums.copy', True, {'T': {'list'}}),
            # sorted's key: Callable[[_T], SupportsRichComparison], a union
            # of protocols subscripted with Any: len's int has __lt__, a
            # Token has neither __lt__ nor __gt__.
            ('sorted', 1, 1, 'len', True, {}),
            ('max', 3, 1, 'len', True, {}),
            ('sorted', 1, 1, 'Token', False, {}),
            ('max', 3, 1, 'label', True, {}),
        ])

    def test_values_the_rule_leaves_to_the_other_rules(self):
        # A call that gives nothing, and values that are no callables: the
        # ordinary rules answer, which bind nothing.
        self.check([
            ('map.__init__', 0, 1, 'nothing', False, {}),
            ('map.__init__', 0, 1, '3', False, {}),
            ('map.__init__', 0, 1, 'names', False, {}),
            ('collections.defaultdict.__init__', 2, 1, 'None', True, {}),
        ])

    def test_a_parameter_variable_left_unbound_takes_the_callable_parameter_hint(self):
        cases = [
            ('accepts(is_small)', {'int'}),
            # The iterable gives nothing: the callable's parameter decides.
            ('next(filter(is_small, unknown(3)))', {'int'}),
            ('sorted(unknown(3), key=is_small)[0]', {'int'}),
            # A binding the other arguments made stays.
            ('next(filter(is_small, names))', {'str'}),
            # A parameter without a hint, a callable of several definitions,
            # and a return refused by the hint bind nothing.
            ('next(filter(nothing, unknown(3)))', set()),
            ('next(filter(round, unknown(3)))', set()),
            ('accepts(label)', set()),
        ]
        for expr, expected in cases:
            with self.subTest(expr=expr):
                got = {s.GetClassNameOfInstance().split('|')[0] for s in self.values(expr) if s.IsInstance()}
                self.assertEqual(got - {'Any'}, expected)

    def test_a_variable_or_none_binds_the_variable_and_none_fits_none(self):
        self.check([
            ('filter.__init__', 0, 2, 'names', True, {'_T': {'str'}}),
            ('filter.__init__', 0, 2, 'nums', True, {'_T': {'int'}}),
            ('filter.__init__', 0, 1, 'None', True, {}),
            ('filter.__init__', 0, 1, 'names', False, {}),
            # iter(function: Callable[[], _T | None], sentinel: None)
            ('iter', 2, 0, 'token.width', True, {'_T': {'int'}}),
        ])

    def test_every_value_fits_object(self):
        # iter(function: Callable[[], _T], sentinel: object)
        self.check([('iter', 3, 1, argument, True, {}) for argument in ("''", '3', 'token', 'names', 'None', 'Token')])

    def test_the_calls_answer_what_the_runtime_gives(self):
        cases = [('next(map(str, nums))', {'str'}), ('list(map(len, names))[0]', {'int'}),
                 ('next(filter(None, names))', {'str'}), ('next(filter(str.isalpha, names))', {'str'}),
                 ("collections.defaultdict(list)['k']", {'list'}), ("functools.partial(int, base=2)('1')", {'int'}),
                 ('functools.partial(label)(3)', {'str'}), ('build(Token)', {'Token'}),
                 ("next(iter(token.width, 0))", {'int'})]
        for expr, expected in cases:
            with self.subTest(expr=expr):
                got = {s.GetClassNameOfInstance().split('|')[0] for s in self.values(expr) if s.IsInstance()}
                self.assertEqual(got, expected)


if __name__ == '__main__':
    unittest.main()
