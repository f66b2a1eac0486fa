"""A callable handed for a parameter hinted Callable[[T1, ...], S], on the
engine of a small project opened as the example script opens one (the
standard library's stubs included): once the other arguments bind the
parameter list's variables, the callable is called with arguments of those
types and S binds to what it gives, so overloads whose return follows the
argument (os.path.basename, a function of the sample's own) answer for it;
a list left unbound keeps what the call with no arguments gave."""
import unittest

from sample_engine import SampleEngineTestCase

SAMPLE = '''\
import os
from typing import List, Union, overload


@overload
def twice(x: int) -> int: ...
@overload
def twice(x: str) -> str: ...
def twice(x):
    return x * 2


@overload
def both(a: int, b: int) -> int: ...
@overload
def both(a: str, b: str) -> str: ...
def both(a, b):
    return a + b


def label(n: int) -> str:
    return str(n)


paths: List[str] = []
nums: List[int] = []
mixed: List[Union[str, bytes]] = []
'''


class CallableArgumentTypesTest(SampleEngineTestCase):
    SAMPLE = SAMPLE

    def items(self, expr):
        ctx = self.ctx()
        return {s.GetClassNameOfInstance().split('|')[0]
                for s in self.engine._ResolveIterItem(self.values(expr), ctx) if s.IsInstance()}

    def test_the_callable_is_called_with_the_types_its_list_is_bound_to(self):
        cases = [('map(os.path.basename, paths)', {'str'}), ('map(os.path.dirname, paths)', {'str'}),
                 ('map(twice, nums)', {'int'}), ('map(twice, paths)', {'str'}),
                 ('map(both, nums, nums)', {'int'}), ('map(both, paths, paths)', {'str'}),
                 ('map(os.path.basename, mixed)', {'str', 'bytes'}),
                 # Returns that do not follow the argument are as before.
                 ('map(label, nums)', {'str'}), ('map(len, paths)', {'int'}), ('map(str, nums)', {'str'}),
                 ('filter(None, paths)', {'str'})]
        for expr, classes in cases:
            with self.subTest(expr=expr):
                self.assertEqual(self.items(expr), classes)

    def test_a_list_left_unbound_keeps_the_call_with_no_arguments(self):
        # An iterable of nothing known binds no _T1: label's return hint
        # decides, and basename's overloads give what they give unbound.
        self.assertEqual(self.items('map(label, unknown)'), {'str'})
        unbound = {s.GetClassNameOfInstance().split('|')[0] for s in self.values('os.path.basename()')}
        self.assertTrue(unbound)
        self.assertEqual(self.items('map(os.path.basename, unknown)'), unbound)


if __name__ == '__main__':
    unittest.main()
