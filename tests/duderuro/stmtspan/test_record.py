"""CStmtSpan and _CEmbeddedExpInfo: construction, fields, copies, token
access and the per-line derived info."""
import copy
import pickle
import unittest

from duderuro import stmtspan
from duderuro.stmtspan import CStmtSpan, _CEmbeddedExpInfo

FIELDS = ('fType', 'fToks', 'fTokTypes', 'fPositions', 'fParsed', 'fTabsInIndent',
          'fSpacesInIndent', 'fIncomplete', 'fIndentLevel', 'fFirstLine', 'fFirstCol',
          'fLineCount', 'fTokenCount', 'fTypeEquivs', 'fArgTypeEquivs', 'fLocalScopeName',
          'fLineText', 'fScopeName', 'fEndPosition', '_fEmbeddedExpInfo')
PREFIX = '<errortoken> '


def make(toks=('x', '=', '1'), **kw):
    toks = list(toks)
    args = dict(indent=0, start_line=5, line_count=1, toks=toks, ttypes=[1] * len(toks),
                positions=[(0, 2 * i) for i in range(len(toks))], spaces_in_indent=False,
                tabs_in_indent=False, incomplete=False, line_text=' '.join(toks) + '\n')
    args.update(kw)
    return CStmtSpan(**args)


class Construction(unittest.TestCase):

    def test_allocation_alone_reads_none_and_zero(self):
        r = CStmtSpan.__new__(CStmtSpan)
        for name in FIELDS:
            value = getattr(r, name)
            if name in ('fParsed', 'fTabsInIndent', 'fSpacesInIndent', 'fIncomplete', 'fIndentLevel',
                        'fFirstLine', 'fFirstCol', 'fLineCount', 'fTokenCount'):
                self.assertEqual(value, 0, name)
                self.assertIs(type(value), int, name)
            else:
                self.assertIsNone(value, name)

    def test_constructed_record(self):
        toks = ['x', '=', '1']
        r = CStmtSpan(0, 5, 1, toks, [1, 22, 2], [(5, 0), (5, 2), (5, 4)], False, False, False, 'x = 1\n')
        self.assertEqual(r.fToks, ('x', '=', '1'))
        self.assertIs(type(r.fToks), tuple)
        self.assertEqual(r.fTokTypes, (1, 22, 2))
        self.assertEqual((r.fTokenCount, r.fFirstLine, r.fLineCount, r.fParsed), (3, 5, 1, 0))
        self.assertIsNone(r.fType)
        self.assertIsNone(r._fEmbeddedExpInfo)
        self.assertEqual(r.fTokens, (('x', (5, 0)), ('=', (5, 2)), ('1', (5, 4))))
        toks.append('junk')
        self.assertEqual(r.fTokenCount, 3, 'the caller\'s list is not shared')

    def test_tuple_arguments_are_kept(self):
        toks, types, positions = ('a',), (1,), ((0, 0),)
        r = CStmtSpan(0, 1, 1, toks, types, positions, 0, 0, 0, 'a')
        self.assertIs(r.fToks, toks)
        self.assertIs(r.fTokTypes, types)
        self.assertIs(r.fPositions, positions)

    def test_empty_line(self):
        r = make(())
        self.assertEqual((r.fToks, r.fTokenCount), ((), 0))

    def test_flags_by_truth(self):
        for given, stored in ((4, 1), ([], 0), ('yes', 1), (2, 1), (None, 0), (True, 1)):
            r = make(spaces_in_indent=given, tabs_in_indent=given, incomplete=given)
            self.assertEqual((r.fSpacesInIndent, r.fTabsInIndent, r.fIncomplete), (stored,) * 3, given)
            self.assertIs(type(r.fIncomplete), int)

    def test_optional_arguments(self):
        info = _CEmbeddedExpInfo(None, [], [], [])
        r = make(ltype='assignment', embedded_exp_info=info, end_position=(0, 9), first_col=3,
                 local_scope='f')
        self.assertEqual((r.fType, r.fEndPosition, r.fFirstCol, r.fLocalScopeName), ('assignment', (0, 9), 3, 'f'))
        self.assertIs(r._fEmbeddedExpInfo, info)

    def test_integer_range(self):
        self.assertEqual(make(first_col=-2147483648).fFirstCol, -2147483648)
        with self.assertRaises(OverflowError):
            make(first_col=2147483648)
        with self.assertRaises(TypeError):
            make(indent=1.5)

    def test_bad_arguments(self):
        cases = [
            ((0, 1, 1, [], [], [], 0, 0, 0), 'takes at least 10 positional arguments (9 given)'),
            ((0, 1, 1, [], [], [], 0, 0, 0, '', None, None, None, 0, None, 'x'),
             'takes at most 15 positional arguments (16 given)'),
        ]
        for args, text in cases:
            with self.assertRaises(TypeError) as cm:
                CStmtSpan(*args)
            self.assertIn(text, str(cm.exception))
        for kw, text in ((dict(line_text=b'x'), 'Expected str, got bytes'),
                         (dict(ltype=3), 'Expected str, got int'),
                         (dict(local_scope=['f']), 'Expected str, got list'),
                         (dict(end_position=[0, 1]), 'Expected tuple, got list')):
            with self.assertRaises(TypeError) as cm:
                make(**kw)
            self.assertEqual(str(cm.exception), text)
        with self.assertRaises(TypeError):
            make(toks=None)

    def test_fields_are_read_only(self):
        r = make()
        for name in FIELDS + ('fTokens',):
            with self.assertRaises(AttributeError, msg=name):
                setattr(r, name, None)

    def test_final(self):
        with self.assertRaises(TypeError):
            type('Sub', (CStmtSpan,), {})
        with self.assertRaises(TypeError):
            type('Sub', (_CEmbeddedExpInfo,), {})

    def test_cycles_are_collected(self):
        import gc
        r = make()
        r.AppendTypeEquiv(r, None)
        self.assertTrue(gc.is_tracked(r))
        self.assertIn(r.fTypeEquivs, gc.get_referents(r))
        del r
        self.assertGreaterEqual(gc.collect(), 3)

    def test_init_again_drops_derived_info(self):
        r = make()
        r.SetParsed(1)
        r.AppendTypeEquiv(b'x', b'i')
        r.AppendArgTypeEquiv(b'y', b'j')
        r.SetScopeName('m.C')
        r._Init(1, 2, 3, ('a',), (1,), ((0, 0),), 1, 0, 0, 'a\n', None, None, None, 0, None)
        self.assertEqual((r.fParsed, r.fTypeEquivs, r.fArgTypeEquivs, r.fScopeName), (0, None, None, None))
        self.assertEqual((r.fIndentLevel, r.fFirstLine, r.fLineCount, r.fToks), (1, 2, 3, ('a',)))

    def test_init_argument_rules(self):
        r = make()
        with self.assertRaises(TypeError):
            r._Init(1, 2, 3, ('a',), (1,), ((0, 0),), 1, 0, 0, 'a\n', None, None, None, 0)
        with self.assertRaises(TypeError) as cm:
            r._Init(1, 2, 3, ['a'], (1,), ((0, 0),), 1, 0, 0, 'a\n', None, None, None, 0, None)
        self.assertEqual(str(cm.exception), 'Expected tuple, got list')
        # A None token tuple fails at the tuples; the kind set before it stays.
        with self.assertRaises(TypeError):
            r._Init(1, 2, 3, None, (1,), ((0, 0),), 1, 0, 0, 'a\n', 'pass', None, None, 0, None)
        self.assertEqual(r.fType, 'pass')

    def test_do_nothing_methods(self):
        r = make()
        before = r.fToks
        self.assertIsNone(r._ConvertTokens(['a']))
        self.assertIsNone(r._JoinAndReplaceFstringTokens([], [], [], ''))
        self.assertIs(r.fToks, before)
        with self.assertRaises(TypeError):
            r._ConvertTokens()
        with self.assertRaises(TypeError):
            r._JoinAndReplaceFstringTokens([], [], [])


class Copies(unittest.TestCase):

    def test_copy_shares_tuples_and_copies_lists(self):
        r = make(end_position=(0, 5), local_scope='f')
        r.SetParsed(1)
        r.SetScopeName('mod.f')
        r.SetLocalScopeName('g')
        r.AppendTypeEquiv(b'x', b'int')
        c = r.Copy()
        self.assertIs(type(c), CStmtSpan)
        self.assertIs(c.fToks, r.fToks)
        self.assertIs(c.fEndPosition, r.fEndPosition)
        self.assertEqual((c.fParsed, c.fScopeName, c.fLocalScopeName), (1, 'mod.f', 'g'))
        self.assertEqual(c.fTypeEquivs, r.fTypeEquivs)
        self.assertIsNot(c.fTypeEquivs, r.fTypeEquivs)
        self.assertIs(c.fTypeEquivs[0], r.fTypeEquivs[0])
        self.assertIsNone(c.fArgTypeEquivs)
        c.AppendTypeEquiv(b'y', b'str')
        self.assertEqual(len(r.fTypeEquivs), 1)

    def test_deepcopy_and_pickle_equal_copy(self):
        r = make(ltype='assignment', end_position=(0, 5))
        r.AppendArgTypeEquiv(b'a', b'b')
        for other in (copy.deepcopy(r), pickle.loads(pickle.dumps(r))):
            for name in FIELDS:
                self.assertEqual(getattr(other, name), getattr(r, name), name)

    def test_pickled_state_orders_fields_by_name(self):
        r = make(ltype='pass', local_scope='f')
        restore, (state,) = r.__reduce__()
        self.assertIs(restore, stmtspan._RestoreCStmtSpan)
        names = sorted(FIELDS, key=lambda n: n.encode())
        self.assertEqual(len(state), 20)
        self.assertEqual(list(state), [getattr(r, n) for n in names])
        bad = list(state)
        bad[names.index('fToks')] = ['x']
        with self.assertRaises(TypeError):
            stmtspan._RestoreCStmtSpan(tuple(bad))
        bad = list(state)
        bad[names.index('fFirstLine')] = 2 ** 31
        with self.assertRaises(OverflowError):
            stmtspan._RestoreCStmtSpan(tuple(bad))

    def test_copy_of_embedded_info_copies_its_lines(self):
        inner = make(('y',), ltype='f-string field')
        info = _CEmbeddedExpInfo([inner], ['a'], [1], [(0, 0)])
        r = make(embedded_exp_info=info)
        c = r.Copy()
        self.assertIsNot(c._fEmbeddedExpInfo, info)
        self.assertIs(c._fEmbeddedExpInfo.fAllToks, info.fAllToks)
        (copied,) = c._fEmbeddedExpInfo.fExpLogicals
        self.assertIsNot(copied, inner)
        self.assertEqual(copied.fToks, ('y',))

    def test_embedded_info_construction(self):
        info = _CEmbeddedExpInfo(None, [], [], [])
        self.assertEqual((info.fExpLogicals, info.fAllToks), ((), ()))
        toks = ('a', 'b')
        info = _CEmbeddedExpInfo(exp_logicals=[], toks=toks, tok_types=[1, 1], positions=[(0, 0), (0, 2)])
        self.assertIs(info.fAllToks, toks)
        self.assertEqual(info.fAllPositions, ((0, 0), (0, 2)))
        with self.assertRaises(TypeError) as cm:
            _CEmbeddedExpInfo(None, [], [])
        self.assertIn('takes exactly 4 positional arguments (3 given)', str(cm.exception))
        self.assertEqual(_CEmbeddedExpInfo.__new__(_CEmbeddedExpInfo).fAllToks, None)
        restored = pickle.loads(pickle.dumps(info))
        self.assertEqual((restored.fAllToks, restored.fExpLogicals), (toks, ()))


class TokenAccess(unittest.TestCase):

    def test_token_strings(self):
        r = make([PREFIX + 'x', PREFIX, PREFIX[:-1] + 'y', 'plain'])
        cases = [((0, True), 'x'), ((1, True), ''), ((2, True), PREFIX[:-1] + 'y'), ((3, True), 'plain'),
                 ((0, False), PREFIX + 'x'), ((-1, False), 'plain')]
        for (i, skip), want in cases:
            self.assertEqual(r.GetTokenString(i, skip), want, (i, skip))
        self.assertEqual(r.GetTokenString(i=0, skip_error_prefix=1), 'x')
        with self.assertRaises(IndexError):
            r.GetTokenString(4)
        with self.assertRaises(TypeError):
            r.GetTokenString('0')

    def test_token_type_follows_text(self):
        r = make(['name', "'s'", '1'], ttypes=[3, 1, 1])
        self.assertEqual([r.GetTokenType(i) for i in range(3)], [1, 3, 2])
        e = make([PREFIX + 'x'], ttypes=[201])
        self.assertEqual(e.GetTokenType(0, True), 1)

    def test_end_position(self):
        end = (0, 99)
        r = make(['ab', 'c', '"""x\ny"""'], positions=[(0, 0), (0, 3), (0, 5)], end_position=end)
        self.assertIs(r._GetEndPosition(), end)
        self.assertEqual(r._GetEndPosition(0), (0, 2))
        for i in (-2, 99, 2):
            self.assertEqual(r._GetEndPosition(i), (1, 4), i)
        computed = make(['ab', 'é'], positions=[(2, 0), (2, 3)])
        self.assertEqual(computed._GetEndPosition(), (2, 5))
        with self.assertRaises(IndexError):
            make([])._GetEndPosition()

    def test_type_equivalences(self):
        r = make()
        r.AppendTypeEquiv(b'a', b'1')
        r.AppendTypeEquiv(b'a', b'1')
        self.assertEqual(r.fTypeEquivs, [(b'a', b'1'), (b'a', b'1')])
        r.AppendArgTypeEquiv('n', None)
        r.ClearDerivedInfo()
        self.assertEqual((r.fTypeEquivs, r.fArgTypeEquivs), (None, None))
        r.AppendTypeEquiv(b'b', b'2')
        self.assertEqual(r.fTypeEquivs, [(b'b', b'2')])

    def test_line_range(self):
        r = make()
        r.SetLineRange(10, 3)
        self.assertEqual((r.fFirstLine, r.fLineCount), (10, 3))
        with self.assertRaises(OverflowError):
            r.SetLineRange(20, 2 ** 31)
        self.assertEqual((r.fFirstLine, r.fLineCount), (20, 3))
        with self.assertRaises(TypeError):
            r.SetLineRange('1', 1)

    def test_parsed(self):
        r = make()
        for value, stored in ((True, 1), (False, 0), (-128, -128), (127, 127)):
            r.SetParsed(value)
            self.assertEqual(r.fParsed, stored)
        with self.assertRaises(OverflowError):
            r.SetParsed(128)
        self.assertEqual(r.fParsed, 127)

    def test_scope_names(self):
        nested = make(('z',))
        inner = make(('y',), embedded_exp_info=_CEmbeddedExpInfo([nested], [], [], []))
        r = make(embedded_exp_info=_CEmbeddedExpInfo([inner, nested], [], [], []))
        r.SetScopeName('m.C')
        self.assertEqual([x.fScopeName for x in (r, inner, nested)], ['m.C'] * 3)
        r.SetScopeName(None)
        self.assertEqual([x.fScopeName for x in (r, inner, nested)], [None] * 3)
        r.SetLocalScopeName('f')
        self.assertEqual((r.fLocalScopeName, inner.fLocalScopeName), ('f', None))

        class S(str):
            pass

        for bad in (b'm', S('m')):
            with self.assertRaises(TypeError) as cm:
                r.SetScopeName(bad)
            self.assertEqual(str(cm.exception), 'Expected str, got %s' % type(bad).__name__)
            with self.assertRaises(TypeError):
                r.SetLocalScopeName(bad)
        self.assertEqual((r.fScopeName, r.fLocalScopeName), (None, 'f'))

    def test_tokens_property(self):
        r = make()
        self.assertEqual(r.fTokens, r.fTokens)
        self.assertIsNot(r.fTokens, r.fTokens)
        uneven = make(['a', 'b'], positions=[(0, 0)])
        self.assertEqual(uneven.fTokens, (('a', (0, 0)),))
        with self.assertRaises(TypeError):
            CStmtSpan.__new__(CStmtSpan).fTokens


if __name__ == '__main__':
    unittest.main()
