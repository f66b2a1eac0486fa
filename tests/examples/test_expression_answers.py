"""Values inside a function, through the example script's set-up, against
the runtime: a conditional expression is either branch (the condition is
not asked), and a comprehension's targets are the items of their
iterables, as a for statement's targets are. The function records type()
of its comprehension targets as it runs and returns its locals; it runs
once with each branch of its conditionals taken. A lambda's parameter
hides nothing outside the lambda. A comprehension's target is a name of the
comprehension only: a name of the same scope bound ordinarily too keeps its
own values."""

import importlib.util
import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
import re
from typing import Dict, List

limit = 3


def sample(lines: List[str], counts: Dict[str, int], rows: List[List[str]], seen: list):
    heading = re.compile('#+').match(lines[0]) if lines else None
    size = len(lines) if lines else 'none'
    lowered = [seen.append(('w', type(w).__name__)) or w.lower() for w in lines]
    pairs = {seen.append(('k', type(k).__name__)) or k: seen.append(('v', type(v).__name__)) or v
             for k, v in counts.items()}
    cells = [seen.append(('c', type(c).__name__)) or c for row in rows for c in row]
    key = lambda limit: limit
    bound = limit
    return locals()
'''
# The names asked at the function's last line: the conditionals' targets,
# the comprehensions' targets, and a name read after a lambda's parameter of
# the same name (the module's, which the parameter does not hide).
NAMES = ('heading', 'size', 'w', 'k', 'v', 'c', 'bound')
# Names whose answer also holds Any, as a for statement's over the same
# iterable does: an item of a tuple of two classes, beside the stub's
# __getitem__, whose type variable such a tuple leaves unbound.
WITH_ANY = ('k', 'v')


class ExpressionAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES

    def runtime_classes(self):
        """{name: the classes its values had} over a run with each branch."""
        module = self.run_sample()
        out = {}
        for lines, counts in ((['# a', 'b c'], {'a': 1}), ([], {})):
            seen = []
            values = module.sample(lines, counts, [lines], seen)
            for name in ('heading', 'size', 'bound'):
                out.setdefault(name, set()).add(type(values[name]).__name__)
            for name, cls_name in seen:
                out.setdefault(name, set()).add(cls_name)
        return out

    def test_the_answers_are_the_classes_the_runtime_saw(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        expected = self.runtime_classes()
        self.assertEqual(expected['heading'], {'Match', 'NoneType'})
        self.assertEqual(expected['size'], {'int', 'str'})
        answers = self.out.types()
        for name in NAMES:
            with self.subTest(name=name, runtime=sorted(expected[name])):
                _, values, reason = answers[(name, 'sample.py', self.last)]
                got = {'NoneType' if c == 'None' else c for c in instance_classes(values)}
                if name in WITH_ANY:
                    got.discard('Any')
                self.assertEqual(got, expected[name], values)
                self.assertIsNone(reason)


# The module's x and the function's y are bound ordinarily and by a
# comprehension; after it both hold what the assignment gave.
LEAK_SAMPLE = '''\
from typing import List

x = sorted([3, 1])
ak = [x for x in range(2)]
shown = x


def f(ws: List[int]):
    y = 'a'
    names = [y for y in ws]
    return locals()
'''
# (name, line asked, the runtime's value of it given the module)
LEAK_NAMES = (('x', 5, lambda module: module.x), ('y', LEAK_SAMPLE.count('\n'), lambda module: module.f([1, 2])['y']))


class ComprehensionTargetLeakTest(SampleAnswersCase):
    SAMPLE = LEAK_SAMPLE

    @classmethod
    def questions(cls):
        return [(name, line) for name, line, _ in LEAK_NAMES]

    def test_an_ordinary_binding_does_not_take_the_comprehension_values(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        spec = importlib.util.spec_from_file_location('leak_sample', self.sample)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        answers = self.out.types()
        for name, line, value in LEAK_NAMES:
            expected = {type(value(module)).__name__}
            with self.subTest(name=name, runtime=expected):
                _, values, reason = answers[(name, 'sample.py', line)]
                self.assertEqual(instance_classes(values), expected, values)
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
