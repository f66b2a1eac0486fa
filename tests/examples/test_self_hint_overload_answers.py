"""Methods whose overloads differ by their self parameter's hint (a str
pattern's match and sub beside a bytes pattern's), called with arguments
the engine does not know, through the example script's set-up, against
the runtime's type() of the same module-level names: the instance's own
kind decides the result."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
import re

WORD = re.compile(r'\\w+')
RAW = re.compile(rb'\\w+')


def subject_of(text):
    return WORD.match(text, 0).string


def whole_of(text):
    return WORD.fullmatch(text).group()


def dashed_of(text):
    return WORD.sub('-', text)


def raw_subject_of(data):
    return RAW.search(data).string


def raw_pieces_of(data):
    return RAW.subn(b'-', data)


subject = subject_of('some words')
whole = whole_of('word')
dashed = dashed_of('a b')
raw_subject = raw_subject_of(b'raw words')
raw_pieces = raw_pieces_of(b'a b')
'''


class SelfHintOverloadAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('subject', 'whole', 'dashed', 'raw_subject', 'raw_pieces')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()

    def test_the_item_types_agree_with_the_runtime(self):
        self.check_shapes(('raw_pieces',))


if __name__ == '__main__':
    unittest.main()
