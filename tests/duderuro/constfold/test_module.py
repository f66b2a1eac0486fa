"""duderuro.constfold as a module: the modules it imports, its tables, its
functions, and the faces of its three classes (bases, operations in table
order with their parameters, read-only fields, construction)."""
import importlib
import inspect
import sys
import unittest

from duderuro import constfold as cf
from duderuro import namefacts as nmf
from trelbase import destroyable

from constfold_support import CheckPrinted

LITERAL_OPS = [
    ('TextForNodeWithoutNested', 'node, dotted_name_only'),
    ('_AddResolvedsForLiteral', 'resolved, cls_name, literal, scope, ctx'),
    ('_GetLiteralTupleSubscripts', 'literal, scope, ctx'),
    ('_SpecializedTupleSingle', 'literal, scope, ctx'),
    ('_HintForToks', 'tok_list, tok_type_list, start_i, end_i, scope, ctx'),
    ('_InferredHintForDict', 'literal, scope, ctx'),
    ('_HintSetToSingleHint', 'hint_set'),
    ('_AddResolvedsForLiteralSingle', 'resolved, single, ctx'),
    ('_GetInstanceSingleForTypedLiteralSingle', 'typed_literal, ctx'),
    ('_ReplaceTypedLiteralSingles', 'resolved, ctx'),
    ('_ClassNameForLiteral', 'literal, initial_tok_type=-1'),
]

FINDER_OPS = [('FindSingleValue', 'fully_scoped, ctx, default=None')]

FINDER_IMPL_OPS = [
    ('FindValues', 'fully_scoped, ctx'),
    ('FindValuesFromNode', 'node, scope, ctx'),
    ('_FindSortedSingles', 'term, ctx'),
    ('_FromTerm', 'term, ctx'),
    ('_TryGetBuiltin', 'term, single_list, ctx'),
    ('_FromAugAssignSingle', 'term, single_r, ctx'),
    ('_FromDiscardCallResultStatementSingle', 'term, single, ctx'),
    ('_AfterSetTrailersSingle', 'term, single, ctx'),
    ('_GetValueTupleListFromAllArgsText', 'all_args_text, scope, ctx'),
    ('_AfterListMethodCallSingleValues', 'existing_list, method_name, single_arg_list'),
    ('_GetSeqOfSingleValueArgLists', 'value_tuple_list'),
    ('_EvaluateCall', 'obj_value_tuple, arg_value_tuple_list, scope, ctx'),
    ('_DoMethodCall', 'obj_value_tuple, method_name, arg_value_tuple_list, scope, ctx'),
    ('_AfterMutatingMethodCall', 'obj_value_tuple, method_name, all_args_text, scope, ctx'),
    ('_DeepCopyValuesTuple', 'obj_value_tuple'),
    ('_ProcessTypedLiteralSingle', 'term, single_r, ctx'),
    ('_FromSingleResolved', 'single_r, ctx'),
    ('_FromExprText', 'expr_text, scope, ctx'),
    ('_FromNode', 'node, scope, ctx'),
    ('_FromAtomNode', 'node, scope, ctx'),
    ('_GetArgValueTupleListForSubscriptText', 'trailer_text, scope, ctx'),
    ('_GetArgValueTupleListForSubscriptTrailer', 'trailer, scope, ctx'),
    ('_DoGetItem', 'obj_value_tuple, trailer, scope, ctx'),
    ('_FromAtomExprNode', 'atom_expr, scope, ctx'),
    ('_EvaluateSingleTrailer', 'value_tuple, trailer, scope, ctx'),
    ('_FromOperatorExpressionNode', 'node, scope, ctx'),
    ('_AddToResultTuple', 'value, existing_results=()'),
    ('_ApplyUnaryOperator', 'op_str, value'),
    ('_ApplyBinaryOperator', 'first_value, op, second_value'),
]

CLASS_OPS = [(cf.CLiteralSupport, LITERAL_OPS), (cf.CValueFinder, FINDER_OPS),
             (cf.CValueFinderImpl, FINDER_IMPL_OPS)]

IMPORTED = [('typing', 'typing'), ('operator', 'operator'), ('sys', 'sys'), ('singleton', 'singleton'),
            ('destroyable', 'trelbase.destroyable'), ('canonicalize', 'duderuro.canonicalize'),
            ('reasonloops', 'duderuro.reasonloops'), ('location', 'trelbase.location'),
            ('farlink', 'trelbase.farlink'), ('objtools', 'trelbase.objtools'), ('_quickpath', 'duderuro._quickpath'),
            ('reasonframe', 'duderuro.reasonframe'), ('deducer', 'duderuro.deducer'),
            ('sitememo', 'duderuro.sitememo'), ('textkit', 'duderuro.textkit'), ('namefacts', 'duderuro.namefacts'),
            ('treeprobe', 'duderuro.treeprobe')]

FIELDS = [
    (cf.CLiteralSupport, ['_fEngine', '_fLocCache', '_fToTextNoIncludes', '_LogF']),
    (cf.CValueFinder, ['_fToText']),
    (cf.CValueFinderImpl, ['_fToText', '_fEngine', '_kNoValue', '_fAlreadyFound', '_LogF']),
]


def params(cls, name):
    names = list(inspect.signature(getattr(cls, name)).parameters.values())[1:]
    return ', '.join(str(p) for p in names)


def required(signature):
    return sum(1 for p in signature.split(', ') if p and '=' not in p)


class TablesTest(unittest.TestCase):
    def test_basic_type_names(self):
        self.assertIsInstance(cf.kBasicTypeNames, set)
        self.assertEqual(cf.kBasicTypeNames, {'dict', 'list', 'tuple', 'int', 'float', 'bool', 'frame', 'exception'})
        for absent in ('set', 'str'):
            self.assertNotIn(absent, cf.kBasicTypeNames)

    def test_typing_dicts_are_each_others_reverse(self):
        forward = [('dict', 'Dict'), ('list', 'List'), ('tuple', 'Tuple'), ('set', 'Set')]
        self.assertEqual(list(cf.kBuiltinToTypingDict.items()), forward)
        self.assertEqual(list(cf.kTypingToBuiltinDict.items()), [(v, k) for k, v in forward])
        for builtin, typing_name in cf.kBuiltinToTypingDict.items():
            self.assertEqual(cf.kTypingToBuiltinDict[typing_name], builtin)

    def test_tables_are_made_once(self):
        CheckPrinted(self, 'import importlib, sys\n'
                     'from duderuro import constfold as cf\n'
                     'first = cf.kTypingToBuiltinDict\n'
                     'again = importlib.import_module("duderuro.constfold")\n'
                     'print(again is cf, again.kTypingToBuiltinDict is first)\n', 'True True')


class ModuleTest(unittest.TestCase):
    def test_imported_modules_are_attributes(self):
        for attr, dotted in IMPORTED:
            with self.subTest(attr):
                self.assertIs(getattr(cf, attr), sys.modules[dotted])

    def test_member_loading_when_imported_is_found_as_loaded_now(self):
        # deducer imports constfold while it is loading itself; its first
        # import fails on a broken neighbour and the second succeeds.
        code = ('import importlib, sys\n'
                'import duderuro.reasonloops as loops\n'
                'saved = loops.CNestFactsIter\n'
                'loops.CNestFactsIter = None\n'
                'try:\n    import duderuro.deducer\nexcept TypeError:\n    pass\n'
                'loops.CNestFactsIter = saved\n'
                'import duderuro.deducer as d, duderuro.constfold as cf\n'
                'print(cf.deducer is d, cf.__dict__.get("deducer", d) is d, cf.reasonloops is loops)\n')
        CheckPrinted(self, code, 'True True True')

    def test_missing_attribute(self):
        for name in ('nothing', 'CDeducer'):
            with self.assertRaises(AttributeError) as caught:
                getattr(cf, name)
            self.assertEqual(str(caught.exception), "module 'duderuro.constfold' has no attribute '%s'" % name)

    def test_functions_in_definition_order(self):
        names = [n for n, v in vars(cf).items()
                 if inspect.isbuiltin(v) and not n.startswith(('_Restore', '__'))]
        self.assertEqual(names, ['_DbgDisableTimeChecks', '_GetLogicalIndex', 'GetLiteralStringSeqFromParseNode',
                                 'ParseTextToNode', 'CreateValueFinder'])

    def test_second_initialisation_is_refused(self):
        code = ('import importlib, sys\nimport duderuro.constfold\n'
                'del sys.modules["duderuro.constfold"]\n'
                'try:\n    importlib.import_module("duderuro.constfold")\n'
                'except RuntimeError as e:\n    print(e)\n')
        CheckPrinted(self, code, "Module 'constfold' has already been imported. Re-initialisation is not supported.")

    def test_import_again_returns_the_loaded_module(self):
        self.assertIs(importlib.import_module('duderuro.constfold'), cf)


class FunctionsTest(unittest.TestCase):
    def test_time_checks_disabled_for_every_later_inference(self):
        code = ('from duderuro import constfold as cf, reasonframe as rf\n'
                'before = rf.kMaxInferenceTime\n'
                'first = cf._DbgDisableTimeChecks()\n'
                'after_first = rf.kMaxInferenceTime\n'
                'second = cf._DbgDisableTimeChecks()\n'
                'print(repr((before != 86400.0, first, after_first, second, rf.kMaxInferenceTime)))\n')
        CheckPrinted(self, code, repr((True, None, 86400.0, None, 86400.0)))

    def test_time_checks_switch_takes_no_argument(self):
        with self.assertRaises(TypeError):
            cf._DbgDisableTimeChecks(1)

    def test_time_checks_switch_passes_reasonframes_error(self):
        code = ('from duderuro import constfold as cf, reasonframe as rf\n'
                'def broken():\n    raise KeyError("switch")\n'
                'rf._DbgDisableTimeChecks = broken\n'
                'try:\n    cf._DbgDisableTimeChecks()\nexcept KeyError as e:\n    print("raised", e)\n')
        CheckPrinted(self, code, "raised 'switch'")

    def test_logical_index(self):
        loc, unknown = 'file:///m.py', -10
        cases = [
            ('no index', nmf.SingleResolvedInfo(b':ifoo', loc, '', None), unknown),
            ('given index', nmf.SingleResolvedInfo(b':ifoo', loc, '', None, 7), 7),
            ('given zero', nmf.SingleResolvedInfo(b':ifoo', loc, 'C', None, 0), 0),
        ]
        for name, single, index in cases:
            with self.subTest(name):
                self.assertEqual(single.logical_i, index)
                self.assertEqual(cf._GetLogicalIndex(single), index)
                self.assertEqual(cf._GetLogicalIndex(single=single), index)

    def test_logical_index_argument_errors(self):
        for args, error in [((), TypeError), (('x',), TypeError), ((3,), TypeError), ((None,), AttributeError),
                            ((nmf.SingleResolvedInfo(b':ix', 'f', '', None), 1), TypeError)]:
            with self.subTest(args=args):
                with self.assertRaises(error):
                    cf._GetLogicalIndex(*args)

    def test_parse_text_to_node_is_the_engine_modules(self):
        deducer = sys.modules['duderuro.deducer']
        own = deducer.ParseTextToNode
        deducer.ParseTextToNode = lambda text: ('parsed', text)
        try:
            self.assertEqual(cf.ParseTextToNode('a.b'), ('parsed', 'a.b'))
            self.assertEqual(cf.ParseTextToNode(text=b'x'), ('parsed', b'x'))
        finally:
            deducer.ParseTextToNode = own
        for args, kwargs in [((), {}), (('a', 'b'), {}), ((), {'node': 'a'})]:
            with self.assertRaises(TypeError):
                cf.ParseTextToNode(*args, **kwargs)

    def test_create_value_finder_argument_errors(self):
        for args, kwargs in [((), {}), ((None, False, 1), {}), ((None,), {'literals_only': True})]:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(TypeError):
                    cf.CreateValueFinder(*args, **kwargs)


class ClassesTest(unittest.TestCase):
    def test_bases(self):
        self.assertEqual(cf.CLiteralSupport.__bases__, (destroyable.CDestroyable,))
        self.assertEqual(cf.CValueFinder.__bases__, (destroyable.CDestroyable,))
        self.assertEqual(cf.CValueFinderImpl.__bases__, (cf.CValueFinder,))
        for cls in (cf.CLiteralSupport, cf.CValueFinder, cf.CValueFinderImpl):
            self.assertEqual(cls.__module__, 'duderuro.constfold')

    def test_operations_with_their_parameters(self):
        for cls, ops in CLASS_OPS:
            for name, signature in ops:
                with self.subTest(cls=cls.__name__, op=name):
                    self.assertIn(name, cls.__dict__)
                    self.assertEqual(params(cls, name), signature)

    def test_finder_searches_without_a_slot(self):
        self.assertEqual(params(cf.CValueFinder, 'FindValues'), 'fully_scoped, ctx')
        self.assertEqual(params(cf.CValueFinder, 'FindValuesFromNode'), 'node, scope, ctx')
        self.assertNotIn('FindSingleValue', cf.CValueFinderImpl.__dict__)
        self.assertIs(cf.CValueFinderImpl.FindSingleValue, cf.CValueFinder.FindSingleValue)

    def test_destroyable_operations_come_first(self):
        for cls in (cf.CLiteralSupport, cf.CValueFinder, cf.CValueFinderImpl):
            for name in ('destroy', 'destroyed', '_get_impl_list'):
                self.assertTrue(callable(getattr(cls, name)), (cls, name))

    def test_argument_counts_are_checked(self):
        for cls, ops in CLASS_OPS:
            obj = cls.__new__(cls)
            for name, signature in ops:
                n = required(signature)
                total = len([p for p in signature.split(', ') if p])
                for count in (n - 1, total + 1):
                    if count < 0:
                        continue
                    with self.subTest(cls=cls.__name__, op=name, count=count):
                        with self.assertRaises(TypeError):
                            getattr(obj, name)(*[None] * count)

    def test_new_objects_hold_none(self):
        for cls, names in FIELDS:
            obj = cls.__new__(cls)
            for name in names:
                with self.subTest(cls=cls.__name__, field=name):
                    self.assertIsNone(getattr(obj, name))

    def test_fields_are_read_only(self):
        flags = ['kMaxValueCount', '_fLiteralsOnly', '_fSingleValueOnly', '_fIgnoreSecondaryFiles']
        for cls, names in FIELDS + [(cf.CValueFinderImpl, flags)]:
            obj = cls.__new__(cls)
            for name in names:
                with self.subTest(cls=cls.__name__, field=name):
                    with self.assertRaises(AttributeError):
                        setattr(obj, name, 1)

    def test_bare_finder(self):
        finder = cf.CValueFinder()
        self.assertIsNone(finder._fToText)
        for call in (lambda: finder.FindValues(None, None), lambda: finder.FindValuesFromNode(None, None, None)):
            with self.assertRaises(NotImplementedError):
                call()
        with self.assertRaises(TypeError):
            cf.CValueFinder(1)
        with self.assertRaises(TypeError):
            finder.FindValues(None)

    def test_destroy_without_the_base_constructor(self):
        for obj in (cf.CValueFinder(), cf.CLiteralSupport.__new__(cf.CLiteralSupport),
                    cf.CValueFinderImpl.__new__(cf.CValueFinderImpl)):
            with self.subTest(cls=type(obj).__name__):
                self.assertFalse(obj.destroyed())
                obj.destroy()
                self.assertTrue(obj.destroyed())
                obj.destroy()
                self.assertTrue(obj.destroyed())

    def test_python_subclasses(self):
        class Finder(cf.CValueFinderImpl):
            pass

        class Support(cf.CLiteralSupport):
            pass

        for cls in (Finder, Support):
            obj = cls.__new__(cls)
            self.assertIsInstance(obj, destroyable.CDestroyable)
            obj.destroy()


if __name__ == '__main__':
    unittest.main()
