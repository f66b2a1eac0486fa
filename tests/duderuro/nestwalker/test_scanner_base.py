"""_CScannerBase: construction, the logged and announced state changes, and
the abstract Scan of CScanner."""
import logging
import unittest

from duderuro import _quickpath
from duderuro import nestwalker as nw
from trelbase import location
from nestwalker_support import CHANNEL

LOC = location.CreateFromUrl('file:///tmp/nestwalker_scanner_base.py')


def logger():
    return _quickpath.CLogger(CHANNEL, 1)


def state_line(state, scope, scan):
    return 'Scan state changed to %s for %r scope: %r scan: %r' % (state, LOC, scope, scan)


class Construction(unittest.TestCase):

    def test_fields_and_the_first_log_line(self):
        cases = [('*', '*'), ('', ''), ('C.f', 'C|0|.f|0|'), ('C|2|.f', 'C|2|.f|0|')]
        for given, stored in cases:
            with self.subTest(given=given), self.assertLogs(CHANNEL, logging.DEBUG) as logs:
                log = logger()
                s = nw._CScannerBase(LOC, given, ':primary', log)
                self.assertIs(s.fScanState, nw.kReadyToScan)
                self.assertFalse(s._fScanCalled)
                self.assertIs(s._fLog, log)
                self.assertIs(s.fLocation, LOC)
                self.assertEqual(s.fScopeName, stored)
                self.assertEqual(s.fScanName, ':primary')
            self.assertEqual([r.getMessage() for r in logs.records], [state_line('ready-to-scan', stored, ':primary')])

    def test_a_logger_of_its_own(self):
        a = nw._CScannerBase(LOC, '*', None, None)
        b = nw._CScannerBase(LOC, '*', None, None)
        self.assertIsInstance(a._fLog, _quickpath.CLogger)
        self.assertIsNot(a._fLog, b._fLog)

    def test_bad_arguments_log_nothing(self):
        cases = [(LOC, '*', ':p', 'not a logger'), (LOC, 5, ':p', None), (LOC, '*', b':p', None),
                 (LOC, b'C', ':p', None)]
        for args in cases:
            with self.subTest(args=args[1:]), self.assertNoLogs(CHANNEL, logging.DEBUG):
                with self.assertRaises(TypeError):
                    nw._CScannerBase(*args[:3], logger() if args[3] is None else args[3])
        with self.assertRaises(TypeError):
            nw._CScannerBase(LOC, '*', ':p')

    def test_fields_are_read_only(self):
        s = nw._CScannerBase(LOC, '*', ':p', None)
        for field in ('fScanState', '_fScanCalled', '_fLog', 'fLocation', 'fScopeName', 'fScanName'):
            with self.subTest(field), self.assertRaises(AttributeError):
                setattr(s, field, None)


class StateChanges(unittest.TestCase):

    def setUp(self):
        self.log = logger()
        with self.assertLogs(CHANNEL, logging.DEBUG):
            self.scanner = nw._CScannerBase(LOC, 'C.f', ':primary', self.log)
        self.seen = []
        self.scanner.connect('scan-state-changed', lambda s: self.seen.append((s, s.fScanState)))

    def test_the_same_state_neither_logs_nor_emits(self):
        with self.assertNoLogs(CHANNEL, logging.DEBUG):
            self.assertIsNone(self.scanner._SetScanState(nw.kReadyToScan))
        self.assertEqual(self.seen, [])

    def test_a_new_state_logs_once_and_emits_once_after_the_change(self):
        steps = [nw.kWaitingForData, nw.kReadyToScan, nw.kFinishedScanning, nw.kScanAbandoned]
        for state in steps:
            with self.subTest(state=state):
                self.seen.clear()
                with self.assertLogs(CHANNEL, logging.DEBUG) as logs:
                    self.scanner._SetScanState(state)
                self.assertEqual([r.getMessage() for r in logs.records],
                                 [state_line(repr(state), 'C|0|.f|0|', ':primary')])
                self.assertEqual(self.seen, [(self.scanner, state)])

    def test_a_failing_handler_does_not_undo_the_change(self):
        def fails(s):
            raise RuntimeError('handler')

        self.scanner.connect('scan-state-changed', fails)
        with self.assertLogs(CHANNEL, logging.DEBUG):
            self.scanner._SetScanState(nw.kFinishedScanning)
        self.assertIs(self.scanner.fScanState, nw.kFinishedScanning)
        self.assertEqual(self.seen, [(self.scanner, nw.kFinishedScanning)])

    def test_an_override_is_reached_from_python(self):
        class Scanner(nw._CScannerBase):
            def Scan(self, end_time):
                self._SetScanState(nw.kFinishedScanning)
                return nw.kFinishedScanning

        s = Scanner(LOC, '*', ':p', None)
        self.assertIs(s.Scan(0.0), nw.kFinishedScanning)
        self.assertIs(s.fScanState, nw.kFinishedScanning)


class HowStateChangesGoOut(unittest.TestCase):
    """A logger writing nothing is not called, but one of a subclass is,
    whatever its level; the announcement goes through an emit a class
    defines or is given."""

    def test_a_logger_subclass_is_called_at_every_level(self):
        calls = []

        class Recording(_quickpath.CLogger):
            def __call__(self, text, *args):
                calls.append(text % args)

        for level in (0, 1):
            with self.subTest(level=level):
                del calls[:]
                s = nw._CScannerBase(LOC, 'C.f', ':primary', Recording(CHANNEL, level))
                s._SetScanState(nw.kFinishedScanning)
                self.assertEqual(calls, [state_line('ready-to-scan', 'C|0|.f|0|', ':primary'),
                                         state_line(repr(nw.kFinishedScanning), 'C|0|.f|0|', ':primary')])
        with self.assertNoLogs(CHANNEL, logging.DEBUG):
            nw._CScannerBase(LOC, 'C.f', ':primary', _quickpath.CLogger(CHANNEL, 0))._SetScanState(nw.kScanAbandoned)

    def test_an_emit_of_the_class_announces_the_change(self):
        seen = []

        class Slotted(nw._CScannerBase):
            __slots__ = ()

            def emit(self, name, *args):
                seen.append((name, args == (self,), self.fScanState))
                return nw._CScannerBase.emit(self, name, *args)

        class Plain(nw._CScannerBase):
            __slots__ = ()

        s = Slotted(LOC, '*', ':p', None)
        s.connect('scan-state-changed', lambda o: seen.append('handler'))
        s._SetScanState(nw.kFinishedScanning)
        self.assertEqual(seen, [('scan-state-changed', True, nw.kFinishedScanning), 'handler'])
        del seen[:]
        Plain.emit = lambda self, name, *args: seen.append(name)
        try:
            assigned = Plain(LOC, '*', ':p', None)
            assigned._SetScanState(nw.kFinishedScanning)
            self.assertEqual(seen, ['scan-state-changed'])
        finally:
            del Plain.emit
        p = Plain(LOC, '*', ':p', None)
        p.connect('scan-state-changed', lambda o: seen.append(('plain', o.fScanState)))
        p._SetScanState(nw.kScanAbandoned)
        self.assertEqual(seen, ['scan-state-changed', ('plain', nw.kScanAbandoned)])


class AbstractScan(unittest.TestCase):

    def test_scan_is_abstract(self):
        for obj in (nw.CScanner(), nw._CScannerBase(LOC, '*', ':p', None)):
            with self.subTest(type(obj).__name__):
                with self.assertRaises(NotImplementedError) as cm:
                    obj.Scan(1.0)
                self.assertEqual(str(cm.exception), '')
                self.assertRaises(TypeError, obj.Scan)
                self.assertRaises(TypeError, obj.Scan, 'soon')


if __name__ == '__main__':
    unittest.main()
