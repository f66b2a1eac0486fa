"""Values hinted with typing's `LiteralString` are instances of str: the
stub of os.path declares its separators so, and a parameter hinted with the
name (dotted, quoted, in a union, or under another name it was imported or
assigned as) holds what is passed. A class of
the project's own that is named so stays that class. Through the example
script's set-up, against the runtime's values of the same module-level
names."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
import os.path
import typing
from typing import LiteralString as Plain

Assigned = typing.LiteralString


class LiteralString:
    pass


def dotted(text: typing.LiteralString):
    return text


def quoted(text: 'typing.LiteralString'):
    return text


def optional(text: typing.LiteralString | None = None):
    return text


def own(value: LiteralString):
    return value


def imported_as(text: Plain):
    return text


def assigned_as(text: Assigned):
    return text


sep = os.path.sep
curdir = os.path.curdir
extsep = os.path.extsep
first = dotted('a')
second = quoted('b')
third = optional('c')
mine = own(LiteralString())
fourth = imported_as('d')
fifth = assigned_as('e')
pass
'''


class LiteralStringAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('sep', 'curdir', 'extsep', 'first', 'second', 'mine', 'fourth', 'fifth')

    @classmethod
    def questions(cls):
        return super().questions() + [('third', cls.last)]

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()

    def test_a_union_with_none_holds_both(self):
        _, values, reason = self.out.types()[('third', 'sample.py', self.last)]
        got = {line.partition('instance of ')[2].split(' ', 1)[0] for line in values}
        self.assertEqual(got, {'str', 'None'}, values)
        self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
