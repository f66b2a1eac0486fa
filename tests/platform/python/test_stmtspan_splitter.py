"""syntaxkit.stmtspan: what the registered creator receives for each logical
line, the parser options, and the failures."""

import io
import unittest

from syntaxkit import stmtspan


class Recorder:
    """A creator that keeps its arguments and returns a marker per line."""

    def __init__(self):
        self.calls = []

    def __call__(self, *args, **kw):
        self.calls.append((args, kw))
        return ('line', len(self.calls))


def Split(text, first_lineno=0, **options):
    rec = Recorder()
    stmtspan.SetLogicalCreateFunction(rec)
    try:
        data = text.encode('utf-8') if isinstance(text, str) else text
        parser = stmtspan.CreateStmtSpanParser(**options)
        result = parser.GetStmtSpanList(io.BytesIO(data).readline, first_lineno)
    finally:
        stmtspan.SetLogicalCreateFunction(None)
    return result, rec.calls


class CreatorArgumentsTest(unittest.TestCase):

    # (source, [(indent, start_line, line_count, toks, types, positions, spaces, tabs, incomplete, text,
    #            end_position)])
    CASES = [
        ('x = 1\n', [(0, 0, 1, ['x', '=', '1'], [1, 22, 2], [(0, 0), (0, 2), (0, 4)], False, False, False,
                      'x = 1\n', (0, 5))]),
        ('if a:\n    f(b,\n      c)  # tail\n', [
            (0, 0, 1, ['if', 'a', ':'], [1, 1, 11], [(0, 0), (0, 3), (0, 4)], False, False, False, 'if a:\n',
             (0, 5)),
            (4, 1, 2, ['f', '(', 'b', ',', 'c', ')', '# tail'], [1, 7, 1, 12, 1, 8, 202],
             [(0, 4), (0, 5), (0, 6), (0, 7), (1, 6), (1, 7), (1, 10)], True, False, False,
             '    f(b,\n      c)  # tail\n', (1, 16)),
        ]),
        ('a = \\\r\n\tb\r', [
            (0, 0, 2, ['a', '=', '\\', 'b'], [1, 22, 203, 1], [(0, 0), (0, 2), (0, 4), (1, 1)], False, False,
             False, 'a = \\\r\n\tb\r', (1, 2)),
        ]),
        ("s = f'{x!r:>{w}}'\n", [
            (0, 0, 1, ['s', '=', "f'", '{', 'x', '!', 'r', ':', '>', '{', 'w', '}', '}', "'"],
             [1, 22, 61, 26, 1, 59, 1, 11, 62, 26, 1, 27, 27, 63],
             [(0, 0), (0, 2), (0, 4), (0, 6), (0, 7), (0, 8), (0, 9), (0, 10), (0, 11), (0, 12), (0, 13),
              (0, 14), (0, 15), (0, 16)], False, False, False, "s = f'{x!r:>{w}}'\n", (0, 17)),
        ]),
        ("é = 'ü' # ok\n\n", [
            (0, 0, 1, ['é', '=', "'ü'", '# ok'], [1, 22, 3, 202], [(0, 0), (0, 3), (0, 5), (0, 10)], False, False,
             False, "é = 'ü' # ok\n", (0, 14)),
            (0, 1, 1, [], [], [], False, False, False, '\n', (0, 0)),
        ]),
        ("t = 'open\nu = (1,\n", [
            (0, 0, 1, ['t', '=', "<errortoken> 'open"], [1, 22, 201], [(0, 0), (0, 2), (0, 4)], False, False,
             False, "t = 'open\n", (0, 9)),
            (0, 1, 1, ['u', '=', '(', '1', ','], [1, 22, 7, 2, 12], [(0, 0), (0, 2), (0, 4), (0, 5), (0, 6)], False,
             False, True, 'u = (1,\n', (0, 7)),
        ]),
        ('"""doc\nstring"""\n', [
            (0, 0, 2, ['"""doc\nstring"""'], [3], [(0, 0)], False, False, False, '"""doc\nstring"""\n', (1, 9)),
        ]),
    ]

    def test_lines(self):
        for source, want in self.CASES:
            with self.subTest(source=source):
                result, calls = Split(source)
                self.assertEqual(result, [('line', i + 1) for i in range(len(want))])
                got = [args + (kw.get('end_position'),) for args, kw in calls]
                self.assertEqual(got, want)
                for args, kw in calls:
                    self.assertEqual(set(kw), {'end_position'})

    def test_first_lineno_counts_lines(self):
        _, calls = Split('a\n\nb\n', first_lineno=10)
        self.assertEqual([args[1] for args, _ in calls], [10, 11, 12])

    def test_line_numbers_past_the_largest(self):
        largest = 2 ** 63 - 1
        _, calls = Split('a\nb\n', first_lineno=largest - 1)
        self.assertEqual([args[1] for args, _ in calls], [largest - 1, largest])
        for first_lineno, source in ((largest, 'a\nb\n'), (largest - 1, 'a\n\n\n')):
            with self.subTest(first_lineno=first_lineno, source=source):
                with self.assertRaises(OverflowError):
                    Split(source, first_lineno=first_lineno)
        with self.assertRaises(OverflowError):
            Split('a\n', first_lineno=largest + 1)

    def test_readline_of_str_lines(self):
        rec = Recorder()
        stmtspan.SetLogicalCreateFunction(rec)
        try:
            stmtspan.GetStmtSpanList(io.StringIO('é\n').readline, 1)
        finally:
            stmtspan.SetLogicalCreateFunction(None)
        self.assertEqual(rec.calls[0][0][3], ['é'])

    def test_readline_of_a_byte_stream(self):
        # An io.BytesIO's own readline gives the rest of its bytes, read at
        # once; a stream whose readline is its own is read line by line.
        class Counting(io.BytesIO):
            def readline(self, *a):
                self.lines = getattr(self, 'lines', 0) + 1
                return super().readline(*a)

        data = b'a = 1\nif b:\n    c(\n  d)\n'
        plain = io.BytesIO(data)
        read_on = io.BytesIO(data)
        read_on.readline()
        counting = Counting(data)
        lines = iter(data.splitlines(True) + [b''])
        got = []
        rec = Recorder()
        stmtspan.SetLogicalCreateFunction(rec)
        try:
            for readline in (plain.readline, read_on.readline, counting.readline, lines.__next__):
                del rec.calls[:]
                stmtspan.GetStmtSpanList(readline, 1)
                got.append([c[0][3] for c in rec.calls])
            closed = io.BytesIO(data)
            closed.close()
            with self.assertRaises(ValueError):
                stmtspan.GetStmtSpanList(closed.readline, 1)
        finally:
            stmtspan.SetLogicalCreateFunction(None)
        whole = [['a', '=', '1'], ['if', 'b', ':'], ['c', '(', 'd', ')']]
        self.assertEqual(got, [whole, whole[1:], whole, whole])
        self.assertEqual(counting.lines, 5)
        self.assertEqual(plain.tell(), len(data))


class OptionsTest(unittest.TestCase):

    SOURCE = '# lead\n\nx = 1  # tail\n'

    def test_default_keeps_every_line_and_comment(self):
        _, calls = Split(self.SOURCE, copy_strings=True, skip_whitespace_lines=False, remove_comments=False)
        self.assertEqual([args[3] for args, _ in calls], [['# lead'], [], ['x', '=', '1', '# tail']])

    def test_skip_whitespace_lines(self):
        _, calls = Split(self.SOURCE, skip_whitespace_lines=True)
        self.assertEqual([(args[1], args[3]) for args, _ in calls], [(2, ['x', '=', '1', '# tail'])])

    def test_remove_comments(self):
        _, calls = Split(self.SOURCE, remove_comments=True)
        self.assertEqual([args[3] for args, _ in calls], [[], [], ['x', '=', '1']])


class ReentryTest(unittest.TestCase):

    def test_creator_replaced_during_a_run(self):
        seen = []

        def creator(*args, **kw):
            seen.append(args[3])
            stmtspan.SetLogicalCreateFunction(None)
            return len(seen)

        stmtspan.SetLogicalCreateFunction(creator)
        try:
            result = stmtspan.GetStmtSpanList(io.BytesIO(b'a\nb\nc\n').readline, 0)
        finally:
            stmtspan.SetLogicalCreateFunction(None)
        self.assertEqual(result, [1, 2, 3])
        self.assertEqual(seen, [['a'], ['b'], ['c']])

    def test_readline_changes_the_creator(self):
        # The run keeps the creator registered when it started, even when
        # readline drops the last other reference to it.
        for replacement in (None, Recorder()):
            with self.subTest(replacement=replacement):
                seen = []
                lines = iter([b'a\n', b'b\n', b''])

                def readline():
                    stmtspan.SetLogicalCreateFunction(replacement)
                    return next(lines)

                stmtspan.SetLogicalCreateFunction(lambda *args, **kw: seen.append(args[3]) or len(seen))
                try:
                    result = stmtspan.GetStmtSpanList(readline, 0)
                finally:
                    stmtspan.SetLogicalCreateFunction(None)
                self.assertEqual(result, [1, 2])
                self.assertEqual(seen, [['a'], ['b']])
                if replacement is not None:
                    self.assertEqual(replacement.calls, [])

    def test_creator_splits_text_itself(self):
        def creator(indent, start_line, line_count, toks, *rest, **kw):
            if toks == ['outer']:
                return stmtspan.GetStmtSpanList(io.BytesIO(b'x\ny\n').readline, 100)
            return (start_line, toks)

        stmtspan.SetLogicalCreateFunction(creator)
        try:
            result = stmtspan.GetStmtSpanList(io.BytesIO(b'outer\nz\n').readline, 0)
        finally:
            stmtspan.SetLogicalCreateFunction(None)
        self.assertEqual(result, [[(100, ['x']), (101, ['y'])], (1, ['z'])])


class FailuresTest(unittest.TestCase):

    def test_text_that_cannot_be_split(self):
        for data in (b'x = "\xff"\n', b'a\x00b\n'):
            with self.subTest(data=data):
                with self.assertRaises(ValueError):
                    Split(data)

    def test_creator_exception_passes(self):
        def creator(*args, **kw):
            raise KeyError('from creator')
        stmtspan.SetLogicalCreateFunction(creator)
        try:
            with self.assertRaises(KeyError):
                stmtspan.GetStmtSpanList(io.BytesIO(b'a\n').readline, 0)
        finally:
            stmtspan.SetLogicalCreateFunction(None)

    def test_no_creator_registered(self):
        stmtspan.SetLogicalCreateFunction(None)
        with self.assertRaises(RuntimeError):
            stmtspan.GetStmtSpanList(io.BytesIO(b'a\n').readline, 0)

    def test_bad_arguments(self):
        with self.assertRaises(TypeError):
            stmtspan.SetLogicalCreateFunction(5)
        with self.assertRaises(TypeError):
            stmtspan.CreateStmtSpanParser(bogus=True)
        with self.assertRaises(TypeError):
            stmtspan.GetStmtSpanList(io.BytesIO(b'a').readline, '0')
        stmtspan.SetLogicalCreateFunction(Recorder())
        try:
            with self.assertRaises(TypeError):
                stmtspan.GetStmtSpanList(iter([1]).__next__, 0)
        finally:
            stmtspan.SetLogicalCreateFunction(None)

    def test_reexported_names(self):
        self.assertEqual(stmtspan.COMMENT_TOKEN, 202)
        for name in ('kFunctionAttribKind', 'kClassAttribKind', 'kGenericAttribKind', 'kImportedAttribKind'):
            self.assertIsInstance(getattr(stmtspan, name), str)


if __name__ == '__main__':
    unittest.main()
