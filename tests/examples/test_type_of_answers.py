"""A class given for a parameter hinted type[T] (typing.Type[T]) binds T to
that class, through the example script's set-up, against the runtime: a
factory's result is an instance of the class handed to it, and typing.cast
gives the class it names (handed a value of that class, so the runtime's
type agrees)."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
import typing
from typing import Type, TypeVar, cast

T = TypeVar('T')


class Box:
    pass


class Crate(Box):
    pass


def make(kind: Type[T]) -> T:
    return kind()


def make_plain(kind: type[T]) -> T:
    return kind()


def make_dotted(kind: typing.Type[T]) -> T:
    return kind()


def first(kind: type[T], *more: type[T]) -> T:
    return kind()


made = make(int)
boxed = make_plain(Box)
crated = make_dotted(Crate)
texted = first(str)
counted = cast(int, 3)
named = cast(str, 'x')
'''
NAMES = ('made', 'boxed', 'crated', 'texted', 'counted', 'named')


class TypeOfAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
