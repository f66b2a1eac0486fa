"""A method a stub's class defines only under a version test that fails
for the configured interpreter leaves the name to the bases: typeshed's
datetime defines `__add__` only for versions before 3.8 and inherits it
from date otherwise, so adding a timedelta to a datetime gives a
datetime. Through the example script's set-up, against the runtime's
type() of the same names."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
import datetime

now = datetime.datetime.now()
step = datetime.timedelta(days=1)
later = now + step
moved = now.__add__(step)
today = datetime.date.today() + step
done = True
'''


class VersionConditionAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('later', 'moved', 'today')

    def test_the_inherited_method_answers(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
