"""CTextCut: the records LogicalsForText gives, field by field, cut in steps
that stop when the time is up, inside a line of many tokens too; a text with
a null byte has no lines, and a step after one that raised raises."""
import gc
import time
import unittest

from duderuro import stmtspan as ss
from stmtspan_support import expand, stdlib_files



def cut(text, first_lineno, slice_seconds):
    """The records and the number of steps the cut took."""
    c = ss.CTextCut(text, first_lineno)
    steps = 1
    while not c.Step(time.perf_counter() + slice_seconds):
        steps += 1
    return c.fLines, steps


def read(path):
    with open(path, encoding='utf-8') as f:
        return f.read()


def long_list(items):
    return 'x = [' + ', '.join("f'{a%d}'" % i if i % 7 == 0 else str(i) for i in range(items)) + ']\n'


TEXTS = [
    ('empty', ''),
    ('blank and comment lines', '\n\n  # c\nx = 1\n\n'),
    ('a BOM', '\ufeffx = 1\ny = 2\n'),
    ('line ends', 'a = 1\r\nb = (\r2)\rc = 3\n'),
    ('an incomplete last line', 'x = 1\ny = (1,'),
    ('outside ASCII', 'naïve = "é" + \'ß\'  # ünïcode\n'),
    ('a long line', long_list(30000)),
    ('long lines among short ones', 'import os\n' + long_list(9000) + 'y = 2\n' + 'z = [\n' + '1,\n' * 12000 + ']\n'
     + 'def f(a: "int") -> "str":  # type: ignore\n    return ' + ' + '.join('a%d' % i for i in range(9000)) + '\n'),
    ('a long unterminated line', 'x = [' + '1, ' * 20000),
]


class TextCutTest(unittest.TestCase):

    def test_the_records_of_logicals_for_text(self):
        texts = TEXTS + [(path, read(path)) for path in stdlib_files()[::60]]
        for name, text in texts:
            with self.subTest(text=name):
                want = expand(ss.LogicalsForText(text, 5))
                for slice_seconds in (-1.0, 0.001, 30.0):
                    lines, _ = cut(text, 5, slice_seconds)
                    self.assertEqual(expand(lines), want, slice_seconds)

    def test_a_long_line_takes_several_steps(self):
        # A step with its time up cuts one line, or one range of a long line.
        lines, steps = cut(long_list(30000), 1, -1.0)
        self.assertEqual(len(lines), 1)
        self.assertGreater(len(lines[0].fToks), 60000)
        self.assertGreaterEqual(steps, len(lines[0].fToks) // 8192)
        # Short lines: a read of the clock every 256 lines.
        self.assertEqual(cut('a = 1\n' * 600, 1, -1.0)[1], 3)
        # A done cut stays done.
        c = ss.CTextCut('x = 1\n', 1)
        while not c.Step(0.0):
            pass
        self.assertTrue(c.Step(0.0))
        self.assertEqual(len(c.fLines), 1)

    def test_texts_without_lines_and_arguments(self):
        self.assertEqual(cut('x = 1\0\n', 1, 30.0)[0], ss.LogicalsForText('x = 1\0\n', 1))
        self.assertEqual(cut('x = 1\0\n', 1, 30.0)[0], [])
        with self.assertRaises(TypeError):
            ss.CTextCut(b'x = 1\n', 1)
        with self.assertRaises(TypeError):
            ss.CTextCut('x = 1\n', 'one')
        with self.assertRaises(TypeError):
            ss.CTextCut('x = 1\n', 1).Step('soon')
        with self.assertRaises(OverflowError):
            cut('\n' * 3 + 'x = 1\n', 2 ** 63 - 2, 30.0)
        # The object made by __new__ alone has nothing to cut.
        bare = ss.CTextCut.__new__(ss.CTextCut)
        self.assertIsNone(bare.fLines)
        self.assertTrue(bare.Step(0.0))

    def test_a_step_after_one_that_raised_raises(self):
        c = ss.CTextCut('x = 1\n' * 3 + '\n' * 3 + 'y = 2\n', 2 ** 63 - 5)
        with self.assertRaises(OverflowError):
            while not c.Step(30.0):
                pass
        with self.assertRaisesRegex(RuntimeError, 'earlier step'):
            c.Step(30.0)


class CollectorLists(unittest.TestCase):
    """The cut's list grows to a file's lines; a full pass of the collector
    visits every item of every list in its lists."""

    def test_the_cut_s_list_stays_out_of_the_collector_s_lists(self):
        text = 'def f(a):\n    return a\n\n' * 700 + long_list(20000)
        c = ss.CTextCut(text, 1)
        tracked = [gc.is_tracked(c.fLines)]
        steps = 0
        while not c.Step(time.perf_counter() - 1.0):
            tracked.append(gc.is_tracked(c.fLines))
            steps += 1
        tracked.append(gc.is_tracked(c.fLines))
        self.assertGreater(steps, 5)
        self.assertEqual(tracked, [False] * (steps + 2))
        self.assertEqual(expand(c.fLines), expand(ss.LogicalsForText(text, 1)))
        self.assertTrue(all(type(r) is ss.CStmtSpan for r in c.fLines))


if __name__ == '__main__':
    unittest.main()
