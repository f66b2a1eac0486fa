"""Loops over hinted containers and calls of their inherited methods,
through the example script's set-up, against the runtime's type() of the
same module-level names. Their classes derive from generic classes that a
source module and its stub both name (typing.Iterator is the stub's class
and the class typing.py assigns from collections.abc); the stub's class is
the base, so its type variables bind (list[int]'s __iter__ gives an
Iterator[int]) and dict.setdefault answers the stub's hint, not the
source body's default of None."""

import importlib.util
import os
import unittest

from example_support import ScriptRunner, instance_classes

SAMPLE = '''\
from typing import Iterator, List

numbers: list[int] = [1, 2]
older: List[str] = ['a']
lines: Iterator[str] = iter(['a'])
counts: dict[str, int] = {'a': 1}
for number in numbers:
    pass
for name in older:
    pass
for line in lines:
    pass
for key in counts:
    pass
got = counts.setdefault('b', 2)
popped = numbers.pop()
'''
NAMES = ('number', 'name', 'line', 'key', 'got', 'popped')


def runtime_classes(path, names):
    """{name: class name of its value} after running the sample."""
    spec = importlib.util.spec_from_file_location('sample', path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return {name: type(getattr(module, name)).__name__ for name in names}



class IterationAnswersTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.runner = ScriptRunner()
        project = cls.runner.path('project')
        os.makedirs(project)
        cls.sample = os.path.join(project, 'sample.py')
        with open(cls.sample, 'w', encoding='utf-8') as f:
            f.write(SAMPLE)
        cls.last = SAMPLE.count('\n')
        args = [project, '--db', ':memory:']
        for name in NAMES:
            args += ['--type', 'sample.py:%d:%s' % (cls.last, name)]
        cls.out = cls.runner.run_script(args)

    @classmethod
    def tearDownClass(cls):
        cls.runner.cleanup()

    def test_the_answers_agree_with_the_runtime(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        expected = runtime_classes(self.sample, NAMES)
        answers = self.out.types()
        for name in NAMES:
            with self.subTest(name=name, runtime=expected[name]):
                hint, values, incomplete = answers[(name, 'sample.py', self.last)]
                self.assertEqual(instance_classes(values), {expected[name]}, values)
                self.assertFalse(incomplete)


if __name__ == '__main__':
    unittest.main()
