"""The builtins module's interface file that the build writes into the
package tree: it parses line by line with the line analyzer, names every
class and function of the running builtins module with its bases and
signatures, and the analysis factory answers it, for FindBuiltinMod and
for the module name builtins, when its directories hold no builtins
module. The writer is also run on a small module of its own."""
import ast
import builtins
import importlib.util
import inspect
import os
import subprocess
import sys
import types
import unittest
from unittest import mock

import config
from duderuro import manager, stmtspan, treeprobe
from factory_support import Loc, MakeTree
from trelbase import location

OPTIMIZED_TOO = True

WRITER = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, os.pardir, 'platform',
                      'resources', 'builtins_interface.py')
BUILT = config.GetTrelFilename('resources/builtins.pi')


def LoadWriter():
    spec = importlib.util.spec_from_file_location('builtins_interface', WRITER)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def ReadBuilt():
    with open(BUILT, encoding='utf-8') as f:
        return f.read()


def TopLevel(tree):
    """{name: node} of the classes, functions and assignments of a module."""
    out = {}
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            out[node.name] = node
        elif isinstance(node, ast.Assign):
            out.update((t.id, node) for t in node.targets)
    return out


def Members(cls_node):
    return {node.name: node for node in cls_node.body if isinstance(node, ast.FunctionDef)}


def ParamNames(fn_node):
    a = fn_node.args
    names = [p.arg for p in a.posonlyargs + a.args]
    names += ['*' + a.vararg.arg] if a.vararg else []
    names += [p.arg for p in a.kwonlyargs]
    names += ['**' + a.kwarg.arg] if a.kwarg else []
    return names


def SigNames(sig):
    prefix = {inspect.Parameter.VAR_POSITIONAL: '*', inspect.Parameter.VAR_KEYWORD: '**'}
    return [prefix.get(p.kind, '') + p.name for p in sig.parameters.values()]


def Decorators(fn_node):
    return [ast.unparse(d) for d in fn_node.decorator_list]


class BuiltFileTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.text = ReadBuilt()
        cls.tree = ast.parse(cls.text)
        cls.top = TopLevel(cls.tree)

    def test_lies_in_the_package_trees_resources(self):
        tree_dir = os.path.dirname(os.path.abspath(config.__file__))
        self.assertEqual(os.path.dirname(BUILT), os.path.join(tree_dir, 'resources'))
        self.assertTrue(os.path.isfile(BUILT))
        compile(self.text, BUILT, 'exec', dont_inherit=True)

    def test_every_logical_line_goes_through_the_line_analyzer(self):
        analyzer = treeprobe.CPGenAnalyzerImpl((3, 12, 1))
        analysed, errors = 0, []
        for rec in stmtspan.LogicalsForText(self.text, 1):
            if rec.fType in (stmtspan.kBlankLine, stmtspan.kComment) or not rec.fToks:
                continue
            result = analyzer.AnalyzeSingleLogical(rec, False)
            analysed += 1
            if isinstance(result, SyntaxError):
                errors.append((' '.join(rec.fToks), str(result)))
        self.assertEqual(errors, [])
        # Every line of the file is one logical line of its own.
        lines = [line for line in self.text.splitlines() if line.strip() and not line.lstrip().startswith('#')]
        self.assertEqual(analysed, len(lines))

    def test_names_every_public_class_and_function(self):
        for name in (n for n in dir(builtins) if not n.startswith('_')):
            value = getattr(builtins, name)
            if not isinstance(value, type) and not inspect.isbuiltin(value):
                continue
            with self.subTest(name=name):
                self.assertIn(name, self.top)
                node = self.top[name]
                if isinstance(value, type) and value.__name__ == name:
                    self.assertIsInstance(node, ast.ClassDef)
                elif isinstance(value, type):
                    self.assertEqual(ast.unparse(node.value), value.__name__)  # IOError = OSError
                else:
                    self.assertIsInstance(node, ast.FunctionDef)
        defined = [n.name for n in self.tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))]
        self.assertEqual(len(defined), len(set(defined)))

    def test_bases_are_the_classes_bases(self):
        classes = [n for n in self.tree.body if isinstance(n, ast.ClassDef)]
        self.assertGreater(len(classes), 60)
        seen = set()
        for node in classes:
            cls = getattr(builtins, node.name)
            with self.subTest(cls=node.name):
                self.assertEqual([ast.unparse(b) for b in node.bases],
                                 [b.__name__ for b in cls.__bases__])
                self.assertTrue(all(b.__name__ in seen for b in cls.__bases__), 'a base comes first')
            seen.add(node.name)
        cases = [('bool', ['int']), ('ExceptionGroup', ['BaseExceptionGroup', 'Exception']), ('object', []),
                 ('BaseException', ['object'])]
        for name, bases in cases:
            with self.subTest(name=name):
                self.assertEqual([ast.unparse(b) for b in self.top[name].bases], bases)

    def test_functions_take_their_signatures(self):
        checked = 0
        for name, node in self.top.items():
            value = getattr(builtins, name)
            if not isinstance(node, ast.FunctionDef):
                continue
            try:
                want = SigNames(inspect.signature(value))
                checked += 1
            except ValueError:
                want = ['*args', '**kwargs']
            with self.subTest(name=name):
                self.assertEqual(ParamNames(node), want)
        self.assertGreater(checked, 25)

    def test_methods_and_attributes_of_classes(self):
        for name, node in self.top.items():
            if not isinstance(node, ast.ClassDef):
                continue
            cls = getattr(builtins, name)
            members = Members(node)
            attrs = {t.id for stmt in node.body if isinstance(stmt, ast.Assign) for t in stmt.targets}
            for member, raw in vars(cls).items():
                if member in ('__doc__', '__dict__', '__module__', '__qualname__', '__weakref__'):
                    continue
                with self.subTest(cls=name, member=member):
                    if isinstance(raw, staticmethod):
                        self.assertEqual(Decorators(members[member]), ['staticmethod'])
                    elif isinstance(raw, (classmethod, types.ClassMethodDescriptorType)):
                        self.assertEqual(Decorators(members[member]), ['classmethod'])
                        self.assertEqual(ParamNames(members[member])[0], 'cls')
                    elif inspect.isdatadescriptor(raw) and not callable(raw):
                        self.assertEqual(Decorators(members[member]), ['property'])
                    elif callable(raw):
                        self.assertEqual(Decorators(members[member]), [])
                        self.assertEqual(ParamNames(members[member])[0], 'cls' if member == '__new__' else 'self')
                    else:
                        self.assertIn(member, attrs)
            with self.subTest(cls=name, what='docstring'):
                self.assertEqual(ast.get_docstring(node, clean=False), cls.__doc__)

    def test_method_signatures_are_inspects(self):
        cases = [(dict, 'get'), (dict, 'fromkeys'), (str, 'maketrans'), (int, 'from_bytes'), (list, '__init__'),
                 (str, 'split'), (object, '__init_subclass__')]
        for cls, name in cases:
            node = Members(self.top[cls.__name__])[name]
            raw = vars(cls)[name]
            try:
                want = SigNames(inspect.signature(getattr(cls, name) if not callable(raw) or isinstance(
                    raw, (staticmethod, classmethod, types.ClassMethodDescriptorType)) else raw))
            except ValueError:
                want = None
            with self.subTest(cls=cls.__name__, name=name):
                got = ParamNames(node)
                if isinstance(raw, (classmethod, types.ClassMethodDescriptorType)):
                    got = got[1:]  # inspect gives the bound form
                    want = want if want is not None else ['*args', '**kwargs']
                elif isinstance(raw, staticmethod):
                    want = want if want is not None else ['*args', '**kwargs']
                elif want is None:
                    want = ['self', '*args', '**kwargs']
                self.assertEqual(got, want)

    def test_the_writer_gives_the_built_file_again(self):
        out = os.path.join(MakeTree(self, []), 'builtins.pi')
        run = subprocess.run([sys.executable, WRITER, out], capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(out, encoding='utf-8') as f:
            self.assertEqual(f.read(), self.text)
        bad = subprocess.run([sys.executable, WRITER], capture_output=True, text=True, timeout=120)
        self.assertEqual(bad.returncode, 2)


class WriterTest(unittest.TestCase):
    """The writer over a module of its own making."""

    def setUp(self):
        self.writer = LoadWriter()

    def test_classes_functions_and_values_of_a_module(self):
        mod = types.ModuleType('builtins', 'A module.')
        exec('''
import collections
class Base:
    """Base doc."""
    limit = 3
    marker = object()
    def run(self, a, b=(1, 'x'), *rest, key=None, **kw): pass
    @classmethod
    def make(cls, n): pass
    @staticmethod
    def helper(x): pass
    @property
    def size(self): return 0
class Derived(Base, collections.OrderedDict):
    pass
def plain(x, fallback=object()): pass
Alias = Base
''', vars(mod))
        for name in ('Base', 'Derived', 'plain'):
            vars(mod)[name].__module__ = 'builtins'
        mod.Number = 42
        mod.Thing = object()
        text = self.writer.InterfaceText(mod)
        tree = ast.parse(text)
        top = TopLevel(tree)
        self.assertEqual(ast.get_docstring(tree), 'A module.')
        self.assertIn('import collections', text.splitlines())
        self.assertEqual([ast.unparse(b) for b in top['Derived'].bases], ['Base', 'collections.OrderedDict'])
        self.assertEqual(ast.unparse(top['Alias'].value), 'Base')
        self.assertEqual(ast.unparse(top['Number'].value), '42')
        self.assertEqual(ast.unparse(top['Thing'].value), '...')
        base = Members(top['Base'])
        cases = [
            ('run', [], 'self, a, b=(1, \'x\'), *rest, key=None, **kw'),
            ('make', ['classmethod'], 'cls, n'),
            ('helper', ['staticmethod'], 'x'),
            ('size', ['property'], 'self'),
        ]
        for name, decorators, params in cases:
            with self.subTest(name=name):
                self.assertEqual(Decorators(base[name]), decorators)
                self.assertEqual(ast.unparse(base[name].args), params)
        self.assertEqual(ast.unparse(top['plain'].args), 'x, fallback=...')
        attrs = {t.id: ast.unparse(s.value) for s in top['Base'].body if isinstance(s, ast.Assign) for t in s.targets}
        self.assertEqual(attrs, {'limit': '3', 'marker': '...'})
        self.assertEqual(ast.get_docstring(top['Base']), 'Base doc.')
        self.assertEqual([ast.unparse(s) for s in top['Derived'].body], ['pass'])

    def test_callables_without_signature_take_any_arguments(self):
        self.assertRaises(ValueError, inspect.signature, builtins.iter)
        mod = types.ModuleType('builtins')
        mod.iter = builtins.iter

        class Holder:
            pass
        Holder.__module__ = 'builtins'
        mod.Holder = Holder
        top = TopLevel(ast.parse(self.writer.InterfaceText(mod)))
        self.assertEqual(ast.unparse(top['iter'].args), '*args, **kwargs')
        self.assertEqual([ast.unparse(s) for s in top['Holder'].body], ['pass'])

    def test_a_parameter_named_like_the_first_one_keeps_its_name(self):
        sig = inspect.signature(lambda cls, /, x: None)
        self.assertEqual(str(self.writer._WithFirst(sig, 'cls')), '(cls_, cls, /, x)')
        sig = inspect.signature(lambda *a, **k: None)
        self.assertEqual(str(self.writer._WithFirst(sig, 'self')), '(self, *a, **k)')


class FactoryFindsItTest(unittest.TestCase):

    def Factory(self, root, *dirs):
        factory = manager.CAnalysisFactory([os.path.join(root, d) for d in dirs])
        self.addCleanup(factory.destroy)
        return factory

    def test_the_directories_come_first_then_the_built_file(self):
        root = MakeTree(self, ['stub/builtins.pyi', 'stub/builtins.pi', 'iface/builtins.pi', 'iface2/builtins.pi',
                               'src/builtins.py', 'none/other.py'])
        cases = [
            (('none',), BUILT),
            ((), BUILT),
            (('none', 'iface', 'iface2'), os.path.join(root, 'iface', 'builtins.pi')),
            (('iface', 'stub'), os.path.join(root, 'stub', 'builtins.pyi')),
            (('iface', 'src'), os.path.join(root, 'src', 'builtins.py')),
        ]
        for dirs, path in cases:
            with self.subTest(dirs=dirs):
                found = self.Factory(root, *dirs).FindBuiltinMod()
                self.assertIs(found.fLocation, location.CreateFromName(path))
                self.assertEqual(found.fLocalName, 'builtins')

    def test_the_builtins_module_name_gives_that_file(self):
        # The scan scheduler queues the builtins module with the other basic
        # modules by asking for the files of its name.
        root = MakeTree(self, ['stub/builtins.pyi', 'iface/builtins.pi', 'src/builtins.py', 'none/other.py'])
        cases = [(('none',), BUILT), (('iface',), os.path.join(root, 'iface', 'builtins.pi')),
                 (('iface', 'stub'), os.path.join(root, 'stub', 'builtins.pyi')),
                 (('src',), os.path.join(root, 'src', 'builtins.py'))]
        for dirs, path in cases:
            with self.subTest(dirs=dirs):
                factory = self.Factory(root, *dirs)
                for is_pyi in (False, True):
                    self.assertEqual(factory.GetAllLocsForName('builtins', None, False, is_pyi),
                                     [location.CreateFromName(path)])
                self.assertIs(factory.FindBuiltinMod().fLocation, location.CreateFromName(path))
                self.assertEqual(factory.GetAllLocsForName('.builtins', Loc(root, 'none'), False), [])
                self.assertEqual(factory.GetAllLocsForName('builtins.x', None, False), [])

    def test_none_without_any_builtins_module(self):
        root = MakeTree(self, ['home/', 'none/other.py'])
        with mock.patch.dict(os.environ, {config.kHomeVariable: os.path.join(root, 'home')}):
            self.assertIsNone(self.Factory(root, 'none').FindBuiltinMod())
            self.assertEqual(self.Factory(root, 'none').GetAllLocsForName('builtins', None, False), [])
        self.assertIsNotNone(self.Factory(root, 'none').FindBuiltinMod())

    def test_the_location_memo_takes_it_as_the_builtins_module(self):
        from duderuro import sitememo
        root = MakeTree(self, ['lib/typing.py'])
        mgr = manager.CAnalysisMgr(analysis_factory=self.Factory(root, 'lib'))
        self.addCleanup(mgr.destroy)
        memo = mgr.fLocCache = sitememo.CSiteMemo(mgr)
        self.addCleanup(memo.destroy)
        built = location.CreateFromName(BUILT)
        self.assertIs(memo.GetBuiltinLoc(), built)
        self.assertTrue(memo.IsBuiltinLoc(built))
        self.assertFalse(memo.IsBuiltinLoc(Loc(root, 'lib/typing.py')))


if __name__ == '__main__':
    unittest.main()
