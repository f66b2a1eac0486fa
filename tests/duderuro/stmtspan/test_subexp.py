"""Sub-expression lines: the fields of f-strings, the joining of an f-string's
tokens into one, type hints in comments and strings, the lookup of the lines
by line and column, and the word lists and counts of a line."""
import unittest

from duderuro import stmtspan as ss
from duderuro.stmtspan import CreateLogical, _CStmtSpanBuilder
from stmtspan_support import MAX_FIELD_NESTING, in_small_stack, sub_lines

OPTIMIZED_TOO = True

ERR = '<errortoken> '


def split(source, first_line=1):
    """The splitter's token lists of a one-line source, before any joining."""
    r = ss.SingleLogicalForText(source, first_line)
    info = r._fEmbeddedExpInfo
    if info is None:
        return list(r.fToks), list(r.fTokTypes), list(r.fPositions)
    return list(info.fAllToks), list(info.fAllTokTypes), list(info.fAllPositions)


def builder(toks, types, positions, text, first_line=1, kind=None):
    """A builder standing on a line as CreateLogical leaves it before the walk."""
    toks, types, positions = list(toks), list(types), list(positions)
    fields = {
        '_fExpLogicals': None, 'fFirstLine': first_line, 'fLineText': text, 'fListOfBytesForLineText': None,
        'fOrigToks': toks, 'fOrigTokTypes': types, 'fOrigPositions': positions, 'fToks': toks,
        'fTokTypes': types, 'fPositions': positions, 'fStmtType': kind if kind is not None else ss.kUnknown,
    }
    return ss._RestoreCStmtSpanBuilder(tuple(fields[k] for k in sorted(fields)))


def source_builder(source, first_line=1, kind=None):
    r = ss.SingleLogicalForText(source, first_line)
    return builder(*split(source, first_line), source, first_line, r.fType if kind is None else kind)


def direct(toks, types, positions, text, **kw):
    return CreateLogical(0, 1, text.count('\n') + 1, list(toks), list(types), list(positions), False, False, False,
                         text, **kw)


def summary(line):
    """What a sub-expression line is, for comparing with a table."""
    return (line.fToks, line.fPositions, line.fLineText, line.fFirstLine, line.fFirstCol, line.fEndPosition,
            line.fLineCount)


class FstringFields(unittest.TestCase):

    # One table of the field cases: (what, how, input, expected).
    #   'fields': input (source, index of FSTRING_START); the lines of the
    #             f-string's fields from the builder, as summaries;
    #   'create': input (toks, types, positions, text); CreateLogical made
    #             directly (lists the splitter never gives); (joined tokens,
    #             joined types, summaries of the record's lines);
    #   'end':    input (types, start); _FindFstringEnd;
    #   'orig':   input (source, start_i, end_i); _GetOrigStrForTokens;
    #   'rows':   input text; (the row list, _GetBytesForRow(-1));
    #   'prefix': input (source, row, col); _GetSpacePrefix.
    CASES = [
        ('one field', 'fields', ("x = f'{a}'", 2), [(('a',), ((0, 7),), '       a', 1, 7, (0, 8), 1)]),
        ('conversion and spec', 'fields', ("f'{a!r:>{w}}'", 0),
         [(('a',), ((0, 3),), '   a', 1, 3, (0, 4), 1), (('w',), ((0, 9),), '         w', 1, 9, (0, 10), 1)]),
        ('debugging form', 'fields', ("f'{a=}'", 0), [(('a',), ((0, 3),), '   a', 1, 3, (0, 4), 1)]),
        ('debugging form with spaces', 'fields', ("f'{a = }'", 0), [(('a',), ((0, 3),), '   a', 1, 3, (0, 5), 1)]),
        ('nested specs', 'fields', ("f'{a:{b:{c}}}'", 0),
         [(('a',), ((0, 3),), '   a', 1, 3, (0, 4), 1), (('b',), ((0, 6),), '      b', 1, 6, (0, 7), 1),
          (('c',), ((0, 9),), '         c', 1, 9, (0, 10), 1)]),
        ('colon in a subscript', 'fields', ("f'{x[1:2]}'", 0),
         [(('x', '[', '1', ':', '2', ']'), ((0, 3), (0, 4), (0, 5), (0, 6), (0, 7), (0, 8)), '   x[1:2]', 1, 3,
           (0, 9), 1)]),
        ('dict display', 'fields', ("f'{ {1: 2}[1] }'", 0),
         [(('{', '1', ':', '2', '}', '[', '1', ']'),
           ((0, 4), (0, 5), (0, 6), (0, 8), (0, 9), (0, 10), (0, 11), (0, 12)), '    {1: 2}[1]', 1, 3, (0, 14),
           1)]),
        ('doubled braces', 'fields', ("f'{{a}}'", 0), []),
        ('f-string in a field', 'fields', ("f'{f'{x}'}'", 0),
         [(("f'{x}'",), ((0, 3),), "   f'{x}'", 1, 3, (0, 9), 1)]),
        ('field on a later row', 'fields', ("x = (1,\n     f'{a}')", 5),
         [(('a',), ((0, 8),), '        a', 2, 8, (0, 9), 1)]),
        ('missing end', 'create', (["f'", '{', 'a'], [61, 26, 1], [(0, 0), (0, 2), (0, 3)], "f'{a"),
         ((ERR + "f'{a",), (201,), [(('a',), ((0, 3),), '   a', 1, 3, (0, 4), 1)])),
        ('missing end takes the rest of the line', 'create',
         (["f'", '{', 'a'], [61, 26, 1], [(0, 0), (0, 2), (0, 3)], "f'{a  \n"),
         ((ERR + "f'{a  \n",), (201,), [(('a',), ((0, 3),), '   a  \n', 1, 3, (1, 0), 2)])),
        ('error token in a field', 'create',
         (["f'", '{', 'a', '$', '}', "'"], [61, 26, 1, 201, 27, 63], [(0, i) for i in (0, 2, 3, 4, 5, 6)],
          "f'{a$}'"),
         (("f'{a$}'",), (3,), [(('a', '$'), ((0, 3), (0, 4)), '   a$', 1, 3, (0, 5), 1)])),
        ('error token before the field', 'create',
         (["f'", '$', '{', 'a', '}', "'"], [61, 201, 26, 1, 27, 63], [(0, i) for i in (0, 2, 3, 4, 5, 6)],
          "f'${a}'"),
         (("f'${a}'",), (3,), [])),
        ('stray closing brace', 'create',
         (["f'", '}', '{', 'a', '}', "'"], [61, 27, 26, 1, 27, 63], [(0, i) for i in (0, 2, 3, 4, 5, 6)],
          "f'}{a}'"),
         (("f'}{a}'",), (3,), [])),
        ('empty braces', 'create', (["f'", '{', '}', "'"], [61, 26, 27, 63], [(0, 0), (0, 2), (0, 3), (0, 4)],
                                    "f'{}'"),
         (("f'{}'",), (3,), [((), (), '', 1, 3, (0, 3), 1)])),
        ('end over a nested f-string', 'end', ([61, 26, 61, 63, 27, 63], 0), 5),
        ('end of the nested f-string', 'end', ([61, 26, 61, 63, 27, 63], 2), 3),
        ('nested f-string without end', 'end', ([61, 26, 61, 27, 63], 0), -1),
        ('end in a line', 'end', ((1, 22, 61, 26, 1, 27, 63), 2), 6),
        ('triple-quoted last token', 'orig', ("x = ('''a\nb''')\n", 2, 4), "('''a\nb'''"),
        ('to the end of the text', 'orig', ("x = ('''a\nb''')\n", 0, 5), "x = ('''a\nb''')\n"),
        ('one token', 'orig', ("x = ('''a\nb''')\n", 1, 2), '='),
        ('three kinds of line end', 'rows', 'a\r\nb\rc', ([b'a\r\n', b'b\r', b'c'], b'c')),
        ('empty text', 'rows', '', ([], None)),
        ('two-byte character', 'prefix', ("\u00e9 = f'{a}'", 0, 8), ' ' * 7),
        ('column inside a character', 'prefix', ("\u00e9 = f'{a}'", 0, 1), ' '),
        ('column 0', 'prefix', ("\u00e9 = f'{a}'", 0, 0), ''),
        ('column past the row', 'prefix', ('ab', 0, 9), '  '),
    ]

    def test_edge_cases(self):
        for what, how, given, want in self.CASES:
            with self.subTest(what):
                if how == 'fields':
                    source, start = given
                    b = source_builder(source)
                    end = b._FindFstringEnd(b.fTokTypes, start)
                    lines = b._FindFstringFields(start + 1, end if end != -1 else len(b.fToks))
                    self.assertEqual([summary(e) for e in lines], want)
                    self.assertTrue(all(e.fType is ss.kFstringFieldExp for e in lines))
                    self.assertIs(b.fToks, b.fOrigToks)  # the calling builder's lists stay
                elif how == 'create':
                    r = direct(*given)
                    self.assertEqual((r.fToks, r.fTokTypes, [summary(e) for e in sub_lines(r)]), want)
                    self.assertEqual(r._fEmbeddedExpInfo.fAllToks, tuple(given[0]))
                elif how == 'end':
                    self.assertEqual(_CStmtSpanBuilder()._FindFstringEnd(*given), want)
                elif how == 'orig':
                    source, start, end = given
                    self.assertEqual(source_builder(source)._GetOrigStrForTokens(start, end), want)
                elif how == 'rows':
                    b = builder([], [], [], given)
                    if want[1] is None:
                        with self.assertRaises(IndexError):
                            b._GetBytesForRow(-1)
                        last = None
                    else:
                        last = b._GetBytesForRow(-1)
                    self.assertEqual((b.fListOfBytesForLineText, last), want)
                else:
                    source, row, col = given
                    self.assertEqual(builder([], [], [], source)._GetSpacePrefix(row, col), want)

    def test_row_list_made_once_and_failures(self):
        b = builder(['x'], [1], [(0, 0)], 'x\ny')
        rows = b.fListOfBytesForLineText
        self.assertIsNone(rows)
        b._GetSpacePrefix(1, 1)
        rows = b.fListOfBytesForLineText
        self.assertEqual(rows, [b'x\n', b'y'])
        b._GetOrigStrForTokens(0, 1)
        self.assertIs(b.fListOfBytesForLineText, rows)
        with self.assertRaises(IndexError):
            b._GetBytesForRow(2)
        none_text = builder(['x'], [1], [(0, 0)], None)
        with self.assertRaises(AttributeError):
            none_text._GetBytesForRow(0)
        self.assertIsNone(none_text.fListOfBytesForLineText)
        for bad_types, error in (([61, 'x'], TypeError), ([61, 2 ** 40], OverflowError), (None, TypeError)):
            with self.assertRaises(error):
                b._FindFstringEnd(bad_types, 0)
        with self.assertRaises(TypeError):
            b._FindFstringEnd([61])
        bad_pos = builder(["f'", '{', 'a', '}', "'"], [61, 26, 1, 27, 63], [(0, 0), (0, 2, 9), (0, 3), (0, 4), (0, 5)],
                          "f'{a}'")
        with self.assertRaisesRegex(ValueError, 'too many values to unpack'):
            bad_pos._FindFstringFields(1, 4)

    def test_joined_fstring_as_last_token_stops_at_its_end(self):
        # The join of a terminated f-string ends with its end token, also when
        # that token is the line's last; _GetOrigStrForTokens keeps taking the
        # rest of the line when asked for everything.
        for source in ("x = f'{a}'  \n", "x = f'{a}'\n", "x = f'{a}'", "f'''{a}\nb'''  \r\n"):
            with self.subTest(source=source):
                r = ss.SingleLogicalForText(source, 1)
                stripped = source.rstrip()
                joined = stripped[stripped.index('f'):]
                self.assertEqual(r.fToks[-1], joined)
                self.assertEqual(r.fTokTypes[-1], 3)
                b = source_builder(source)
                start = b.fTokTypes.index(61)
                self.assertEqual(b._GetOrigStrForTokens(start, len(b.fToks)), source[source.index('f'):])

    def test_field_starting_on_a_later_row(self):
        # The field's text starts just after its brace, so its rows are those
        # of its positions, and nested f-strings and hints read the right rows.
        r = ss.SingleLogicalForText("x = f'''{\n  a}'''\n", 1)
        (e,) = sub_lines(r)
        self.assertEqual(summary(e), (('a',), ((1, 2),), '         \n  a', 1, 9, (1, 3), 2))
        r = ss.SingleLogicalForText("x = f'''{\n  f'{b}' + (c  # type: int\n)}'''\n", 4)
        outer, inner, hint = sub_lines(r)
        self.assertEqual((outer.fFirstLine, outer.fFirstCol, outer.fLineCount), (4, 9, 3))
        self.assertEqual(outer.fLineText, "         \n  f'{b}' + (c  # type: int\n)")
        self.assertEqual(summary(inner), (('b',), ((0, 5),), '     b', 5, 5, (0, 6), 1))
        self.assertEqual((hint.fType, hint.fToks, hint.fFirstLine, hint.fFirstCol), (ss.kCommentedTypeHint, ('int',), 5,
                                                                                     22))
        self.assertEqual(sub_lines(outer), (inner, hint))

    def test_columns_follow_the_prefix_after_wide_characters(self):
        r = ss.SingleLogicalForText("\u00e9 = f'{f'{x}'}'", 1)
        outer, inner = sub_lines(r)
        self.assertEqual((outer.fLineText, outer.fPositions[0], outer.fFirstCol), ("       f'{x}'", (0, 7), 8))
        self.assertEqual(summary(inner), (('x',), ((0, 10),), '          x', 1, 10, (0, 11), 1))


class Walk(unittest.TestCase):

    def test_line_without_embedded_code(self):
        r = ss.SingleLogicalForText('x = y[1]  # note\n', 1)
        self.assertIsNone(r._fEmbeddedExpInfo)
        self.assertEqual(r.GetExpLogicals(), ())

    def test_fstring_joined_into_one_token(self):
        r = ss.SingleLogicalForText("x = f'{a}{b}' + c", 1)
        self.assertEqual(r.fToks, ('x', '=', "f'{a}{b}'", '+', 'c'))
        self.assertEqual(r.fTokTypes[2], 3)
        self.assertEqual(r.fPositions, ((0, 0), (0, 2), (0, 4), (0, 14), (0, 16)))
        info = r._fEmbeddedExpInfo
        self.assertEqual(info.fAllToks, ('x', '=', "f'", '{', 'a', '}', '{', 'b', '}', "'", '+', 'c'))
        self.assertEqual(len(info.fAllTokTypes), len(info.fAllPositions))
        self.assertEqual([e.fToks for e in info.fExpLogicals], [('a',), ('b',)])

    def test_nested_fstring_lines_in_pre_order(self):
        r = ss.SingleLogicalForText("f'{f'{x}'}'", 1)
        outer, inner = sub_lines(r)
        self.assertEqual((outer.fToks, inner.fToks), (("f'{x}'",), ('x',)))
        self.assertIs(sub_lines(outer)[0], inner)
        self.assertEqual(outer._fEmbeddedExpInfo.fAllToks, ("f'", '{', 'x', '}', "'"))
        c = r.Copy()
        c_outer, c_inner = sub_lines(c)
        self.assertIsNot(c_inner, sub_lines(c_outer)[0])
        self.assertEqual(summary(c_inner), summary(sub_lines(c_outer)[0]))
        self.assertIsNot(c_inner, inner)
        self.assertEqual(summary(c_inner), summary(inner))

    def test_fstring_without_fields_has_empty_lines(self):
        r = ss.SingleLogicalForText("x = f'abc'", 1)
        self.assertEqual((r.fToks, r._fEmbeddedExpInfo.fExpLogicals), (('x', '=', "f'abc'"), ()))
        self.assertEqual(r._fEmbeddedExpInfo.fAllToks, ('x', '=', "f'", 'abc', "'"))

    def test_add_to_exp_logicals(self):
        b = builder(['x'], [1], [(0, 0)], 'x')
        b._AddToExpLogicals(None)
        self.assertIsNone(b._fExpLogicals)
        b._AddToExpLogicals([])
        self.assertEqual(b._fExpLogicals, [])
        nested = ss.SingleLogicalForText("f'{f'{x}'}'", 1)
        b._AddToExpLogicals([nested])
        self.assertEqual(b._fExpLogicals, [nested] + list(sub_lines(nested)))
        with self.assertRaisesRegex(TypeError, r"Argument 'to_add_list' has incorrect type \(expected list, got "
                                               r"tuple\)"):
            b._AddToExpLogicals(())
        with self.assertRaises(AttributeError):
            b._AddToExpLogicals([nested, 42])
        self.assertEqual(b._fExpLogicals[3:], [nested] + list(sub_lines(nested)) + [42])

    def test_prep_for_list_changes_copies_once(self):
        b = builder(['x'], [1], [(0, 0)], 'x')
        self.assertIs(b.fToks, b.fOrigToks)
        b._PrepForListChanges()
        copies = (b.fToks, b.fTokTypes, b.fPositions)
        self.assertEqual([c is o for c, o in zip(copies, (b.fOrigToks, b.fOrigTokTypes, b.fOrigPositions))],
                         [False] * 3)
        self.assertEqual(copies, (b.fOrigToks, b.fOrigTokTypes, b.fOrigPositions))
        b._PrepForListChanges()
        self.assertEqual([a is c for a, c in zip((b.fToks, b.fTokTypes, b.fPositions), copies)], [True] * 3)

    def test_line_from_text(self):
        b = builder(['x'], [1], [(0, 0)], 'x = (1,\n12345678int)', first_line=1)
        e = b._CreateExpLogicalFromText('int', ss.kCommentedTypeHint, 2, 8)
        self.assertEqual(summary(e), (('int',), ((0, 8),), '        int', 2, 8, (0, 11), 1))
        self.assertEqual((e.fType, e.fIndentLevel, e.fIncomplete), (ss.kCommentedTypeHint, 0, 0))
        wide = builder(['x'], [1], [(0, 0)], '\u00e9 = 1', first_line=1)
        e = wide._CreateExpLogicalFromText('int', ss.kCommentedTypeHint, 1, 5)
        self.assertEqual((e.fLineText, e.fPositions, e.fFirstCol), ('    int', ((0, 4),), 5))
        e = b._CreateExpLogicalFromText('a  # c\n  (b,\n c)', None, 1, 0)
        self.assertEqual((e.fToks, e.fPositions, e.fLineCount, e.fEndPosition),
                         (('a', '(', 'b', ',', 'c', ')'), ((0, 0), (1, 2), (1, 3), (1, 4), (2, 1), (2, 2)), 1, (2, 3)))
        for args in ((b'int', None, 1, 0), ('int', 3, 1, 0)):
            with self.assertRaises(TypeError):
                b._CreateExpLogicalFromText(*args)


class TypeHints(unittest.TestCase):

    # One table of the hint cases: source (or a direct line), and the lines
    # as (kind, text, first col).
    S, C = ss.kStringifiedTypeHint, ss.kCommentedTypeHint
    CASES = [
        ("def f(a: 'int', b='x') -> 'str': pass", [(S, ' ' * 10 + 'int', 10), (S, ' ' * 27 + 'str', 27)]),
        ("x: 'T' = 'v'", [(S, '    T', 4)]),
        ("d = {'k': 'v'}", []),
        ("y = foo(x, 'a')", []),
        ("f = lambda x: 's'", [(S, ' ' * 15 + 's', 15)]),
        # A default value holds no hint, also behind a bracket or a comma.
        ("def f(x: List['a'] = ['b']): pass", [(S, ' ' * 15 + 'a', 15)]),
        ("def f(a: int, b=g('('), c: 'T' = ('x', ')')): pass", [(S, ' ' * 28 + 'T', 28)]),
        ("class C(Base['X']): pass", []),
        ("class C[T: 'X']: pass", [(S, ' ' * 12 + 'X', 12)]),
        ("def f[T: 'X'](): pass", [(S, ' ' * 10 + 'X', 10)]),
        ("type A = 'B'", [(S, ' ' * 10 + 'B', 10)]),
        ("type A[T: 'X'] = int", []),
        ("type A[T: list['X']] = int", [(S, ' ' * 16 + 'X', 16)]),
        ("x: 'int'", [(S, '    int', 4)]),
        ("x: r'''int'''", [(S, ' ' * 7 + 'int', 7)]),
        ("x: 'Dict[' 'str, int]'", [(S, '    Dict[  str, int]', 4)]),
        ("x: 'a' 'b' 'c'", [(S, '    a  b   c', 4)]),
        ("x: ('Dict[' # c\r\n    'int]')\r\n", [(S, '     Dict[\r\n    int]', 5)]),
        ("x: Literal['a', 'b']", []),
        ("x: Annotated['T', 'm']", [(S, ' ' * 14 + 'T', 14)]),
        ("x: Annotated['T', 'm', 'U']", [(S, ' ' * 14 + 'T', 14), (S, ' ' * 24 + 'U', 24)]),
        ("print('x')", []),
        ('x = 1 #type: int', [(C, ' ' * 12 + ' int', 12)]),
        ('x = 1 #\ttype: int', [(C, ' ' * 13 + ' int', 13)]),
        ('x = 1 # a type: int', []),
        ('x = 1 # Type: int', []),
        ('x = 1 # type: ignore', [(C, ' ' * 13 + ' ignore', 13)]),
        (("\\", "'int'"), [(S, '   int', 3)]),  # only a backslash before the string
        (("'int'",), []),  # a string at index 0
    ]

    def test_edge_cases(self):
        for source, want in self.CASES:
            with self.subTest(source=source):
                if isinstance(source, tuple):
                    cols = [0, 2][:len(source)]
                    r = direct(source, [0 if t == '\\' else 3 for t in source], [(0, c) for c in cols],
                               ' '.join(source), ltype=ss.kUnknown)
                else:
                    r = ss.SingleLogicalForText(source, 1)
                got = [(e.fType, e.fLineText, e.fFirstCol) for e in sub_lines(r)]
                self.assertEqual(got, want)
                self.assertTrue(all(e.fFirstLine == 1 for e in sub_lines(r)))

    def test_scan_back_and_position_tests(self):
        b = source_builder("def f(a: 'int', b='x') -> 'str': pass")
        self.assertEqual(b.fToks[4:6], [':', "'int'"])
        self.assertEqual(b._ScanBackForHintPrefixToken(5, 1, 1, True), 4)
        self.assertEqual(b._ScanBackForHintPrefixToken(9, 1, 1, True), -1)
        self.assertEqual(b._ScanBackForHintPrefixToken(12, 0, 1, True), 11)
        # Without the arrow the scan goes back into the parameters, where the
        # "=" of b's default ends it.
        self.assertEqual(b._ScanBackForHintPrefixToken(token_i=12, nesting_count=0, hint_colon_level=1,
                                                       include_arrow=False), -1)
        self.assertEqual(b._ScanBackForHintPrefixToken(5, 1, 1, False), 4)
        self.assertEqual([b._InTypeHint(i, 0, 0, p) for i, p in ((5, 1), (9, 1), (12, 0))], [True, False, True])
        self.assertIs(b._IsTypeParamDeclHint(5, 1), True)  # any ":" at level 1 after a name
        self.assertIs(source_builder("x: 'T'")._IsTypeParamDeclHint(2, 0), False)
        c = source_builder("class C[T: 'X']: pass")
        self.assertEqual(c.fToks[5], "'X'")
        self.assertIs(c._IsTypeParamDeclHint(5, 1), True)
        self.assertIs(c._InTypeHint(5, 1, 0, 0), True)
        self.assertIs(c._InTypeHint(0, 1, 0, 0), False)
        # Kinds are compared by identity: an equal str of another object is no kind.
        other = source_builder("x: 'T'", kind=''.join(['unk', 'nown']))
        self.assertIs(other._InTypeHint(2, 0, 0, 0), False)
        self.assertEqual(b._FindCommentedTypeHintOffset('#  type: x'), 8)
        self.assertEqual(b._FindCommentedTypeHintOffset(s='# x type: y'), -1)
        with self.assertRaisesRegex(TypeError, r"Argument 's' has incorrect type \(expected str, got int\)"):
            b._FindCommentedTypeHintOffset(5)

    def test_walk_agrees_with_single_tests(self):
        # The walk remembers what its backward scans found; asking the
        # builder about each string on its own must give the same strings.
        sources = [
            "x: Dict['a', 'b'] = {'k': 'v', 'w': g(a='x', b=['y', 'z'])}, 'q', ('r', 's')",
            "def f(a: 'A', b: List['B', 'C'] = ['d', 'e'], *, c: 'F' = 'g', **k: 'H') -> Tuple['I', 'J']: pass",
            "y: 'T' = lambda p: 'U', {'V': 'W'}, [q for q in 'X']",
            "class C[T: ('A', 'B'), U: 'D'](Base['E'], m='F'): pass",
            "type A[T: list['B'], U: 'C'] = dict['D', 'E']",
            "z = f(a, 'b')[c:'d'], {e: 'f' for e in 'g'}",
        ]
        opening, closing = {7: 'p', 9: 's', 26: 'c'}, {8: 'p', 10: 's', 27: 'c'}
        hints = 0
        for source in sources:
            with self.subTest(source=source):
                r = ss.SingleLogicalForText(source, 1)
                walked = sorted(e.fFirstCol for e in sub_lines(r) if e.fType is ss.kStringifiedTypeHint)
                b = builder(r.fToks, r.fTokTypes, r.fPositions, source, kind=r.fType)
                depth = {'p': 0, 's': 0, 'c': 0}
                single = []
                for i, (tok, ttype) in enumerate(zip(r.fToks, r.fTokTypes)):
                    if ttype == 3 and b._InTypeHint(i, depth['s'], depth['c'], depth['p']):
                        single.append(r.fPositions[i][1] + len(ss.StripPyQuotes(tok, True)[1]))
                    if ttype in opening:
                        depth[opening[ttype]] += 1
                    elif ttype in closing:
                        depth[closing[ttype]] -= 1
                self.assertEqual(walked, single)
                hints += len(walked)
        self.assertGreater(hints, 15)

    def test_hint_lines_from_the_builder(self):
        b = source_builder("x = 1  # type: List[int]\n")
        e = b._CreateCommentedTypeExpLogical(3)
        self.assertEqual((e.fType, e.fToks, e.fFirstCol, e.fLineText), (ss.kCommentedTypeHint,
                                                                        ('List', '[', 'int', ']'), 14,
                                                                        ' ' * 14 + ' List[int]'))
        b = source_builder("x: 'a'  'b'", kind=ss.kUnknown)
        e = b._CreateStringifiedTypeHintExpLogical(2)
        self.assertEqual((e.fType, e.fLineText), (ss.kStringifiedTypeHint, '    a   b'))

    def test_adjacent_literals_that_do_not_line_up(self):
        # A next literal too close or on an earlier row fails the consistency
        # checks while assertions are on, and gets one space without them.
        close = builder(['x', ':', "'a'", "'b'"], [1, 11, 3, 3], [(0, 0), (0, 1), (0, 3), (0, 5)], "x: 'a''b'")
        earlier = builder(['x', ':', "'a'", "'b'"], [1, 11, 3, 3], [(0, 0), (0, 1), (1, 0), (0, 9)],
                          "x:\n'a'     'b'")
        for b, want in ((close, '    a b'), (earlier, ' a b')):
            if __debug__:
                with self.assertRaises(AssertionError):
                    b._CreateStringifiedTypeHintExpLogical(2)
            else:
                self.assertEqual(b._CreateStringifiedTypeHintExpLogical(2).fLineText, want)


class Lookup(unittest.TestCase):

    def setUp(self):
        # The field of abcdefg: first line 10, first col 8, end (0, 15).
        self.r = ss.SingleLogicalForText("x =  f'{abcdefg}'", 10)
        (self.e,) = sub_lines(self.r)

    def test_field_extent(self):
        self.assertEqual((self.e.fFirstLine, self.e.fFirstCol, self.e.fEndPosition, self.e.fLineCount),
                         (10, 8, (0, 15), 1))

    def test_selection(self):
        r, e = self.r, self.e
        self.assertIs(r.GetExpLogicals(), r.GetExpLogicals())
        for lineno, col, hit in ((10, -1, True), (11, -1, True), (9, -1, False), (12, -1, False), (10, 8, True),
                                 (10, 15, True), (10, 7, False), (10, 16, False)):
            with self.subTest(lineno=lineno, col=col):
                self.assertEqual(r.GetExpLogicals(lineno, col), (e,) if hit else ())
        self.assertIsNot(r.GetExpLogicals(10), r.GetExpLogicals(10))
        self.assertEqual(r.GetExpLogicals(lineno=10, col=8), (e,))

    def test_order_and_no_lines(self):
        r = ss.SingleLogicalForText("f'{a}{b}'  # type: c", 1)
        self.assertEqual([e.fToks for e in r.GetExpLogicals(1)], [('a',), ('b',), ('c',)])
        self.assertEqual([e.fToks for e in r.GetExpLogicals(1, 6)], [('b',)])
        self.assertEqual([e.fToks for e in r.GetExpLogicals(1, 4)], [('a',)])
        self.assertEqual([e.fToks for e in r.GetExpLogicals(1, 5)], [])
        plain = ss.SingleLogicalForText('x = 1', 1)
        for args in ((), (1,), (1, 2), (-1, -1)):
            self.assertEqual(plain.GetExpLogicals(*args), ())
        for line in (plain, r):
            with self.assertRaisesRegex(ValueError, '^Must specify a lineno when specifying a col$'):
                line.GetExpLogicals(col=3)


class Words(unittest.TestCase):

    def words(self, source, include=False):
        return ss.SingleLogicalForText(source, 1)._GetWords(include)

    def test_word_kinds(self):
        for source, want in (
                ("x = 'ab cd'  # note here", (['x'], ['ab', 'cd'], ['note', 'here'])),
                ("a_1b2 = 'foo.bar(1)'", (['a_1b2'], ['foo', 'bar', '1'], [])),
                ('x  #', (['x'], [], [])),
                ('x  ##note', (['x'], [], ['note'])),
                ("f'ab {c!r} de'", (['c', 'r'], ['ab', 'de'], [])),
                ("x = rb'''q'''", (['x'], ['q'], []))):
            with self.subTest(source=source):
                self.assertEqual(self.words(source), want)

    def test_hint_words_counted_twice_with_lines(self):
        source = "x: 'List[int]' = y  # type: Z"
        self.assertEqual(self.words(source), (['x', 'y'], ['List', 'int'], ['type', 'Z']))
        self.assertEqual(self.words(source, include=True),
                         (['x', 'y', 'List', 'int', 'Z'], ['List', 'int'], ['type', 'Z']))
        # Field lines are not visited: their words are in the line's own tokens.
        self.assertEqual(self.words("f'{a}'", True), (['a'], [], []))

    def test_word_dicts(self):
        r = ss.SingleLogicalForText("x = x + 'x y'  # y", 1)
        code, strs, comments = {'x': 1, 'z': 0}, {}, {'y': 5}
        r.UpdateWordDicts(1, code, strs, comments)
        self.assertEqual((code, strs, comments), ({'x': 3, 'z': 0}, {'x': 1, 'y': 1}, {'y': 6}))
        r.UpdateWordDicts(-1, code, strs, comments)
        self.assertEqual((code, strs, comments), ({'x': 1, 'z': 0}, {}, {'y': 5}))
        r.UpdateWordDicts(0, code, strs, comments)
        self.assertEqual(code, {'x': 1, 'z': 0})  # only words of the line are looked at
        d = {'a': 0}
        r._UpdateSingleWordDict(0, ['a', 'b'], d)
        self.assertEqual(d, {})
        r._UpdateSingleWordDict(-1, ['b'], d)
        self.assertEqual(d, {'b': -1})
        r._UpdateSingleWordDict(1, [], None)
        with self.assertRaises(AttributeError):
            r._UpdateSingleWordDict(1, ['b'], None)

    def test_argument_checks(self):
        r = ss.SingleLogicalForText('x', 1)
        for call, message in (
                (lambda: r.UpdateWordDicts(1, {}, [], {}), "Argument 'str_word_dict' has incorrect type "
                                                          r"\(expected dict, got list\)"),
                (lambda: r._UpdateSingleWordDict(1, ('a',), {}), "Argument 'word_list' has incorrect type "
                                                                 r"\(expected list, got tuple\)"),
                (lambda: r._GetWords(), '_GetWords')):
            with self.assertRaisesRegex(TypeError, message):
                call()
        d = {'x': 'one'}
        with self.assertRaises(TypeError):
            r.UpdateWordDicts(1, d, {}, {})
        bad = ss.CStmtSpan(0, 1, 1, ('x', 'y'), (1,), ((0, 0), (0, 2)), False, False, False, 'x y')
        with self.assertRaises(IndexError):
            bad._GetWords(False)



def nested_fstrings(depth):
    s = 'x'
    for _ in range(depth):
        s = "f'{" + s + "}'"
    return s


def nested_specs(depth):
    s = 'x'
    for i in range(depth):
        s = '{a%d:%s}' % (i, s)
    return "f'" + s + "'"


class DeepFields(unittest.TestCase):

    def test_depth_of_split_fields_is_limited(self):
        for make in (nested_fstrings, nested_specs):
            for depth in (1, 2, MAX_FIELD_NESTING - 1, MAX_FIELD_NESTING, MAX_FIELD_NESTING + 1, 300, 700):
                with self.subTest(make=make.__name__, depth=depth):
                    source = make(depth)
                    r = in_small_stack(lambda: ss.SingleLogicalForText('y = ' + source + '\n', 1))
                    self.assertEqual(r.fToks, ('y', '=', source))
                    lines = sub_lines(r)
                    self.assertEqual(len(lines), min(depth, MAX_FIELD_NESTING))
                    self.assertEqual(lines[-1].fToks[0], make(depth - len(lines)) if make is nested_fstrings
                                     else 'a%d' % (depth - len(lines)))


if __name__ == '__main__':
    unittest.main()
