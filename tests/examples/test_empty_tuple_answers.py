"""An empty tuple given as a call's argument binds the callee's type
variable to tuple, written `()` or with blanks inside: the recorded text
of the argument is `( )`, which is no typing-module symbol followed by
trailers. Through the example script's set-up, against the runtime's
type() of the same names; a dict's get and pop with such a default also
give the dict's value class."""

import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
from typing import TypeVar

T = TypeVar('T')


def same(x: T) -> T:
    return x


table = {'a': 1}
kept = same(())
spaced = same(( ))
got = table.get('b', ())
popped = table.pop('b', ( ))
done = True
'''


class EmptyTupleAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('kept', 'spaced')

    def test_the_argument_binds_its_class(self):
        self.check_answers()

    def test_a_default_adds_its_class_to_the_values(self):
        runtime = self.runtime_classes()
        answers = self.out.types()
        for name in ('got', 'popped'):
            with self.subTest(name=name):
                _, values, reason = answers[(name, 'sample.py', self.last)]
                self.assertEqual(instance_classes(values), {runtime[name], 'int'}, values)
                self.assertIsNone(reason)

    @classmethod
    def questions(cls):
        return [(name, cls.last) for name in cls.NAMES + ('got', 'popped')]

    def runtime_classes(self):
        module = self.run_sample()
        return {name: type(getattr(module, name)).__name__ for name in self.NAMES + ('got', 'popped')}


if __name__ == '__main__':
    unittest.main()
