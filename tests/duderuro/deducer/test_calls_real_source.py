"""Module-level names of real library modules bound once to a call of a
class or function of their own module, resolved end to end on the records
of the modules' text with the real call matching, against the runtime after
a real import: the answer holds the instance of the value's type (matched
by file and qualified name)."""
import ast
import sys
import unittest

from duderuro import namefacts as nf
from test_name_values_real_source import BUILTINS_STUB, LibraryEnvironment, module_bindings
from trelbase import location

STUB_CLASSES = frozenset(line.split()[1].split('(')[0].rstrip(':') for line in BUILTINS_STUB.splitlines()
                         if line.startswith('class '))


def called_names(tree, module):
    """(name, runtime value) of the names bound once, at module level, to a
    call of an undecorated module-level class or function of the module."""
    counts, declared = module_bindings(tree)
    callables = {node.name for node in tree.body
                 if isinstance(node, (ast.ClassDef, ast.FunctionDef)) and not node.decorator_list}
    out = []
    for node in tree.body:
        if not (isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name)):
            continue
        call = node.value
        if not (isinstance(call, ast.Call) and isinstance(call.func, ast.Name) and call.func.id in callables):
            continue
        name = node.targets[0].id
        if counts.get(name) != 1 or counts.get(call.func.id) != 1 or name in declared or not hasattr(module, name):
            continue
        out.append((name, getattr(module, name)))
    return out


def instance_of_type(value, builtins_loc):
    """The instance record of type(value), None when its class lies outside
    the records loaded (another module, or a builtin the stub leaves out)."""
    cls = type(value)
    if '<' in cls.__qualname__:
        return None
    if cls.__module__ == 'builtins':
        if cls.__qualname__ not in STUB_CLASSES:
            return None
        loc = builtins_loc
    else:
        path = getattr(sys.modules.get(cls.__module__), '__file__', None)
        if path is None:
            return None
        loc = location.CreateFromName(path)
    return nf.CreateSingleResolvedForInstance(loc, nf.EnsureScopeNameIndicies(cls.__qualname__))


class CallOracleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = LibraryEnvironment(calls=True)

    @classmethod
    def tearDownClass(cls):
        cls.lib.close()

    def test_names_bound_to_calls(self):
        engine = self.lib.env.engine
        loaded = {loc for _, loc, _ in self.lib.modules} | {self.lib.env.builtins_loc}
        checked = 0
        for module, loc, tree in self.lib.modules:
            for name, value in called_names(tree, module):
                expected = instance_of_type(value, self.lib.env.builtins_loc)
                if expected is None or expected.loc not in loaded:
                    continue
                checked += 1
                with self.subTest(module=module.__name__, name=name, type=type(value).__qualname__):
                    ctx = engine.NewContext()
                    got = engine.Resolve(nf.FullyScopedName(loc, '', name), ctx)
                    ctx.Done()
                    self.assertIn(expected, got)
        self.assertGreaterEqual(checked, 5)


if __name__ == '__main__':
    unittest.main()
