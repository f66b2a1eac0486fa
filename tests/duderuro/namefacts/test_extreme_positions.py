"""namefacts' position-taking functions at extreme positions: each ends with
its result or a refusal, never a crash or SystemError, and where indexing or
the slice rule defines the result, it is that result."""
import unittest

from duderuro import namefacts as nf
from extreme_positions import MAX, MIN, REFUSALS, Extremes, Sweep

TEXT = 'a._b(x, y)[1]'
UTF8 = TEXT.encode()

# (function, arguments): every integer argument is swept over the extremes.
CALLS = [
    ('AdjustPosArg', (0, 3)),
    ('AdjustUtf8Pos', (UTF8, 0, 1, len(UTF8))),
    ('AllDotsInSlice', ('a..b', 1, 3)),
    ('BytesFindByte', (UTF8, ord('.'), 0)),
    ('FindEndOfPossibleIndexSuffix', (b'f#1.x', 1, 5)),
    ('FindExplicitLocationAndScope', ('a.b', 0, 3)),
    ('FindNestingEnd', (['(', 'a', ')'], 0)),
    ('FindNonNestedTokenInList', (['a', ',', 'b'], ',', 0)),
    ('FindStringEnd', ('"ab"', 0)),
    ('IsAfterNameTok', (UTF8, 1, len(UTF8))),
    ('IsAlnumAtUtf8Pos', (UTF8, 0, len(UTF8))),
    ('IsDigitAtUtf8Pos', (UTF8, 0, len(UTF8))),
    ('IsIdentifierCharAtUtf8Pos', (UTF8, 0, len(UTF8), False)),
    ('IsNamedTypingSymbol', (b'typing.List', b'List', 0)),
    ('IsSemiPrivateName', ('a._b', 2)),
    ('IsSingleNameWithSuffixes', (b'ab#1', 0)),
    ('IsSpaceAtUtf8Pos', (UTF8, 0, len(UTF8))),
    ('NextMatchingTokTypeIndex', ([1, 2, 1], 2, 0, 3)),
    ('NextNonNestedUtf8PtrIndex', (UTF8, 0, len(UTF8))),
    ('NonNestedFind', (TEXT, ',', 0, len(TEXT))),
    ('NonNestedFindBytes', (UTF8, b',', 0, len(UTF8))),
    ('NonNestedSplit', (TEXT, ',', 0, len(TEXT))),
    ('NonNestedSplitBytes', (UTF8, b',', 0, len(UTF8), True)),
    ('NonNestedSplitUnicode', (TEXT, ',', 0, len(TEXT), True)),
    ('OrdAt', (TEXT, 0)),
    ('PtrFindByte', (UTF8, len(UTF8), ord('.'), 0)),
    ('SplitArguments', ('x, y', 0, 4)),
    ('SplitSubscripts', ('x, y', 0, 4)),
    ('Ucs4CharAtUtf8Pos', (UTF8, 0, len(UTF8))),
    ('_AppendOneTrailer', ([], b'.x', 0, 2)),
    ('_CountPriorSlashesUnicode', ('a\\\\b', 3)),
    ('_CreateSinglePart', (UTF8, 0, len(UTF8), True, True)),
    ('_IsSingleName', (b'abc', 0, 3)),
    ('_NonInlineNextNonNestedUtf8PtrIndex', (UTF8, 0, len(UTF8))),
    ('_NonNestedSplitImpl', (TEXT, b',', 0, len(TEXT), True)),
    ('_TypeHintStrFromDefBytes', (b'def f(x) -> int', 0, 15)),
    ('_Utf8PartsEqual', (b'abc', 0, 1, b'abc', 0, 1)),
    ('AppendScopeIndex', ('S', 0)),
    ('BuildArgInfo', (0, 'f')),
    ('BuildDecoratorInfo', (0, 'd')),
]


def Outcome(func, *args):
    try:
        return func(*args)
    except REFUSALS as e:
        return type(e)


def SlicePos(pos, length):
    if pos < 0:
        return max(0, pos + length)
    return min(pos, length)


def PriorSlashes(text, i):
    if i > len(text):
        return IndexError
    count = 0
    while 0 < i - count and text[i - count - 1] == '\\':
        count += 1
    return count


def SemiPrivate(name, start):
    if len(name) - start < 2:
        return False
    try:
        return name[start] == '_' and name[start + 1] != '_'
    except IndexError:
        return IndexError


class ExtremePositionTest(unittest.TestCase):
    def test_every_position_taking_function(self):
        self.assertGreater(Sweep(self, nf, CALLS), 6 * len(CALLS))

    def test_results_where_indexing_defines_them(self):
        # (function, reference, text-like first arguments, other fixed arguments)
        cases = [
            (nf.AdjustPosArg, SlicePos, None, (0, 3, 5)),
            (nf._CountPriorSlashesUnicode, PriorSlashes, ('a\\\\\\b', '\\\\', ''), None),
            (nf.IsSemiPrivateName, SemiPrivate, ('_x', 'a._b', '__x', '_', ''), None),
            (nf.OrdAt, lambda s, i: Outcome(lambda: s[i] if isinstance(s, bytes) else ord(s[i])), ('ab', b'ab', ''), None),
        ]
        for func, reference, texts, lengths in cases:
            for first in texts or lengths:
                for pos in Extremes(len(first) if texts else first) + (0, 1, 2):
                    args = (first, pos) if texts else (pos, first)
                    with self.subTest(func=func.__name__, args=args):
                        self.assertEqual(Outcome(func, *args), reference(*args))

    def test_negative_length_of_the_slice_rule(self):
        for pos, length in [(MIN, -1), (MIN, MIN), (-1, MIN), (MIN + 1, -2)]:
            with self.subTest(pos=pos, length=length):
                self.assertEqual(nf.AdjustPosArg(pos, length), 0)
        self.assertEqual(nf.AdjustPosArg(MAX, 3), 3)


if __name__ == '__main__':
    unittest.main()
