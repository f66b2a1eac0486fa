"""_CPerFileInfo: what it takes from the analysis manager (info cache,
analyzer, body cache, scan name, stub-file and grammar flags), the analysis
object looked up once, and the line under edit kept current by signal."""
import unittest

from duderuro import nestwalker as nw
from duderuro import utils
from primaryscan_fakes import ScriptedAnalyzer
from nestwalker_support import ScanEnvironment


class PerFileInfo(unittest.TestCase):

    def setUp(self):
        self.env = ScanEnvironment()
        self.loc, self.ana = self.env.source('x = 1\n')

    def tearDown(self):
        self.env.close()

    def context(self, *args):
        pfi = nw._CPerFileInfo(*args)
        self.addCleanup(pfi.destroy)
        return pfi

    def test_flags_and_analyzer(self):
        ordinary, stub = ScriptedAnalyzer(), ScriptedAnalyzer()
        self.env.mgr.fLogicalAnalyzer, self.env.mgr.fPyiLogicalAnalyzer = ordinary, stub
        cases = [
            # stub file, configured major version, fPyiFile, fPy3Grammar, analyzer
            (True, 2, True, True, stub),
            (False, 3, False, True, ordinary),
            (False, 2, False, False, ordinary),
            (False, 0, False, False, ordinary),
        ]
        for i, (is_stub, major, pyi, py3, analyzer) in enumerate(cases):
            with self.subTest(stub=is_stub, major=major):
                self.env.loc_cache.major = major
                loc, _ = self.env.source('x = 1\n', name='m%d.py%s' % (i, 'i' if is_stub else ''), stub=is_stub)
                s = nw.CSingleScopePrimaryScanner(loc, '')
                pfi = s.fPerFileInfo
                self.assertEqual((pfi.fPyiFile, pfi.fPy3Grammar), (pyi, py3))
                s.Scan(0.0)
                s.Scan(0.0)
                s.Scan(0.0)
                s.Scan(0.0)  # the first body line goes through the file's analyzer
                self.assertEqual(analyzer.calls, [('x = 1', False, False)])
                del analyzer.calls[:]
                s.destroy()

    def test_other_analyzers_are_not_used_for_lines(self):
        self.env.mgr.fLogicalAnalyzer = object()
        s = nw.CSingleScopePrimaryScanner(self.loc, '')
        self.addCleanup(s.destroy)
        with self.assertRaisesRegex(AttributeError, 'AnalyzeSingleLogical'):
            for _ in range(5):
                s.Scan(0.0)

    def test_bad_arguments_and_manager_values(self):
        with self.assertRaisesRegex(TypeError, 'incomplete_scope_set'):
            nw._CPerFileInfo(self.loc, ['a'])
        self.assertIsNone(self.context(self.loc).fIncompleteScopeSet)
        scopes = set()
        self.assertIs(self.context(self.loc, scopes).fIncompleteScopeSet, scopes)
        mgr = self.env.mgr
        for name, value in (('fSuiteStash', 'stash'), ('fInfoCache', 'cache')):
            with self.subTest(name):
                old = getattr(mgr, name)
                setattr(mgr, name, value)
                try:
                    with self.assertRaisesRegex(TypeError, 'Cannot convert'):
                        nw._CPerFileInfo(self.loc)
                finally:
                    setattr(mgr, name, old)

    def test_analysis_looked_up_once(self):
        asked = []
        real = utils.GetAnalysisForLoc

        def counting(loc):
            asked.append(loc)
            return real(loc)

        utils.GetAnalysisForLoc = counting
        self.addCleanup(setattr, utils, 'GetAnalysisForLoc', real)
        other = self.env.write('other.py', '')
        for loc, want in ((self.loc, self.ana), (other, None)):
            with self.subTest(loc=loc):
                del asked[:]
                pfi = self.context(loc)
                self.assertIs(pfi.GetAnalysis(), want)
                self.assertIs(pfi.GetAnalysis(), want)
                self.assertEqual(asked, [loc])

    def test_line_under_edit(self):
        other = self.env.write('other.py', '')
        without = self.context(other)
        self.assertEqual([without.GetActiveEditLineno() for _ in range(2)], [-1, -1])
        self.ana.SetActiveEditLineno(7)
        pfi = self.context(self.loc)
        self.assertEqual(pfi.GetActiveEditLineno(), 7)
        self.ana.SetActiveEditLineno(42)
        self.ana.fActiveEditLineno = 3  # no longer asked
        self.assertEqual(pfi.GetActiveEditLineno(), 42)
        pfi.destroy()
        self.ana.SetActiveEditLineno(5)  # the connection went with the context
        self.assertEqual(pfi.GetActiveEditLineno(), 42)


if __name__ == '__main__':
    unittest.main()
