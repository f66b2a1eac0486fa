"""duderuro.deducer as a module: the names it publishes, its tables, the
modules it imports by name, its debugging function, and the faces of its
three classes before their later bodies."""
import sys
import unittest

import trelbase.destroyable
import trelbase.location
from duderuro import deducer as d
from duderuro import namefacts as nmf
from duderuro import reasonframe as rf

from deducer_support import run_fresh

# The modules imported by name, under the names they are kept.
IMPORTED = {
    'typing': 'typing', 'operator': 'operator', 'sys': 'sys', 'singleton': 'singleton',
    'destroyable': 'trelbase.destroyable', 'srctools': 'duderuro.srctools', 'location': 'trelbase.location',
    'farlink': 'trelbase.farlink', 'objtools': 'trelbase.objtools', '_quickpath': 'duderuro._quickpath',
    'canonicalize': 'duderuro.canonicalize', 'reasondefs': 'duderuro.reasondefs',
    'applyreason': 'duderuro.applyreason',
    'reasonloops': 'duderuro.reasonloops', 'reasonframe': 'duderuro.reasonframe',
    'reasonquirks': 'duderuro.reasonquirks', 'reasonnotes': 'duderuro.reasonnotes',
    'hintreason': 'duderuro.hintreason', 'constfold': 'duderuro.constfold',
    'sitememo': 'duderuro.sitememo', 'recencymap': 'duderuro.recencymap', 'textkit': 'duderuro.textkit',
    'namefacts': 'duderuro.namefacts', 'treeprobe': 'duderuro.treeprobe', 'nestfacts': 'duderuro.nestfacts',
}
OWN = ['CDeducer', 'CNativeDeducerImpl', 'CSimpleConditionEvaluator', 'ParseTextToNode', '_DbgDisableTimeChecks',
       '_kDefInfoOnly', 'kBasicTypeNames', 'kBuiltinToTypingDict', 'kTypingToBuiltinDict']


class PublishedTest(unittest.TestCase):
    def test_names(self):
        names = {n for n in dir(d) if not n.startswith('__')}
        self.assertEqual(names, set(OWN) | set(IMPORTED) | {'scopenameops', 'CInferContext'})

    def test_modules_by_name(self):
        for attr, name in IMPORTED.items():
            with self.subTest(attr):
                self.assertIs(getattr(d, attr), sys.modules[name])
        self.assertIs(d.scopenameops, nmf.scopenameops)
        self.assertIs(d.CInferContext, rf.CInferContext)

    def test_type_name_tables(self):
        self.assertEqual(d.kBasicTypeNames,
                         {'dict', 'list', 'tuple', 'int', 'float', 'bool', 'frame', 'exception'})
        self.assertIs(type(d.kBasicTypeNames), set)
        builtin_to_typing = {'dict': 'Dict', 'list': 'List', 'tuple': 'Tuple', 'set': 'Set'}
        self.assertEqual(d.kBuiltinToTypingDict, builtin_to_typing)
        self.assertEqual(d.kTypingToBuiltinDict, {v: k for k, v in builtin_to_typing.items()})
        for table in (d.kBuiltinToTypingDict, d.kTypingToBuiltinDict):
            self.assertIs(type(table), dict)

    def test_engine_tables_are_not_visible(self):
        for name in ('kSlotForBinaryOpStr', 'kSlotForUnaryOpStr', '_kClassOrDefInfoOnly',
                     '_kFilterForResolveInfoBytes', '_kTypeHintOnly'):
            with self.subTest(name):
                self.assertFalse(hasattr(d, name))

    def test_def_info_filter(self):
        f = d._kDefInfoOnly
        self.assertIsInstance(f, nmf.CKindFilter)
        self.assertEqual(f.fValidKinds, (nmf.kFunctionPrefix, nmf.kMethodPrefix, nmf.kUnboundMethodPrefix))
        self.assertFalse(f.fIncludesPlainEquiv)

    def test_disabling_time_checks(self):
        code = ('from duderuro import deducer as d, reasonframe as rf, _quickpath as qp\n'
                'before = rf.kMaxInferenceTime\n'
                'r = d._DbgDisableTimeChecks()\n'
                'qp._SetTimeFunc(lambda: 1000.0)\n'
                'ctx = rf.CInferContext(logger=qp.CLogger())\n'
                'print(repr((before, r, rf.kMaxInferenceTime, ctx.end_time - 1000.0)))\n')
        rc, out, err = run_fresh(code)
        self.assertEqual(rc, 0, err)
        before, result, budget, ahead = eval(out)
        self.assertNotEqual(before, 86400.0)
        self.assertEqual((result, budget, ahead), (None, 86400.0, 86400.0))

    def test_second_initialisation_is_refused(self):
        code = ('import importlib.util, duderuro.deducer as d\n'
                'spec = importlib.util.find_spec("duderuro.deducer")\n'
                'try:\n'
                '    importlib.util.module_from_spec(spec).__spec__.loader.exec_module(\n'
                '        importlib.util.module_from_spec(spec))\n'
                'except RuntimeError as e:\n'
                '    print(e)\n')
        rc, out, err = run_fresh(code)
        self.assertEqual((rc, out), (0, "Module 'deducer' has already been imported. "
                                        "Re-initialisation is not supported."), err)


class DeducerFaceTest(unittest.TestCase):
    FIELDS = ('_fLocCache', '_fSimpleConditionEvaluator', '_fTypingGenericSupport', '_fCallableSupport',
              '_fDetailsStore', 'fLog')

    def test_new_context_docstring(self):
        for cls in (d.CDeducer, d.CNativeDeducerImpl):
            with self.subTest(cls.__name__):
                self.assertEqual(cls.NewContext.__doc__, 'Create new toplevel inference context.')

    def test_fields_start_as_none_and_are_read_only(self):
        e = d.CDeducer()
        self.assertIsInstance(e, trelbase.destroyable.CDestroyable)
        for name in self.FIELDS:
            with self.subTest(name):
                self.assertIsNone(getattr(e, name))
                with self.assertRaises(AttributeError):
                    setattr(e, name, 1)

    def test_operations_raise_not_implemented_with_empty_text(self):
        e = d.CDeducer()
        calls = [
            ('NewContext', ()), ('Resolve', (None,)), ('GetNestFacts', ('loc', '')),
            ('GetLocForNameInImportNamespace', ('os', 'loc')), ('_GetInstanceScopeList', ('l', 'C|0|:', None, None)),
            ('_SingleResolvedInfo', (b':c', 'l', '')), ('_PopPrefixesFromWithinTypeHint', (None, None)),
            ('ReduceResolved', (set(),)), ('_TypeHintForResolved', (set(), 'l', '', None)),
            ('_ReplaceTypingConstructs', (set(), None)), ('LookupName', (None,)),
            ('SingleResolvedIter', (b'', 'l', '')), ('SingleIterFromLookupResults', ([],)),
            ('IsNameBuiltin', (None, None)),
        ]
        for name, args in calls:
            with self.subTest(name):
                with self.assertRaises(NotImplementedError) as cm:
                    getattr(e, name)(*args)
                self.assertEqual(cm.exception.args, ())

    def test_argument_counts(self):
        e = d.CDeducer()
        cases = [('Resolve', (), 'Resolve() takes at least 1 positional argument (0 given)'),
                 ('Resolve', (1, 2, 3), 'Resolve() takes at most 2 positional arguments (3 given)'),
                 ('IsNameBuiltin', (1,), 'IsNameBuiltin() takes exactly 2 positional arguments (1 given)')]
        for name, args, text in cases:
            with self.subTest(name=name, args=args):
                with self.assertRaises(TypeError) as cm:
                    getattr(e, name)(*args)
                self.assertEqual(str(cm.exception), text)

    def test_python_subclass_overrides(self):
        class Engine(d.CDeducer):
            def Resolve(self, fully_scoped, ctx=None):
                return {fully_scoped}

        e = Engine()
        self.assertEqual(e.Resolve('x'), {'x'})
        with self.assertRaises(NotImplementedError):
            e.LookupName(None)


class EngineFaceTest(unittest.TestCase):
    def blank(self):
        return d.CNativeDeducerImpl.__new__(d.CNativeDeducerImpl)

    def test_is_final(self):
        with self.assertRaises(TypeError):
            type('Sub', (d.CNativeDeducerImpl,), {})
        self.assertTrue(issubclass(d.CNativeDeducerImpl, d.CDeducer))

    def test_fields_before_construction(self):
        e = self.blank()
        objects = ('_fLocCache', '_fSimpleConditionEvaluator', '_fTypingGenericSupport', '_fCallableSupport',
                   '_fDetailsStore', 'fLog', '_fAnalysisFactory', '_fInfoCache', '_fPyEngine', '_fIsDefinedSupport',
                   '_fTypingSupportImpl', '_fLiteralSupport', '_fSpecialCasedTypesSupport', '_fResolvedCache',
                   '_fInstanceScopeListCache', '_fBuiltinLocs', '_fPrimaryBuiltinLoc', '_fPrimaryLocForImportName',
                   '_fDbgTermsResolved')
        for name in objects:
            with self.subTest(name):
                self.assertIsNone(getattr(e, name))
        for name in ('_fResolveCount', '_fIncompleteResolveCount', '_fResolveImplCount'):
            with self.subTest(name):
                self.assertEqual(getattr(e, name), 0)
                with self.assertRaises(AttributeError):
                    setattr(e, name, 1)
        self.assertIs(e._fDbgLogCacheMisses, False)
        self.assertIs(e._fDbgSaveAllTermsResolved, False)

    def test_switches_take_truth_values(self):
        e = self.blank()
        cases = [([1], True), (0, False), ('x', True), ('', False), (None, False)]
        for name in ('_fDbgLogCacheMisses', '_fDbgSaveAllTermsResolved'):
            for value, stored in cases:
                with self.subTest(name=name, value=value):
                    setattr(e, name, value)
                    self.assertIs(getattr(e, name), stored)
            with self.subTest(name=name, delete=True):
                with self.assertRaises(NotImplementedError) as cm:
                    delattr(e, name)
                self.assertEqual(str(cm.exception), '__del__')

    def test_switch_with_failing_truth_keeps_its_value(self):
        class Bad:
            def __bool__(self):
                raise ValueError('no truth')

        e = self.blank()
        e._fDbgLogCacheMisses = True
        with self.assertRaises(ValueError):
            e._fDbgLogCacheMisses = Bad()
        self.assertIs(e._fDbgLogCacheMisses, True)

    def test_constructor_arguments(self):
        for args in [(), (1,), (1, 2, 3)]:
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    d.CNativeDeducerImpl(*args)


class EvaluatorFaceTest(unittest.TestCase):
    def test_fields_and_arguments(self):
        ev = d.CSimpleConditionEvaluator.__new__(d.CSimpleConditionEvaluator)
        self.assertIsInstance(ev, trelbase.destroyable.CDestroyable)
        self.assertIsNone(ev._fEngine)
        self.assertIsNone(ev._fEvaluationCache)
        for args in [(), (None, None)]:
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    d.CSimpleConditionEvaluator(*args)
        with self.assertRaises(TypeError):
            type('Sub', (d.CSimpleConditionEvaluator,), {})


if __name__ == '__main__':
    unittest.main()
