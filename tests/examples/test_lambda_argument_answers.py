"""A lambda handed as a call's argument (`key=lambda w: len(w)`), whose
colon the argument parser takes for a slice's, is the argument's value:
typeshed's overloaded `max`, `min` and `sorted` pick their overload by the
other arguments, through the example script's set-up, against the runtime's
type() of the same names."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
words = ['pear', 'fig', 'banana']
nums = [3, 1, 2]
longest = max(words, key=lambda w: len(w))
shortest = min(words, key=lambda w: len(w))
largest = max(nums, key=lambda n: -n)
either = max(3, 4, key=lambda n: -n)
ordered = sorted(words, key=lambda w: w[::-1])
plain = max(words, key=len)
'''


class LambdaArgumentAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('longest', 'shortest', 'largest', 'either', 'ordered', 'plain')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
