"""The active and visible documents move ahead, through the GUI manager
found in the singletons."""

import unittest

import guimgr
from duderuro import walkplanner
from edit import editor
from walkplanner_support import Loc, QueueCase, WILD

OPTIMIZED_TOO = True


class VisibleDocumentsTest(QueueCase):

    def test_background_scans_move_to_interactive(self):
        L = Loc('a')
        q = self.q
        q.AddScanPairs([(Loc('z'), 'x')], 'p', 1)
        q.AddScanPairs([(L, s) for s in ('f', 'g', 'h')], 'p', 2)
        q.UpdateForVisibleDocuments(L, [])
        self.assertEqual(self.Lists('p', 1), [(L, ['f', 'g', 'h']), (Loc('z'), ['x'])])
        self.assertEqual(self.Lists('p', 2), [])
        self.assertEqual([q._FindScanPriority(L, s, 'p') for s in 'fgh'], [1, 1, 1])
        self.assertEqual(q._fPerScanNameCounts['p'], (4, 2))

    def test_typing_scans_keep_priority(self):
        L = Loc('a')
        q = self.q
        q.AddScanPairs([(Loc('z'), 'x'), (L, 'f')], 'p', 0)
        q.UpdateForVisibleDocuments(L, [])
        self.assertEqual(self.Lists('p', 0), [(L, ['f']), (Loc('z'), ['x'])])
        self.assertEqual(q._FindScanPriority(L, 'f', 'p'), 0)

    def test_active_first_then_visible(self):
        A, B, C = Loc('a'), Loc('b'), Loc('c')
        q = self.q
        q.AddScanPairs([(C, 'f'), (A, 'f'), (B, 'f')], 'p', 2)
        q.UpdateForVisibleDocuments(A, [B, C])
        order = [k for k, _ in self.Lists('p', 1)]
        self.assertEqual(order[0], A)
        self.assertEqual(order[1:], [loc for loc in q._fVisibleDocLocs if loc != A])
        self.assertEqual(q._fVisibleDocLocs, {A, B, C})
        # The same update again changes nothing, not even the order.
        q.AddScanPairs([(Loc('d'), 'f')], 'p', 1)
        q.RemoveScanTriple((Loc('d'), 'f', 'p'))
        q.UpdateForVisibleDocuments(A, [C, B])
        self.assertEqual([k for k, _ in self.Lists('p', 1)], order)
        # No longer visible: the scans stay interactive.
        q.UpdateForVisibleDocuments(None, [])
        self.assertEqual(q._FindScanPriority(B, 'f', 'p'), 1)
        self.assertIsNone(q._fActiveDocLoc)

    def test_merge_with_whole_file(self):
        L = Loc('a')
        cases = [  # (interactive scopes, background scopes) -> interactive list, scans
            ([WILD], ['f', 'g'], [WILD], {(WILD, 'p'): 1}),
            (['f'], [WILD], [WILD], {(WILD, 'p'): 1}),
            (['b'], ['a', 'c'], ['a', 'b', 'c'], {('a', 'p'): 1, ('b', 'p'): 1, ('c', 'p'): 1}),
        ]
        for interactive, background, want, scans in cases:
            with self.subTest(interactive=interactive, background=background):
                self.q.Clear()
                self.q.UpdateForVisibleDocuments(None, [])
                single_i = self.q._GetSingleQueue('p', 1)
                single_b = self.q._GetSingleQueue('p', 2)
                single_i.fOrderedDict.Set(L, list(interactive))
                single_b.fOrderedDict.Set(L, list(background))
                for s in interactive:
                    self.q._AddScanToPerLocationMap(L, s, 'p', 1)
                for s in background:
                    self.q._AddScanToPerLocationMap(L, s, 'p', 2)
                self.q._MoveScansBetweenQueues(L, None, single_b, single_i)
                self.assertEqual(self.Lists('p', 1), [(L, want)])
                self.assertEqual(self.Lists('p', 2), [])
                self.assertEqual(self.q.GetPendingDictForLoc(L), scans)

    def test_partial_move_and_argument_checks(self):
        L = Loc('a')
        q = self.q
        q.AddScanPairs([(L, 'f'), (L, 'g'), (L, 'h')], 'p', 2)
        q._MoveScansBetweenQueues(L, ['f', 'x', 'h'], q._GetSingleQueue('p', 2), q._GetSingleQueue('p', 1))
        self.assertEqual((self.Lists('p', 2), self.Lists('p', 1)), ([(L, ['g'])], [(L, ['f', 'h'])]))
        with self.assertRaisesRegex(TypeError, "Argument 'from_queue' has incorrect type"):
            q._MoveScansBetweenQueues(L, None, 'queue', q._GetSingleQueue('p', 1))
        if __debug__:
            with self.assertRaises(AssertionError):
                q._MoveScansBetweenQueues(L, None, q._GetSingleQueue('p', 2), q._GetSingleQueue('d', 1))
        with self.assertRaises(TypeError):
            q.UpdateForVisibleDocuments(L, 5)


class GuiManagerTest(QueueCase):

    def test_connects_once_and_follows_the_active_document(self):
        import singleton
        A, B, C = Loc('a'), Loc('b'), Loc('c')
        q = self.q
        q.AddScanPairs([(A, 'f'), (B, 'f'), (C, 'f')], 'p', 2)
        singleton.GetSingletons().fOther = 1
        self.assertIsNone(q._fGuiMgr)
        mgr = guimgr.InstallGuiMgr()
        self.assertIs(q._fGuiMgr, mgr)
        guimgr.InstallGuiMgr()
        self.assertIs(q._fGuiMgr, mgr)
        docs = [(editor.CSourceEditor(A), True, False), (editor.CSourceEditor(B), True, True),
                (editor.CSourceEditor(C), False, False)]
        mgr.SetDocuments(editor.CDocument(A), docs)
        self.assertIsNone(q._fActiveDocLoc)
        mgr.SetDocuments(docs[0][0], docs)
        self.assertEqual((q._fActiveDocLoc, q._fVisibleDocLocs), (A, {A}))
        self.assertEqual(self.Lists('p', 1), [(A, ['f'])])
        self.assertEqual([k for k, _ in self.Lists('p', 2)], [B, C])

    def test_destroyed_queue_stops_listening(self):
        mgr = guimgr.InstallGuiMgr()
        A = Loc('a')
        q = walkplanner._CScanQueue(self.cache)
        q._CB_SingletonChanged()
        q.destroy()
        mgr.SetDocuments(editor.CSourceEditor(A), [(editor.CSourceEditor(A), True, False)])
        self.assertIsNone(q._fActiveDocLoc)


if __name__ == '__main__':
    unittest.main()
