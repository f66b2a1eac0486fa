"""Enum members through the example script's set-up, against the runtime's
type() of the same module-level names: a name assigned in the body of an
enum class (Enum, IntEnum, StrEnum, Flag, or a class deriving from one
without members) is an instance of that class, through the class or one
of its members, and a member's value is one of the values the members are
assigned; methods, properties and the attributes of other classes keep
their own values."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
import enum


class Kind(enum.Enum):
    NOVEL = 'novel'
    ESSAY = 'essay'

    def shown(self):
        return self.name

    @property
    def loud(self):
        return 'LOUD'


class Level(enum.IntEnum):
    LOW = 1


class Tone(enum.StrEnum):
    DARK = 'dark'


class Mode(enum.Flag):
    READ = enum.auto()


class Named(enum.Enum):
    def label(self):
        return 'label'


class Colour(Named):
    RED = (255, 0, 0)


class Plain:
    NOVEL = 'novel'


novel = Kind.NOVEL
essay = novel.ESSAY
called = Kind('essay')
low = Level.LOW
dark = Tone.DARK
read = Mode.READ
red = Colour.RED
loud = novel.loud
plain = Plain.NOVEL
value = essay.value
number = Level.LOW.value
'''


class EnumAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('novel', 'essay', 'called', 'low', 'dark', 'read', 'red', 'loud', 'plain', 'value', 'number')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
