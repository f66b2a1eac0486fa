"""duderuro.reasonframe as a module: importing it alone, the time budget
chosen at load (each case in a fresh interpreter, since the debugger test runs
once and _DbgDisableTimeChecks cannot be undone), and the four variables as
another module binds them."""
import unittest

import rfprobe
from duderuro import reasonframe as rf

from reasonframe_support import run_fresh

# Prints the budget as the attribute, as the bound variable and in a new
# context's deadline, after `before` has run and the module loaded.
BUDGET_PROBE = '''
import sys
{before}
import rfprobe
from duderuro import reasonframe as rf
from duderuro import _quickpath as qp
{after}
qp._SetTimeFunc(lambda: 1000.0)
ctx = rf.CInferContext(logger=qp.CLogger())
print(repr((rf.kMaxInferenceTime, rfprobe.Values()[0], ctx.end_time - 1000.0)))
'''


def debugger(active):
    return ('class D:\n    def DebugActive(self):\n        return %r\nsys._trel_debugger = D()' % (active,))


class LoadTest(unittest.TestCase):
    def test_imports_alone(self):
        out = run_fresh('import duderuro.reasonframe as rf, sys\n'
                        'print(sorted(n for n in sys.modules if n.startswith("duderuro.")))\n'
                        'print(sorted(n for n in dir(rf) if not n.startswith("__")))')
        modules, names = out.splitlines()
        self.assertNotIn('duderuro.deducer', modules)
        self.assertEqual(eval(names), ['CContextAwareCache', 'CInferContext', '_DbgDisableTimeChecks',
                                       'kMaxInferenceTime'])

    def test_budgets(self):
        cases = [
            ('no debugger', '', '', 0.5),
            ('debugger not active', debugger(False), '', 0.5),
            ('debugger active', debugger(True), '', 2.5),
            ('debugger started later', '', debugger(True), 0.5),
            ('time checks disabled', '', 'rf._DbgDisableTimeChecks()', 86400.0),
            ('disabled under the debugger', debugger(True), 'rf._DbgDisableTimeChecks()', 86400.0),
        ]
        for name, before, after, budget in cases:
            with self.subTest(name):
                out = run_fresh(BUDGET_PROBE.format(before=before, after=after))
                self.assertEqual(eval(out), (budget, budget, budget))

    def test_failing_debugger_fails_the_import(self):
        code = ('import sys\nclass D:\n    def DebugActive(self):\n        raise KeyError("dbg")\n'
                'sys._trel_debugger = D()\n'
                'try:\n    import duderuro.reasonframe\nexcept KeyError as e:\n    print("failed", e)\n')
        self.assertEqual(run_fresh(code).strip(), "failed 'dbg'")


class VariablesTest(unittest.TestCase):
    def test_bound_values(self):
        budget, triples, indent, unused = rfprobe.Values()
        self.assertEqual((budget, triples, indent), (rf.kMaxInferenceTime, 16, '  '))
        self.assertIsInstance(unused, list)

    def test_reuse_list_is_empty_after_load(self):
        self.assertEqual(run_fresh('import rfprobe\nprint(rfprobe.Values()[3])').strip(), '[]')

    def test_signatures(self):
        table = rf.__native_table__
        import ctypes
        name = ctypes.pythonapi.PyCapsule_GetName
        name.restype, name.argtypes = ctypes.c_char_p, [ctypes.py_object]
        self.assertEqual({k: name(v).decode() for k, v in table.items()},
                         {'kMaxInferenceTime': 'double', 'kMaxTriplesToLookFor': 'Py_ssize_t',
                          'kLogIndent': 'PyObject *', '_gUnusedInferContextImpl': 'PyObject *'})

    def test_second_initialisation_is_refused(self):
        out = run_fresh('import importlib, sys\nimport duderuro.reasonframe\n'
                        'del sys.modules["duderuro.reasonframe"]\n'
                        'try:\n    importlib.import_module("duderuro.reasonframe")\n'
                        'except RuntimeError as e:\n    print(e)\n')
        self.assertEqual(out.strip(),
                         "Module 'reasonframe' has already been imported. Re-initialisation is not supported.")

if __name__ == '__main__':
    unittest.main()
