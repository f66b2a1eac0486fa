"""_quickpath.CLogger called as a function and through `log`, with % or
str.format, and the clock's test hook."""
import logging
import time
import unittest

from duderuro import _quickpath as qp

CHANNEL = 'duderuro.quickpath.logger.test'


class Loud:
    """An argument whose formatting is counted."""
    formatted = 0

    def __repr__(self):
        Loud.formatted += 1
        return 'loud'

    __str__ = __format__ = lambda self, spec='': self.__repr__()


class CallTest(unittest.TestCase):
    def test_writes_one_line_at_detail_one(self):
        cases = [
            (qp.CLogger(CHANNEL, 1), ('a %s b %r', 1, 'x'), "a 1 b 'x'"),
            (qp.CLogger(CHANNEL, 3), ('100%% sure',  ), '100%% sure'),
            (qp.CLogger(CHANNEL, 1, use_format=True), ('{0!r} and {1}', 'x', 2), "'x' and 2"),
            (qp.CLogger(CHANNEL, 2, True), ('{{}} {0}', '%s'), '{} %s'),
        ]
        for logger, args, want in cases:
            for how in ('call', 'log'):
                with self.subTest(args=args, how=how), self.assertLogs(CHANNEL, logging.DEBUG) as logs:
                    self.assertIsNone(logger(*args) if how == 'call' else logger.log(*args))
                self.assertEqual([(r.levelno, r.getMessage()) for r in logs.records], [(logging.INFO, want)])

    def test_nothing_is_formatted_when_nothing_is_written(self):
        Loud.formatted = 0
        for logger in (qp.CLogger(CHANNEL, 0), qp.CLogger(CHANNEL, 0, use_format=True)):
            with self.assertNoLogs(CHANNEL, logging.DEBUG):
                logger('%r {0}', Loud())
                logger.log('%r %r', Loud())  # too few arguments: never formatted
        self.assertEqual(Loud.formatted, 0)

    def test_bad_calls(self):
        logger = qp.CLogger(CHANNEL, 1)
        cases = [((), {}, TypeError), ((b'bytes',), {}, TypeError), (('x',), {'k': 1}, TypeError),
                 (('%s %s', 1), {}, TypeError)]
        for args, kwargs, error in cases:
            with self.subTest(args=args, kwargs=kwargs), self.assertRaises(error):
                logger(*args, **kwargs)
        with self.assertRaises(IndexError):
            qp.CLogger(CHANNEL, 1, use_format=True)('{1}', 'only one')
        with self.assertRaises(TypeError):
            logger.log()

    def test_levels_and_old_operations_unchanged(self):
        logger = qp.CLogger(CHANNEL, 2, use_format=True)
        with self.assertLogs(CHANNEL, logging.DEBUG) as logs:
            logger.Log2('%s {0}', ('x',))
        self.assertEqual(logs.records[0].getMessage(), 'x {0}')
        self.assertEqual([logger.IsEnabled(n) for n in (1, 2, 3)], [True, True, False])


class ClockHookTest(unittest.TestCase):
    def test_replaces_and_gives_back(self):
        fake = lambda: 42.0
        previous = qp._SetTimeFunc(fake)
        try:
            self.assertIs(qp._SetTimeFunc(fake), fake)
        finally:
            self.assertIs(qp._SetTimeFunc(previous), fake)
        self.assertIs(previous, time.time)
        with self.assertRaises(TypeError):
            qp._SetTimeFunc(3)
        self.assertIs(qp._SetTimeFunc(previous), time.time)


if __name__ == '__main__':
    unittest.main()
