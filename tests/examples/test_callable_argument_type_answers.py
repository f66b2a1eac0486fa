"""A function handed for a parameter hinted Callable[[T1], S] whose return
follows its argument (typeshed's overloaded `os.path.basename`, an
overloaded function of the sample's own) binds S from what it gives for the
type the other arguments bind T1 to, through the example script's set-up,
against the runtime's type() of the same names."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
import os
from typing import List, overload


@overload
def twice(x: int) -> int: ...
@overload
def twice(x: str) -> str: ...
def twice(x):
    return x * 2


paths: List[str] = ['/a/b.txt', '/c/d.py']
nums: List[int] = [1, 2]
bases = list(map(os.path.basename, paths))
base = bases[0]
folder = next(map(os.path.dirname, paths))
split = next(map(os.path.splitext, paths))
doubled = next(map(twice, nums))
repeated = next(map(twice, paths))
'''


class CallableArgumentTypeAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('bases', 'base', 'folder', 'split', 'doubled', 'repeated')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
