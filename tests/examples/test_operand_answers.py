"""Binary operators whose method's parameter names a type variable of its
own (typeshed's `list.__add__(self, value: list[_S]) -> list[_S | _T]`,
`set.__or__(self, value: AbstractSet[_S])`), operands that are calls with
arguments or are displays, a union alias with a subscripted member, and the
attributes of a specialised stub class read through its instance
(`CompletedProcess[str]`'s `stdout: _T`), through the example script's
set-up, against the runtime's type() of the same module-level names; the
subscripts the answers show are the classes of the runtime's items."""

import importlib.util
import re
import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\\
import subprocess
import sys
from typing import Dict, List, Sequence, Set, TypeAlias

names: List[str] = ['a', 'b']
nums: List[int] = [1, 2]
words: Set[str] = {'x'}
table: Dict[str, int] = {'a': 1}
Command: TypeAlias = str | Sequence[str]


def first(command: Command) -> str:
    return command[0]


both = names + names
counted = nums + nums
ids = set(names) | set(names)
common = words | words
merged = table | table
tripled = 3 * names
zeros = [0] * 3
joined = ['x'] + names
head = (names + names)[0]
size = len(names) + 1
done = subprocess.run([sys.executable, '-c', 'print(1)'], capture_output=True, text=True)
out = done.stdout
err = done.stderr
code = done.returncode
raw = subprocess.run([sys.executable, '-c', 'print(1)'], capture_output=True).stdout
text = subprocess.run([sys.executable, '-c', 'print(1)'], capture_output=True, text=True).stdout
letter = first(names)
'''
NAMES = ('both', 'counted', 'ids', 'common', 'merged', 'tripled', 'zeros', 'joined', 'head', 'size', 'done', 'out', 'err', 'code', 'raw',
         'text', 'letter')
# Names whose answer shows subscripts, compared with their items.
SHAPED = ('both', 'counted', 'ids', 'common', 'merged', 'tripled', 'zeros', 'joined')


def runtime_shape(value):
    """The class of `value` with the classes of its items as subscripts."""
    name = type(value).__name__
    if isinstance(value, dict):
        return '%s[%s,%s]' % (name, *(sorted({type(x).__name__ for x in part})[0]
                                      for part in (value.keys(), value.values())))
    if isinstance(value, (list, set)):
        (item,) = {type(x).__name__ for x in value}
        return '%s[%s]' % (name, item)
    return name


def shown_shapes(values):
    """The instance lines of an answer as `dict[str,int]`: modules, spaces
    and the place of the class left out."""
    shown = [re.sub(r' \(.*\)$', '', line.partition('instance of ')[2]) for line in values
             if line.startswith('instance of ')]
    return {re.sub(r'[\w.]*\.', '', text).replace(' ', '') for text in shown}


class OperandAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()

    def test_the_subscripts_are_the_classes_of_the_runtime_items(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        spec = importlib.util.spec_from_file_location('sample', self.sample)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        answers = self.out.types()
        for name in SHAPED:
            expected = runtime_shape(getattr(module, name))
            with self.subTest(name=name, runtime=expected):
                _, values, reason = answers[(name, 'sample.py', self.last)]
                self.assertEqual(shown_shapes(values), {expected}, values)
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
