"""The items of a tuple whose items are of several classes, taken by a
loop, by an index that is not a constant and by list(), are of each of
those classes; a loop over a tuple of tuples gives the inner tuples, and
unpacking them their items, also when the tuple stands in a for line
without parentheses. Through the example script's set-up, against
the runtime's classes of the items."""

import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
MIXED = ('utf', 8, 2.5)
PAIRS = ((None, 'clip'), (1, 'fill'))
for item in MIXED:
    pass
for pair in PAIRS:
    pass
for first, second in PAIRS:
    pass
for bare in 'utf', 8:
    pass
for label, size in ('a', 1), \\
                   ('b', 2.5):
    pass
listed = list(MIXED)
one = listed[0]
index = 1
picked = MIXED[index]
'''


class MixedTupleAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('item', 'pair', 'first', 'second', 'one', 'picked', 'bare', 'label', 'size', 'listed')

    def classes(self, name):
        _, values, reason = self.out.types()[(name, 'sample.py', self.last)]
        self.assertIsNone(reason)
        return instance_classes(values), values

    def test_the_items_are_of_each_class_the_runtime_s_items_are(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        module = self.run_sample()

        def runtime(values):
            return {'None' if v is None else type(v).__name__ for v in values}

        cases = [('item', module.MIXED), ('one', module.MIXED), ('picked', module.MIXED), ('pair', module.PAIRS),
                 ('first', [p[0] for p in module.PAIRS]), ('second', [p[1] for p in module.PAIRS]),
                 ('bare', ('utf', 8)), ('label', ('a', 'b')), ('size', (1, 2.5))]
        for name, items in cases:
            with self.subTest(name=name):
                got, values = self.classes(name)
                self.assertEqual(got, runtime(items), values)

    def test_the_list_is_shown_with_each_item_class(self):
        got, values = self.classes('listed')
        self.assertEqual(got, {'list'})
        self.assertEqual(len(values), 1, values)
        shown = values[0].partition('list[')[2].rpartition(']')[0]
        self.assertEqual(set(shown.split(' | ')), {'str', 'int', 'float'}, values)


if __name__ == '__main__':
    unittest.main()
