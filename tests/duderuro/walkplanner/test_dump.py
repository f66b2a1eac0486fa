"""The queue dump, line by line."""

import contextlib
import io
import unittest

from walkplanner_support import CScanItem, Loc, QueueCase, WILD

OPTIMIZED_TOO = True


class DumpTest(QueueCase):

    def Dump(self, limit):
        lines = []
        self.q.PrintScanQueues(lines.append, limit)
        return lines

    def test_empty_queue(self):
        self.assertEqual(self.Dump(100), ['_CScanQueue contents:\n'])

    def test_limit_three_over_two_queues(self):
        L1, L2, L3 = Loc('l1'), Loc('l2'), Loc('l3')
        self.q.AddScanPairs([(L1, WILD)], 'p', 0)
        self.q.AddScanPairs([(L2, 'A'), (L2, 'A.f'), (L2, 'g'), (L3, 'x')], 'd', 2)
        self.assertEqual(self.Dump(3), [
            '_CScanQueue contents:\n', ' Scan queue for p; priority=0 count=1\n', '  %r\n' % L1, '    *\n',
            ' Scan queue for d; priority=2 count=2\n', '  %r\n' % L2, '    ...\n', '  ...\n'])

    def test_limit_reached_with_the_last_location(self):
        L = Loc('a')
        self.q.AddScanPairs([(L, 'f'), (L, 'g')], 'p', 1)
        self.assertEqual(self.Dump(3), ['_CScanQueue contents:\n', ' Scan queue for p; priority=1 count=1\n',
                                        '  %r\n' % L, '    f\n', '    g\n', '  ...\n'])
        self.q.RemoveScanTriple((L, 'f', 'p'))
        self.q.RemoveScanTriple((L, 'g', 'p'))
        self.assertEqual(self.Dump(3), ['_CScanQueue contents:\n', ' Scan queue for p; priority=1 count=0\n'])

    def test_limit_zero_and_waiting_parts(self):
        L = Loc('a')
        self.q.AddScanPairs([(L, 'f')], 'p', 1)
        self.q._AddItemsWaitingForInspect(Loc('r'), [CScanItem(Loc('r'), 'f', 'p', 2)])
        item = CScanItem(L, 'g', 'p', 1)
        self.q.StartWaitingForData(item)
        self.assertEqual(self.Dump(0), [
            '_CScanQueue contents:\n', ' Scan queue for p; priority=1 count=1\n', '  ...\n',
            'Waiting for 1 remote files to be inspected\n', '  ...\n', 'Waiting for remote on 1 scans\n', '  ...\n'])
        self.assertEqual(self.Dump(2)[-4:], ['Waiting for 1 remote files to be inspected\n', "  File: %r\n" % Loc('r'),
                                             'Waiting for remote on 1 scans\n', '  Scan: %r\n' % (item,)])

    def test_five_waiting_locations(self):
        locs = [Loc('r%d' % i) for i in range(5)]
        for loc in locs:
            self.q._AddItemsWaitingForInspect(loc, [CScanItem(loc, 'f', 'p', 2)])
        files = ['  File: %r\n' % loc for loc in locs]
        head = ['_CScanQueue contents:\n', 'Waiting for 5 remote files to be inspected\n']
        self.assertEqual(self.Dump(5), head + files + ['  ...\n'])
        self.assertEqual(self.Dump(6), head + files)
        self.assertEqual(self.Dump(2), head + files[:2] + ['  ...\n'])

    def test_default_writer_and_bad_limit(self):
        self.q.AddScanPairs([(Loc('a'), 'f')], 'p', 1)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.q.PrintScanQueues()
        self.assertEqual(out.getvalue().splitlines()[:2], ['_CScanQueue contents:', ' Scan queue for p; priority=1 count=1'])
        with self.assertRaises(TypeError):
            self.q.PrintScanQueues(lambda s: None, None)


if __name__ == '__main__':
    unittest.main()
