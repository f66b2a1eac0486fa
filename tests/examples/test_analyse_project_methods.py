"""A small package opened and scanned through the example script's set-up
(its Project class, in this process), asked what the editor asks inside
methods and about a module's standard names: `self`, `self.x` for
attributes set in `__init__`, in other methods and in the class body,
`self.m()`, inherited attributes and methods, a class method's `cls`, a
static method's first parameter, `__file__`, `__doc__`, `__builtins__`,
`__name__` and `__package__` at module level, in a function and as an
attribute of an imported module. The oracle is the runtime: the package
runs under a trace function that records type() of each local, and of
self's attributes, at each executed line."""

import io
import os
import sys
import tempfile
import time
import unittest

from example_support import SCRIPT, value_kinds

PACKAGE = 'greenhouse'
FILES = {
    '__init__.py': '"""Plants under glass."""\n',
    'plants.py': '''\
"""Plants that grow."""


class Plant:
    family = 'plant'

    def __init__(self, name: str):
        self.name = name
        self.height = 0
        self.leaves = []

    def grow(self):
        self.ratio = 0.5
        return self

    def label(self):
        return 'plant'

    def describe(self):
        me = self
        grown = self.grow()
        text = self.label()
        return me

    @classmethod
    def sprout(cls):
        made = cls('seed')
        return made

    @staticmethod
    def water(amount):
        return amount


class Tree(Plant):
    def describe_tree(self):
        text = self.label()
        tree = self
        return tree

    def nested(self):
        def inner():
            return self
        found = inner()
        return found


def where():
    path = __file__
    return path


def run():
    plant = Plant.sprout()
    plant.describe()
    tree = Tree('oak')
    tree.describe_tree()
    tree.nested()
    Plant.water(3)
    where()


here = __file__
doc = __doc__
names = __builtins__
module_name = __name__
package = __package__
''',
    'beds.py': '''\
from greenhouse import plants

path = plants.__file__
done = True
''',
}

# (file, text of the line asked at, expression, the name the runtime
# recorded at that line for it): the questions inside methods.
METHOD_QUESTIONS = [
    ('plants.py', '        return me', name, name)
    for name in ('self', 'self.name', 'self.height', 'self.leaves', 'self.ratio', 'self.family', 'me', 'grown', 'text')
] + [
    ('plants.py', '        return me', 'self.grow()', 'grown'),
    ('plants.py', '        return me', 'self.label()', 'text'),
    ('plants.py', '        return made', 'cls', 'cls'),
    ('plants.py', '        return made', 'made', 'made'),
    ('plants.py', '        return made', "cls('seed')", 'made'),
    # inherited from the base class
    ('plants.py', '        return tree', 'self', 'self'),
    ('plants.py', '        return tree', 'self.height', 'self.height'),
    ('plants.py', '        return tree', 'self.label()', 'text'),
    ('plants.py', '        return tree', 'tree', 'tree'),
    # `self` of the method, read in a nested function
    ('plants.py', '        return found', 'found', 'found'),
    ('plants.py', '        return found', 'inner()', 'found'),
]
# The module's standard names: at module level, in a function, through an
# imported module.
STANDARD_QUESTIONS = [('plants.py', 'package = __package__', name, name)
                      for name in ('__file__', '__doc__', '__builtins__', '__name__', 'here', 'doc', 'names',
                                   'module_name')] + [
                          ('plants.py', '    return path', '__file__', 'path'),
                          ('plants.py', '    return path', 'path', 'path'),
                          ('beds.py', 'done = True', 'plants.__file__', 'path'),
                          ('beds.py', 'done = True', 'path', 'path'),
                      ]


def kind_and_name(value):
    if isinstance(value, type):
        return 'class', value.__name__
    return 'instance', type(value).__name__


def runtime_types(folder):
    """{(file, line): {name: (kind, class name)}} of every line the package
    runs on import and in run(), before the line runs: its locals (at
    module level its globals) and the data attributes of a local `self`."""
    package_dir = os.path.join(folder, PACKAGE)
    seen = {}

    def trace(frame, event, arg):
        path = frame.f_code.co_filename
        if not path.startswith(package_dir + os.sep):
            return None
        if event == 'line':
            found = {n: kind_and_name(v) for n, v in frame.f_locals.items()}
            me = frame.f_locals.get('self')
            if me is not None:
                for attr in dir(me):
                    value = getattr(me, attr)
                    if not attr.startswith('__') and not callable(value):
                        found['self.' + attr] = kind_and_name(value)
            seen[(os.path.relpath(path, package_dir), frame.f_lineno)] = found
        return trace

    old_trace = sys.gettrace()
    sys.path.insert(0, folder)
    try:
        sys.settrace(trace)
        try:
            __import__(PACKAGE + '.beds')
            sys.modules[PACKAGE + '.plants'].run()
        finally:
            sys.settrace(old_trace)
    finally:
        sys.path.remove(folder)
        for name in [n for n in sys.modules if n == PACKAGE or n.startswith(PACKAGE + '.')]:
            del sys.modules[name]
    return seen


def line_of(source, text):
    """The 1-based number of the one line of source that is text."""
    numbers = [i for i, line in enumerate(source.splitlines(), 1) if line == text]
    if len(numbers) != 1:
        raise ValueError('%r stands at lines %s' % (text, numbers))
    return numbers[0]



class MethodsAndStandardNamesTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        folder = cls.tmp.name
        os.makedirs(os.path.join(folder, PACKAGE))
        for name, text in FILES.items():
            with open(os.path.join(folder, PACKAGE, name), 'w') as f:
                f.write(text)
        cls.runtime = runtime_types(folder)
        sys.path.insert(0, os.path.dirname(SCRIPT))
        try:
            import analyse_project
        finally:
            sys.path.remove(os.path.dirname(SCRIPT))
        cls.example = analyse_project
        cls.project = analyse_project.Project(folder, ':memory:', out=io.StringIO())
        try:
            cls.project.Scan(analyse_project.ProjectFiles(folder))
            cls.warm_up(os.path.join(folder, PACKAGE, 'plants.py'))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def warm_up(cls, path):
        # The first question that calls into the builtins interface pays for
        # reading its records; asked once with time to spare, so that the
        # answers below do not depend on the machine's load.
        from duderuro import namefacts
        engine = cls.project.fEngine
        ctx = engine.NewContext(time.time() + 60.0)
        try:
            engine.Resolve(namefacts.FullyScopedName(cls.project._fLocation.CreateFromName(path), '', 'int()'), ctx)
        finally:
            ctx.Done()

    @classmethod
    def tearDownClass(cls):
        cls.project.Close()
        cls.tmp.cleanup()

    def ask(self, name, text, expr):
        """(value kinds, incomplete reason or None) of expr at the line of a file."""
        path = os.path.join(self.tmp.name, PACKAGE, name)
        _scope, _hint, resolved, mark = self.project.Type(path, line_of(FILES[name], text), expr)
        lines = [self.project.Describe(s) for s in resolved]
        return value_kinds(lines), mark

    def check_against_runtime(self, questions):
        for name, text, expr, recorded in questions:
            with self.subTest(file=name, line=text.strip(), expr=expr):
                expected = self.runtime[(name, line_of(FILES[name], text))][recorded]
                got, mark = self.ask(name, text, expr)
                self.assertIsNone(mark)
                self.assertEqual(got, {expected})

    def test_self_its_attributes_and_methods_agree_with_the_runtime(self):
        self.check_against_runtime(METHOD_QUESTIONS)

    def test_standard_module_names_agree_with_the_runtime(self):
        self.check_against_runtime(STANDARD_QUESTIONS)

    def test_a_static_methods_first_parameter_is_no_instance(self):
        got, _ = self.ask('plants.py', '        return amount', 'amount')
        self.assertNotIn(('instance', 'Plant'), got)
        self.assertNotIn(('class', 'Plant'), got)

    def test_the_runtime_ran_every_line_asked_at(self):
        for name, text, _expr, recorded in METHOD_QUESTIONS + STANDARD_QUESTIONS:
            with self.subTest(file=name, line=text.strip(), name=recorded):
                self.assertIn(recorded, self.runtime.get((name, line_of(FILES[name], text)), {}))


if __name__ == '__main__':
    unittest.main()
