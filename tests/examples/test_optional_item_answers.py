"""An item of a returned tuple that is None on one path and a bool or an
int on another is either, unpacked or indexed: the None survives the
item's hint, through the example script's set-up, against the runtime's
type() of the same names after calls that take each path."""

import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
def indicators(text):
    chomping = None
    if text.startswith('+'):
        chomping = True
    elif text.startswith('-'):
        chomping = False
    return chomping, len(text)


def twice(text):
    flag = None
    if text:
        flag = True
    return flag, flag


def measured(text):
    count = None
    if text:
        count = len(text)
    return text, count


plain, size = indicators('')
kept, _ = indicators('+')
first, second = twice('')
dropped = indicators('-')[0]
_, nothing = measured('')
counted = measured('ab')[1]
'''


class OptionalItemAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    OPTIONAL = ('plain', 'kept', 'first', 'second', 'dropped')
    NAMES = OPTIONAL + ('size', 'nothing', 'counted')

    def test_each_item_is_none_or_the_other_class(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        runtime = self.runtime_classes()
        answers = self.out.types()
        cases = [(name, {'None', 'bool'}) for name in self.OPTIONAL]
        cases += [(name, {'None', 'int'}) for name in ('nothing', 'counted')]
        for name, classes in cases:
            with self.subTest(name=name, runtime=runtime[name]):
                _, values, reason = answers[(name, 'sample.py', self.last)]
                self.assertIn(runtime[name].replace('NoneType', 'None'), classes)
                self.assertEqual(instance_classes(values), classes, values)
                self.assertIsNone(reason)

    def test_the_other_item_is_what_it_holds(self):
        _, values, reason = self.out.types()[('size', 'sample.py', self.last)]
        self.assertEqual(instance_classes(values), {'int'}, values)
        self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
