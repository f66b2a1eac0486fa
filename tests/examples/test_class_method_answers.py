"""Answers of class methods whose stub or source hints cls with type[T]
and returns T (typeshed's datetime.now(), date.today(), int.from_bytes(),
bytes.fromhex()) or returns typing.Self, called through their class,
through an instance and through a subclass, then instance methods that
return their self's type, through the example script's set-up, against
the runtime's type() of the same module-level names."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
from datetime import date, datetime, timezone
from typing import Self, TypeVar

T = TypeVar('T', bound='Shape')


class Shape:
    @classmethod
    def make(cls: type[T]) -> T:
        return cls()


class Square(Shape):
    pass


class Stamp(datetime):
    pass


class Node:
    @classmethod
    def create(cls) -> Self:
        return cls()

    def same(self) -> Self:
        return self


class Leaf(Node):
    pass


class Day(date):
    pass


now = datetime.now()
now_utc = datetime.now(tz=timezone.utc)
today = date.today()
from_timestamp = datetime.fromtimestamp(0)
from_bytes = int.from_bytes(b'a', 'big')
from_hex = bytes.fromhex('00')
parsed = datetime.strptime('2000', '%Y')
again = now.now()
stamp = Stamp.now()
stamp_again = Stamp(2000, 1, 1).now()
day = Day.today()
replaced = datetime.now().replace(year=2000)
moved = datetime.now().astimezone()
stamp_replaced = Stamp.now().replace(year=2000)
shape = Shape.make()
square = Square.make()
square_again = Square().make()
node = Node.create()
leaf = Leaf.create()
leaf_again = Leaf().create()
leaf_same = Leaf().same()
'''
NAMES = ('now', 'now_utc', 'today', 'from_timestamp', 'from_bytes', 'from_hex', 'parsed', 'again', 'stamp',
         'stamp_again', 'day', 'replaced', 'moved', 'stamp_replaced', 'shape', 'square', 'square_again', 'node', 'leaf',
         'leaf_again', 'leaf_same')


class ClassMethodAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
