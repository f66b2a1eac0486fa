"""Loops over hinted containers and calls of their inherited methods,
through the example script's set-up, against the runtime's type() of the
same module-level names. Their classes derive from generic classes that a
source module and its stub both name (typing.Iterator is the stub's class
and the class typing.py assigns from collections.abc); the stub's class is
the base, so its type variables bind (list[int]'s __iter__ gives an
Iterator[int]) and dict.setdefault answers the stub's hint, not the
source body's default of None."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
from typing import Iterator, List

numbers: list[int] = [1, 2]
older: List[str] = ['a']
lines: Iterator[str] = iter(['a'])
counts: dict[str, int] = {'a': 1}
for number in numbers:
    pass
for name in older:
    pass
for line in lines:
    pass
for key in counts:
    pass
got = counts.setdefault('b', 2)
popped = numbers.pop()
'''
NAMES = ('number', 'name', 'line', 'key', 'got', 'popped')


class IterationAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES
    WITH_ANY = ()

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
