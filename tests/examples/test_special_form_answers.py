"""The special forms of typing (`Optional`, `Union`, `ClassVar`, `Final`)
named as values: the runtime holds an instance of `typing._SpecialForm`
under each name, and so does the answer, while a hint written with them
still reads through the form (`Optional[str]` is `str` or None), through
the example script's set-up, against the runtime."""

import unittest

from example_support import SampleAnswersCase, instance_classes, value_kinds

SAMPLE = '''\
import typing
from typing import ClassVar, Final, Optional, Union


def pick(flag) -> Optional[str]:
    return 'a' if flag else None


def either(flag) -> Union[int, str]:
    return 1 if flag else 'b'


optional = Optional
union = Union
class_var = ClassVar
final = Final
dotted = typing.Optional
picked = pick(1)
chosen = either(1)
'''


class SpecialFormAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('optional', 'union', 'class_var', 'final', 'dotted')
    HINTED = {'picked': {'str', 'None'}, 'chosen': {'int', 'str'}}

    @classmethod
    def questions(cls):
        # The names at the last line, and the imported names at the import.
        return super().questions() + [(name, cls.last) for name in cls.HINTED] + \
            [(name, 2) for name in ('Optional', 'Union')]

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()

    def test_the_imported_names_are_instances_of_the_special_form_class(self):
        answers = self.out.types()
        for name in ('Optional', 'Union'):
            with self.subTest(name=name):
                _, values, reason = answers[(name, 'sample.py', 2)]
                self.assertEqual(value_kinds(values), {('instance', '_SpecialForm')}, values)
                self.assertIsNone(reason)

    def test_a_hint_still_reads_through_the_form(self):
        answers = self.out.types()
        for name, expected in self.HINTED.items():
            with self.subTest(name=name):
                _, values, reason = answers[(name, 'sample.py', self.last)]
                self.assertEqual(instance_classes(values), expected, values)
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
