"""Answers of unhinted methods that return their self or an instance made
by their cls, reached through a subclass, an instance of one, a nested
class's subclass or a generic class, and chains of them, through the
example script's set-up, against the runtime's type() of the same
module-level names; the same methods reached through their own class stay
of that class."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
from typing import Generic, TypeVar

T = TypeVar('T')


class Shape:
    @classmethod
    def make(cls):
        return cls()

    def me(self):
        return self

    def twice(self):
        return self.me().me()

    def kind(self):
        return self.label()

    def label(self):
        return 1

    def fresh(self):
        return type(self)()


class Square(Shape):
    def __init__(self):
        self.side = 2

    def label(self):
        return 'square'


class Cube(Square):
    pass


class Box(Generic[T]):
    def me(self):
        return self


class Outer:
    class Inner:
        def me(self):
            return self

        @classmethod
        def make(cls):
            return cls()


class Deep(Outer.Inner):
    pass


def local():
    class Local(Shape):
        pass
    return Local.make()


made = Square.make()
made_through_instance = Square().make()
me = Square().me()
chain = Square().me().me()
twice = Square().twice()
kind = Square().kind()
side = Square().me().side
cube = Cube.make().me()
box = Box[int]().me()
deep = Deep().me()
deep_made = Deep.make()
own = Shape().me()
own_made = Shape.make()
own_kind = Shape().kind()
made_locally = local()
fresh = Square().fresh()
'''
NAMES = ('made', 'made_through_instance', 'me', 'chain', 'twice', 'kind', 'side', 'cube', 'box', 'deep', 'deep_made',
         'own', 'own_made', 'own_kind', 'made_locally', 'fresh')


class BoundSelfAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
