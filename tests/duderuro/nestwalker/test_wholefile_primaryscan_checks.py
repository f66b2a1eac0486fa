"""The whole-file primary scan's checks, which raise AssertionError only with
assertions on: a single-scope scan answering kWaitingForData (handled as
timed out with assertions off) and a record with a None name."""
import time
import unittest

from duderuro import nestwalker as nw
from wholefile_support import WholeFileEnvironment, run, single_scope_class

OPTIMIZED_TOO = True

TEXT = 'def f(a):\n    return a\n'


class Checks(unittest.TestCase):

    def setUp(self):
        self.env = WholeFileEnvironment()
        self.addCleanup(self.env.close)
        self.loc, _ = self.env.source(TEXT)

    def test_a_single_scope_scan_that_waits(self):
        class Waiting(nw.CSingleScopePrimaryScanner):
            waits = 2

            def Scan(self, end_time):
                if Waiting.waits:
                    Waiting.waits -= 1
                    return nw.kWaitingForData
                return super().Scan(end_time)

        with single_scope_class(Waiting):
            scanner = self.env.scanner(self.loc)
            self.addCleanup(scanner.destroy)
            if __debug__:
                with self.assertRaises(AssertionError):
                    scanner.Scan(time.time() + 5)
                self.assertIs(scanner.fScanState, nw.kReadyToScan)
            else:
                self.assertIs(scanner.Scan(time.time() + 5), nw.kTimedOut)
                self.assertIs(scanner.Scan(time.time() + 5), nw.kTimedOut)
                self.assertIs(run(scanner)[0], nw.kFinishedScanning)
                self.assertEqual([r.for_scope for r, _ in self.env.cache.added], ['f|0|', ''])

    def test_a_record_with_a_none_name(self):
        class NoneName(nw.CSingleScopePrimaryScanner):
            def Scan(self, end_time):
                state = super().Scan(end_time)
                if state is nw.kFinishedScanning:
                    self.fInfo.type_equivs[None] = b':n0'
                return state

        with single_scope_class(NoneName):
            scanner = self.env.scanner(self.loc)
            self.addCleanup(scanner.destroy)
            if __debug__:
                with self.assertRaises(AssertionError):
                    run(scanner)
            else:
                self.assertIs(run(scanner)[0], nw.kFinishedScanning)
                self.assertEqual(len(self.env.cache.added), 2)


if __name__ == '__main__':
    unittest.main()
