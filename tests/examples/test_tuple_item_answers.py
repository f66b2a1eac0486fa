"""An item of a tuple of known items is that item's class alone, through
the example script's set-up, against the runtime: unpacking a hinted
tuple, a dict's items, enumerate and zip, and a table display's values.
The tuple class's own __getitem__, whose item type such a tuple leaves
unbound, adds nothing beside it."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
from typing import Dict, List, Tuple

pair: Tuple[str, int] = ('a', 1)
table: Dict[str, int] = {'a': 1}
names: List[str] = ['a', 'b']
TABLE = {'x': ('m', 1), 'y': ('n', 2)}

text, number = pair
first = pair[0]
last = pair[-1]
for key, value in table.items():
    pass
for index, name in enumerate(names):
    pass
for left, right in zip(names, [1, 2]):
    pass
for module, count in TABLE.values():
    pass
'''
NAMES = ('text', 'number', 'first', 'last', 'key', 'value', 'index', 'name', 'left', 'right', 'module', 'count')


class TupleItemAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
