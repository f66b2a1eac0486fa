"""A comprehension's element that indexes a tuple by an integer is that
item, as the same subscript outside a comprehension is, through the example
script's set-up, against the runtime's type() of the same names: a list of
the first items of pairs holds their first items' class only."""

import unittest

from example_support import SampleAnswersCase, shown_shapes

SAMPLE = '''\
from typing import List, Tuple


def firsts(pairs: List[Tuple[int, str]]):
    return [pair[0] for pair in pairs]


PAIRS = [(i, c) for i, c in enumerate('ab')]
POINT = (1, 'a')
heads = [p[0] for p in PAIRS]
tails = [p[-1] for p in PAIRS]
numbers = firsts([(1, 'a')])
again = [POINT[0] for _ in 'ab']
'''


class ComprehensionIndexAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('heads', 'tails', 'numbers', 'again')

    def test_the_items_are_the_indexed_items(self):
        self.check_shapes(self.NAMES)


if __name__ == '__main__':
    unittest.main()
