"""An attribute that a subclass's method only updates in place
(self.flag |= ..., self.total += ...) keeps what the instance already had:
the value set in a base class's __init__ or a base class's body, updated.
A class that both sets and updates an attribute, and a local name updated
in place, answer as before. Through the example script's set-up, against
the runtime's type() of the same module-level names."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
class Base:
    total = 0.5

    def __init__(self):
        self.flag = False
        self.count = 0
        self.names = ['a']


class Sub(Base):
    def __init__(self, other):
        super().__init__()
        self.flag |= other.flag
        self.count += 1

    def bump(self):
        self.total += 1.5
        self.names += ['b']

    def look(self):
        return self.flag

    def size(self):
        return self.count

    def tally(self):
        return self.total

    def first(self):
        return self.names[0]


class Grandchild(Sub):
    def bump(self):
        self.count -= 1
        return self.count


class Plain:
    def __init__(self):
        self.flag = False

    def grow(self, other):
        self.flag |= other

    def look(self):
        return self.flag


def local(other):
    flag = False
    flag |= other
    return flag


sub = Sub(Base())
sub.bump()
flag = sub.look()
count = sub.size()
total = sub.tally()
name = sub.first()
deeper = Grandchild(Base()).bump()
plain = Plain().look()
kept = local(True)
pass
'''


class AugmentedAttributeAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('flag', 'count', 'total', 'name', 'deeper', 'plain', 'kept')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
