"""Arguments of the wrong kind given to the Python faces: each call raises
the error the runtime gives for the same operation in Python, never a
SystemError."""

import unittest

from duderuro import nestfacts as nf
from nestfacts_support import key


class KeyBag:
    """Not a set, but it takes keys as one does."""

    def __init__(self):
        self.added = []

    def add(self, item):
        self.added.append(item)


class BadArgumentsTest(unittest.TestCase):

    def test_key_sets_into_what_is_no_set(self):
        x = nf._CCrossFileData(None, 10)
        self.addCleanup(x.destroy)
        p, d = key('A', ':p'), key('B', ':d')
        cases = [
            ('a frozenset, every scan', frozenset(), None, AttributeError),
            ('a frozenset, some scans', frozenset(), {':p'}, AttributeError),
            ('a list, some scans', [], {':p'}, AttributeError),
            ('a tuple, every scan', (), None, AttributeError),
        ]
        for label, keys, scans, error in cases:
            with self.subTest(label):
                with self.assertRaisesRegex(error, "object has no attribute '(add|update)'"):
                    x._AddKeysFromSingleScopeKeySet(keys, {p, d}, scans)
        bag = KeyBag()
        x._AddKeysFromSingleScopeKeySet(bag, {p, d}, {':p'})
        self.assertEqual(bag.added, [p])


if __name__ == '__main__':
    unittest.main()
