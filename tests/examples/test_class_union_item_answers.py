"""The items of a display whose items are instances of several classes of
the project (unrelated, or a class and its subclass), taken by a loop, by
an index, by next(iter()) and through a call that hands the list on, are
of each of those classes, as items of builtin classes are, through the
example script's set-up, against the runtime's classes of the items."""

import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
class Red:
    pass


class Blue:
    pass


class Navy(Blue):
    pass


COLOURS = [Red(), Blue()]
SHADES = (Blue(), Navy())
BY_NAME = {'red': Red(), 'blue': Blue()}
for colour in COLOURS:
    pass
for shade in SHADES:
    pass
for value in BY_NAME.values():
    pass
picked = COLOURS[1]
first = next(iter(COLOURS))
again = list(COLOURS)[0]
pass
'''
CASES = {'colour': 'COLOURS', 'shade': 'SHADES', 'value': 'BY_NAME', 'picked': 'COLOURS', 'first': 'COLOURS',
         'again': 'COLOURS'}


class ClassUnionItemAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = tuple(CASES)

    def test_the_items_are_of_each_class_the_runtime_s_items_are(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        module = self.run_sample()
        answers = self.out.types()
        for name, display in CASES.items():
            items = getattr(module, display)
            expected = {type(v).__name__ for v in (items.values() if isinstance(items, dict) else items)}
            with self.subTest(name=name, runtime=expected):
                _, values, reason = answers[(name, 'sample.py', self.last)]
                self.assertEqual(instance_classes(values), expected, values)
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
