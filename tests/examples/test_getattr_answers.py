"""Attributes made by a class's __getattr__, through the example script's
set-up, against the runtime's type() of the same module-level names: a
name the instance lacks is what __getattr__ returns for it (also along a
chain of such names, as pygments builds its token types), while names the
class or the instance defines keep their own values."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
class TokenType(tuple):
    depth = 0

    def __getattr__(self, name):
        new = TokenType(self + (name,))
        setattr(self, name, new)
        new.depth = self.depth + 1
        return new


class Settings:
    def __init__(self):
        self.known = 1

    def __getattr__(self, name):
        return 'default'


Token = TokenType()
Text = Token.Text
Space = Text.Whitespace
depth = Token.depth
settings = Settings()
known = settings.known
colour = settings.colour
'''


class GetAttrAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('Text', 'Space', 'depth', 'known', 'colour')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
