"""Items of list, set and dict displays, through the example script's
set-up, against the runtime's type() of the same module-level names: a
module-level table iterated, indexed and asked for its keys, values and
items, displays of instances, of call results and of other displays, a
class attribute's display and displays written in the loop itself. The
names unpacked from a dict's tuple values answer the item's class beside
the stub's tuple __getitem__, whose one type variable a tuple of several
item types leaves unbound (Any). A display's answer shows its item
types."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
import os


class Entry:
    def __init__(self, name):
        self.name = name


class Config:
    KINDS = ['x', 'y']


NAMES = ['a', 'b']
TABLE = {'x': ('m', 1), 'y': ('n', 2)}
FLAGS = {'on', 'off'}
ENTRIES = [Entry('a'), Entry('b')]
PATHS = {'home': os.path.join('a', 'b')}
NESTED = [['a'], ['b', 'c']]
WIDTHS = {'a': [1, 2], 'b': []}
MIXED = [1, 'a', Entry('b')]
for name in NAMES:
    pass
for key in TABLE:
    pass
for mod, num in TABLE.values():
    pass
for k, v in TABLE.items():
    pass
first = NAMES[0]
entry = TABLE['x']
popped = NAMES.pop()
for flag in FLAGS:
    pass
for each in ENTRIES:
    pass
home = PATHS['home']
for inner in NESTED:
    pass
letter = NESTED[0][0]
widths = WIDTHS['a']
width = WIDTHS['a'][0]
kind = Config.KINDS[0]
for written in ['p', 'q']:
    pass
for written_key in {'a': 1}:
    pass
value = {'a': 1.5}['a']
'''
# Names whose answer is exactly the runtime's class.
EXACT = ('NAMES', 'TABLE', 'ENTRIES', 'MIXED', 'name', 'key', 'first', 'entry', 'popped', 'flag', 'each', 'home', 'inner', 'letter', 'widths', 'width',
         'kind', 'written', 'written_key', 'value')
# Names whose answer holds the runtime's class and otherwise only Any.
WITH_ANY = ('mod', 'num', 'k', 'v')


class DisplayAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = EXACT + WITH_ANY
    WITH_ANY = WITH_ANY

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()

    def test_a_display_is_shown_with_its_item_types(self):
        answers = self.out.types()
        for name, line in [('NAMES', "instance of list[str]: ['a','b']"),
                           ('TABLE', "instance of dict[str, tuple[str, int]]: {'x': ('m',1),'y': ('n',2)}"),
                           ('ENTRIES', 'instance of list[Entry]'),
                           ('MIXED', 'instance of list[Entry | int | str]')]:
            with self.subTest(name=name):
                self.assertEqual(answers[(name, 'sample.py', self.last)][1], [line])


if __name__ == '__main__':
    unittest.main()
