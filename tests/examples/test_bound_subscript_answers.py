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



class BoundSubscriptShapesTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = SHAPED

    def test_the_subscripts_are_the_classes_of_the_runtime_items(self):
        self.check_shapes(SHAPED)


if __name__ == '__main__':
    unittest.main()
