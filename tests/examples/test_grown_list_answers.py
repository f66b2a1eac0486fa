"""A list display grown by append, insert and extend calls and subscript
stores on its name in the same scope has the items those statements hand
it, a set display those its add calls hand it, a dict display the keys
and values its subscript stores give it (list(), set() and dict() grow
as their empty displays do), through the example script's
set-up, against the runtime's type() of the same module-level names
(a list comprehension handed to extend gives its elements, whatever
token stands before its `for`):
iterating, indexing, slicing, unpacking and pop() answer them. A list
that reads its own items to grow still answers, and a name that is both a
hinted list and a display answers the hinted items whatever the order the
two come in."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
from typing import List


def word():
    return 'w'


def collect():
    found = []
    token = word()
    found.append(token)
    return found


def numbers():
    out = [1.5]
    out.extend([2.5, 3.5])
    out.insert(0, 4.5)
    return out


def shouted(text: str):
    loud = []
    loud.extend(text.split())
    return loud


def tally(words: List[str]):
    counts = {}
    for w in words:
        counts[w] = len(w)
    return counts


def pick(flag, given: List[int]):
    if flag:
        xs = given
    else:
        xs = []
    return xs[0:1][0]


def lengths(words: List[str]):
    sizes = []
    sizes.extend([len(w) for w in words])
    return sizes


def pairs(words: List[str]):
    found = []
    found.extend([(w, len(w)) for w in words])
    return found


def marks(words: List[str]):
    out = []
    out.extend(['x' for w in words])
    return out


words = collect()
first = words[0]
for each in words:
    pass
head, = words[0:1]
popped = collect().pop()
last = numbers()[-1]
parts = shouted('a b')
part = parts[1]
ones = []
ones.append(1)
ones.append(ones[0])
one = ones[1]
nested = []
nested.append(nested)
inner = nested[0]
picked = pick(True, [5])
seen = {1.5}
seen.add(2.5)
for value in seen:
    pass
counts = tally(['ab'])
for key in counts:
    pass
size = counts['ab']
slots = ['']
slots[0] = 'a'
slot = slots[0]
table = dict()
table['k'] = 2.5
got = table['k']
bag = set()
bag.add(3)
for member in bag:
    pass
acc = list()
acc.append('s')
item = acc[0]
size_of = lengths(['ab'])[0]
pair = pairs(['ab'])[0]
mark = marks(['ab'])[0]
'''
NAMES = ('first', 'each', 'head', 'popped', 'last', 'part', 'one', 'inner', 'picked', 'value', 'key', 'size', 'slot',
         'got', 'member', 'item', 'size_of', 'pair', 'mark')


class GrownListAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = NAMES
    # Its display is a list of unknown items.
    WITH_ANY = ('picked',)

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
