"""Calls whose parameters are hinted with a generic base of the argument's
class (Iterable[T], Sequence[T], Mapping[K, V], the stubs' max, min, sum
and sorted, whose variable has a bound), through the example script's
set-up, against the runtime's type() of the same module-level names: the
type variables bind to the item types of the argument's list[str],
dict[str, int], tuple[int, ...] and set[str] through its specialised
bases, and of a class of the sample deriving from List[Book] or
Dict[str, Book], whose subscripts name a class of the sample."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
from typing import Dict, Iterable, List, Mapping, Sequence, TypeVar

T = TypeVar('T')
K = TypeVar('K')
V = TypeVar('V')


def first(xs: Iterable[T]) -> T:
    for x in xs:
        return x
    raise ValueError


def head(xs: Sequence[T]) -> T:
    return xs[0]


def some_key(m: Mapping[K, V]) -> K:
    for k in m:
        return k
    raise ValueError


def some_value(m: Mapping[K, V]) -> V:
    for k in m:
        return m[k]
    raise ValueError


names: List[str] = ['a', 'b']
nums: List[int] = [1, 2]
counts: Dict[str, int] = {'a': 1}
numbers: tuple[int, ...] = (1, 2)
tags: set[str] = {'x'}
first_name = first(names)
head_name = head(names)
key = some_key(counts)
value = some_value(counts)
first_number = first(numbers)
first_tag = first(tags)
largest = max(names)
smallest = min(nums)
total = sum(nums)
least = sorted(names)[0]
for each in sorted(nums):
    pass


class Book:
    pass


class Books(List[Book]):
    pass


class Catalogue(Dict[str, Book]):
    pass


shelf = Books([Book()])
for book in shelf:
    pass
first_book = first(shelf)
listed = some_value(Catalogue(a=Book()))
'''
NAMES = ('first_name', 'head_name', 'key', 'value', 'first_number', 'first_tag', 'largest', 'smallest', 'total', 'least',
         'each', 'book', 'first_book', 'listed')


class BaseBindingAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES
    WITH_ANY = ()

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
