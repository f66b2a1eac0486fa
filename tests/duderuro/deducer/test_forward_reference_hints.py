"""Hints that name a class as a string inside a form (Optional['Node'],
Union['Leaf', Node], 'Node' | None), on the engine of a small project
opened as the example script opens one: the string is the class it names,
read in the hint's scope, as typing.get_type_hints reads it; the strings
of Literal stay values."""
import typing
import unittest

from duderuro import namefacts as nf
from sample_engine import SampleEngineTestCase

SAMPLE = '''\
from typing import Iterator, List, Literal, Optional, Union


class Node:
    def child(self, other: 'Node') -> Optional['Node']:
        return other


    def __iter__(self) -> Iterator[Union['Leaf', 'Node']]:
        return iter([])

    def leaves(self) -> List[Optional['Leaf']]:
        return []


class Leaf:
    pass
'''


class ForwardReferenceHintTest(SampleEngineTestCase):
    SAMPLE = SAMPLE

    def classes(self, text, scope):
        got = self.engine.Resolve(nf.FullyScopedName(self.loc, scope, text, type_hint=True), self.ctx())
        return {s.GetClassNameOfInstance().split('|')[0] for s in got}

    def test_a_string_in_a_form_is_the_class_it_names(self):
        namespace = {}
        exec(compile(SAMPLE, 'sample.py', 'exec'), namespace)
        cases = ["'Node'", "Optional['Node']", "Union['Leaf', 'Node']", "Union['Leaf', Node]", 'Optional["Leaf"]']
        for scope in ('', 'Node|0|.<def-line-child>|0|'):
            for text in cases:
                expected = typing.get_type_hints(type('Probe', (), {'__annotations__': {'x': text}}), namespace)['x']
                names = {'None' if c is type(None) else c.__name__ for c in typing.get_args(expected) or (expected,)}
                with self.subTest(scope=scope, hint=text):
                    self.assertEqual(self.classes(text, scope), names)

    def test_literal_strings_stay_values(self):
        self.assertEqual(self.classes("Literal['Node']", ''), {'Literal'})
        self.assertEqual(self.classes("'no such class'", ''), set())
        self.assertEqual(self.classes("''", ''), set())

    def test_a_method_s_quoted_hints(self):
        # Read through the items of the forms the method's hint makes.
        cases = [('Node().child(Node())', {'Node', 'None'}), ('next(Node().__iter__())', {'Leaf', 'Node'}),
                 ('next(iter(Node()))', {'Leaf', 'Node'}), ('Node().leaves()[0]', {'Leaf', 'None'})]
        for expr, classes in cases:
            with self.subTest(expr=expr):
                self.assertEqual({s.GetClassNameOfInstance().split('|')[0] for s in self.values(expr)}, classes)


if __name__ == '__main__':
    unittest.main()
