"""The analysis factory against the runtime's own import system: over the
standard-library folder, every absolute import of a sample of the library
finds the file the runtime imports, and that file's module name is the
name imported."""
import importlib.util
import os
import unittest

from duderuro import manager
from factory_support import AbsoluteImportNames, StdlibDir, StdlibSample
from trelbase import location


def RuntimeOrigin(name, stdlib):
    """The source file the runtime imports for `name`; None for built-in,
    frozen and extension modules, namespace packages, modules outside the
    library folder and names it cannot find."""
    try:
        spec = importlib.util.find_spec(name)
    except (ImportError, ValueError, AttributeError):
        return None
    origin = spec.origin if spec is not None else None
    if not origin or not origin.endswith('.py') or not os.path.isabs(origin):
        return None
    if not origin.startswith(stdlib + os.sep) or 'site-packages' in origin.split(os.sep):
        return None
    return origin


class ImportSystemOracleTest(unittest.TestCase):

    def test_absolute_imports_of_a_library_sample(self):
        stdlib = StdlibDir()
        factory = manager.CAnalysisFactory([stdlib])
        self.addCleanup(factory.destroy)
        names = set()
        for path in StdlibSample(every=25):
            names.update(AbsoluteImportNames(path))
        checked, problems = 0, []
        for name in sorted(names):
            origin = RuntimeOrigin(name, stdlib)
            if origin is None:
                continue
            checked += 1
            expected = location.CreateFromName(origin)
            found = factory.GetAllLocsForName(name, None, False)
            if not found or found[0] is not expected:
                problems.append((name, origin, found[:1]))
            elif factory._GetFullModuleName(found[0]) != name:
                problems.append((name, 'named', factory._GetFullModuleName(found[0])))
        self.assertGreater(checked, 50)
        self.assertEqual(problems, [])


if __name__ == '__main__':
    unittest.main()
