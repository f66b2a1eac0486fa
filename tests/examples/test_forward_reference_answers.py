"""Calls of functions and methods whose return hints name classes as
strings inside a form (Optional['Node'], Union['Leaf', 'Node'], a list of
'Leaf'), through the example script's set-up, against typing's own
reading of the same hints (get_type_hints) and the runtime's type() of the
results: each string is the class it names."""

import typing
import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
from typing import List, Optional, Union


class Node:
    def child(self) -> Optional['Node']:
        return Node()

    def either(self) -> Union['Leaf', 'Node']:
        return Leaf()

    def leaves(self) -> List['Leaf']:
        return [Leaf()]


class Leaf:
    pass


def find() -> Optional['Leaf']:
    return Leaf()


root = Node()
child = root.child()
either = root.either()
first = root.leaves()[0]
found = find()
'''
# The name and the function whose return hint gives its classes.
CALLS = {'child': 'Node.child', 'either': 'Node.either', 'first': 'Node.leaves', 'found': 'find'}


class ForwardReferenceAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = tuple(CALLS)

    def test_the_strings_name_the_classes(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        module = self.run_sample()
        answers = self.out.types()
        for name, function in CALLS.items():
            owner, _, method = function.rpartition('.')
            called = getattr(getattr(module, owner), method) if owner else getattr(module, method)
            returned = typing.get_type_hints(called)['return']
            # A list's item classes, or a union's members.
            classes = {c.__name__ for c in typing.get_args(returned)}
            with self.subTest(name=name, hint=classes):
                _, values, reason = answers[(name, 'sample.py', self.last)]
                shown = instance_classes(values)
                self.assertEqual(shown, {'None' if c == 'NoneType' else c for c in classes}, values)
                self.assertIn(type(getattr(module, name)).__name__, shown)
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
