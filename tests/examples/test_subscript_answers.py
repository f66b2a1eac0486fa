"""Subscripts of values, through the example script's set-up, against the
runtime's type() of the same module-level names: items of literal values
(a str literal indexed), and items of tuples hinted with their item types,
indexed from either end, and a tuple display of literals of one class,
indexed and iterated, and a display of literals of several classes
indexed. A tuple of one item type answers that type; a
tuple of several answers the indexed item's type, beside the stub's
__getitem__, whose one type variable such a tuple leaves unbound (Any), so
no other item's class may appear."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
pair: tuple[str, int] = ('a', 1)
same: tuple[int, int] = (1, 2)
many: tuple[float, ...] = (1.0, 2.0)
first = pair[0]
second = pair[1]
last = pair[-1]
from_same = same[1]
from_many = many[1]
letter = 'abc'[0]
words = ('a', 'b', 'c')
word = words[1]
for each in words:
    pass
mixed = (1, 'a', b'z')
mixed_str = mixed[1]
mixed_bytes = mixed[-1]
'''
# Names whose answer is exactly the runtime's class.
EXACT = ('from_same', 'from_many', 'letter', 'word', 'each')
# Names whose answer holds the runtime's class and otherwise only Any.
WITH_ANY = ('first', 'second', 'last', 'mixed_str', 'mixed_bytes')


class SubscriptAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = EXACT + WITH_ANY
    WITH_ANY = WITH_ANY

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
