"""A generator expression written as a call's sole argument, without
parentheses of its own, is one argument whose element binds the builtin's
type variables, through the example script's set-up, against the runtime's
values of the same module-level names: with one target and with a tuple of
targets, whose commas part no arguments. In parentheses of its own, with a
tuple of targets, it is a generator, not a tuple."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
WORDS = ['a', 'bb']
PAIRS = [('a', 'x'), ('bb', 'y')]
longest = max(len(w) for w in WORDS)
shortest = min(len(w) for w in WORDS)
total = sum(len(w) for w in WORDS)
sizes = sorted(len(w) for w in WORDS)
upper = list(w.upper() for w in WORDS)
widest = max(len(label) for label, name in PAIRS)
names = sorted(name for label, name in PAIRS)
lengths = list(len(a) for a, _ in PAIRS)
pair_total = sum(len(a) + len(b) for a, b in PAIRS)
seconds = sorted((b for a, b in PAIRS))
first_longest = max((len(a) for a, _ in PAIRS), default=0)
pass
'''
ONE_TARGET = ('longest', 'shortest', 'total')
ONE_TARGET_SHAPES = ('sizes', 'upper')
TUPLE_TARGETS = ('widest', 'pair_total')
TUPLE_TARGET_SHAPES = ('names', 'lengths')
PARENTHESISED = ('first_longest',)
PARENTHESISED_SHAPES = ('seconds',)


class GeneratorArgumentAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ONE_TARGET + ONE_TARGET_SHAPES + TUPLE_TARGETS + TUPLE_TARGET_SHAPES + PARENTHESISED + PARENTHESISED_SHAPES

    def test_one_target(self):
        self.NAMES = ONE_TARGET
        self.check_answers()
        self.check_shapes(ONE_TARGET_SHAPES)

    def test_a_tuple_of_targets(self):
        self.NAMES = TUPLE_TARGETS
        self.check_answers()
        self.check_shapes(TUPLE_TARGET_SHAPES)

    def test_a_tuple_of_targets_in_parentheses(self):
        self.NAMES = PARENTHESISED
        self.check_answers()
        self.check_shapes(PARENTHESISED_SHAPES)


if __name__ == '__main__':
    unittest.main()
