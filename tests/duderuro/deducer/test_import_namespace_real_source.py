"""The import namespace against the runtime's import system: for the
absolute imports of a sample of the standard library, the engine over the
environment's analysis factory finds the file importlib finds, answers a
second question from its memo, and resolves the name to that file's module
record."""
import os
import unittest

from deducer_support import EngineEnvironment, import_sample
from duderuro import manager
from duderuro import namefacts as nf
from trelbase import location

STEP = 25


class CountingFactory:
    """The analysis factory, with its questions counted."""

    def __init__(self, factory):
        self.factory = factory
        self.asked = 0

    def GetAllLocsForName(self, *args):
        self.asked += 1
        return self.factory.GetAllLocsForName(*args)


class ImportSystemOracleTest(unittest.TestCase):
    def test_library_imports(self):
        env = EngineEnvironment()
        self.addCleanup(env.close)
        factory = CountingFactory(manager.CAnalysisFactory([os.path.dirname(os.__file__)]))
        self.addCleanup(factory.factory.destroy)
        env.manager.fAnalysisFactory = factory
        engine = env.engine
        sample = import_sample(STEP)
        self.assertGreater(len(sample), 100)
        for path, name, found in sample:
            with self.subTest(path=path, name=name):
                from_loc = location.CreateFromName(path)
                expected = location.CreateFromName(found)
                self.assertEqual(engine.GetLocForNameInImportNamespace(name, from_loc), expected)
                asked = factory.asked
                self.assertEqual(engine.GetLocForNameInImportNamespace(name, from_loc), expected)
                self.assertEqual(factory.asked, asked)
                self.assertEqual(engine.ResolveInImportNamespace(from_loc, name, False),
                                 {nf.SingleResolvedInfo(b':M', expected, '', None)})


if __name__ == '__main__':
    unittest.main()
