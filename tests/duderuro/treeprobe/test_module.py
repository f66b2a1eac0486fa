"""duderuro.treeprobe as a module: its classes in namespace order with their
bases and tables, its native entries, its Python-level imports, constants,
class attributes and module functions, and the imports it cannot do without."""

import ctypes
import os
import subprocess
import sys
import unittest

from duderuro import fastgrammar
from duderuro import namefacts
from duderuro import treeprobe

CLASSES = [
    'CNodeClassInfo', 'CNode', 'CExpression', 'CAtom', 'CTrailer', 'COperatorExpression', 'CAtomWithTrailers',
    'CAtomExpr', 'CPGenAnalyzer', 'CNodeToTextConverter', 'CNodeFactory', 'CStmt', 'CIfElseExpression',
    'CStarExpression', 'CAsName', 'CImportNamesStmt', 'CFromImportStmt', 'CArgInfo', 'CSingleUsedArgumentNode',
    'CFunctionParameterDef', 'CDefiningArglistNode', 'CUsedArglistNode', 'CParametersNode', 'CClassdefStmt',
    'CFuncdefStmt', 'CIfStmt', 'CMatchStmt', 'CCaseStmt', 'CPatternNode', 'CSequencePatternNode',
    'CMappingPatternNode', 'CClassArgumentPatternNode', 'CClassPatternNode', 'CDelStmt', 'CSingleDecorator',
    'CDottedName', 'CMultipleDecorators', 'CLambdaExpr', 'CGlobalStmt', 'CNonlocalStmt', 'CForStmt', 'CWithStmt',
    'CWithItem', 'CPassStmt', 'CExceptClause', 'CExprStmt', 'CAnnotatedAssignNode', 'CBinaryOp', 'CTestExpr',
    'CReturnStmt', 'CYieldExpr', 'CYieldArg', 'CTestListStarExpr', 'CNameLiteral', 'CKeywordLiteral',
    'CCompForNode', 'CListmakerNode', 'CPower', 'CNumberLiteral', 'CStringLiteral', 'CFactorExpr', 'CNamedExpr',
    'CTypeParameter', 'CWithTypeParameters', 'CTypeAliasStmt', 'CNodeWalker', 'CDispatchWalker',
    'CMatchCaseStatementParser', 'CPGenParserImpl', 'CTypeHintWalker', 'CPGenAnalyzerImpl',
]
WITHOUT_TABLE = {'CNodeClassInfo', 'CAsName', 'CArgInfo'}

# The bases of the classes that are not node classes.
OTHER_BASES = {
    'CNodeClassInfo': object, 'CNodeFactory': object, 'CAsName': object, 'CArgInfo': object,
    'CNodeToTextConverter': object, 'CNodeWalker': object, 'CDispatchWalker': object,
    'CMatchCaseStatementParser': object, 'CPGenAnalyzer': fastgrammar.NodeConverter,
    'CPGenParserImpl': 'CPGenAnalyzer', 'CPGenAnalyzerImpl': 'CPGenAnalyzer', 'CTypeHintWalker': 'CDispatchWalker',
}

PRESETS = [
    ('NAME', 'CNameLiteral'), ('STRING', 'CStringLiteral'), ('NUMBER', 'CNumberLiteral'),
    ('ELLIPSIS', 'CExpression'), ('with_stmt', 'CWithStmt'), ('with_item', 'CWithItem'),
    ('pass_stmt', 'CPassStmt'), ('expr_stmt', 'CExprStmt'), ('return_stmt', 'CReturnStmt'), ('power', 'CPower'),
    ('trailer', 'CTrailer'), ('atom', 'CAtom'), ('funcdef', 'CFuncdefStmt'), ('global_stmt', 'CGlobalStmt'),
    ('nonlocal_stmt', 'CNonlocalStmt'), ('lambdef', 'CLambdaExpr'), ('lambdef_nocond', 'CLambdaExpr'),
    ('parameters', 'CParametersNode'), ('typedargslist', 'CDefiningArglistNode'),
    ('varargslist', 'CDefiningArglistNode'), ('arglist', 'CUsedArglistNode'),
    ('argument', 'CSingleUsedArgumentNode'), ('classdef', 'CClassdefStmt'), ('for_stmt', 'CForStmt'),
    ('import_name', 'CImportNamesStmt'), ('import_from', 'CFromImportStmt'), ('comp_for', 'CCompForNode'),
    ('sync_comp_for', 'CCompForNode'), ('list_for', 'CCompForNode'), ('factor', 'CFactorExpr'),
]

# Rule names claimed by kSupportedRules, with the class claiming them.
RULE_NAMES = {
    'test': 'CIfElseExpression', 'or_test': 'COperatorExpression', 'and_test': 'COperatorExpression',
    'not_test': 'COperatorExpression', 'comparison': 'COperatorExpression', 'expr': 'COperatorExpression',
    'xor_expr': 'COperatorExpression', 'and_expr': 'COperatorExpression', 'shift_expr': 'COperatorExpression',
    'arith_expr': 'COperatorExpression', 'term': 'COperatorExpression', 'star_expr': 'CStarExpression',
    'fpdef': 'CFunctionParameterDef', 'tfpdef': 'CFunctionParameterDef', 'fplist': 'CDefiningArglistNode',
    'if_stmt': 'CIfStmt', 'del_stmt': 'CDelStmt', 'decorator': 'CSingleDecorator', 'dotted_name': 'CDottedName',
    'decorators': 'CMultipleDecorators', 'except_clause': 'CExceptClause', 'annassign': 'CAnnotatedAssignNode',
    'yield_expr': 'CYieldExpr', 'yield_arg': 'CYieldArg', 'exprlist': 'CTestListStarExpr',
    'testlist': 'CTestListStarExpr', 'testlist_star_expr': 'CTestListStarExpr', 'testlist_comp': 'CTestListStarExpr',
    'listmaker': 'CListmakerNode', 'atom_expr': 'CAtomExpr', 'power': 'CPower', 'namedexpr_test': 'CNamedExpr',
}

FUNCTIONS = [
    'FinishedWithNode', '_FindLastNode', 'NotCompiledFinishedWithNode', '_ProcessAsNamesList',
    '_ProcessSingleModuleNameAs', '_TextForImportName', '_GetMatchingChildToken', 'GetTokenEndIndex',
    'GetDefiningArgInfoList', 'GetUsedArgInfoList', 'IsSetLiteral', 'IsGenExpression', 'IsTupleLiteralNode',
    'CreateSyntaxError', 'DropSimpleParens',
]


def CapsuleName(capsule):
    get_name = ctypes.pythonapi.PyCapsule_GetName
    get_name.restype = ctypes.c_char_p
    get_name.argtypes = [ctypes.py_object]
    return get_name(capsule).decode()


class ClassesTest(unittest.TestCase):

    def test_the_71_classes_are_in_the_namespace_in_creation_order(self):
        names = [k for k, v in vars(treeprobe).items() if isinstance(v, type)]
        self.assertEqual(names, CLASSES)
        for name in CLASSES:
            self.assertEqual(getattr(treeprobe, name).__module__, 'duderuro.treeprobe', name)

    def test_every_class_but_three_carries_its_own_table(self):
        for name in CLASSES:
            with self.subTest(name):
                self.assertEqual('__vtable__' in vars(getattr(treeprobe, name)), name not in WITHOUT_TABLE)

    def test_bases(self):
        for name, base in OTHER_BASES.items():
            with self.subTest(name):
                want = getattr(treeprobe, base) if isinstance(base, str) else base
                self.assertIs(getattr(treeprobe, name).__base__, want)
        node_classes = [n for n in CLASSES if n not in OTHER_BASES]
        self.assertEqual(len(node_classes), 59)
        for name in node_classes[1:]:
            self.assertTrue(issubclass(getattr(treeprobe, name), treeprobe.CNode), name)

    def test_native_entries(self):
        table = treeprobe.__native_table__
        self.assertEqual(list(table), ['__FinishedWithNode', 'IsTupleLiteralNode', 'FeedLogical'])
        self.assertEqual(CapsuleName(table['__FinishedWithNode']), 'PyObject * (CNode *, long)')
        self.assertEqual(CapsuleName(table['IsTupleLiteralNode']), 'int (CNode *)')
        self.assertEqual(CapsuleName(table['FeedLogical']), 'int (PyObject *, PyObject *, int, double)')

    def test_a_second_import_gives_the_same_module(self):
        import importlib
        self.assertIs(importlib.import_module('duderuro.treeprobe'), treeprobe)


class AttributesTest(unittest.TestCase):

    def test_python_level_imports(self):
        import config
        import keyword
        import token
        from duderuro import _quickpath, linepeek, srctools, stmtspan, utils
        from trelutils import reflect
        from lib2to3.pgen2 import pgen
        want = {'keyword': keyword, 'sys': sys, 'token': token, 'os': os.path, 'pgen': pgen,
                '_quickpath': _quickpath, 'srctools': srctools, 'config': config, 'stmtspan': stmtspan,
                'namefacts': namefacts, 'linepeek': linepeek, 'reflect': reflect, 'fastgrammar': fastgrammar,
                'utils': utils}
        for name, module in want.items():
            self.assertIs(getattr(treeprobe, name), module, name)

    def test_constants(self):
        self.assertEqual(treeprobe.kPy2DefaultGrammar, 'Python-Grammar-2.7')
        self.assertEqual(treeprobe.kPy3DefaultGrammar, 'Python-Grammar-3.8')
        self.assertFalse(hasattr(treeprobe, 'kMaxNodeDepth'))
        self.assertEqual(treeprobe.kDictInstanceName, b':tdict|0|:')
        self.assertEqual(treeprobe.kListInstanceName, b':tlist|0|:')
        self.assertEqual(treeprobe.kTupleInstanceName, b':ttuple|0|:')
        names = namefacts.builtintypenames
        for constant, field in [('kListInstanceName', 'kListInstance'), ('kDictInstanceName', 'kDictInstance'),
                                ('kSetInstanceName', 'kSetInstance'), ('kTupleInstanceName', 'kTupleInstance'),
                                ('kStringInstanceName', 'kStrInstance'),
                                ('kUnicodeInstanceName', 'kUnicodeInstance'),
                                ('kBytesInstanceName', 'kBytesInstance'), ('kIntLiteralName', 'kIntInstance'),
                                ('kFloatLiteralName', 'kFloatInstance')]:
            with self.subTest(constant):
                self.assertEqual(getattr(treeprobe, constant), namefacts.BuildLiteralInfo(getattr(names, field), None))

    def test_cls_for_state_starts_with_its_30_presets(self):
        presets = list(treeprobe.CPGenParserImpl.kClsForState.items())[:30]
        self.assertEqual([(k, v.__name__) for k, v in presets], PRESETS)

    def test_supported_rules(self):
        defining = [n for n in CLASSES if 'kSupportedRules' in vars(getattr(treeprobe, n))]
        self.assertEqual(len(defining), 22)
        claimed = {}
        for name in defining:
            for text in getattr(treeprobe, name).kSupportedRules:
                self.assertIsInstance(text, str)
                claimed.setdefault(text.split(':')[0].strip(), set()).add(name)
        self.assertEqual({k: v.pop() for k, v in claimed.items()}, RULE_NAMES)
        self.assertTrue(all(len(v) <= 1 for v in claimed.values()))
        for name in ('CNode', 'CExpression', 'CAtomWithTrailers'):
            self.assertEqual(vars(getattr(treeprobe, name))['kSupportedRules'], [], name)
        # Classes without a list read an empty one from their bases.
        for name in ('CStmt', 'CAtom', 'CClassPatternNode', 'CKeywordLiteral'):
            self.assertEqual(getattr(treeprobe, name).kSupportedRules, [], name)
        self.assertEqual(treeprobe.CPower.kSupportedRules,
                         ["power: atom trailer* ['**' factor]", "power: atom_expr ['**' factor]"])

    def test_module_functions_follow_in_order(self):
        names = [k for k, v in vars(treeprobe).items() if callable(v) and not isinstance(v, type)]
        self.assertEqual(names, FUNCTIONS)

    def test_the_init_docstring_of_cnode(self):
        self.assertEqual(treeprobe.CNode.__init__.__doc__,
                         " The meta data about the class is passed in and doesn't change \n"
                         "        while the instance is alive. ")


def ImportWithout(module):
    """Imports treeprobe in a fresh interpreter with `module` unimportable: the
    ImportError's text, or what went otherwise."""
    code = ('import sys; sys.modules[%r] = None\n'
            'try:\n    import duderuro.treeprobe\nexcept ImportError as e:\n    print(e)\n    sys.exit(3)') % module
    p = subprocess.run([sys.executable, '-c', code], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


class ImportFailureTest(unittest.TestCase):

    def test_the_import_fails_without_a_module_it_needs(self):
        for module in ('duderuro.fastgrammar', 'duderuro.linepeek', 'config', 'trelutils.reflect', 'duderuro.utils'):
            with self.subTest(module):
                rc, text = ImportWithout(module)
                self.assertEqual(rc, 3, text)
                self.assertIn(module, text)

    def test_the_import_succeeds_with_warnings_as_errors(self):
        p = subprocess.run([sys.executable, '-W', 'error', '-c', 'import duderuro.treeprobe'], capture_output=True,
                           text=True)
        self.assertEqual((p.returncode, p.stderr), (0, ''))


if __name__ == '__main__':
    unittest.main()
