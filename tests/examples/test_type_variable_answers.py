"""Answers that need a call's type variables bound, through the example
script's set-up, against the runtime's type() of the same module-level
names: functions hinted with an old-style TypeVar and with declared type
parameters, a method with a type variable of its own, a stub method whose
self is hinted with a type variable (enumerate's __iter__ returns its self),
and the first variable of a loop over enumerate(). That loop's items are
tuple[int, _T]: the int item answers int, beside the stub's __getitem__,
whose one type variable a tuple of two item types leaves unbound (Any)."""

import importlib.util
import os
import unittest

from example_support import ScriptRunner, instance_classes

SAMPLE = '''\
from typing import TypeVar

T = TypeVar('T')


def ident(x: T) -> T:
    return x


def pick[U](x: U, default: U) -> U:
    return x or default


class Holder:
    def echo(self, value: T) -> T:
        return value


xs = [1, 2, 3]
words: list[str] = ['a', 'b']
from_int = ident(1)
from_str = ident('a')
from_list = ident(xs)
from_new_style = pick(2.5, 1.5)
from_method = Holder().echo('x')
numbered = enumerate(words)
same = numbered.__iter__()
for index, word in enumerate(words):
    pass
'''
NAMES = ('from_int', 'from_str', 'from_list', 'from_new_style', 'from_method', 'same', 'index')
# Names whose answer holds the runtime's class and otherwise only Any.
WITH_ANY = ('index',)


def runtime_classes(path, names):
    """{name: class name of its value} after running the sample."""
    spec = importlib.util.spec_from_file_location('sample', path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return {name: type(getattr(module, name)).__name__ for name in names}



class TypeVariableAnswersTest(unittest.TestCase):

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
                got = instance_classes(values)
                if name in WITH_ANY:
                    self.assertIn(expected[name], got, values)
                    self.assertLessEqual(got - {expected[name]}, {'Any'}, values)
                else:
                    self.assertEqual(got, {expected[name]}, values)
                self.assertFalse(incomplete)


if __name__ == '__main__':
    unittest.main()
