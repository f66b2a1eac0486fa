"""Generic classes called without subscripts (the builtins list, set,
frozenset, dict, tuple, enumerate, zip and reversed, and a class of the
sample's own): the constructor overload the call matches binds the class's
type variables from the arguments, so what the instance's methods, items
and loop targets give follows them, through the example script's set-up,
against the runtime's type() of the same names."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
from typing import Dict, Generic, List, Tuple, TypeVar

T = TypeVar('T')


class Box(Generic[T]):
    def __init__(self, item: T) -> None:
        self.item = item

    def get(self) -> T:
        return self.item


counts: Dict[str, int] = {'a': 1, 'b': 2}
names: List[str] = ['x', 'y']
nums: List[int] = [1, 2, 3]
pairs: List[Tuple[str, int]] = [('a', 1)]
last = list(counts).pop()
kept = list(names)
for index, name in enumerate(names):
    pass
for word, number in zip(names, nums):
    pass
member = set(names).pop()
for frozen in frozenset(names):
    pass
value = dict(pairs)['a']
zipped = dict(zip(names, nums))['x']
ranged = list(range(3)).pop()
for key in dict(pairs):
    pass
for back in reversed(nums):
    pass
first = tuple(names)[0]
boxed = Box(3).get()
box = Box('s')
named = box.get()
'''


class ClassCallAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('last', 'kept', 'index', 'name', 'word', 'number', 'member', 'frozen', 'value', 'zipped', 'ranged', 'key',
             'back', 'first', 'boxed', 'box', 'named')
    # An item of a fixed-length tuple also answers the tuple's unbound item
    # type.
    WITH_ANY = ('index', 'name', 'word', 'number')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
