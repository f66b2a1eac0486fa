"""Iterating a value that is either a subclass of `list[Item]` or a plain
list gives the subclass's items, whatever order the interpreter's string
hashing puts the two values in: the base's `__iter__` bound to the
subclass and to the plain list are two callables, not overloads of one.
Through the example script's set-up, under several hash seeds, against the
runtime's type() of the same name."""

import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
class Item:
    pass


class Items(list[Item]):
    pass


def pick(flag):
    if flag:
        return Items([Item()])
    return []


for it in pick(True):
    pass
first = it
'''

SEEDS = range(6)


class SubclassIterationAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('first',)
    WITH_ANY = ('first',)

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()

    def test_every_hash_seed_gives_the_items(self):
        expected = self.runtime_classes()['first']
        args = [self.runner.path('project'), '--db', ':memory:', '--type', 'sample.py:%d:first' % self.last]
        for seed in SEEDS:
            with self.subTest(seed=seed):
                out = self.runner.run_script(args, env=self.runner.environ(PYTHONHASHSEED=str(seed)))
                self.assertEqual(out.returncode, 0, out.stderr)
                _, values, reason = out.types()[('first', 'sample.py', self.last)]
                got = instance_classes(values)
                self.assertIn(expected, got, values)
                self.assertLessEqual(got - {expected}, {'Any'}, values)
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
