"""Calls of open() and Path.open(), whose stub overloads tell the file
classes apart by the mode, an alias of a | of Literal aliases (one of them
imported, and strings such as "r+" that the line records do not keep), and
by `buffering: Literal[0]`, through the example script's set-up, against
the runtime's type() of the same names."""

import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
import os
import pathlib
import tempfile

folder = tempfile.mkdtemp()
path = os.path.join(folder, "a.txt")
written = open(path, "w")
written.close()
appended_raw = open(path, "ab")
appended_raw.close()
raw_out = open(path, "wb")
raw_out.close()
text = open(path)
text.close()
read = open(path, "r")
read.close()
raw = open(path, "rb")
raw.close()
raw_by_name = open(path, mode="rb")
raw_by_name.close()
unbuffered = open(path, "rb", buffering=0)
unbuffered.close()
through_path = pathlib.Path(path).open("rb")
through_path.close()
mode = str(len(path) and "r")
unknown_mode = open(path, mode)
unknown_mode.close()
'''


class OpenAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('written', 'appended_raw', 'raw_out', 'text', 'read', 'raw', 'raw_by_name', 'unbuffered',
             'through_path', 'unknown_mode')
    # A mode the engine cannot read keeps every overload that might match.
    OPEN = ('unknown_mode',)

    def test_the_answers_agree_with_the_runtime(self):
        self.NAMES = tuple(n for n in type(self).NAMES if n not in self.OPEN)
        self.check_answers()

    def test_an_unknown_mode_keeps_the_fallback(self):
        _, values, reason = self.out.types()[('unknown_mode', 'sample.py', self.last)]
        got = instance_classes(values)
        self.assertIn('TextIOWrapper', got, values)
        self.assertIn('IO', got, values)
        self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
