"""A default handed for a parameter hinted with a union of type variables
(typeshed's `get(key, default: _VT_co | _T) -> _VT_co | _T`, `pop` alike)
binds the variable the mapping leaves open, so the call reads the mapping's
value type when the default is of it, through the example script's set-up,
against the runtime's type() of the same names."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
import os
from typing import Dict

counts: Dict[str, int] = {'a': 1}
labels: Dict[str, str] = {'a': 'x'}
conf_dir = os.environ.get('SURELY_NOT_SET_ANYWHERE', '/etc')
home = os.environ.get('SURELY_NOT_SET_ANYWHERE', os.sep)
count = counts.get('b', 0)
label = labels.get('b', 'y')
popped = labels.pop('b', 'z')
'''


class UnionDefaultAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('conf_dir', 'home', 'count', 'label', 'popped')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
