"""duderuro.deducer imports in any order with the other inference modules:
each first in a fresh interpreter, deducer with each of them in both orders,
with and without -O; and each binding it makes fails the import with its own text when the
exporter lacks it, after which the import can be retried."""
import itertools
import unittest

from deducer_support import run_fresh

MEMBERS = ['deducer', 'applyreason', 'hintreason', 'constfold', 'reasonloops', 'reasonframe']

CHECK = '''
import importlib
mods = [importlib.import_module("duderuro." + n) for n in {names!r}]
from duderuro import deducer as d, reasonloops as rl
import trelbase.destroyable as td
assert issubclass(d.CNativeDeducerImpl, d.CDeducer) and issubclass(d.CDeducer, td.CDestroyable)
assert d.reasonloops is rl and len(d.kBasicTypeNames) == 8
print("ok")
'''

# Code that breaks one binding before deducer is imported, and the error the
# import then raises.
BROKEN = [
    ('variable missing',
     'import duderuro.namefacts as m\ndel m.__native_table__["kSetKind"]',
     'ImportError: duderuro.namefacts does not export expected C variable kSetKind'),
    ('function missing',
     'import duderuro.textkit as m\ndel m.__native_table__["IntegerForBytes"]',
     'ImportError: duderuro.textkit does not export expected C function IntegerForBytes'),
    ('kind string missing',
     'import duderuro.stmtspan as m\ndel m.__native_table__["kErrorTokenPrefix"]',
     'ImportError: duderuro.stmtspan does not export expected C variable kErrorTokenPrefix'),
    ('wrong signature',
     'import duderuro.stmtspan as m, duderuro.namefacts as n\n'
     'm.__native_table__["kUnknown"] = n.__native_table__["kSetKind"]',
     'TypeError: C variable duderuro.stmtspan.kUnknown has wrong signature (expected PyObject *, got signed char)'),
    ('not a class',
     'import duderuro.reasondefs as m\nm.CIsDefinedSupport = 1',
     'TypeError: duderuro.reasondefs.CIsDefinedSupport is not a type object'),
    ('smaller class',
     'import duderuro.nestfacts as m\nm.CInfoCache = object',
     'ValueError: duderuro.nestfacts.CInfoCache size changed, may indicate binary incompatibility. '
     'Expected 40 from C header, got 16 from PyObject'),
    ('class without its table',
     'import duderuro.offerlister as m\nclass C:\n    __slots__ = ("a",)\nm.COfferLister = C',
     'RuntimeError: invalid vtable found for imported type'),
    ('remote location class missing',
     'import trelbase.farlink as m\ndel m.CRemoteFileLocation',
     'ImportError: trelbase.farlink has no class CRemoteFileLocation'),
    ('cycle member missing',
     'import sys\nsys.modules["duderuro.reasonloops"] = None',
     'ModuleNotFoundError: import of duderuro.reasonloops halted; None in sys.modules'),
    ('factory of a cycle member missing',
     'import duderuro.reasonloops as m\ndel m.__native_table__["NestFactsIter"]',
     'ImportError: duderuro.reasonloops does not export expected C function NestFactsIter'),
]

# Breaks a binding, then imports deducer: the error, the traceback entries
# of failed set-ups, whether the module stayed registered, and the members that bind deducer loaded meanwhile
# (none: they would hold the failed module).
RETRY = '''
import sys, traceback
{setup}
try:
    import duderuro.deducer
except Exception as e:
    print(type(e).__name__ + ": " + str(e))
    print([f.name for f in traceback.extract_tb(e.__traceback__) if f.name.startswith("init ")])
else:
    print("imported")
print("duderuro.deducer" in sys.modules)
print([m for m in ("applyreason", "hintreason", "constfold") if "duderuro." + m in sys.modules])
'''


class ImportOrderTest(unittest.TestCase):
    def check(self, names):
        for optimize in (False, True):
            with self.subTest(names=names, optimize=optimize):
                rc, out, err = run_fresh(CHECK.format(names=names), optimize)
                self.assertEqual((rc, out), (0, 'ok'), err)

    def test_each_member_first(self):
        for name in MEMBERS:
            self.check([name])

    def test_every_pair_with_deducer_both_orders(self):
        for pair in itertools.permutations(MEMBERS, 2):
            if 'deducer' in pair:
                self.check(list(pair))


class BrokenBindingTest(unittest.TestCase):
    def test_each_binding_fails_with_its_text(self):
        for name, setup, text in BROKEN:
            with self.subTest(name):
                rc, out, err = run_fresh(RETRY.format(setup=setup))
                self.assertEqual(rc, 0, err)
                error, entries, registered, loaded = out.splitlines()
                self.assertEqual((error, registered, loaded), (text, 'False', '[]'))
                self.assertIn('init duderuro.deducer', eval(entries))

    def test_larger_class_warns_and_imports(self):
        code = ('import warnings\nimport duderuro.namefacts as m\n'
                'class Big(m.CScope):\n    __slots__ = ("a",)\n'
                'm.CScope = Big\n'
                'with warnings.catch_warnings(record=True) as w:\n'
                '    warnings.simplefilter("always")\n'
                '    import duderuro.deducer\n'
                'print(sorted({str(x.message) for x in w}), hasattr(duderuro.deducer, "CDeducer"))\n')
        rc, out, err = run_fresh(code)
        self.assertEqual(rc, 0, err)
        # Every module that binds the class warns alike, deducer among them.
        self.assertEqual(out, repr(['duderuro.namefacts.CScope size changed, may indicate binary incompatibility. '
                                    'Expected 56 from C header, got 64 from PyObject']) + ' True')

    def test_failed_import_can_be_retried(self):
        code = ('import sys\nimport trelbase.farlink as m\n'
                'saved = m.CRemoteFileLocation\ndel m.CRemoteFileLocation\n'
                'try:\n    import duderuro.deducer\nexcept ImportError as e:\n    print(e)\n'
                'm.CRemoteFileLocation = saved\n'
                'import duderuro.deducer as d\n'
                'class E(d.CDeducer):\n    pass\n'
                'print(type(d.kBasicTypeNames).__name__, E().fLog)\n')
        rc, out, err = run_fresh(code)
        self.assertEqual((rc, out.splitlines()),
                         (0, ['trelbase.farlink has no class CRemoteFileLocation', 'set None']), err)


if __name__ == '__main__':
    unittest.main()
