"""A class body's binding whose value is the very name it binds
(`ANY = ANY`) reads the name outside the class, where it is bound: the
class attribute is that value, through the class, an instance of it, and
the body's own line. An attribute bound from a parameter of the same name
(`self.name = name`) still reads the parameter. Through the example
script's set-up, against the runtime's values of the same module-level
names."""

import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
import os

ANY = object()
LIMIT = 3
sep = os.sep


class Signal:
    ANY = ANY
    LIMIT = LIMIT
    sep = sep

    def __init__(self, name: str):
        self.name = name

    def any(self):
        return self.ANY


signal = Signal('ready')
through_class = Signal.ANY
through_instance = signal.LIMIT
separator = Signal.sep
from_method = signal.any()
named = signal.name
pass
'''


class ClassOwnNameAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('through_class', 'through_instance', 'separator', 'from_method', 'named')

    @classmethod
    def questions(cls):
        # The names at the last line, and the class body's own names at
        # the line after the bindings.
        return super().questions() + [(name, 12) for name in ('ANY', 'LIMIT', 'sep')]

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()

    def test_the_body_reads_the_outer_names(self):
        module = self.run_sample()
        answers = self.out.types()
        for name in ('ANY', 'LIMIT', 'sep'):
            expected = type(getattr(module.Signal, name)).__name__
            with self.subTest(name=name, runtime=expected):
                _, values, reason = answers[(name, 'sample.py', 12)]
                self.assertEqual(instance_classes(values), {expected}, values)
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
