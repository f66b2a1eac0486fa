"""A generator expression written as a call's sole argument, without
parentheses of its own, is one argument whose element binds the builtin's
type variables, through the example script's set-up, against the runtime's
values of the same module-level names."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
WORDS = ['a', 'bb']
longest = max(len(w) for w in WORDS)
shortest = min(len(w) for w in WORDS)
total = sum(len(w) for w in WORDS)
sizes = sorted(len(w) for w in WORDS)
upper = list(w.upper() for w in WORDS)
pass
'''
ONE_TARGET = ('longest', 'shortest', 'total')
ONE_TARGET_SHAPES = ('sizes', 'upper')


class GeneratorArgumentAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ONE_TARGET + ONE_TARGET_SHAPES

    def test_one_target(self):
        self.NAMES = ONE_TARGET
        self.check_answers()
        self.check_shapes(ONE_TARGET_SHAPES)


if __name__ == '__main__':
    unittest.main()
