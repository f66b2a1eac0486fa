"""Answers that come from the standard library's stubs, through the example
script's set-up, against the runtime's type() of the same names: calls of
builtins and of their methods, of compiled modules (sys, math, binascii,
itertools; binascii's hexlify is defined under a version test) and of a
library module whose answer only its stub gives (re),
and a dataclass field made by field(). With the stubs turned off (the
setting set empty) none of them is answered."""

import importlib.util
import os
import re
import unittest

from example_support import ScriptRunner, instance_classes

SAMPLE = '''\
import binascii
import itertools
import math
import re
import sys
from dataclasses import dataclass, field
from typing import List

xs = [1, 2, 3]
n = len(xs)
parts = "a b".split()
up = "abc".upper()
pat = re.compile("x")
root = math.sqrt(2)
argv = sys.argv
version = sys.version
crc = binascii.crc32(b"a")
encoded = binascii.b2a_base64(b"a")
hexed = binascii.hexlify(b"a")
chained = itertools.chain(xs, xs)


@dataclass
class Tagged:
    tags: List[str] = field(default_factory=list)


tags = Tagged().tags
'''
NAMES = ('n', 'parts', 'up', 'pat', 'root', 'argv', 'version', 'crc', 'encoded', 'hexed', 'chained', 'tags')


def runtime_classes(path):
    """{name: class name of its value} after running the sample."""
    spec = importlib.util.spec_from_file_location('sample', path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return {name: type(getattr(module, name)).__name__ for name in NAMES}



class StubAnswersTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.runner = ScriptRunner()
        cls.project = cls.runner.path('project')
        os.makedirs(cls.project)
        cls.sample = os.path.join(cls.project, 'sample.py')
        with open(cls.sample, 'w', encoding='utf-8') as f:
            f.write(SAMPLE)
        last = SAMPLE.count('\n')
        cls.args = [cls.project, '--db', ':memory:']
        for name in NAMES:
            cls.args += ['--type', 'sample.py:%d:%s' % (last, name)]
        cls.last = last

    @classmethod
    def tearDownClass(cls):
        cls.runner.cleanup()

    def answers(self, **env):
        out = self.runner.run_script(self.args, env=self.runner.environ(**env))
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.types()

    def test_the_answers_agree_with_the_runtime(self):
        expected = runtime_classes(self.sample)
        answers = self.answers()
        for name in NAMES:
            with self.subTest(name=name, runtime=expected[name]):
                hint, values, incomplete = answers[(name, 'sample.py', self.last)]
                self.assertEqual(instance_classes(values), {expected[name]}, values)
                self.assertFalse(incomplete)

    def test_one_comparison_of_a_library_call_answers_within_the_budget(self):
        # The call's return value is followed through the library's source
        # and its stub; the comparison adds no level of its own.
        project = self.runner.path('budget')
        os.makedirs(project)
        with open(os.path.join(project, 'm.py'), 'w', encoding='utf-8') as f:
            f.write("import platform\n\nis_pypy = platform.python_implementation() == 'PyPy'\n")
        out = self.runner.run_script([project, '--db', ':memory:', '--type', 'm.py:3:is_pypy'])
        self.assertEqual(out.returncode, 0, out.stderr)
        said, values, reason = out.types()[('is_pypy', 'm.py', 3)]
        runtime = type(__import__('platform').python_implementation() == 'PyPy').__name__
        self.assertEqual((said, instance_classes(values), reason), ('', {runtime}, None))

    def test_without_the_stubs_none_is_answered(self):
        expected = runtime_classes(self.sample)
        answers = self.answers(TRELSTDLIBSTUBS='')
        agreeing = [name for name in NAMES
                    if instance_classes(answers[(name, 'sample.py', self.last)][1]) == {expected[name]}]
        self.assertEqual(agreeing, [])


if __name__ == '__main__':
    unittest.main()
