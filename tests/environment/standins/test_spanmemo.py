"""The logical-line cache stand-in (duderuro.spanmemo), the file analysis
that reads through it, the cache manager's registered analyses, and the
manager's attributes the scanners read."""
import os
import tempfile
import unittest

import singleton
from duderuro import analysis, manager, spanmemo, utils
from trelbase import location


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)
    return location.CreateFromName(path)


def texts(lst):
    return [' '.join(r.fToks) for r in lst]


class LineCache(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_file_read_on_update(self):
        loc = write(self.tmp.name, 'a.py', 'class C:\n    def m(self):\n        pass\nx = 1\n')
        cache = spanmemo.CStmtSpanCache(None, loc, 300)
        self.assertIsNone(cache._fLogicalList)
        self.assertEqual(cache.fMatchedDiskMTime, 0)
        self.assertTrue(cache.Update())
        self.assertEqual(texts(cache._fLogicalList), ['class C :', 'def m ( self ) :', 'pass', 'x = 1'])
        self.assertEqual(cache.fMatchedDiskMTime, loc.GetLastModificationTime())
        self.assertEqual(cache._fLogicalList[2].fScopeName, 'C|0|.m|0|')
        for lineno, want in [(1, 0), (2, 1), (3, 2), (4, 3), (40, 3), (0, -1)]:
            with self.subTest(lineno=lineno):
                self.assertEqual(cache._IndexForLineno(lineno), want)
        self.assertIs(cache.GetScopeDef('C.m'), cache._fLogicalList[1])
        self.assertIsNone(cache.GetScopeDef('D'))
        cache.destroy()

    def test_lines_are_cut_again_only_when_the_bytes_change(self):
        # Scanners ask for an update before every scope they read; an
        # unchanged file keeps its records, a changed or replaced one is cut
        # again from disk.
        loc = write(self.tmp.name, 'u.py', 'a = 1\nb = 2\n')
        cache = spanmemo.CStmtSpanCache(None, loc, 300)
        self.assertTrue(cache.Update())
        lst, first, stash = cache._fLogicalList, cache._fLogicalList[0], cache._fSuiteStash
        self.assertTrue(cache.Update())
        self.assertIs(cache._fLogicalList, lst)
        self.assertIs(lst[0], first)
        self.assertIs(cache._fSuiteStash, stash)
        self.assertEqual(cache.fMatchedDiskMTime, loc.GetLastModificationTime())
        write(self.tmp.name, 'u.py', 'a = 1\nc = 3\n')
        self.assertTrue(cache.Update())
        self.assertIs(cache._fLogicalList, lst)
        self.assertEqual(texts(lst), ['a = 1', 'c = 3'])
        self.assertIsNot(lst[0], first)
        cache.ReplaceText('a = 1\nd = 4\n')
        self.assertEqual(texts(lst), ['a = 1', 'd = 4'])
        self.assertTrue(cache.Update())
        self.assertEqual(texts(lst), ['a = 1', 'c = 3'])
        cache.destroy()

    def test_missing_file(self):
        loc = location.CreateFromName(os.path.join(self.tmp.name, 'none.py'))
        cache = spanmemo.CStmtSpanCache(None, loc, 300)
        self.assertTrue(cache.Update())
        self.assertEqual(cache._fLogicalList, [])
        self.assertEqual(cache.fMatchedDiskMTime, 0)

    def test_remote_location_waits_for_its_text(self):
        loc = location.CreateFromUrl('remote://host/b.py')
        cache = spanmemo.CStmtSpanCache(None, loc, 300)
        seen = []
        cache.connect('modified', lambda c, delta: seen.append((c, len(delta.added), len(delta.removed))))
        self.assertFalse(cache.Update())
        self.assertFalse(cache.Update())
        cache.DeliverText('x = 1\ny = 2\n')
        self.assertEqual(seen, [(cache, 2, 0)])
        self.assertTrue(cache.Update())
        self.assertEqual(texts(cache._fLogicalList), ['x = 1', 'y = 2'])

    def test_replaced_text_keeps_the_list_and_reports_the_change(self):
        loc = write(self.tmp.name, 'c.py', 'a = 1\nb = 2\nc = 3\n')
        cache = spanmemo.CStmtSpanCache(None, loc, 300)
        cache.Update()
        lst = cache._fLogicalList
        kept = lst[2]
        seen = []
        cache.connect('modified', lambda c, delta: seen.append((texts(delta.added), texts(delta.removed))))
        cache.ReplaceText('a = 1\nb = 22\nbb = 3\nc = 3\n')
        self.assertIs(cache._fLogicalList, lst)
        self.assertEqual(texts(lst), ['a = 1', 'b = 22', 'bb = 3', 'c = 3'])
        self.assertIs(lst[3], kept)
        self.assertEqual(kept.fFirstLine, 4)
        self.assertEqual(seen, [(['b = 22', 'bb = 3'], ['b = 2'])])

    def test_words_saved_are_counted(self):
        cache = spanmemo.CStmtSpanCache(None, location.CreateFromUrl('remote://host/d.py'), 300)
        cache.SaveWordsToDb()
        cache.SaveWordsToDb()
        self.assertEqual(cache.fSaveWordsCount, 2)


class Analysis(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.loc = write(self.tmp.name, 'a.py', 'class C:\n    x = 1\n')

    def test_defaults_and_hooks(self):
        ana = analysis.CDuDeruroAnalysis(self.loc)
        self.assertEqual((ana.fActiveEditLineno, ana.fEthereal), (-1, False))
        self.assertTrue(ana.UpdateFromCache())
        self.assertIsNone(ana._GetScopeDefForFullName('C'))
        seen = []
        ana.connect('active-edit-lineno-changed', lambda a, n: seen.append(('line', a, n)))
        ana.connect('etherealized', lambda *args: seen.append(('ethereal',) + args))
        ana.SetActiveEditLineno(3)
        ana.SetActiveEditLineno(3)
        ana.Etherealize()
        ana.Etherealize()
        self.assertEqual(seen, [('line', ana, 3), ('ethereal', ana)])
        self.assertEqual((ana.fActiveEditLineno, ana.fEthereal), (3, True))
        ana.SaveParseErrors([('line', 'error')])
        self.assertEqual(ana.fParseErrors, [('line', 'error')])

    def test_reads_through_its_line_cache(self):
        cache = spanmemo.CStmtSpanCache(None, self.loc, 300)
        ana = analysis.CDuDeruroAnalysis(self.loc, lline_cache=cache)
        self.assertTrue(ana.UpdateFromCache())
        self.assertIs(ana._GetScopeDefForFullName('C'), cache._fLogicalList[0])
        # physical line -> scope name of the logical line holding it
        for lineno, scope in [(1, ''), (2, 'C|0|')]:
            self.assertEqual(ana.FindScopeContainingLine(lineno), scope)
        self.assertEqual(ana.FindScopeContainingLine(9), 'C|0|')
        self.assertIsNone(analysis.CDuDeruroAnalysis(self.loc).FindScopeContainingLine(1))
        remote = analysis.CDuDeruroAnalysis(
            self.loc, lline_cache=spanmemo.CStmtSpanCache(None, location.CreateFromUrl('remote://h/x.py'), 300))
        self.assertFalse(remote.UpdateFromCache())


class Registered(unittest.TestCase):

    def setUp(self):
        self.mgr = manager.InstallEnvironment()
        self.addCleanup(manager.RemoveEnvironment)
        self.cache_mgr = singleton.GetSingletons().fCacheMgr
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_get_analysis_in_both_call_styles(self):
        loc = write(self.tmp.name, 'a.py', 'x = 1\n')
        missing = location.CreateFromName(os.path.join(self.tmp.name, 'none.py'))
        self.assertIsNone(self.cache_mgr.GetAnalysis(loc))
        self.assertIsNone(self.cache_mgr.GetAnalysis(loc, False))
        self.assertIsNone(utils.GetAnalysisForLoc(loc))
        made = self.cache_mgr.GetAnalysis(loc, create=True)
        self.assertIsInstance(made, analysis.CDuDeruroAnalysis)
        self.assertIs(self.cache_mgr.GetAnalysis(loc, True), made)
        self.assertIs(self.cache_mgr.GetAnalysis(loc), made)
        self.assertIs(utils.GetAnalysisForLoc(loc), made)
        self.assertTrue(made.UpdateFromCache())
        self.assertEqual(texts(made.fLogicalCache._fLogicalList), ['x = 1'])
        self.assertIsNone(self.cache_mgr.GetAnalysis(missing, True))
        made.destroy()
        self.assertIsNone(utils.GetAnalysisForLoc(loc))

    def test_made_analyses_kept_in_order_of_use(self):
        made = []
        for i in range(self.cache_mgr.kMaxMadeAnalyses + 1):
            made.append(self.cache_mgr.GetAnalysis(write(self.tmp.name, 'm%d.py' % i, 'x = 1\n'), True))
            if i == 0:
                first = made[0].fLocation
            # using the first one keeps it
            self.assertIs(self.cache_mgr.GetAnalysis(first), made[0])
        self.assertIsNone(self.cache_mgr.GetAnalysis(made[1].fLocation))
        self.assertTrue(all(self.cache_mgr.GetAnalysis(a.fLocation) is a for a in made[2:]))
        self.assertIs(self.cache_mgr.GetAnalysis(made[1].fLocation, True) is made[1], False)

    def test_only_source_files_get_an_analysis(self):
        # (file name, text) -> an analysis is made
        cases = [('a.py', 'x\n', True), ('b.pyi', 'x\n', True), ('c.pi', 'x\n', True), ('d.txt', 'x\n', False),
                 ('tool', '#!/usr/bin/python3 -u\nx\n', True), ('run', '#!/bin/sh\n', False),
                 ('late', 'x\n#!/usr/bin/python\n', False)]
        for name, text, made in cases:
            with self.subTest(name=name):
                loc = write(self.tmp.name, name, text)
                self.assertEqual(self.cache_mgr.GetAnalysis(loc, True) is not None, made)
                self.assertEqual(utils.IsPythonSource(loc), text.startswith('#!') and 'python' in text.split('\n')[0])
        self.assertFalse(utils.IsPythonSource(location.CreateFromName(os.path.join(self.tmp.name, 'none'))))
        self.assertFalse(utils.IsPythonSource(location.CreateFromUrl('remote://h/tool')))

    def test_manager_attributes(self):
        self.assertEqual(self.mgr.fDerivedScanName, manager.kDerivedScanName)
        self.assertIsNone(self.mgr.fSuiteStash)
        marker = object()
        self.mgr.fLogicalAnalyzer = marker
        self.mgr.fPyiLogicalAnalyzer = marker
        self.mgr.fSuiteStash = marker
        self.assertIs(self.mgr.fLogicalAnalyzer, marker)
        self.assertIs(self.mgr.fPyiLogicalAnalyzer, marker)
        self.assertEqual(manager.CAnalysisMgr(scan_names=(':a', ':b', ':c')).fDerivedScanName, ':b')


if __name__ == '__main__':
    unittest.main()
