"""Parameters hinted with aliases of Optional and Union (MaybeInt =
Optional[int], Num = Union[int, float], a dotted typing.Optional) answer as
the same parameters hinted with the forms written out, through the example
script's set-up; the class of what the runtime passes is among them."""

import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
import typing
from typing import Optional, Union

MaybeInt = Optional[int]
Num = Union[int, float]
Dotted = typing.Optional[str]
seen = {}


def keep_maybe(x: MaybeInt, y: Optional[int]):
    seen['keep_maybe'] = x
    return x, y


def keep_num(x: Num, y: Union[int, float]):
    seen['keep_num'] = x
    return x, y


def keep_dotted(x: Dotted, y: typing.Optional[str]):
    seen['keep_dotted'] = x
    return x, y


keep_maybe(3, 3)
keep_num(2.5, 2.5)
keep_dotted('a', 'a')
'''


class HintAliasAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    # The functions' last lines.
    FUNCTIONS = {'keep_maybe': 12, 'keep_num': 17, 'keep_dotted': 22}

    @classmethod
    def questions(cls):
        return [(name, line) for line in cls.FUNCTIONS.values() for name in ('x', 'y')]

    def test_an_alias_answers_as_the_form_written_out(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        seen = self.run_sample().seen
        answers = self.out.types()
        for function, line in self.FUNCTIONS.items():
            with self.subTest(function=function, runtime=type(seen[function]).__name__):
                _, aliased, reason = answers[('x', 'sample.py', line)]
                _, written, _ = answers[('y', 'sample.py', line)]
                self.assertEqual(instance_classes(aliased), instance_classes(written), aliased)
                self.assertIn(type(seen[function]).__name__, instance_classes(aliased), aliased)
                self.assertIn('None' if function != 'keep_num' else 'float', instance_classes(aliased))
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
