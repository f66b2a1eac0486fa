"""Binary operators whose method's parameter names a type variable of its
own (typeshed's `list.__add__(self, value: list[_S]) -> list[_S | _T]`,
`set.__or__(self, value: AbstractSet[_S])`), operands that are calls with
arguments or are displays, a union alias with a subscripted member, and the
attributes of a specialised stub class read through its instance
(`CompletedProcess[str]`'s `stdout: _T`), tuple displays as the first
operand (`(cls,) + mro`, `() + rest`, `(1, 2) < (3, 4)`) or a branch, through the example script's
set-up, against the runtime's type() of the same module-level names; the
subscripts the answers show are the classes of the runtime's items."""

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



class OperandAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()

    def test_the_subscripts_are_the_classes_of_the_runtime_items(self):
        self.check_shapes(SHAPED)


TUPLES = '''\\
mro = (int, object)
location = (3, 4)
class_bases = (str,) + mro
args = ('name',) + location + ('message',)
empty = () + location
doubled = ('a', 'b') * 2
earlier = (1, 2) < (3, 4)
same = (1, 2) == location
nested = ((1, 2),) + ((3, 4),)
grouped = (('a', 1)) + location
chosen = (1, 2) if location else ()
'''


class TupleOperandAnswersTest(SampleAnswersCase):
    SAMPLE = TUPLES
    NAMES = ('class_bases', 'args', 'empty', 'doubled', 'earlier', 'same', 'nested', 'grouped', 'chosen')

    def test_a_tuple_display_operand_gives_the_method_result(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
