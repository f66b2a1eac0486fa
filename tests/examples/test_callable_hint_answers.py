"""A value hinted Callable[[...], R] or Callable[..., R] called gives R,
through the example script's set-up, against the runtime (each function
run with a real callable): the hint written directly, through an alias
(also one whose return is an alias), through typing's or collections.abc's
name and inside Optional, and R a type variable bound by the argument at
its place. The hinted values are shown with their parameter lists, and an
alias of a Callable as the hint it spells."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
import collections.abc
import typing
from typing import Callable, Optional, Tuple, TypeVar

T = TypeVar('T')
CB = Callable[[], str]
ParseFloat = Callable[[str], float]
Values = Tuple[str, str, str]
ValuesCallback = Callable[[], Values]


class Box:
    pass


def call_alias(get: CB):
    return get()


def call_direct(fn: Callable[[int], str]):
    return fn(1)


def call_any_args(fn: Callable[..., bytes]):
    return fn(1, 2)


def call_abc(fn: collections.abc.Callable[[], float]):
    return fn()


def call_nested_alias(get_values: ValuesCallback):
    return get_values()


def call_dotted(fn: typing.Callable[[], int]):
    return fn()


def call_optional(fn: Optional[Callable[[], Box]] = None):
    return fn()


def parse(text: str, parse_float: ParseFloat = float):
    return parse_float(text)


def call_bound(fn: Callable[[T], T]):
    return fn(3)


def call_bound_second(fn: Callable[[int, T], T], box: Box):
    return fn(1, box)


aliased = call_alias(lambda: 'x')
direct = call_direct(str)
any_args = call_any_args(lambda *a: b'x')
abc_called = call_abc(lambda: 1.5)
dotted = call_dotted(lambda: 1)
nested_alias = call_nested_alias(lambda: ('a', 'b', 'c'))
optional = call_optional(Box)
parsed = parse('1.5')
bound = call_bound(lambda v: v)
bound_second = call_bound_second(lambda n, b: b, Box())
'''
NAMES = ('aliased', 'direct', 'any_args', 'abc_called', 'dotted', 'nested_alias', 'optional', 'parsed', 'bound',
         'bound_second')


def line_of(needle):
    return next(i for i, line in enumerate(SAMPLE.splitlines(), 1) if needle in line)


# (name, line, what the answer shows)
SHOWN = [
    ('fn', line_of('return fn(1)'), 'instance of typing.Callable[[int], str]'),
    ('fn', line_of('return fn(1, 2)'), 'instance of typing.Callable[..., bytes]'),
    ('get', line_of('return get()'), 'instance of typing.Callable[[], str]'),
    ('get_values', line_of('return get_values()'), 'instance of typing.Callable[[], Values]'),
    ('fn', line_of('return fn(1, box)'), 'instance of typing.Callable[[int, T], T]'),
    ('CB', line_of('CB = '), 'class typing.Callable[[], str]'),
]


class CallableHintAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES

    @classmethod
    def questions(cls):
        return super().questions() + [(name, line) for name, line, _ in SHOWN]

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()

    def test_the_hinted_values_are_shown_as_their_hints(self):
        answers = self.out.types()
        for name, line, shown in SHOWN:
            with self.subTest(name=name, line=line):
                _, values, reason = answers[(name, 'sample.py', line)]
                self.assertEqual([v.split(' (', 1)[0] for v in values], [shown], values)
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
