"""A class, function or method handed for a parameter hinted Callable[...,
T] binds T to what calling it gives (map, filter, sorted's key,
defaultdict's factory, functools.partial, iter's function and a factory
of the sample's own), and an instance is called through its class's __call__, through the
example script's set-up, against the runtime's type() of the same names."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
import collections
import functools
import io
from typing import Callable, Dict, Generic, List, Optional, TypeVar

T = TypeVar('T')


class Token:
    def __init__(self, text: str = '') -> None:
        self.text = text

    def width(self) -> int:
        return len(self.text)


class Counter(Generic[T]):
    def __init__(self, item: T) -> None:
        self.item = item

    def __call__(self) -> T:
        return self.item


def label(number: int) -> str:
    return str(number)


def build(factory: Callable[[], T]) -> T:
    return factory()


def build_or_none(factory: Optional[Callable[..., T]] = None) -> Optional[T]:
    return factory(7) if factory else None


names: List[str] = ['a', '', 'bc']
nums: List[int] = [1, 2]
tokens: List[Token] = [Token('x')]
table: Dict[str, list] = collections.defaultdict(list)
grouped = collections.defaultdict(list)['k']
counted = collections.defaultdict(int)['k']
shown = next(map(str, nums))
lengths = list(map(len, names))[0]
labelled = list(map(label, nums))[0]
widths = list(map(Token.width, tokens))[0]
bound = next(map(tokens[0].width, []), 0)
kept = next(filter(None, names))
digits = next(filter(str.isalpha, names))
ordered = sorted(names, key=len)[0]
longest = max(names, key=len)
to_int = functools.partial(int, base=2)
parsed = to_int('101')
named = functools.partial(label)(3)
made = build(Token)
made_text = build(str)
maybe = build_or_none(label)
counter = Counter(2.5)
reader = io.StringIO('a\\nb\\n')
first_line = next(iter(reader.readline, ''))
called = counter()
'''


class CallableArgumentAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('grouped', 'counted', 'shown', 'lengths', 'labelled', 'widths', 'bound', 'kept', 'digits', 'ordered',
             'longest', 'to_int', 'parsed', 'named', 'made', 'made_text', 'counter', 'called',
             'first_line')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
