"""The engine over one small module, opened as the example script opens a
project: the base of the tests that ask the whole engine about a source.

A case sets SAMPLE; setUpClass writes it as
sample.py in a fresh folder, opens the folder with the example's Project
and scans the file. The case then has loc, project, engine and support
(the engine's callable support)."""
import importlib.util
import io
import os
import shutil
import tempfile
import time
import unittest

from duderuro import namefacts as nf
from trelbase import location

# The time a test gives one answer. The engine's default, half a second, is
# an editor's; a first question that scans stubs on request takes a good
# part of it, and a loaded test machine more. These tests check answers.
kAnswerSeconds = 60.0

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'docs', 'examples',
                      'analyse_project.py')


def load_script():
    spec = importlib.util.spec_from_file_location('analyse_project', SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class SampleEngineTestCase(unittest.TestCase):

    SAMPLE = ''

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        path = os.path.join(cls.tmp, 'sample.py')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(cls.SAMPLE)
        cls.loc = location.CreateFromName(path)
        cls.project = load_script().Project(cls.tmp, ':memory:', out=io.StringIO())
        cls.project.Scan([path])
        cls.engine = cls.project.fEngine
        cls.support = cls.engine._fCallableSupport

    @classmethod
    def tearDownClass(cls):
        cls.project.Close()
        shutil.rmtree(cls.tmp)

    def ctx(self):
        """A fresh context whose whole expression is a module-level name."""
        ctx = self.engine.NewContext(time.time() + kAnswerSeconds)
        ctx.SetWholeExpr(nf.FullyScopedName(self.loc, '', 'x'), False)
        return ctx

    def values(self, expr, scope=''):
        return self.engine.Resolve(nf.FullyScopedName(self.loc, scope, expr), self.ctx())

    def hint(self, function, overload=0, param=0, scope=''):
        """The hint record of a parameter of an overload of `function`."""
        groups = self.support.FindOverloadGroups(self.values(function, scope), self.ctx())
        return groups[0].overload_list[overload].all_arg_list[param].hint_info
