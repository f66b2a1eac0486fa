"""Answers that need a call's type variables bound, through the example
script's set-up, against the runtime's type() of the same module-level
names: functions hinted with an old-style TypeVar and with declared type
parameters, a method with a type variable of its own, a stub method whose
self is hinted with a type variable (enumerate's __iter__ returns its self),
the first variable of a loop over enumerate(), and an item of a method's
tuple of a union with the class's type variable in it. That loop's items
are tuple[int, _T]: the int item answers int, beside the stub's
__getitem__, whose one type variable a tuple of two item types leaves
unbound (Any); the union's other member is Any."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
from typing import Any, Generic, TypeVar

T = TypeVar('T')


def ident(x: T) -> T:
    return x


def pick[U](x: U, default: U) -> U:
    return x or default


class Holder:
    def echo(self, value: T) -> T:
        return value


class Pair(Generic[T]):
    def __init__(self, item: T):
        self.item = item

    def items(self) -> tuple[T | Any, ...]:
        return (self.item, self.item)


xs = [1, 2, 3]
words: list[str] = ['a', 'b']
from_int = ident(1)
from_str = ident('a')
from_list = ident(xs)
from_new_style = pick(2.5, 1.5)
from_method = Holder().echo('x')
numbered = enumerate(words)
same = numbered.__iter__()
for index, word in enumerate(words):
    pass
pair: Pair[str] = Pair('a')
first_item, second_item = pair.items()
'''
NAMES = ('from_int', 'from_str', 'from_list', 'from_new_style', 'from_method', 'same', 'index', 'first_item')
# Names whose answer holds the runtime's class and otherwise only Any.
WITH_ANY = ('index', 'first_item')


class TypeVariableAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES
    WITH_ANY = WITH_ANY

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
