"""Module values and functions of duderuro.stmtspan: kinds, the first-word
table, the native table, token-list searches, quote stripping, words and
records from text."""
import sys
import unittest

from duderuro import stmtspan as ss

KINDS = [
    ('kUnknown', 'unknown'), ('kClassDef', 'class definition'), ('kFunctionDef', 'function definition'),
    ('kStringExpression', 'string expression'), ('kAssignment', 'assignment'),
    ('kIfBeginning', 'if statement start'), ('kElseBeginning', 'else statement start'),
    ('kWhileBeginning', 'while statement start'), ('kForBeginning', 'for statement start'), ('kPass', 'pass'),
    ('kRaise', 'raise'), ('kTry', 'try block start'), ('kExcept', 'except block start'),
    ('kFinally', 'finally block start'), ('kAssert', 'assert'), ('kReturn', 'return'), ('kImport', 'import'),
    ('kFromImport', 'from import'), ('kPrint', 'print'), ('kDelete', 'delete'),
    ('kElifBeginning', 'elif block start'), ('kComment', 'comment'), ('kBlankLine', 'blank line'),
    ('kBreak', 'break'), ('kContinue', 'continue'), ('kWith', 'with block start'), ('kMatch', 'match'),
    ('kCase', 'case'), ('kFstringFieldExp', 'f-string field'), ('kCommentedTypeHint', 'commented type hint'),
    ('kStringifiedTypeHint', 'stringified type hint'), ('kTypeStatement', 'type'),
    ('kErrorTokenPrefix', '<errortoken> '),
]


class ModuleValues(unittest.TestCase):

    def test_kind_strings(self):
        for name, value in KINDS:
            self.assertEqual(getattr(ss, name), value, name)
        self.assertEqual(len(ss.kErrorTokenPrefix), 13)
        self.assertTrue(ss.kErrorTokenPrefix.endswith(' '))

    def test_first_name_lookup(self):
        table = ss.kFirstNameLookup
        self.assertEqual(list(table), ['class', 'def', 'if', 'else', 'while', 'for', 'pass', 'raise', 'break',
                                       'try', 'except', 'finally', 'return', 'import', 'assert', 'from', 'print',
                                       'del', 'elif', 'continue', 'with'])
        for word in ('async', 'match', 'case', 'type', 'lambda', 'global', 'yield'):
            self.assertNotIn(word, table)
        self.assertIs(table['class'], ss.kClassDef)
        self.assertIs(table['del'], ss.kDelete)

    def test_markers_and_pool(self):
        self.assertEqual(ss._kIgnoreAsyncFrozenset, frozenset(['async']))
        self.assertIs(type(ss._kIgnoreAsyncFrozenset), frozenset)
        self.assertIs(type(ss._gUnspecifiedLocalScope), object)
        self.assertIs(type(ss._gUnusedStmtSpanBuilders), list)
        for name in ('io', 'sys', 're', 'typing', '_quickpath', 'textkit'):
            self.assertTrue(hasattr(ss, name), name)

    def test_text_helper_faces_are_offered(self):
        from duderuro import textkit
        for name in ('OrdAt', 'Utf8Concat2', 'Utf8Concat3', 'Utf8Concat4', 'GetUtf8Ptr', 'AdjustUtf8Pos',
                     'Ucs4CharAtUtf8Pos', 'IsSpaceAtUtf8Pos', 'IsDigitAtUtf8Pos', 'IsAlnumAtUtf8Pos',
                     'IsIdentifierChar', 'IsIdentifierCharAtUtf8Pos', 'PtrFindByte', 'BytesFindByte',
                     'AdjustPosArg', 'GetNowTime', 'OutOfTime', 'UpdateNestingLevel'):
            self.assertTrue(callable(getattr(ss, name)), name)
        self.assertIs(ss.OrdAt, textkit.OrdAt)

    def test_native_table(self):
        table = ss.__native_table__
        names = [name for name, _ in KINDS] + ['FindMatchOrCaseType', 'NonNestedFindTokenIndex', 'StripPyQuotes',
                                                 '_GetWordsFromText']
        self.assertEqual(sorted(table), sorted(names))


class Searches(unittest.TestCase):

    def test_non_nested_find(self):
        cases = [
            ((')', ['f', '(', 'x', ')']), -1), ((')', (')',)), 0),
            ((',', 'f ( a , b ) , c'.split()), 6), ((',', 'a ) , ( ,'.split()), 4),
            ((',', ["'('", ',']), 1), ((None, ['a']), -1),
            ((',', 'a , b , c'.split(), 2), 3), ((',', 'a , b , c'.split(), 0, 1), -1),
            ((',', 'a , b'.split(), 9, 99), -1), ((',', 'a , b'.split(), 0, 2 ** 62), 1),
        ]
        for args, want in cases:
            self.assertEqual(ss.NonNestedFindTokenIndex(*args), want, args)
        self.assertEqual(ss.NonNestedFindTokenIndex(search_tok=',', toks=['a', ','], start_i=1), 1)
        with self.assertRaises(TypeError):
            ss.NonNestedFindTokenIndex(b',', [','])
        with self.assertRaises(TypeError):
            ss.NonNestedFindTokenIndex(',', None)
        with self.assertRaises(TypeError) as cm:
            ss.NonNestedFindTokenIndex(',', ['a', 3, ','])
        self.assertEqual(str(cm.exception), 'Expected str, got int')

    def test_next_non_ignored(self):
        hash_set = frozenset(['#'])
        cases = [
            ((['\\', '\\'], 0, 99), 2), ((['a'], 3, 1), 1), ((['\\', '#c', 'x'], 0, 9), 1),
            ((['\\', '#c', 'x'], 0, 9, None, True), 2), ((['#c', '#', 'x'], 0, 9, hash_set), 2),
            ((['async', '\\', 'def'], 0, 9, frozenset(['async'])), 2), (('\\a', 0, 2), 1),
        ]
        for args, want in cases:
            self.assertEqual(ss.NextNonIgnoredIndex(*args), want, args)
        with self.assertRaises(TypeError) as cm:
            ss.NextNonIgnoredIndex(['a'], 0, 1, {'a'})
        self.assertIn("Argument 'extra_ignored' has incorrect type (expected frozenset, got set)",
                      str(cm.exception))
        with self.assertRaises(TypeError):
            ss.NextNonIgnoredIndex(['a'], 0)

    def test_prev_non_ignored(self):
        cases = [
            ((['a', 'b'], 0), -1), ((['a', 'b', 'c'], 2, -7), 1), ((['a', '#c', '\\', 'x'], 3), 0),
            ((['a', '#c', '\\', 'x'], 3, -1, -1, False), 1), ((['a', '#c', '#', 'x'], 3, -1, -1, False,
                                                              frozenset(['#'])), 1),
            ((['\\'], 1, -1, 7), 7), ((['a', 'b'], 2, 0), 1), ((['a', 'b'], 2, 1), -1),
        ]
        for args, want in cases:
            self.assertEqual(ss.PrevNonIgnoredIndex(*args), want, args)
        with self.assertRaises(TypeError):
            ss.PrevNonIgnoredIndex(['\\'], 1, -1, 'none')
        with self.assertRaises(IndexError):
            ss.PrevNonIgnoredIndex(['a'], 3)

    def test_prev_non_ignored_needs_no_length(self):
        # The backward search reads only the tokens before tok_i: a list
        # without a length is no error until a token is read.
        class NoLength:
            def __getitem__(self, i):
                return ['a', '\\', 'b'][i]

        cases = [((None, 0), -1), ((None, 0, -1, 5), 5), ((NoLength(), 3), 2), ((NoLength(), 2), 0),
                 ((NoLength(), 1, 0, 7), 7)]
        for args, want in cases:
            for _ in range(3):
                self.assertEqual(ss.PrevNonIgnoredIndex(*args), want, args)
        with self.assertRaisesRegex(TypeError, "'NoneType' object does not support indexing"):
            ss.PrevNonIgnoredIndex(None, 1)

    def test_prev_non_ignored_at_the_extremes(self):
        # No index before the smallest one: nothing is read, no_prev_i answers.
        small, big = -2 ** 63, 2 ** 63 - 1
        cases = [((None, small), -1), ((['a'], small), -1), ((None, small, -1, 9), 9), ((['a'], small, big), -1),
                 ((None, 0, big, 4), 4), ((['a', 'b'], 2, small), 1)]
        for args, want in cases:
            self.assertEqual(ss.PrevNonIgnoredIndex(*args), want, args)

    def test_match_or_case(self):
        cases = [
            ('match x :', 0, ss.kMatch), ('case [ a , b ] :', 0, ss.kCase), ('match = 1', 0, None),
            ('match : int = 3', 0, None), ('match = lambda v : v', 0, ss.kMatch), ('Match x :', 0, None),
            ('a : match x :', 2, ss.kMatch),
        ]
        for toks, start, want in cases:
            got = ss.FindMatchOrCaseType(toks.split(), start, 99)
            self.assertIs(got, want, toks)
        with self.assertRaises(IndexError):
            ss.FindMatchOrCaseType(['match'], 3, 5)
        with self.assertRaises(TypeError):
            ss.FindMatchOrCaseType(None, 0, 1)

    def test_matching_token_indices(self):
        r = ss.SingleLogicalForText('a = b == c\n')
        self.assertEqual(ss.FindMatchingTokenIndices(r, '='), [1])
        self.assertEqual(ss.FindMatchingTokenIndices(r, ('=', '==')), [1, 3])
        self.assertEqual(ss.FindMatchingTokenIndices(r, {'a': 1}), [0])
        self.assertEqual(ss.FindMatchingTokenIndices(r, '=='), [3])
        with self.assertRaises(AttributeError):
            ss.FindMatchingTokenIndices(None, '=')
        with self.assertRaises(TypeError):
            ss.FindMatchingTokenIndices('a', '=')

    def test_token_end_position(self):
        cases = [(('abc', (3, 4)), (3, 7)), (('é', (0, 1)), (0, 3)), (('ab',), (0, 2)),
                 (('x\n',), (1, 0)), (('"""a\r\nbc"""', (2, 0)), (3, 5)), (('a\rb', None), (1, 1))]
        for args, want in cases:
            self.assertEqual(ss.FindTokenEndPosition(*args), want, args)
        big = sys.maxsize
        self.assertEqual(ss.FindTokenEndPosition('ab', (big, big - 2)), (big, big))
        for args in (('a', (0, big)), ('\n', (big, 0)), ('é', (3, big - 1))):
            with self.assertRaises(OverflowError):
                ss.FindTokenEndPosition(*args)
        with self.assertRaises(ValueError) as cm:
            ss.FindTokenEndPosition('a', (1, 2, 3))
        self.assertEqual(str(cm.exception), 'too many values to unpack (expected 2)')
        with self.assertRaises(ValueError) as cm:
            ss.FindTokenEndPosition('a', (1,))
        self.assertEqual(str(cm.exception), 'need more than 1 value to unpack')
        with self.assertRaises(TypeError) as cm:
            ss.FindTokenEndPosition(b'a', (1, 2))
        self.assertEqual(str(cm.exception), 'Expected str, got bytes')


class Texts(unittest.TestCase):

    def test_strip_py_quotes(self):
        q, Q = "'", '"'
        cases = [
            (('bar', True), ('bar', '', '')), (("rb'abc'", True), ('abc', "rb'", q)),
            (("RB'abc'", False), ('abc', "RB'", q)), ((q * 2, False), ('', q, q)),
            ((Q * 6, False), ('', Q * 3, Q * 3)), ((Q * 3, True), ('', Q * 3, '')),
            ((Q * 3, False), (Q * 3, '', '')), ((q * 4, True), (q, q * 3, '')),
            ((q + 'abc', True), ('abc', q, '')), ((q + 'abc', False), (q + 'abc', '', '')),
            ((Q + 'abc' + q, True), ('abc' + q, Q, '')), ((q, True), (q, '', '')),
            ((q + 'a\\' + q, True), ('a\\', q, q)), (('f"""x"""', False), ('x', 'f"""', '"""')),
            (("u'é€'", False), ('é€', "u'", q)),
        ]
        for args, want in cases:
            got = ss.StripPyQuotes(*args)
            self.assertEqual(got, want, args)
            self.assertEqual(got[1] + got[0] + got[2], args[0])
        self.assertEqual(ss.StripPyQuotes(txt="'a'", unterminated_ok=0), ('a', q, q))
        with self.assertRaises(TypeError):
            ss.StripPyQuotes(None, True)
        with self.assertRaises(TypeError):
            ss.StripPyQuotes(b"'a'", True)

    def test_words_from_text(self):
        cases = [('foo_bar, baz2 (x)', ['foo_bar', 'baz2', 'x']), ('café au lait', ['café', 'au', 'lait']),
                 ('.,; ()', []), ('', []), ('a a', ['a', 'a']), ('foo.bar(1)', ['foo', 'bar', '1'])]
        for text, want in cases:
            self.assertEqual(ss._GetWordsFromText(text), want, text)
        with self.assertRaises(TypeError):
            ss._GetWordsFromText(None)
        with self.assertRaises(TypeError):
            ss._GetWordsFromText(b'abc')

    def test_logicals_for_text(self):
        lines = ss.LogicalsForText('x = (1,\n     2)\n\n# c\n', 10)
        self.assertEqual([(r.fFirstLine, r.fLineCount, r.fType) for r in lines],
                         [(10, 2, 'assignment'), (12, 1, 'blank line'), (13, 1, 'comment')])
        self.assertEqual(lines[0].fPositions[-2:], ((1, 5), (1, 6)))
        self.assertEqual(ss.LogicalsForText(None), [])
        self.assertEqual(ss.LogicalsForText('a\0b\n'), [])
        self.assertIsNone(ss.SingleLogicalForText('a\0b\n'))
        self.assertIsNone(ss.SingleLogicalForText('a\nb\n'))
        one = ss.SingleLogicalForText(text='import os\n', first_lineno=3)
        self.assertEqual((one.fType, one.fFirstLine), ('import', 3))
        with self.assertRaises(TypeError):
            ss.LogicalsForText(b'x = 1')
        with self.assertRaises(TypeError):
            ss.LogicalsForText('x', '1')

    def test_line_tests(self):
        class Line:
            def __init__(self, kind):
                self.fType = kind

        tests = {ss.IsWhitespaceLogical: ('comment', 'blank line'),
                 ss.IsScopeStartLogical: ('class definition', 'function definition'),
                 ss.IsEitherKindOfImport: ('import', 'from import')}
        for test, true_kinds in tests.items():
            for _, kind in KINDS[:-1]:
                self.assertIs(test(Line(kind)), kind in true_kinds, (test, kind))
            self.assertIs(test(Line(None)), False)
            self.assertIs(test(Line(''.join(['im', 'port']))), test is ss.IsEitherKindOfImport)
            with self.assertRaises(AttributeError):
                test(object())
        self.assertTrue(ss.IsScopeStartLogical(ss.SingleLogicalForText('async def f(): pass\n')))


if __name__ == '__main__':
    unittest.main()
