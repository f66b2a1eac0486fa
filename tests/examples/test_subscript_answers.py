"""Subscripts of values, through the example script's set-up, against the
runtime's type() of the same module-level names: items of literal values
(a str literal indexed), and items of tuples hinted with their item types,
indexed from either end. A tuple of one item type answers that type; a
tuple of several answers the indexed item's type, beside the stub's
__getitem__, whose one type variable such a tuple leaves unbound (Any), so
no other item's class may appear."""

import importlib.util
import os
import unittest

from example_support import ScriptRunner, instance_classes

SAMPLE = '''\
pair: tuple[str, int] = ('a', 1)
same: tuple[int, int] = (1, 2)
many: tuple[float, ...] = (1.0, 2.0)
first = pair[0]
second = pair[1]
last = pair[-1]
from_same = same[1]
from_many = many[1]
letter = 'abc'[0]
'''
# Names whose answer is exactly the runtime's class.
EXACT = ('from_same', 'from_many', 'letter')
# Names whose answer holds the runtime's class and otherwise only Any.
WITH_ANY = ('first', 'second', 'last')


def runtime_classes(path, names):
    spec = importlib.util.spec_from_file_location('sample', path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return {name: type(getattr(module, name)).__name__ for name in names}



class SubscriptAnswersTest(unittest.TestCase):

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
        for name in EXACT + WITH_ANY:
            args += ['--type', 'sample.py:%d:%s' % (cls.last, name)]
        cls.out = cls.runner.run_script(args)

    @classmethod
    def tearDownClass(cls):
        cls.runner.cleanup()

    def test_the_answers_agree_with_the_runtime(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        expected = runtime_classes(self.sample, EXACT + WITH_ANY)
        answers = self.out.types()
        for name in EXACT + WITH_ANY:
            with self.subTest(name=name, runtime=expected[name]):
                hint, values, incomplete = answers[(name, 'sample.py', self.last)]
                got = instance_classes(values)
                if name in EXACT:
                    self.assertEqual(got, {expected[name]}, values)
                else:
                    self.assertIn(expected[name], got, values)
                    self.assertLessEqual(got - {expected[name]}, {'Any'}, values)
                self.assertFalse(incomplete)


if __name__ == '__main__':
    unittest.main()
