"""Importing constfold against neighbours that break one binding each: the
import fails with the binding's own error, under the traceback entry "init
duderuro.constfold", and succeeds when retried with the neighbour mended."""
import unittest

from constfold_support import CheckPrinted

# With the neighbours loaded, puts a copy of one in its place with `change`
# applied, imports constfold, puts the real one back and imports it again.
BROKEN_NEIGHBOUR = '''
import importlib, sys, traceback, types
import trelbase.destroyable, duderuro._quickpath, duderuro.textkit, duderuro.namefacts
import duderuro.sitememo, duderuro.treeprobe, duderuro.reasonframe
real = importlib.import_module({module!r})
fake = types.ModuleType(real.__name__)
fake.__dict__.update(real.__dict__)
table = dict(real.__native_table__)
fake.__native_table__ = table
{change}
sys.modules[real.__name__] = fake
try:
    import duderuro.constfold
except Exception as e:
    print(type(e).__name__ + ": " + str(e))
    print(traceback.extract_tb(e.__traceback__)[-1].name)
else:
    print("imported")
sys.modules[real.__name__] = real
import duderuro.constfold as cf
print(cf.CValueFinderImpl.__name__, sorted(cf.kTypingToBuiltinDict))
'''

# What the retried import prints.
MENDED = "CValueFinderImpl ['Dict', 'List', 'Set', 'Tuple']"

CASES = [
    ('a class that is no class', 'duderuro.treeprobe', 'fake.CAtom = 1',
     'TypeError: duderuro.treeprobe.CAtom is not a type object'),
    ('a smaller class', 'duderuro.treeprobe', 'fake.CTrailer = type("CTrailer", (), {})',
     'ValueError: duderuro.treeprobe.CTrailer size changed, may indicate binary incompatibility. '
     'Expected 64 from C header, got 16 from PyObject'),
    ('a missing function', 'duderuro.namefacts', 'del table["IsFloat"]',
     'ImportError: duderuro.namefacts does not export expected C function IsFloat'),
    ('a missing variable', 'duderuro.namefacts', 'del table["kClassKind"]',
     'ImportError: duderuro.namefacts does not export expected C variable kClassKind'),
    ('a function of another signature', 'duderuro.namefacts', 'table["IsFloat"] = table["SplitTrailers"]',
     'TypeError: C function duderuro.namefacts.IsFloat has wrong signature '
     '(expected int (PyObject *), got PyObject * (PyObject *))'),
    ('a variable of another type', 'duderuro.namefacts', 'table["kPrefixLen"] = table["kModuleScopeName"]',
     'TypeError: C variable duderuro.namefacts.kPrefixLen has wrong signature '
     '(expected long, got PyObject *)'),
]


class BindingFailuresTest(unittest.TestCase):
    def test_each_broken_binding(self):
        for name, module, change, error in CASES:
            with self.subTest(name):
                CheckPrinted(self, BROKEN_NEIGHBOUR.format(module=module, change=change),
                             '\n'.join([error, 'init duderuro.constfold', MENDED]))

    def test_missing_neighbour(self):
        code = ('import sys\n'
                'sys.modules["duderuro.sitememo"] = None\n'
                'try:\n    import duderuro.constfold\nexcept ImportError as e:\n    print("failed")\n'
                'del sys.modules["duderuro.sitememo"]\n'
                'import duderuro.constfold as cf\n'
                'print(cf.CValueFinderImpl.__name__, sorted(cf.kTypingToBuiltinDict))\n')
        CheckPrinted(self, code, 'failed\n' + MENDED)


if __name__ == '__main__':
    unittest.main()
