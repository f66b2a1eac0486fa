"""An `and` or `or` chain is one of its operands, through the example
script's set-up, against the runtime: the function runs with its arguments
falsy and truthy in turn, and each name's answer holds exactly the classes
its values had. A None is never what an `or` gives but from its last
operand; an `and` can give any of its operands."""

import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
from typing import List, Optional


def sample(name: Optional[str], items: List[int], flag: bool):
    label = name or 'anonymous'
    first = items and items[0]
    either = flag or None
    picked = name and name.upper() or ''
    spare = items or None
    chained = name or flag or 0
    return locals()
'''
NAMES = ('label', 'first', 'either', 'picked', 'spare', 'chained')
RUNS = ((None, [], False), ('ab', [3], True), ('', [1], False), (None, [2], True))


class BooleanAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES

    def runtime_classes(self):
        module = self.run_sample()
        out = {}
        for args in RUNS:
            values = module.sample(*args)
            for name in NAMES:
                out.setdefault(name, set()).add(type(values[name]).__name__)
        return out

    def test_the_answers_are_the_classes_the_runtime_saw(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        expected = self.runtime_classes()
        self.assertEqual(expected['chained'], {'str', 'bool', 'int'})
        answers = self.out.types()
        for name in NAMES:
            with self.subTest(name=name, runtime=sorted(expected[name])):
                _, values, reason = answers[(name, 'sample.py', self.last)]
                got = {'NoneType' if c == 'None' else c for c in instance_classes(values)}
                self.assertEqual(got, expected[name], values)
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
