"""CInfoCache, the abstract info cache: its signals, the eight operations
(NotImplementedError from the base; a Python subclass's method answers the
calls made through the table), and the module functions _AddToChangedDict,
_AddToNeedsScan and CriticalLog."""
import contextlib
import io
import unittest

import nfcalls
from duderuro import nestfacts as nf
from nestfacts_support import loc, record

OPTIMIZED_TOO = True

A = loc('/src/a.py')

# (operation, arguments from Python, arguments of the table call)
OPERATIONS = [
    ('GetDiskMTime', (A,), (A,)),
    ('AddNestFacts', (None,), (None,)),
    ('AddNestFactsListForSingleScan', (A, 'C', ':p', []), (A, 'C', ':p', [])),
    ('GetDiskModTimeUsed', (A,), (A,)),
    ('GetNestFacts', (A, 'C'), (A, 'C')),
    ('WriteToDatabase', (), ()),
    ('FinishedWithScans', (A, 'C', ':p'), (A, 'C', ':p')),
    ('Trim', (), ()),
]


class SignalsTest(unittest.TestCase):
    def test_signals_and_text(self):
        self.assertEqual(nf.CInfoCache.kSignals, ['scopes-modified', 'needs-scan-added'])
        self.assertEqual(nf.CInfoCache.__doc__,
                         ' Cache of source info instances.  Reads and writes to database as\n  needed. ')
        c = nf.CInfoCache()
        got = []
        for name in ('scopes-modified', 'needs-scan-added', 'destroy'):
            c.connect(name, lambda *args, name=name: got.append((name,) + args))
        c.emit('scopes-modified', c, {A: {'C'}}, {})
        c.emit('needs-scan-added', c, {(A, 'C', ':p')}, None)
        self.assertEqual(got, [('scopes-modified', c, {A: {'C'}}, {}),
                               ('needs-scan-added', c, {(A, 'C', ':p')}, None)])
        with self.assertRaises(TypeError):
            c.connect('other', print)
        for args, kwargs in (((1,), {}), ((), {'signals': []})):
            with self.assertRaises(TypeError):
                nf.CInfoCache(*args, **kwargs)

    def test_most_derived_signals(self):
        class Custom(nf.CInfoCache):
            kSignals = ['custom']

        Custom().connect('custom', print)


class OperationsTest(unittest.TestCase):
    def test_base_operations_raise(self):
        c = nf.CInfoCache()
        for name, args, table_args in OPERATIONS:
            with self.subTest(name):
                with self.assertRaises(NotImplementedError) as raised:
                    getattr(c, name)(*args)
                self.assertEqual(raised.exception.args, ())
                with self.assertRaises(NotImplementedError):
                    getattr(nfcalls, name)(c, *table_args)

    def test_python_override_answers_table_calls(self):
        calls = []

        class OnlyGetNestFacts(nf.CInfoCache):
            def GetNestFacts(self, *args):
                calls.append(args)
                return 'merged'

        c = OnlyGetNestFacts()
        needs = set()
        self.assertEqual(nfcalls.GetNestFacts(c, A, 'C'), 'merged')
        self.assertEqual(nfcalls.GetNestFacts(c, A, 'C', False, needs), 'merged')
        self.assertEqual(calls, [(A, 'C'), (A, 'C', False, needs)])
        for name, args, table_args in OPERATIONS:
            if name != 'GetNestFacts':
                with self.subTest(name):
                    with self.assertRaises(NotImplementedError):
                        getattr(nfcalls, name)(c, *table_args)

    def test_every_operation_overridable(self):
        calls = []

        def answer(name):
            def method(self, *args):
                calls.append((name,) + args)
                return 7 if name == 'GetDiskMTime' else name
            return method

        Full = type('Full', (nf.CInfoCache,), {name: answer(name) for name, _, _ in OPERATIONS})
        c = Full()
        for name, _, table_args in OPERATIONS:
            with self.subTest(name):
                result = getattr(nfcalls, name)(c, *table_args)
                self.assertEqual(result, 7.0 if name == 'GetDiskMTime' else name)
                self.assertEqual(calls[-1], (name,) + table_args)
        self.assertEqual(nfcalls.AddNestFacts(c, None, True), 'AddNestFacts')
        self.assertEqual(calls[-1], ('AddNestFacts', None, True))

    def test_disk_time_override_must_be_a_number(self):
        class Wrong(nf.CInfoCache):
            def GetDiskMTime(self, loc):
                return 'soon'

        with self.assertRaises(TypeError):
            nfcalls.GetDiskMTime(Wrong(), A)

    def test_argument_checks(self):
        c = nf.CInfoCache()
        cases = [
            ('GetNestFacts', (A, 'C', True, [])),
            ('AddNestFacts', ('record',)),
            ('AddNestFactsListForSingleScan', (A, 'C', ':p', ())),
            ('FinishedWithScans', (A, b'C', ':p')),
            ('FinishedWithScans', (A, 'C', 5)),
            ('GetDiskMTime', ()),
            ('Trim', (1,)),
        ]
        for name, args in cases:
            with self.subTest(name, args=args):
                with self.assertRaises(TypeError):
                    getattr(c, name)(*args)
        with self.assertRaises(NotImplementedError):
            c.AddNestFacts(record(), True)
        with self.assertRaises(NotImplementedError):
            c.FinishedWithScans(A, None, None)


class ChangedDictTest(unittest.TestCase):
    def test_adds_scopes(self):
        d = {}
        nf._AddToChangedDict(d, A, 'C')
        self.assertEqual(d, {A: {'C'}})
        nf._AddToChangedDict(d, A, 'C')
        nf._AddToChangedDict(d, A, 'D')
        self.assertEqual(d, {A: {'C', 'D'}})

    def test_refusals(self):
        d = {A: ['C']}
        with self.assertRaises(TypeError):
            nf._AddToChangedDict(d, A, 'D')
        self.assertEqual(d, {A: ['C']})
        with self.assertRaises(AttributeError):
            nf._AddToChangedDict(None, A, 'D')
        with self.assertRaises(TypeError):
            nf._AddToChangedDict([], A, 'D')
        d = {}
        if __debug__:
            with self.assertRaises(AssertionError):
                nf._AddToChangedDict(d, A, b'C')
            self.assertEqual(d, {})
        else:
            nf._AddToChangedDict(d, A, b'C')
            self.assertEqual(d, {A: {b'C'}})


class NeedsScanTest(unittest.TestCase):
    def test_adds_triples_and_pairs(self):
        needs, seen = set(), set()
        nf._AddToNeedsScan(needs, A, 'C', ':p', seen)
        nf._AddToNeedsScan(needs, A, 'C', ':d', seen)
        self.assertEqual(needs, {(A, 'C', ':p'), (A, 'C', ':d')})
        self.assertEqual(seen, {(A, 'C')})
        self.assertTrue(nf._AddToNeedsScan.__doc__.startswith(' Adds entry in set for given loc'))

    def test_none_sets(self):
        needs = set()
        with self.assertRaises(AttributeError):
            nf._AddToNeedsScan(needs, A, 'C', ':p', None)
        self.assertEqual(needs, {(A, 'C', ':p')})
        with self.assertRaises(AttributeError):
            nf._AddToNeedsScan(None, A, 'C', ':p', set())
        with self.assertRaises(TypeError):
            nf._AddToNeedsScan([], A, 'C', ':p', set())


class CriticalLogTest(unittest.TestCase):
    def printed(self, *args):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            nf.CriticalLog(*args)
        return out.getvalue()

    def test_formats(self):
        self.assertEqual(self.printed('bad value %r', 'x'), "bad value 'x'\n")
        self.assertEqual(self.printed('%s and %d', 'a', 2), 'a and 2\n')
        self.assertEqual(self.printed('plain text'), 'plain text\n')
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            with self.assertRaises(ValueError):
                nf.CriticalLog('ends in %')
            with self.assertRaises(TypeError):
                nf.CriticalLog('%d', 'x')
        self.assertEqual(out.getvalue(), '')
        self.assertTrue(nf.CriticalLog.__doc__.startswith(' Log function to make it easy'))


if __name__ == '__main__':
    unittest.main()


class LogClassTest(unittest.TestCase):
    def test_the_cache_logger_formats_its_values_and_shows_its_output_only_while_on(self):
        import sys
        from duderuro import _quickpath
        self.assertTrue(issubclass(nf.CInfoCacheLog, _quickpath.CLogger))
        self.assertEqual((nf.CInfoCacheLog.__module__, nf.CInfoCacheLog.__doc__),
                         ('duderuro.nestfacts', ' CLogger called with a format and its values. '))
        self.assertEqual(nf.CInfoCacheLog.__call__.__code__.co_filename, 'duderuro.nestfacts/infocachelog.py')
        log = nf.CInfoCacheLog('InfoCacheLogTest')
        self.assertIsNone(log.fOutputFile)
        log.fLevel = 1
        self.assertIs(log.fOutputFile, sys.stderr)
        with self.assertLogs('InfoCacheLogTest', level=1) as cm:
            log('%s has %d', 'a', 2)
        self.assertEqual([r.getMessage() for r in cm.records], ['a has 2'])
        with self.assertRaises(AttributeError):
            log.other = 1
