"""A class written without bases derives from `object` as one written
`class Named(object)` does: the attributes of its instances and of the
class itself (`__dict__`, `__doc__`, `__name__`, `__mro__`,
`self.__class__.__name__`, `__repr__()`, `super()` in its methods, also
`super().__new__(cls)`) come from `object` and `type`, and `object` is
searched last, after every other base of a diamond and after a base that
cannot be resolved.
Through the example script's set-up, against the runtime's type() of the
same module-level names, and for the methods against the runtime's
qualified name of the function that runs."""

import unittest

from example_support import SampleAnswersCase, value_kinds

SAMPLE = '''\
class Plain:
    pass


class Named(object):
    pass


class Counted:
    def __init__(self):
        super().__init__()
        self.text = super().__repr__()
        self.kind = self.__class__.__name__


class Single:
    def __new__(cls):
        made = super().__new__(cls)
        return made

    def __init__(self):
        self.hashed = super().__hash__()


class Top:
    pass


class Middle(Top):
    pass


class Sized(Top):
    def __init__(self, size=0):
        self.size = size


class Bottom(Middle, Sized):
    pass


Dynamic = type('Dynamic', (), {})


class Mixed(Middle, Dynamic, Sized):
    pass


plain = Plain()
named = Named()
counted = Counted()
attrs = plain.__dict__
doc = plain.__doc__
name = Plain.__name__
qualname = Plain.__qualname__
mro = Plain.__mro__
cls_name = plain.__class__.__name__
text = plain.__repr__()
size = plain.__sizeof__()
same = plain.__eq__(plain)
named_attrs = named.__dict__
counted_text = counted.text
counted_kind = counted.kind
mixed_text = Mixed().__repr__()
single = Single()
made = Single.__new__(Single)
hashed = single.hashed
cls = plain.__class__
plain_init = plain.__init__
bottom_init = Bottom().__init__
mixed_init = Mixed().__init__
'''

# Instances of a builtin class at run time.
INSTANCES = ('attrs', 'doc', 'name', 'qualname', 'mro', 'cls_name', 'text', 'size', 'same', 'named_attrs',
             'counted_text', 'counted_kind', 'mixed_text', 'made', 'hashed')
# Bound methods: the function that runs, by its qualified name.
METHODS = ('plain_init', 'bottom_init', 'mixed_init')


class ImplicitObjectAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = INSTANCES + ('cls',) + METHODS

    def answer(self, name):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        return self.out.types()[(name, 'sample.py', self.last)]

    def test_instances_are_of_the_runtime_s_class(self):
        module = self.run_sample()
        for name in INSTANCES:
            value = getattr(module, name)
            expected = 'None' if value is None else type(value).__name__
            with self.subTest(name=name, runtime=expected):
                _, values, reason = self.answer(name)
                got = {bare for kind, bare in value_kinds(values) if kind == 'instance'}
                # object's __doc__ is hinted `str | None`
                self.assertIn(expected, got, values)
                self.assertLessEqual(got - {expected}, {'str'} if name == 'doc' else set(), values)
                self.assertIsNone(reason)

    def test_the_class_of_an_instance_is_its_class(self):
        module = self.run_sample()
        _, values, reason = self.answer('cls')
        self.assertEqual(value_kinds(values), {('class', module.cls.__name__)}, values)
        self.assertIsNone(reason)

    def test_a_method_is_the_one_the_runtime_s_order_finds_first(self):
        module = self.run_sample()
        for name in METHODS:
            method = getattr(module, name)
            expected = getattr(method, '__func__', method).__qualname__
            with self.subTest(name=name, runtime=expected):
                _, values, reason = self.answer(name)
                shown = [line.split(' ')[1] for line in values if line.startswith('method ')]
                self.assertEqual(len(shown), 1, values)
                self.assertTrue(('.' + shown[0]).endswith('.' + expected), values)
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
