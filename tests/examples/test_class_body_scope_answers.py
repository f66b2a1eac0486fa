"""A class body does not enclose the functions defined in it: a bare name
in a method is the module's, never the class attribute or method of the
same name, whether the class binds it as a method, a decorated method or
a plain attribute. Through the example script's set-up, against the
runtime's type() of the method's locals."""

import unittest

from example_support import SampleAnswersCase, value_kinds

SAMPLE = '''\
def keep(f):
    return f


class Signal:

    label = 'text'

    def conn(self):
        return 1

    @keep
    def hook(self):
        return 2

    def connect(self):
        found = conn
        hooked = hook
        mark = label
        return found, hooked, mark


conn = Signal()
hook = 3.5
label = 3
RESULT = Signal().connect()
'''
# The line of `return found, hooked, mark`.
LINE = 20
NAMES = ('found', 'hooked', 'mark', 'conn', 'hook', 'label')


class ClassBodyScopeAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE

    @classmethod
    def questions(cls):
        return [(name, LINE) for name in NAMES]

    def test_a_method_sees_the_module_names_only(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        runtime = self.runtime_locals()
        module = self.run_sample()
        expected = {name: runtime[(LINE, name)] for name in ('found', 'hooked', 'mark')}
        expected.update((name, type(getattr(module, name)).__name__) for name in ('conn', 'hook', 'label'))
        answers = self.out.types()
        for name in NAMES:
            with self.subTest(name=name, runtime=expected[name]):
                _, values, reason = answers[(name, 'sample.py', LINE)]
                self.assertEqual(value_kinds(values), {('instance', expected[name])}, values)
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
