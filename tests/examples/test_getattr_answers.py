"""Attributes made by a class's __getattr__, through the example script's
set-up, against the runtime's type() of the same module-level names: a
name the instance lacks is what __getattr__ returns for it (also along a
chain of such names, as pygments builds its token types, also where the
module gives one instance the attribute), while names the
class or the instance defines keep their own values."""

import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
class TokenType(tuple):
    depth = 0

    def __getattr__(self, name):
        new = TokenType(self + (name,))
        setattr(self, name, new)
        new.depth = self.depth + 1
        return new


class Settings:
    def __init__(self, options=None):
        self.known = 1
        self.opaque = options or {}

    def __getattr__(self, name):
        return 'default'


Token = TokenType()
Text = Token.Text
Space = Text.Whitespace
Literal = Token.Literal
Number = Literal.Number
# The record gives every instance the attribute; Literal still lacks it.
Token.Number = Number
Integer = Number.Integer
depth = Token.depth
settings = Settings()
known = settings.known
colour = settings.colour
opaque = settings.opaque
'''


class GetAttrAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('Text', 'Space', 'Number', 'Integer', 'depth', 'known', 'colour')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


class DefinedAttributeTest(SampleAnswersCase):
    """An attribute the instance defines with a value the engine cannot
    tell (an `or` chain) is never what __getattr__ returns: the runtime
    does not call it for a name it finds."""
    SAMPLE = SAMPLE
    NAMES = ('opaque',)

    def test_a_defined_attribute_never_takes_what_getattr_returns(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        runtime = self.runtime_classes()['opaque']
        _, values, _ = self.out.types()[('opaque', 'sample.py', self.last)]
        self.assertLessEqual(instance_classes(values), {runtime}, values)


if __name__ == '__main__':
    unittest.main()
