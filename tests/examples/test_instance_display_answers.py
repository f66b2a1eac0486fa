"""A display set on an instance in a method (`self.stack = [self.root]`,
`self.kids = [Node()]`) has the items its elements give where the display
stands, in the method, not in the instance's own scope, where neither `self`
nor the module's names are found: through the example script's set-up,
against the runtime's type() of the same names."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
class Node:
    pass


class Tree:
    def __init__(self):
        self.root = Node()
        self.stack = [self.root]
        self.kids = [Node(), Node()]
        self.by_name = {'root': Node()}
        self.pair = (Node(), 1)
        self.sizes = {'root': len('abc')}

    def top(self):
        return self.stack[-1]


t = Tree()
top = t.stack[-1]
kid = t.kids[0]
named = t.by_name['root']
first = t.pair[0]
second = t.pair[1]
size = t.sizes['root']
from_method = t.top()
'''


class InstanceDisplayAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('top', 'kid', 'named', 'first', 'second', 'size', 'from_method')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
