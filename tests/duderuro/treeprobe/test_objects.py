"""The objects of the parse-tree model as objects: what a new object holds,
which classes are closed to Python subclasses, which fields Python sees and
may change, which objects the collector tracks, and the plain records
CNodeClassInfo, CAsName and CArgInfo."""

import gc
import unittest
import weakref

from duderuro import treeprobe as tp

NODE_FIELDS = ('fChildren', 'fText', 'fContext', 'fClsInfo', 'fNextFree')

# The node classes by base.
NODE_BASES = {
    'CNode': ['CExpression', 'CTrailer', 'CStmt', 'CImportNamesStmt', 'CFromImportStmt', 'CSingleUsedArgumentNode',
              'CFunctionParameterDef', 'CDefiningArglistNode', 'CUsedArglistNode', 'CParametersNode',
              'CPatternNode', 'CSingleDecorator', 'CMultipleDecorators', 'CWithItem', 'CExceptClause',
              'CAnnotatedAssignNode', 'CBinaryOp', 'CYieldArg', 'CCompForNode', 'CListmakerNode', 'CTypeParameter'],
    'CExpression': ['CAtom', 'COperatorExpression', 'CAtomWithTrailers', 'CIfElseExpression', 'CStarExpression',
                    'CDottedName', 'CLambdaExpr', 'CTestExpr', 'CYieldExpr', 'CTestListStarExpr', 'CNameLiteral',
                    'CKeywordLiteral', 'CNumberLiteral', 'CStringLiteral', 'CFactorExpr', 'CNamedExpr'],
    'CAtomWithTrailers': ['CAtomExpr', 'CPower'],
    'CStmt': ['CClassdefStmt', 'CFuncdefStmt', 'CIfStmt', 'CMatchStmt', 'CCaseStmt', 'CDelStmt', 'CGlobalStmt',
              'CNonlocalStmt', 'CForStmt', 'CWithStmt', 'CPassStmt', 'CExprStmt', 'CReturnStmt',
              'CWithTypeParameters', 'CTypeAliasStmt'],
    'CPatternNode': ['CSequencePatternNode', 'CMappingPatternNode', 'CClassArgumentPatternNode',
                     'CClassPatternNode'],
}
NODE_CLASSES = ['CNode'] + [n for names in NODE_BASES.values() for n in names]

FINAL = {'CNodeToTextConverter', 'CPGenAnalyzerImpl', 'CTrailer', 'CSingleUsedArgumentNode',
         'CFunctionParameterDef', 'CAtom', 'CNamedExpr', 'CPower', 'CClassdefStmt', 'CFuncdefStmt', 'CIfStmt',
         'CMatchStmt', 'CCaseStmt', 'CDelStmt', 'CClassArgumentPatternNode', 'CClassPatternNode'}
OPEN = (set(NODE_CLASSES) - FINAL) | {'CNodeClassInfo', 'CNodeFactory', 'CArgInfo', 'CAsName'}


def Fresh(name):
    cls = getattr(tp, name)
    return cls.__new__(cls)


class NodeObjectTest(unittest.TestCase):

    def test_the_59_node_classes_and_their_bases(self):
        self.assertEqual(len(NODE_CLASSES), 59)
        for base, names in NODE_BASES.items():
            for name in names:
                self.assertIs(getattr(tp, name).__base__, getattr(tp, base), name)

    def test_a_fresh_node_holds_none_and_answers_with_its_own_table(self):
        for name in NODE_CLASSES:
            with self.subTest(name):
                node = Fresh(name)
                self.assertEqual([getattr(node, f) for f in NODE_FIELDS], [None] * 5)
                self.assertEqual(node.GetChildCount(), 0)
                self.assertEqual(node.GetStateName(), name)
                self.assertIn('__vtable__', vars(type(node)))

    def test_node_fields_are_read_only(self):
        record = tp.CNodeClassInfo(tp.CNode, 1, 'NAME')
        for name in NODE_CLASSES:
            node = getattr(tp, name)(record)
            for field in NODE_FIELDS:
                with self.subTest(name, field=field):
                    with self.assertRaises(AttributeError):
                        setattr(node, field, [])
                    with self.assertRaises(AttributeError):
                        delattr(node, field)
                    self.assertIs(node.fClsInfo, record)
                    self.assertIsNone(node.fChildren)

    def test_node_init(self):
        record = tp.CNodeClassInfo(tp.CAtom, 7, 'atom')
        self.assertIs(tp.CAtom(record).fClsInfo, record)
        self.assertIs(tp.CAtom(cls_info=record).fClsInfo, record)
        self.assertIsNone(tp.CAtom(None).fClsInfo)
        with self.assertRaisesRegex(TypeError, "Argument 'cls_info' has incorrect type"):
            tp.CNode(3)
        with self.assertRaisesRegex(TypeError, 'at most 1 positional argument'):
            tp.CNode(record, record)

    def test_python_subclassing(self):
        for name in sorted(FINAL | OPEN):
            with self.subTest(name):
                base = getattr(tp, name)
                if name in FINAL:
                    with self.assertRaises(TypeError):
                        type('Sub', (base,), {})
                else:
                    self.assertTrue(issubclass(type('Sub', (base,), {}), base))

    def test_which_objects_the_collector_tracks(self):
        record = tp.CNodeClassInfo(tp.CNode, 1, None)
        tracked = [tp.CNode(), tp.CAtom(), record, tp.CNodeFactory.__new__(tp.CNodeFactory), tp.CArgInfo()]
        untracked = [tp.CAsName(), tp.CNodeToTextConverter()]
        self.assertTrue(all(gc.is_tracked(o) for o in tracked))
        self.assertFalse(any(gc.is_tracked(o) for o in untracked))

    def test_a_node_and_its_record_are_collected_once_unreachable(self):
        class Weak(tp.CNode):
            pass
        record = tp.CNodeClassInfo(Weak, 1, 'NAME')
        first, second = Weak(record), Weak(record)
        tp.FinishedWithNode(first)
        tp.NotCompiledFinishedWithNode(second)
        self.assertIs(second.fNextFree, first)
        self.assertIsNone(first.fNextFree)
        refs = [weakref.ref(first), weakref.ref(second)]
        del first, second, record
        gc.collect()
        self.assertEqual([r() for r in refs], [None, None])


class HandBackFunctionsTest(unittest.TestCase):

    def test_arguments(self):
        for f in (tp.FinishedWithNode, tp.NotCompiledFinishedWithNode):
            with self.subTest(f.__name__):
                with self.assertRaisesRegex(TypeError, "Argument 'node' has incorrect type"):
                    f('x')
                with self.assertRaisesRegex(AttributeError, "'NoneType' object has no attribute 'fClsInfo'"):
                    f(None)
        node = tp.CNode()
        self.assertIsNone(tp.FinishedWithNode(node=node))
        self.assertIsNone(node.fNextFree)  # no record: not kept


class OtherObjectsTest(unittest.TestCase):

    def test_class_record(self):
        record = tp.CNodeClassInfo(tp.CNode, 5, 'expr')
        self.assertFalse(any(hasattr(record, f) for f in ('fCls', 'fNodeType', 'fName', 'fFirstFree')))
        self.assertEqual(tp.CNode(record).GetStateName(), 'expr')
        self.assertIsNone(tp.CNode(tp.CNodeClassInfo(cls=tp.CNode, nodetype=5, name=None)).GetStateName())
        cases = [
            (('CNode', '5', 'x'), TypeError, "'str' object cannot be interpreted as an integer"),
            ((tp.CNode, 5, b'x'), TypeError, 'Expected str, got bytes'),
            ((tp.CNode, 2 ** 31, 'x'), OverflowError, 'value too large to convert to int'),
            ((tp.CNode, 5), TypeError, r'takes exactly 3 positional arguments \(2 given\)'),
        ]
        for args, error, text in cases:
            with self.subTest(args):
                with self.assertRaisesRegex(error, text):
                    tp.CNodeClassInfo(*args)

    def test_node_factory_attributes(self):
        fresh = tp.CNodeFactory.__new__(tp.CNodeFactory)
        self.assertIsNone(fresh._fOperatorStrToNumber)
        self.assertEqual(fresh._fMaxDepth, 0)
        self.assertFalse(any(hasattr(fresh, f) for f in ('_fClassInfoList', '_fKeywordClassInfo', '_fKeywords')))

        class Grammar:
            number2symbol = {2: 'two'}
        operators = {'+': 14}
        factory = tp.CNodeFactory(Grammar(), [tp.CNode, tp.CNameLiteral, tp.CAtom], {'if': None}, {1: 'NAME'},
                                  operators)
        self.assertEqual(factory._fOperatorStrToNumber, operators)
        self.assertIsNot(factory._fOperatorStrToNumber, operators)
        self.assertEqual(factory._fMaxDepth, 100)
        for field in ('_fOperatorStrToNumber', '_fMaxDepth'):
            with self.assertRaises(AttributeError):
                setattr(factory, field, 1)
        with self.assertRaisesRegex(TypeError, 'takes exactly 5 positional arguments'):
            tp.CNodeFactory(Grammar(), [], None, {})
        with self.assertRaisesRegex(TypeError, 'Expected dict, got list'):
            tp.CNodeFactory(Grammar(), [], ['if'], {}, {})
        with self.assertRaisesRegex(AttributeError, 'number2symbol'):
            tp.CNodeFactory(None, [], None, {}, {})

    def test_converter_attributes(self):
        fresh = tp.CNodeToTextConverter.__new__(tp.CNodeToTextConverter)
        self.assertEqual([fresh._fIncludeBracketText, fresh._fIncludeStringContents, fresh._fIncludeArgText,
                          fresh._fRecursionDepth, fresh._fMaxDepth], [False, False, False, 0, 0])
        converter = tp.CNodeToTextConverter(1, include_arg_text=[1])
        self.assertEqual([converter._fIncludeBracketText, converter._fIncludeStringContents,
                          converter._fIncludeArgText, converter._fRecursionDepth, converter._fMaxDepth],
                         [True, False, True, 0, 100])
        for field in ('_fIncludeBracketText', '_fIncludeStringContents', '_fIncludeArgText', '_fRecursionDepth',
                      '_fMaxDepth'):
            with self.assertRaises(AttributeError):
                setattr(converter, field, 1)
        with self.assertRaisesRegex(TypeError, r'takes at most 3 positional arguments \(4 given\)'):
            tp.CNodeToTextConverter(1, 2, 3, 4)

    def test_import_name_record(self):
        record = tp.CAsName()
        self.assertFalse(hasattr(record, 'module_name') or hasattr(record, 'as_name'))
        with self.assertRaises(TypeError):
            tp.CAsName('x')

    def test_argument_record(self):
        arg = tp.CArgInfo()
        self.assertEqual([arg.name, arg.value, arg.prefix, arg.type_expr], [None] * 4)
        node = tp.CAtom()
        for field in ('name', 'value', 'type_expr'):
            with self.subTest(field):
                setattr(arg, field, node)
                self.assertIs(getattr(arg, field), node)
                with self.assertRaisesRegex(TypeError, '^Cannot convert str to duderuro.treeprobe.CNode$'):
                    setattr(arg, field, 'x')
                self.assertIs(getattr(arg, field), node)
                delattr(arg, field)
                self.assertIsNone(getattr(arg, field))
        arg.prefix = '**'
        with self.assertRaisesRegex(TypeError, '^Expected str, got bytes$'):
            arg.prefix = b'*'
        self.assertEqual(arg.prefix, '**')
        del arg.prefix
        self.assertIsNone(arg.prefix)
        for args, kwargs in [((1,), {}), ((), {'name': None})]:
            with self.assertRaises(TypeError):
                tp.CArgInfo(*args, **kwargs)


if __name__ == '__main__':
    unittest.main()
