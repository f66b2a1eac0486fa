"""A generator function's call, handed to a builtin that takes an iterable
or an iterator (next, list, sorted, set, enumerate, str.join), binds the
builtin's type variables to what the generator yields, through the example
script's set-up, against the runtime's values of the same module-level
names; the call itself answers as an instance of typing's Iterator of what
it yields, which the runtime's generator object is."""

import collections.abc
import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
def numbers():
    yield 1
    yield 2


class Words:
    def each(self):
        for i in range(2):
            yield str(i)

    def joined(self):
        return ' '.join(self.each())


first = next(numbers())
items = list(numbers())
ordered = sorted(numbers())
unique = set(numbers())
pairs = list(enumerate(Words().each()))
word = next(Words().each())
text = Words().joined()
it = numbers()
'''
NAMES = ('first', 'word', 'text')
SHAPES = ('items', 'ordered', 'unique', 'pairs')


class GeneratorAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES + SHAPES + ('it',)

    def test_the_answers_agree_with_the_runtime(self):
        self.NAMES = NAMES
        self.check_answers()
        self.check_shapes(SHAPES)

    def test_the_call_is_an_iterator_of_what_it_yields(self):
        self.assertIsInstance(self.run_sample().it, collections.abc.Iterator)
        _, values, reason = self.out.types()[('it', 'sample.py', self.last)]
        self.assertIsNone(reason)
        self.assertTrue(values, values)
        self.assertEqual({line.split(' (')[0] for line in values},
                         {'instance of typing.Iterator[int]', 'instance of _collections_abc.Iterator[int]'})


if __name__ == '__main__':
    unittest.main()
