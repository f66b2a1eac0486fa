"""A string in a parameter's default value is no type hint, also where a
bracket or a comma stands before it: a default such as `Suppress("(")`,
whose text is no expression, leaves the def line's parameters their
hints, through the example script's set-up. Each question is a hinted
parameter at a line of its function's body, against what the runtime's
type() of the parameter is when the function runs."""

import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
from typing import List, Union


class Element:
    pass


def wrap(text):
    return Element()


def infix(base: Element, ops: List[int], lpar: Union[str, Element] = wrap("(")) -> Element:
    seen = base
    return seen


def split(text: str, seps=(", ", ";")) -> str:
    first = text
    return first


def joined(parts: List[str], sep: str = "-", ends=["(", ")"]) -> str:
    whole = sep.join(parts)
    return whole


RESULTS = (infix(Element(), [1]), split('a'), joined(['a']))
'''
# (function, a line of its body, name)
QUESTIONS = [
    ('infix', 13, 'base'),
    ('infix', 13, 'ops'),
    ('split', 18, 'text'),
    ('joined', 23, 'parts'),
    ('joined', 23, 'sep'),
    ('joined', 24, 'whole'),
]


class DefaultStringAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE

    @classmethod
    def questions(cls):
        return [(name, line) for _, line, name in QUESTIONS]

    def test_the_parameters_keep_their_hints(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        runtime = self.runtime_locals()
        answers = self.out.types()
        for function, line, name in QUESTIONS:
            with self.subTest(function=function, name=name, runtime=runtime[(line, name)]):
                _, values, reason = answers[(name, 'sample.py', line)]
                self.assertEqual(instance_classes(values), {runtime[(line, name)]}, values)
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
