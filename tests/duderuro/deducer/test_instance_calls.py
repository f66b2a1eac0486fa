"""An instance called is called through its class's __call__, on the engine
of a small project opened as the example script opens one (the standard
library's stubs included): what the method returns, the class's type
variables bound (a generic class, functools.partial); an instance whose
class has no __call__, or whose __call__ is itself an instance, gives
nothing."""
import unittest

from duderuro import namefacts as nf

from sample_engine import SampleEngineTestCase

SAMPLE = '''\
import functools
from typing import Generic, TypeVar

T = TypeVar('T')


class Adder:
    def __call__(self, x: int) -> int:
        return x + 1


class Holder(Generic[T]):
    def __init__(self, item: T) -> None:
        self.item = item

    def __call__(self) -> T:
        return self.item


class Plain:
    pass


class Chained:
    __call__ = Plain()


def label(number: int) -> str:
    return str(number)


adder = Adder()
holder = Holder('s')
plain = Plain()
chained = Chained()
labeller = functools.partial(label)
'''



class InstanceCallTest(SampleEngineTestCase):

    SAMPLE = SAMPLE

    def test_an_instance_is_called_through_its_class_dunder_call(self):
        cases = [
            ('adder(1)', {'int'}),
            ('adder.__call__(1)', {'int'}),
            ('holder()', {'str'}),
            ('Holder(2.5)()', {'float'}),
            ('labeller(3)', {'str'}),
            ('functools.partial(int, base=2)("1")', {'int'}),
            ('plain()', set()),
            ('chained()', set()),
            # A class called is its constructor's, not its metaclass's __call__.
            ('Adder()', {'Adder'}),
        ]
        for expr, expected in cases:
            with self.subTest(expr=expr):
                ctx = self.engine.NewContext()
                values = self.engine.Resolve(nf.FullyScopedName(self.loc, '', expr), ctx)
                self.assertFalse(ctx.fIncomplete, ctx.fReasonIncomplete)
                self.assertEqual({s.GetClassNameOfInstance().split('|')[0] for s in values if s.IsInstance()},
                                 expected)
                self.assertEqual({s for s in values if not s.IsInstance()}, set())


if __name__ == '__main__':
    unittest.main()
