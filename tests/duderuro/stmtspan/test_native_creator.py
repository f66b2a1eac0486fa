"""Lines the splitter hands to the builder natively, while CreateLogical itself
is the registered creator: the records equal, field by field, those made
through the call of CreateLogical, and any other creator is called as
before."""
import gc
import pickle
import sys
import unittest

from duderuro import stmtspan as ss
from syntaxkit import stmtspan as splitter
from stmtspan_support import expand, stdlib_files

# Lines that take every road of the builder: f-strings (nested, with specs,
# unterminated), type comments, string hints, error tokens, continuations,
# tabs, other line ends, text outside ASCII, incomplete last lines.
SNIPPETS = [
    'x = 1\n',
    '',
    '\n\n  # only a comment\n',
    'def f(a: "int", b: \'List[str]\' = None) -> "Dict":  # type: ignore\n    pass\n',
    'x = f"{a!r:>{width}} {b=} {c:{d}.{e}f}"\n',
    'y = f"outer {f\'inner {z}\'} end" + f"""\n{multi\n}"""\n',
    'z = f"never closed {a\n',
    'v = [1, 2,  # type: List[int]\n     3]\n',
    'class C(Generic["T"]):\n\tattr: "Optional[int]" = None\n',
    'if a and \\\n   b:\n    pass\r\n\r\nq = 2\rr = 3\n',
    'naïve = "é" + \'ß\' * 3  # ünïcode\n',
    'w: Literal["a", "b"] = "a"\nu: Annotated[int, "meta"] = 0\n',
    'type Alias["T"] = list["T"]\n',
    'match x:\n    case "a":\n        pass\n',
    's = "unterminated\n',
    'call(a,\n     b',
    '$ ? `\n',
    'n = ' + ' + '.join('name%d' % i for i in range(300)) + '\n',
]



class CallingCreator:
    """The creator registered while it is in use: CreateLogical called through
    the runtime, counting the calls."""

    def __init__(self):
        self.calls = 0

    def __call__(self, *args, **kwargs):
        self.calls += 1
        return ss.CreateLogical(*args, **kwargs)

    def __enter__(self):
        splitter.SetLogicalCreateFunction(self)
        return self

    def __exit__(self, *exc):
        splitter.SetLogicalCreateFunction(ss.CreateLogical)


def split(text, first_lineno=1):
    return ss.LogicalsForText(text, first_lineno)


class SameRecords(unittest.TestCase):

    def assertSameRecords(self, text, first_lineno=1):
        native = split(text, first_lineno)
        with CallingCreator() as creator:
            called = split(text, first_lineno)
        self.assertEqual(expand(native), expand(called))
        return native, creator

    def test_snippets(self):
        for text in SNIPPETS:
            with self.subTest(text=text[:40]):
                native, creator = self.assertSameRecords(text)
                self.assertEqual(creator.calls, len(native))

    def test_line_numbers(self):
        for first in (0, -5, 2 ** 31 - 3):
            with self.subTest(first=first):
                self.assertSameRecords('a\nb\nc\n', first)

    def test_library_sample(self):
        for path in stdlib_files()[::23]:
            try:
                with open(path, encoding='utf-8', newline='') as f:  # line ends as they are
                    text = f.read()
            except UnicodeDecodeError:
                continue
            with self.subTest(path=path):
                self.assertSameRecords(text)

    def test_many_distinct_short_tokens(self):
        # More distinct tokens than the native path keeps texts for: every
        # text still right, and interned.
        text = ''.join('v%d = w%d\n' % (i, i) for i in range(70000))
        native, _ = self.assertSameRecords(text)
        self.assertEqual(native[69999].fToks, ('v69999', '=', 'w69999'))
        for record in (native[0], native[12345], native[69999]):
            for tok in record.fToks:
                self.assertIs(sys.intern(tok), tok)

    def test_texts_alike_at_their_ends(self):
        # Token texts of one length that differ in one byte, at each place,
        # for each length up to the longest interned text: each keeps its own
        # text, interned.
        names = []
        for n in range(2, 40):
            base = ('abcdefgh' * 5)[:n]
            names += [base[:i] + c + base[i + 1:] for i in range(n) for c in 'PQ']
        text = ''.join('%s = %s\n' % (x, y) for x, y in zip(names, reversed(names)))
        native, _ = self.assertSameRecords(text)
        for record, x, y in zip(native, names, reversed(names)):
            self.assertEqual(record.fToks, (x, '=', y))
            for tok in record.fToks:
                self.assertIs(sys.intern(tok), tok)

    def test_positions_of_late_rows(self):
        # A bracketed line of many rows, twice: positions past the first rows
        # are right in both, and equal wherever they are equal.
        text = 'x = [\n' + ''.join('    %d, %s,\n' % (i, 'y' * (i % 7)) for i in range(3000)) + ']\n'
        native, _ = self.assertSameRecords(text + text)
        first, second = native
        self.assertEqual(first.fPositions, second.fPositions)
        self.assertEqual(first.fPositions[-1], (3001, 0))
        rows = [p for p in first.fPositions if p[0] == 2999]
        self.assertEqual(rows, [(2999, 4), (2999, 8), (2999, 10), (2999, 12)])

    def test_failures_are_the_same(self):
        # Bytes that are not UTF-8 inside a token, and line numbers past the
        # record's 32-bit field.
        cases = [
            ([b'x = "\xff"\n'], 1),
            ([b'\xe9t\xe9 = 1\n'], 1),
            ([b'a\n', b'b\n', b'c\n'], 2 ** 31 - 2),
        ]
        for lines, first in cases:
            errors = []
            for creator in (None, CallingCreator()):
                parser = splitter.CreateStmtSpanParser()
                readline = iter(lines + [b'']).__next__
                try:
                    if creator:
                        with creator:
                            parser.GetStmtSpanList(readline, first)
                    else:
                        parser.GetStmtSpanList(readline, first)
                except Exception as e:
                    errors.append((type(e), str(e)))
            with self.subTest(lines=lines):
                self.assertEqual(len(errors), 2)
                self.assertEqual(errors[0], errors[1])


# Lines that make no sub-expression line, of every kind the kind finder
# gives: their records are made without a builder. Strings there are first
# tokens or in lines whose strings are never hints; comments hold no hint.
PLAIN_LINES = [
    '"""doc\n  string"""\n', '"a" "b"\n', 'return "a" "b"\n', 'raise E("x")\n', 'if x == "a":\n',
    'assert x, "m"\n', 'import a  # note\n', '# only a comment\n', 'x = 1  # type is not here\n',
    'with open(p, "rb") as f:\n', '"a" + b  # c\n', 'yield "s"\n',
    'x = y\n', 'def f(a, b=1):\n', 'async def g():\n', 'class C(B, metaclass=M):\n', 'class\n', 'def (x):\n',
    '\n', '    \n', 'a[1] += b(c)\n', 'return x\n', 'import a.b as c\n', 'from . import (d,\n  e)\n',
    'type X = list[int]\n', 'type = 3\n', 'match x:\n', 'case [a, *b] if a:\n', 'match(x)\n',
    'if a and \\\n   b:\n', '\tx = 1\n', 'print(x\n', '$ ? `\n', 'x = Literal[a]\n', 'y = Annotated[int, m]\n',
    'await z\n', 'lambda: (yield)\n',
]


# Lines of the same look whose strings or comments the builder reads as type
# hints, or that hold f-strings.
HINT_LINES = [
    'x = "int"\n', 'x: "int" = 1\n', 'f(a, "b")\n', 'def f(a: "int") -> "str":\n', 'class C(G["T"]):\n',
    'type X = "int"\n', 'x = [1]  # type: List[int]\n', 'def g(a):  # type: (int) -> None\n',
    'return f"{x}"\n', '# type: int\n', 'print("a")  # type: ignore\n', 'del a  # type:ignore\n',
]


class PlainLines(unittest.TestCase):
    """Lines whose records need no sub-expression line: the record, its place
    in the collector's lists and the idle builder are as a build leaves them."""

    def test_plain_lines_are_built_as_any_other(self):
        pool = ss._gUnusedStmtSpanBuilders
        saved = list(pool)
        try:
            for first in (1, 7):
                for text in PLAIN_LINES:
                    with self.subTest(text=text, first=first):
                        del pool[:]
                        split('a = "s"\n')  # a line that takes the builder
                        record = split(text, first)[-1]
                        tracked = gc.is_tracked(record)
                        self.assertEqual(len(pool), 1)
                        builder = pool[-1]
                        self.assertIs(builder.fToks, record.fToks)
                        self.assertIs(builder.fOrigToks, record.fToks)
                        self.assertIs(builder.fTokTypes, record.fTokTypes)
                        self.assertIs(builder.fOrigPositions, record.fPositions)
                        self.assertIs(builder.fLineText, record.fLineText)
                        self.assertEqual((builder.fFirstLine, builder.fStmtType), (record.fFirstLine, record.fType))
                        self.assertIsNone(builder.fListOfBytesForLineText)
                        self.assertIsNone(builder._fExpLogicals)
                        with CallingCreator():
                            called = split(text, first)[-1]
                        self.assertEqual(tracked, gc.is_tracked(called))
                        self.assertEqual(expand(record), expand(called))
        finally:
            pool[:] = saved

    def test_lines_with_hints_are_as_the_call_makes_them(self):
        for text in HINT_LINES + PLAIN_LINES:
            with self.subTest(text=text):
                records = split(text)
                tracked = [gc.is_tracked(r) for r in records]
                with CallingCreator():
                    called = split(text)
                self.assertEqual(tracked, [gc.is_tracked(r) for r in called])
                self.assertEqual(expand(records), expand(called))


class ClearingKind(str):
    """A kind of the first-word table whose comparison empties the builders'
    free list."""

    def __eq__(self, other):
        del ss._gUnusedStmtSpanBuilders[:]
        return str.__eq__(self, other)

    __hash__ = str.__hash__


class ChangedTable(unittest.TestCase):

    def test_a_kind_that_empties_the_free_list_while_compared(self):
        pool = ss._gUnusedStmtSpanBuilders
        saved = list(pool)

        def outcome():
            split('a = 1\n')  # a builder waits in the free list
            try:
                result = ('made', expand(split('zz = 1\nzz(b)\n')))
            except TypeError as e:
                result = ('raised', str(e))
            return result, [type(b) for b in pool]

        ss.kFirstNameLookup['zz'] = ClearingKind('custom kind')
        try:
            native = outcome()
            with CallingCreator():
                called = outcome()
            self.assertEqual(native, called)
            self.assertEqual(native[0], ('raised', 'Expected str, got ClearingKind'))
        finally:
            del ss.kFirstNameLookup['zz']
            pool[:] = saved


class Creators(unittest.TestCase):

    def tearDown(self):
        splitter.SetLogicalCreateFunction(ss.CreateLogical)

    def test_another_creator_is_called(self):
        made = []
        splitter.SetLogicalCreateFunction(lambda *a, **k: made.append(a) or len(made))
        self.assertEqual(split('a\nb\n'), [1, 2])
        self.assertEqual([a[3] for a in made], [['a'], ['b']])
        splitter.SetLogicalCreateFunction(ss.CreateLogical)
        records = split('a\nb\n')
        self.assertEqual([r.fToks for r in records], [('a',), ('b',)])
        self.assertEqual(len(made), 2)

    def test_builder_after_a_native_line(self):
        pool = ss._gUnusedStmtSpanBuilders
        saved = list(pool)
        try:
            del pool[:]
            record = split('x = y\n')[0]
            builder = pool[-1]
            # The builder holds the line's tuples until a change: the record's own.
            self.assertIs(builder.fToks, builder.fOrigToks)
            self.assertIs(builder.fToks, record.fToks)
            self.assertEqual((builder.fTokTypes, builder.fPositions), (record.fTokTypes, record.fPositions))
            copy = pickle.loads(pickle.dumps(builder))
            self.assertEqual((copy.fOrigToks, copy.fStmtType, copy.fFirstLine), (('x', '=', 'y'), ss.kAssignment, 1))
            # A joined f-string changes the tokens: working lists, delivered tuples kept.
            record = split('x = f"{y}"\n')[0]
            self.assertEqual(builder.fToks, ['x', '=', 'f"{y}"'])
            self.assertEqual(builder.fOrigToks, record._fEmbeddedExpInfo.fAllToks)
            self.assertIs(type(builder.fOrigToks), tuple)
            self.assertEqual(record.fToks, ('x', '=', 'f"{y}"'))
        finally:
            pool[:] = saved

    def test_lines_share_equal_type_and_position_tuples(self):
        records = split('a = 1\nb = 2\nc = d\n  e = 3\n')
        types = [r.fTokTypes for r in records]
        positions = [r.fPositions for r in records]
        self.assertIs(types[1], types[0])
        self.assertIs(positions[1], positions[0])
        self.assertIs(positions[2], positions[0])
        self.assertIsNot(types[2], types[0])
        self.assertEqual(types[2], (1, 22, 1))
        self.assertEqual(positions[3], ((0, 2), (0, 4), (0, 6)))
        self.assertIs(types[3], types[0])
        self.assertFalse(any(gc.is_tracked(t) for t in types + positions))

    def test_failed_native_build_drops_its_builder(self):
        pool = ss._gUnusedStmtSpanBuilders
        saved = list(pool)
        try:
            del pool[:]
            split('a\n')
            self.assertEqual(len(pool), 1)
            with self.assertRaises(OverflowError):
                splitter.CreateStmtSpanParser().GetStmtSpanList(iter([b'a\n', b'b\n', b'']).__next__, 2 ** 31 - 1)
            self.assertEqual(pool, [])
            pool.append(42)
            with self.assertRaises(TypeError):
                split('a\n')
            self.assertEqual(pool, [])
        finally:
            pool[:] = saved


if __name__ == '__main__':
    unittest.main()
