"""The line analyzer: one analysis per line record, syntax errors of the line
and of its f-string fields and stringified hints returned as records (placed
on the outer line's numbering), equivalences of sub-expression lines copied
to the outer line, and the records of CreateSyntaxError as a table of
contexts, and analysis that keeps nothing of the lines it has read."""
import gc
import sys
import tracemalloc
import types
import unittest

from duderuro import fastgrammar
from duderuro import linepeek
from duderuro import stmtspan as ss
from duderuro import treeprobe as tp

from treeprobe_support import PY3, Analyzer as analyzer


def records(text):
    return [r for r in ss.LogicalsForText(text) if r.fToks]


def analyze(text):
    rec = records(text)[0]
    return rec, analyzer().AnalyzeSingleLogical(rec, False)


def details(err):
    return (type(err), err.msg, err.filename, err.lineno, err.offset, err.text)


class AnalyzeTest(unittest.TestCase):
    def test_syntax_errors_come_back_as_records(self):
        # source, (message, line, column, text) of the record
        cases = [
            ('x = (1 +\n  2 +)\n', ('invalid syntax', 2, 6, 'x = (1 +\n  2 +)')),
            ('x -> 1\n', ('invalid syntax', 1, 3, 'x -> 1')),
            ('def f[T U](): pass\n', ('invalid syntax', 1, 9, 'def f[T U](): pass')),
            ('case 1 2:\n', ('invalid syntax', 1, 8, 'case 1 2:')),
            ('case x if y +:\n', ('invalid syntax', 1, 14, 'case x if y +:')),
            ("x = f'{a b}'\n", ('invalid syntax', 1, 10, '       a b')),
            ("x: 'a b' = 1\n", ('invalid syntax in stringified type hint', 1, 7, '    a b')),
        ]
        for text, (msg, line, col, line_text) in cases:
            with self.subTest(text=text):
                rec, err = analyze(text)
                self.assertEqual(details(err), (SyntaxError, msg, '<string>', line, col, line_text))
                self.assertTrue(rec.fParsed)
                self.assertIsNone(rec.fTypeEquivs)
                self.assertIsNone(rec.fArgTypeEquivs)

    def test_a_line_is_analyzed_once(self):
        for text in ['def f(x):\n  pass\n', 'x = (1 +)\n']:
            with self.subTest(text=text):
                rec, first = analyze(text)
                equivs = rec.fTypeEquivs
                self.assertIsNone(analyzer().AnalyzeSingleLogical(rec, False))
                self.assertIs(rec.fTypeEquivs, equivs)
                self.assertTrue(rec.fParsed)

    def test_comment_and_good_lines_give_none(self):
        for text in ['# just a comment\n', 'x = 1\n', 'match x:\n', 'type X = int\n', "y = f'{a}'\n"]:
            with self.subTest(text=text):
                rec, result = analyze(text)
                self.assertIsNone(result)
                self.assertTrue(rec.fParsed)

    def test_field_equivalences_follow_the_outer_lines(self):
        rec = records("x = f'{a}' + f'{b}'\n")[0]
        first, second = rec.GetExpLogicals()
        first.AppendTypeEquiv('from-a', b'1')
        second.AppendTypeEquiv('from-b', b'2')
        self.assertIsNone(analyzer().AnalyzeSingleLogical(rec, False))
        names = [name for name, _ in rec.fTypeEquivs]
        self.assertLess(names.index('from-a'), names.index('from-b'))
        self.assertEqual(rec.fTypeEquivs[names.index('from-b')], ('from-b', b'2'))
        self.assertFalse(first.fParsed)

    def test_sub_expression_lines_of_a_record_and_of_a_stand_in(self):
        # A record's sub-expression lines come from its companion; any other
        # object is asked GetExpLogicals and AppendTypeEquiv by name.
        rec = records("x = f'{a.b}' + f'{c}'\n")[0]
        self.assertIsNone(analyzer()._InspectEmbeddedExpressions(rec, None, False, False))
        subs = rec.GetExpLogicals()
        self.assertEqual(rec.fTypeEquivs, [pair for sub in subs for pair in sub.fTypeEquivs])
        self.assertEqual([name for name, _ in rec.fTypeEquivs], [b'a', b'a.b', b'c'])
        plain = records('x = 1\n')[0]
        self.assertIsNone(analyzer()._InspectEmbeddedExpressions(plain, None, False, False))
        self.assertIsNone(plain.fTypeEquivs)

        class StandIn:
            def __init__(self, lines):
                self.lines, self.added = lines, []

            def GetExpLogicals(self):
                return self.lines

            def AppendTypeEquiv(self, name, info):
                self.added.append((name, info))

        stand_in = StandIn(records("y = f'{d}'\n")[0].GetExpLogicals())
        self.assertIsNone(analyzer()._InspectEmbeddedExpressions(stand_in, None, False, False))
        self.assertEqual(stand_in.added, [(b'd', b':g')])
        for lines, message in [([], 'Expected tuple, got list'), (None, "'NoneType' object is not iterable")]:
            with self.subTest(lines=lines), self.assertRaisesRegex(TypeError, message):
                analyzer()._InspectEmbeddedExpressions(StandIn(lines), None, False, False)

    def test_bad_arguments(self):
        with self.assertRaisesRegex(AttributeError, "'NoneType' object has no attribute 'fParsed'"):
            analyzer().AnalyzeSingleLogical(None, False)
        with self.assertRaisesRegex(TypeError, "Argument 'logical' has incorrect type"):
            analyzer().AnalyzeSingleLogical(3, False)
        with self.assertRaises(TypeError):
            analyzer().AnalyzeSingleLogical()

    def test_direct_inspection_raises(self):
        rec = records('x = (1 +)\n')[0]
        with self.assertRaises(fastgrammar.ParseError):
            analyzer()._InspectSingleLogical(rec, False)
        rec = records("x = f'{a b}'\n")[0]
        with self.assertRaises(SyntaxError):
            analyzer()._InspectSingleLogical(rec, False)
        self.assertIs(analyzer()._InspectSingleLogical(records('x = 1\n')[0], False, True, False), True)

    def test_py3_flag_reads_false(self):
        self.assertFalse(tp.CPGenAnalyzerImpl(PY3).fPy3)


def line(toks, positions):
    """A stand-in line record: CreateSyntaxError reads attributes only."""
    return types.SimpleNamespace(fToks=toks, fPositions=positions, fTokenCount=len(toks))


TOKS = ('a', 'bb', 'x\u00e9yzw')      # the last token: 5 characters, 6 bytes
POSITIONS = ((0, 0), (1, 8), (0, 10))
DEEP = types.SimpleNamespace(lineno=2, utf8_col=3)
SAME = types.SimpleNamespace(lineno=0, utf8_col=3)

# (tokens, positions, context, pos_info_in_tok) -> (lineno, offset)
CONTEXTS = [
    ((), (), 5, None, (1, 1)),
    ((), (), (4, 4), None, (1, 1)),
    (TOKS, POSITIONS, (2, 4), DEEP, (3, 5)),
    (TOKS, POSITIONS, 1, None, (2, 9)),
    (TOKS, POSITIONS, 1, SAME, (2, 12)),
    (TOKS, POSITIONS, 1, DEEP, (4, 4)),
    (TOKS, POSITIONS, -1, None, (1, 11)),
    (TOKS, POSITIONS, -1, SAME, (1, 14)),
    (TOKS, POSITIONS, 3, DEEP, (1, 17)),
    (TOKS, POSITIONS, 99, None, (1, 17)),
]


class CreateSyntaxErrorTest(unittest.TestCase):
    def test_contexts(self):
        for toks, positions, context, pos_info, want in CONTEXTS:
            with self.subTest(context=context, pos_info=pos_info):
                logical = line(toks, positions)
                err = tp.CreateSyntaxError('bad', logical, context, pos_info)
                self.assertIsInstance(err, SyntaxError)
                self.assertEqual((err.lineno, err.offset), want)
                self.assertEqual((err.msg, err.filename, err.text), ('bad', '<string>', linepeek.TextFromTokens(logical)))

    def test_keywords_and_default(self):
        err = tp.CreateSyntaxError(msg='m', logical=line(TOKS, POSITIONS), context=0)
        self.assertEqual((err.lineno, err.offset), (1, 1))

    def test_failures_propagate(self):
        cases = [
            ((3, 4, 5), ValueError, 'too many values to unpack'),
            ((3,), ValueError, 'need more than 1 value to unpack'),
            (-9, IndexError, ''),
        ]
        for context, exc, text in cases:
            with self.subTest(context=context):
                with self.assertRaisesRegex(exc, text):
                    tp.CreateSyntaxError('m', line(TOKS, POSITIONS), context)
        with self.assertRaisesRegex(TypeError, "'NoneType' object is not subscriptable"):
            tp.CreateSyntaxError('m', types.SimpleNamespace(fToks=None, fPositions=None, fTokenCount=2), 0)
        with self.assertRaises(AttributeError):
            tp.CreateSyntaxError('m', None, 0)

    def test_a_real_line_record(self):
        rec = records('x = (1 +\n      2 +)\n')[0]
        err = tp.CreateSyntaxError('invalid syntax', rec, rec.fTokenCount)
        self.assertEqual((err.lineno, err.offset, err.text), (2, 11, 'x = (1 +\n      2 +)'))


# Lines the analyzer walks, with and without type comments.
LEAK_SOURCE = (
    'def f(a, b=1):  # type: (int, str) -> None\n'
    '    x = [a, b]  # type: List[int]\n'
    '    for i in x:  # type: int\n'
    '        y: Dict[str, int] = {"k": i}\n'
    '    return f"{x!r}"\n'
    'class C(Base):\n'
    '    attr = 1  # type: int\n'
    'x = (1 +)\n'
)


class LeakTest(unittest.TestCase):
    def test_analysis_keeps_no_reference_to_the_line_parts(self):
        for rec in records(LEAK_SOURCE):
            with self.subTest(line=rec.fToks):
                parts = (rec.fToks, rec.fTokTypes, rec.fPositions)
                before = [sys.getrefcount(p) for p in parts]
                analyzer().AnalyzeSingleLogical(rec, False)
                self.assertEqual([sys.getrefcount(p) for p in parts], before)

    def test_traced_memory_does_not_grow_with_repeated_analysis(self):
        def one_pass():
            for rec in records(LEAK_SOURCE * 10):
                analyzer().AnalyzeSingleLogical(rec, False)

        tracemalloc.start()
        try:
            for _ in range(10):  # the runtime's free lists fill up with traced blocks first
                one_pass()
            gc.collect()
            base = tracemalloc.get_traced_memory()[0]
            for _ in range(20):
                one_pass()
            gc.collect()
            grown = tracemalloc.get_traced_memory()[0] - base
        finally:
            tracemalloc.stop()
        # One pass's lines alone hold more than this.
        self.assertLess(grown, 256 * 1024)


if __name__ == '__main__':
    unittest.main()
