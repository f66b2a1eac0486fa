"""Comprehensions and generator expressions, through the example script's
set-up, against the runtime: a list, set or dict comprehension answers its
class specialised with what its element gives (module level, in a function
and returned from one, over several for-clauses and with conditions, a
target named like another local), its items indexed and iterated; a
generator expression is an instance of typing's Generator whose yield type
is its element's, which sum(), list(), str.join(), max(), sorted() and a
for loop take. The item types shown are
compared with type() of the runtime's items, and a module-level
comprehension's target answers the class of its iterable's items at its
line."""

import collections.abc
import re
import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
from typing import List

NUMS = [1, 2, 3]
WORDS = ['a', 'bb']


def doubled(xs: List[int]):
    return [x * 2 for x in xs]


def indexed(xs: List[str]):
    return {i: x for i, x in enumerate(xs)}


squares = [n * n for n in NUMS]
lengths = {w: len(w) for w in WORDS}
initials = {w[0] for w in WORDS}
pairs = [(w, n) for w in WORDS for n in NUMS]
upper = [w.upper() for w in WORDS if w]
nested = [[n] for n in NUMS]
flags = [n > 1 for n in NUMS]
from_call = doubled(NUMS)
by_index = indexed(WORDS)
gen = (n * 2 for n in NUMS)
total = sum(n for n in NUMS)
listed = list(w for w in WORDS)
joined = ''.join(str(n) for n in NUMS)
for item in (w.upper() for w in WORDS):
    pass
biggest = max(n for n in NUMS)
words_seen = sorted(w for w in WORDS)
first = squares[0]
for square in squares:
    pass
for key, size in lengths.items():
    pass
swapped = {size: key for key, size in lengths.items()}


def retyped(xs: List[str]):
    x = 1
    return [x for x in xs]


def retyped_table(xs: List[str]):
    x = 1
    return {x: x for x in xs}


def retyped_generator(xs: List[str]):
    x = 1
    return (x for x in xs)


reused = retyped(WORDS)
reused_table = retyped_table(WORDS)
reused_generator = retyped_generator(WORDS)
étiquettes = [w for w in WORDS]
'''
# The specialised comprehensions and what the runtime makes of them.
SPECIALISED = ('squares', 'lengths', 'initials', 'pairs', 'upper', 'nested', 'flags', 'from_call', 'by_index',
               'listed', 'words_seen', 'swapped', 'reused', 'reused_table')
SCALARS = ('total', 'joined', 'item', 'biggest', 'first', 'square', 'key', 'size')
# A module-level comprehension's target at its line: (name, line, the name
# of its iterable); at line 58 the iterable's column in bytes is not its
# column in characters.
TARGETS = (('n', 15, 'NUMS'), ('w', 16, 'WORDS'), ('w', 19, 'WORDS'), ('w', 58, 'WORDS'))


def shape(value):
    """The type of a runtime value written as the script shows a
    specialised builtin: list[int], dict[str, tuple[str, int]], a union of
    the items' shapes sorted and joined by ' | '."""
    def union(items):
        return ' | '.join(sorted({shape(i) for i in items}))

    if isinstance(value, dict):
        return 'dict[%s, %s]' % (union(value), union(value.values()))
    if isinstance(value, (list, set)):
        return '%s[%s]' % (type(value).__name__, union(value))
    if isinstance(value, tuple):
        return 'tuple[%s]' % ', '.join(shape(i) for i in value)
    return type(value).__name__


def shown_types(lines):
    """The type text of each instance line: `instance of list[int]: [...]`
    gives list[int], a dotted name its last part."""
    out = []
    for line in lines:
        head = line.strip()
        if not head.startswith('instance of '):
            continue
        text = re.split(r': | \(', head[len('instance of '):], maxsplit=1)[0]
        out.append(text.split('[', 1)[0].rpartition('.')[2] + ('[' + text.split('[', 1)[1] if '[' in text else ''))
    return out


class ComprehensionAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = SPECIALISED + SCALARS + ('gen', 'reused_generator')

    @classmethod
    def questions(cls):
        return super().questions() + [(name, line) for name, line, _ in TARGETS]

    def answer(self, name, line=None):
        _, values, reason = self.out.types()[(name, 'sample.py', self.last if line is None else line)]
        self.assertIsNone(reason)
        return values

    def test_the_kinds_agree_with_the_runtime(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        module = self.run_sample()
        for name in SPECIALISED + SCALARS:
            with self.subTest(name=name):
                self.assertEqual(instance_classes(self.answer(name)), {type(getattr(module, name)).__name__})

    def test_a_comprehension_shows_the_types_of_its_items(self):
        module = self.run_sample()
        for name in SPECIALISED:
            with self.subTest(name=name):
                self.assertEqual(shown_types(self.answer(name)), [shape(getattr(module, name))])

    def test_a_generator_expression_is_a_generator_of_its_element(self):
        module = self.run_sample()
        for name in ('gen', 'reused_generator'):
            with self.subTest(name=name):
                generator = getattr(module, name)
                self.assertIsInstance(generator, collections.abc.Generator)
                values = self.answer(name)
                self.assertEqual(instance_classes(values), {'Generator'})
                element = ' | '.join(sorted({shape(v) for v in generator}))
                for text in shown_types(values):
                    self.assertEqual(text, 'Generator[%s, None, None]' % element)

    def test_a_module_level_target_answers_the_items_of_its_iterable(self):
        module = self.run_sample()
        for name, line, iterable in TARGETS:
            with self.subTest(name=name, line=line):
                want = {type(v).__name__ for v in getattr(module, iterable)}
                self.assertEqual(instance_classes(self.answer(name, line)), want)


if __name__ == '__main__':
    unittest.main()
