"""Calls of the path functions of the standard library, whose stubs give
overloads for str and bytes arguments (through aliases of unions such as
`StrPath = str | PathLike[str]`, and `*paths` taking the arguments after
the first), reached through `os` too (whose source picks posixpath or
ntpath by a test of the interpreter, its stub by the platform), and of
other library calls on text, through the example script's set-up, against
the runtime's type() of the same names."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
import os
import os.path
import posixpath
import re
from os import path as os_path
from os.path import dirname

path = "/a/b.py"
raw = b"/a/b"
name = str(len(path))
joined = os.path.join(path, "c")
joined_raw = os.path.join(raw, b"c")
joined_three = posixpath.join(name, name, name)
joined_one = posixpath.join(name)
joined_raw_three = posixpath.join(raw, raw, raw)
parent = posixpath.dirname(path)
parent_raw = posixpath.dirname(raw)
stem = posixpath.splitext(path)[0]
base = posixpath.basename(path)
cwd = os.getcwd()
subbed = re.sub("a", "b", path)
glued = "a".join(["x", "y"])
encoded = path.encode()
os_parent = os.path.dirname(path)
os_parent_raw = os.path.dirname(raw)
os_base = os.path.basename(path)
os_split = os.path.splitext(path)
os_stem = os.path.splitext(path)[0]
os_absolute = os.path.abspath(path)
os_exists = os.path.exists(path)
from_parent = os_path.dirname(path)
from_joined = os_path.join(path, "c")
imported_parent = dirname(path)
separator = os.sep
'''


class PathAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('joined', 'joined_raw', 'joined_three', 'joined_one', 'joined_raw_three', 'parent', 'parent_raw',
             'stem', 'base', 'cwd', 'subbed', 'glued', 'encoded', 'os_parent', 'os_parent_raw', 'os_base', 'os_split',
             'os_stem', 'os_absolute', 'os_exists', 'from_parent', 'from_joined', 'imported_parent', 'separator')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
