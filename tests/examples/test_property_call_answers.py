"""A property made by calling the builtin `property` in a class body
(`eos = property(eos)`) stands, read through an instance, for what its
getter returns, as a decorated one does, through the example script's
set-up, against the runtime's type() of the same names."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
class Scanner:
    def __init__(self, text):
        self.text = text
        self.pos = 0

    def eos(self):
        return self.pos >= len(self.text)
    eos = property(eos, doc='at the end')

    def _rest(self):
        return str(self.pos)
    rest = property(_rest)

    @property
    def size(self):
        return len(self.text)


s = Scanner('abc')
at_end = s.eos
rest = s.rest
size = s.size
'''


class PropertyCallAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('at_end', 'rest', 'size')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
