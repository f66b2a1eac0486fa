"""Calls whose return hint names the class's or the call's type variables
inside its subscripts (typeshed's `def copy(self) -> list[_T]`,
`dict_items[_KT, _VT]`, sorted's `list[SupportsRichComparisonT]`,
Counter's `list[tuple[_T, int]]`, the sample's own generic class and
functions), through the example script's set-up, against the runtime's
type() of the same module-level names: the results, their items, and what
iterating and unpacking them gives, which read the subscripts the
bindings were put in. A tuple of two item types answers the item beside
the stub's __getitem__ (Any), whose one type variable such a tuple leaves
unbound. The subscripts the answers show are the classes of the runtime's
items (of a dict view, of its mapping's keys and values; of a tuple,
position by position)."""

import importlib.util
import re
import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
from collections import Counter
from typing import Dict, Generic, List, TypeVar

T = TypeVar('T')


class Box(Generic[T]):
    def __init__(self, item: T):
        self.item = item

    def listed(self) -> List[T]:
        return [self.item]


def wrap(x: T) -> list[T]:
    return [x]


def pair_up(x: T) -> tuple[T, T]:
    return (x, x)


box: Box[int] = Box(1)
listed = box.listed()
wrapped = wrap('a')
paired = pair_up(2.5)
for box_item in box.listed():
    pass
words: List[str] = ['b', 'a']
table: Dict[str, int] = {'a': 1}
nums: list[int] = [3, 1, 2]
counts: Counter[str] = Counter(words)
copied = words.copy()
reversed_words = words[::-1]
tail = nums[1:]
pairs = table.items()
values = table.values()
ordered = sorted(words)
descending = sorted(nums, reverse=True)
common = counts.most_common(1)
table_copy = table.copy()
for copied_word in words.copy():
    pass
for reversed_word in words[::-1]:
    pass
for tail_num in nums[1:]:
    pass
for pair in table.items():
    pass
for key, value in table.items():
    pass
for each_value in table.values():
    pass
for common_pair in counts.most_common(1):
    pass
for common_word, common_count in counts.most_common(1):
    pass
for table_key in table_copy:
    pass
for copied_key, copied_value in table_copy.items():
    pass
first_word = sorted(words)[0]
largest = sorted(nums, reverse=True)[0]
pair_key = pair[0]
common_first = common[0]
common_word_again = common[0][0]
copied_pairs = table_copy.items()
'''
NAMES = ('copied', 'reversed_words', 'tail', 'pairs', 'values', 'ordered', 'descending', 'common', 'table_copy',
         'copied_word', 'reversed_word', 'tail_num', 'pair', 'key', 'value', 'each_value', 'common_pair',
         'common_word', 'common_count', 'table_key', 'copied_key', 'copied_value', 'first_word', 'largest',
         'pair_key', 'common_first', 'common_word_again', 'copied_pairs', 'listed', 'wrapped', 'paired', 'box_item')
# Names whose answer shows subscripts, compared with their items.
SHAPED = ('copied', 'reversed_words', 'tail', 'pairs', 'values', 'ordered', 'descending', 'common', 'table_copy',
          'copied_pairs', 'pair', 'common_pair', 'common_first', 'listed', 'wrapped', 'paired')
# Names whose answer holds the runtime's class and otherwise only Any.
WITH_ANY = ('key', 'value', 'common_word', 'common_count', 'copied_key', 'copied_value', 'pair_key',
            'common_word_again')


class BoundSubscriptAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES
    WITH_ANY = WITH_ANY

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


def runtime_shape(value):
    """The class of `value` with the classes of its items as subscripts,
    as `list[tuple[str,int]]`."""
    name = type(value).__name__

    def one(items):
        shapes = {runtime_shape(item) for item in items}
        assert len(shapes) == 1, (name, shapes)
        return shapes.pop()

    if isinstance(value, tuple):
        return 'tuple[%s]' % ','.join(runtime_shape(item) for item in value)
    mapping = getattr(value, 'mapping', None)
    if mapping is not None:
        return '%s[%s,%s]' % (name, one(mapping.keys()), one(mapping.values()))
    if isinstance(value, dict):
        return '%s[%s,%s]' % (name, one(value.keys()), one(value.values()))
    if isinstance(value, (list, set)):
        return '%s[%s]' % (name, one(value))
    return name


def shown_shapes(values):
    """The instance lines of an answer as `dict_items[str,int]`: modules,
    spaces and the place of the class left out."""
    shown = [re.sub(r' \(.*\)$', '', line.partition('instance of ')[2]) for line in values
             if line.startswith('instance of ')]
    return {re.sub(r'[\w.]*\.', '', text).replace(' ', '') for text in shown}


class BoundSubscriptShapesTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = SHAPED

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
