"""Classes of the standard library whose source is not generic but whose
stub is (subprocess.CompletedProcess, tempfile.TemporaryDirectory,
queue.Queue, collections.OrderedDict), through the example script's set-up,
against the runtime's type() of the same names: a subscripted hint of one of
them, a call whose stub returns one, and their methods typed by the type
variables the stub's class declares."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
import collections
import queue
import subprocess
import sys
import tempfile
from subprocess import CompletedProcess

ran: CompletedProcess[str] = subprocess.run([sys.executable, '-c', ''], capture_output=True, text=True)
done = subprocess.run([sys.executable, '-c', ''])
folder: tempfile.TemporaryDirectory[str] = tempfile.TemporaryDirectory()
entered = folder.__enter__()
folder.cleanup()
jobs = queue.Queue[int]()
jobs.put(1)
job = jobs.get()
counts: collections.OrderedDict[str, int] = collections.OrderedDict(a=1)
count = counts['a']
popped = counts.popitem()
'''


class GenericStubAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('ran', 'done', 'folder', 'entered', 'jobs', 'job', 'counts', 'count', 'popped')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
