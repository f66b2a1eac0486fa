"""The inference log against the runtime's own formatting: every line a
context writes equals (prefix + text) % args, or str.format for a logger made
with use_format, and the out-of-time line equals its pattern through
str.format."""
import logging
import unittest

from duderuro import _quickpath as qp
from duderuro import reasonframe as rf

from reasonframe_support import CHANNEL, FAR, captured_stdout, fake_clock, term

PERCENT_TEXTS = [
    ('Begin sub step: %r', (term('a.b'),)),
    ('End sub step: %r', ({'100%', 'x'},)),
    ('Resolving %s in %r', ('na\u00efve', 'C|0|.f|0|')),
    ('%s%%%s', ('{0}', '%d')),
    ('deep %r', ([{'\u20ac': '%s'}],)),
    ('no arguments at all', ()),
]
BRACE_TEXTS = [
    ('Literal {0!r}', ('50%',)),
    ('{0} and {1!r}', ('{}', '\u00e9t\u00e9')),
    ('{{kept}} {0:>6}', ('%s',)),
]
OUT_OF_TIME = 'Abandoning inference, out of time: end time = {:0.3f}; now = {:0.3f}'


def lines(records):
    return [r.getMessage() for r in records]


class ContextLogTest(unittest.TestCase):
    def test_percent_logger(self):
        logger = qp.CLogger(CHANNEL, 1)
        for depth in (0, 1, 3):
            ctx = rf.CInferContext(FAR, logger=logger)
            for _ in range(depth):
                ctx.IncreaseLogIndent()
            with self.subTest(depth=depth), self.assertLogs(CHANNEL, logging.INFO) as logs:
                for text, args in PERCENT_TEXTS:
                    ctx.Log(text, args)
            want = [(ctx.fLoggingPrefix + t) % a if a else ctx.fLoggingPrefix + t for t, a in PERCENT_TEXTS]
            self.assertEqual(lines(logs.records), want)

    def test_format_logger(self):
        logger = qp.CLogger(CHANNEL, 1, use_format=True)
        ctx = rf.CInferContext(FAR, logger=logger).SubContext().SubContext()
        with self.assertLogs(CHANNEL, logging.INFO) as logs:
            for text, args in BRACE_TEXTS:
                ctx.Log(text, list(args))
        self.assertEqual(lines(logs.records), [(ctx.fLoggingPrefix + t).format(*a) for t, a in BRACE_TEXTS])

    def test_sub_steps(self):
        ctx = rf.CInferContext(FAR, logger=qp.CLogger(CHANNEL, 1)).SubContext()
        part, resolved = term('x[0]'), {'%r {0}'}
        with self.assertLogs(CHANNEL, logging.INFO) as logs:
            ctx.BeginSubStep(part)
            ctx.EndSubStep(resolved)
        self.assertEqual(lines(logs.records), ['  Begin sub step: %r' % (part,), '  End sub step: %r' % (resolved,)])

    def test_out_of_time_line(self):
        for end, now in ((10.0, 10.25), (0.0, 1e-4), (123456.7894, 123456.7896), (1.0005, 2.9995)):
            with self.subTest(end=end, now=now):
                ctx = rf.CInferContext(end, logger=qp.CLogger(CHANNEL, 1)).SubContext()
                ctx.IncreaseLogIndent()
                with fake_clock(now), captured_stdout(), self.assertLogs(CHANNEL, logging.INFO) as logs:
                    ctx.OutOfTime()
                self.assertEqual(lines(logs.records), [OUT_OF_TIME.format(end, now)])


class LoggerCallTest(unittest.TestCase):
    def test_direct_calls(self):
        plain = qp.CLogger(CHANNEL, 1)
        braces = qp.CLogger(CHANNEL, 1, use_format=True)
        with self.assertLogs(CHANNEL, logging.INFO) as logs:
            for text, args in PERCENT_TEXTS:
                plain(text, *args)
                plain.log(text, *args)
            for text, args in BRACE_TEXTS:
                braces(text, *args)
                braces.log(text, *args)
        want = []
        for text, args in PERCENT_TEXTS:
            want += [text % args if args else text] * 2
        for text, args in BRACE_TEXTS:
            want += [text.format(*args)] * 2
        self.assertEqual(lines(logs.records), want)


if __name__ == '__main__':
    unittest.main()
