"""Calls whose parameters are hinted with a Protocol class (typeshed's
SupportsAbs, SupportsNext, SupportsIter, SupportsDivMod and the round
protocols) through the example script's set-up, against the runtime's
type() of the same module-level names: the argument's class fits by the
methods it has, and the protocol's type variable binds to what its method
returns (int.__abs__, list[str].__iter__, the iterator's __next__, a
class of the sample's own __abs__; of float.__round__'s two definitions, the
one that takes round's ndigits)."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\\
from typing import List


class Money:
    def __init__(self, cents: int):
        self.cents = cents

    def __abs__(self) -> 'Money':
        return Money(abs(self.cents))


names: List[str] = ['a', 'b']
cursor = iter(names)
whole = abs(-3)
fraction = abs(-2.5)
owed = abs(Money(-5))
rounded = round(2.5)
tenths = round(2.5, 1)
places = round(7, 1)
first = next(iter(names))
following = next(cursor)
pair = divmod(7, 2)
'''
NAMES = ('whole', 'fraction', 'owed', 'rounded', 'tenths', 'places', 'first', 'following', 'pair')


class ProtocolAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
