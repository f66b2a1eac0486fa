"""Binary operators through the example script's set-up, against the
runtime's type() of the same module-level names: when the left operand's
method does not take the right operand (int.__mul__ a list or a str,
int.__add__ a float, a class of the sample's own without the method), the
right operand's reflected method answers (list.__rmul__, str.__rmul__,
float.__radd__, the sample's __rmul__), as the runtime tries it; an int is
taken where float is (float.__add__(1)), and a left method that takes the
right operand answers as before."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\\
from typing import List


class Vector:
    def __init__(self, items: List[float]):
        self.items = items

    def __rmul__(self, factor: float) -> 'Vector':
        return Vector([factor * x for x in self.items])


xs: List[int] = [1, 2]
repeated = 3 * xs
scaled = xs * 3
twice = 2 * 'ab'
total = 1 + 2.5
other = 2.5 + 1
less = 1 - 0.5
half = 7 / 2
shifted = 1 << 3
stretched = 2 * Vector([1.0])
both = 0.5 * Vector([1.0])
'''
NAMES = ('repeated', 'scaled', 'twice', 'total', 'other', 'less', 'half', 'shifted', 'stretched', 'both')


class OperatorAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
