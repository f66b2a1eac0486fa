"""A class of the standard library called whose stub's constructor overloads
hint `self` as the class specialised (tempfile.TemporaryDirectory): the call
takes the first overload it matches, so the values the type variable types
(the with-target, __enter__()'s value) follow the arguments, through the
example script's set-up, against the runtime's type() of the same names."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
import tempfile

folder = tempfile.TemporaryDirectory()
with tempfile.TemporaryDirectory() as entered:
    pass
named = folder.__enter__()
folder.cleanup()
raw = tempfile.TemporaryDirectory(suffix=b'x')
raw_name = raw.__enter__()
raw.cleanup()
'''


class ConstructorSelfAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('folder', 'entered', 'named', 'raw', 'raw_name')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
