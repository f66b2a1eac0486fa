"""Values whose class the stub subscripts with the class's own type
variables (typeshed's `def copy(self) -> set[_T]` of a set nothing binds)
are shown as the plain class, through the example script's set-up,
against the runtime's type() of the same module-level names; a value
whose variables are bound shows their classes, as the runtime's items
have."""

import unittest

from example_support import SampleAnswersCase, runtime_shape, shown_shapes

SAMPLE = '''\
from collections import defaultdict

plain = set()
copied = plain.copy()
table = dict()
table_copy = table.copy()
items = list()
items_copy = items.copy()
by_key = defaultdict(set)
ids = by_key['x'].copy()
filled = {1}.copy()
'''
UNBOUND = ('copied', 'table_copy', 'items_copy', 'ids')


class UnboundVariableDisplayTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = UNBOUND + ('filled',)

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()

    def test_an_unbound_variable_is_not_shown(self):
        module = self.run_sample()
        answers = self.out.types()
        for name in UNBOUND:
            with self.subTest(name=name):
                self.assertEqual(shown_shapes(answers[(name, 'sample.py', self.last)][1]),
                                 {type(getattr(module, name)).__name__})

    def test_bound_variables_are_shown(self):
        self.check_shapes(('filled',))


if __name__ == '__main__':
    unittest.main()
