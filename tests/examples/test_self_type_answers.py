"""Answers of methods and properties whose stub or source hints the self or
cls parameter with a type variable and returns it (typeshed's pathlib:
`def parent(self: Self) -> Self`, `__truediv__`, `Path.home()`), read
through an instance (a property's getter), a subclass or an operator, through the example script's set-up, against the runtime.
The runtime's class may be a platform subclass (PosixPath): an answer
agrees when its class is the runtime's class or one of its bases, and each
name's answer is pinned to the class the engine can know."""

import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
from pathlib import Path, PurePosixPath
from typing import TypeVar

T = TypeVar('T')


class Base:
    @property
    def me(self: T) -> T:
        return self

    @property
    def plain_me(self):
        return self

    def copy(self: T) -> T:
        return self

    @classmethod
    def make(cls: type[T]) -> T:
        return cls()


class Derived(Base):
    pass


p = Path('x')
parent = p.parent
joined = p / 'y'
resolved = p.resolve()
home = Path.home()
cwd = Path.cwd()
suffixed = p.with_suffix('.z')
pure = PurePosixPath('x')
pure_parent = pure.parent
pure_joined = pure / 'y'
base_me = Base().me
derived_me = Derived().me
derived_plain_me = Derived().plain_me
base_plain_me = Base().plain_me
derived_copy = Derived().copy()
derived_make = Derived.make()
'''
# name: the class the engine answers (a property's getter is bound to the
# instance it is read through, as a method is).
EXPECTED = {
    'parent': 'Path',
    'joined': 'Path',
    'resolved': 'Path',
    'home': 'Path',
    'cwd': 'Path',
    'suffixed': 'Path',
    'pure_parent': 'PurePosixPath',
    'pure_joined': 'PurePosixPath',
    'base_me': 'Base',
    'derived_me': 'Derived',
    'derived_plain_me': 'Derived',
    'base_plain_me': 'Base',
    'derived_copy': 'Derived',
    'derived_make': 'Derived',
}


class SelfTypeAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = tuple(EXPECTED)

    def runtime_bases(self):
        """{name: names of the classes of its value's method resolution order}."""
        module = self.run_sample()
        return {name: [c.__name__ for c in type(getattr(module, name)).__mro__] for name in self.NAMES}

    def test_the_answers_are_the_runtime_class_or_one_of_its_bases(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        bases = self.runtime_bases()
        answers = self.out.types()
        for name, expected in EXPECTED.items():
            with self.subTest(name=name, runtime=bases[name][0]):
                _, values, reason = answers[(name, 'sample.py', self.last)]
                self.assertEqual(instance_classes(values), {expected}, values)
                self.assertIn(expected, bases[name][:-1])  # never object
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
