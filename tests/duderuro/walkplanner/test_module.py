"""The module's names, priorities, records and class tables."""

import subprocess
import sys
import unittest

from duderuro import walkplanner
from trelbase.destroyable import CDestroyable
from walkplanner_support import CScanItem, Loc, QueueCase

OPTIMIZED_TOO = True


class ModuleTest(unittest.TestCase):

    def test_classes_in_order_on_cdestroyable(self):
        names = [n for n in vars(walkplanner) if n in ('_CSingleScanQueue', '_CScanQueue', 'CWalkPlanner')]
        self.assertEqual(names, ['_CSingleScanQueue', '_CScanQueue', 'CWalkPlanner'])
        for name in names:
            self.assertIs(getattr(walkplanner, name).__base__, CDestroyable)

    def test_priorities_and_internal_constants(self):
        self.assertEqual((walkplanner.kTypingModulePriority, walkplanner.kInteractivePriority,
                          walkplanner.kBackgroundPriority), (0, 1, 2))
        for name in ('kDefaultWholeFilesToCheckCount', 'kMinSecondsBetweenScans'):
            with self.assertRaises(AttributeError):
                getattr(walkplanner, name)

    def test_records(self):
        L = Loc('a')
        item = CScanItem(L, '*', 'p', 1)
        self.assertEqual(repr(item), "CScanItem(loc=" + repr(L) + ", scope_name='*', scan_name='p', priority=1)")
        self.assertEqual(tuple(item), (L, '*', 'p', 1))
        self.assertEqual(item.priority, 1)
        self.assertEqual(CScanItem(None, None, None, None), (None, None, None, None))
        self.assertEqual(hash(CScanItem(L, 'f', 'p', None)), hash((L, 'f', 'p', None)))
        cases = [(walkplanner.CSingleQueueStatus, ('scan_name', 'priority', 'file_count')),
                 (walkplanner.CScanStatus, ('queue_status_list', 'waiting_count'))]
        for record, fields in cases:
            with self.subTest(record=record.__name__):
                self.assertEqual(record._fields, fields)
                self.assertEqual(record.__module__, 'duderuro.walkplanner')
        self.assertEqual(walkplanner.CScanStatus([], 0).queue_status_list, [])

    def test_queue_table_order(self):
        names = ['_destroy_impl', 'UpdateForVisibleDocuments', '_MoveScansBetweenQueues', '_CB_ActiveDocChanged',
                 '_CB_SingletonChanged', 'Empty', 'LocationInQueue', 'GetPendingDictForLoc',
                 '_MoveScansForLocToWaitingForInspect', 'GetFileCount', 'GetWaitingCount',
                 '_AddScanToPerLocationMap', '_RemoveScanFromPerLocationMap', '_FindScanPriority',
                 'SetScansToOrder', '_GetSingleQueue', 'AddScanPairs', 'PopWholeFilesToCheck',
                 '_AddItemsWaitingForInspect', '_SetWholeFileCheckWaitingForInspect', '_AddReadyScanPairs',
                 '_FirstOrNone', 'First', 'GetScanCount', 'ScanCompleted', 'RemoveScanTriple',
                 'RemoveAllForLocations', 'Clear', '_CB_TreeBranchesNowReady', '_CB_InspectFailed',
                 '_CB_LocReadyCleared', 'StartWaitingForData', 'FinishedWaitingForData', '_UpdatePendingSets',
                 '_SignalEmitIdle', 'IsTreeBranchReady', 'GetAllLocations', 'PrintScanQueues']
        self.assertEqual(len(names), 38)
        for name in names:
            self.assertIn(name, vars(walkplanner._CScanQueue), name)
        import inspect
        cases = [('PopWholeFilesToCheck', [('max_files', 25)]),
                 ('AddScanPairs', [('pair_seq', None), ('scan_name', None), ('priority', None),
                                   ('add_to_check', False)]),
                 ('RemoveScanTriple', [('scan_triple', None), ('priority', None), ('remove_waiting', True)])]
        for name, params in cases:
            with self.subTest(name=name):
                sig = inspect.signature(getattr(walkplanner._CScanQueue, name))
                got = [(p.name, None if p.default is p.empty else p.default)
                       for p in list(sig.parameters.values())[1:]]
                self.assertEqual(got, params)

    def test_second_import_is_the_same_module(self):
        import importlib
        self.assertIs(importlib.import_module('duderuro.walkplanner'), walkplanner)

    def test_broken_binding_fails_with_kit_message(self):
        cases = [('duderuro.namefacts', 'kWildcardScope', 'does not export expected C variable kWildcardScope'),
                 ('duderuro.nestwalker', 'kTimedOut', 'does not export expected C variable kTimedOut')]
        for module, name, message in cases:
            with self.subTest(name=name):
                code = ('import %s as m\n'
                        'del m.__native_table__[%r]\n'
                        'try:\n import duderuro.walkplanner\n'
                        'except ImportError as e:\n print(e)\n' % (module, name))
                out = subprocess.run([sys.executable, '-c', code], capture_output=True, text=True)
                self.assertIn(message, out.stdout + out.stderr)


class SingleQueueTest(QueueCase):

    def test_construction(self):
        single = walkplanner._CSingleScanQueue('p', 1, 3)
        self.assertEqual((single.fScanName, single.fPriority, single.fOrder, len(single.fOrderedDict)),
                         ('p', 1, 3, 0))
        for bad in [('p', 'x', 0), ('p', 1, 2.5)]:
            with self.subTest(args=bad), self.assertRaises(TypeError):
                walkplanner._CSingleScanQueue(*bad)
        with self.assertRaises(AttributeError):
            single.fPriority = 2
        single.destroy()


if __name__ == '__main__':
    unittest.main()
