"""Imported modules followed from the records the single-scope primary
scanner stores: the import terms the info cache lists for a scanned module
carry the line suffix, and still give the module names of the statements."""

import os
import time

import singleton
from duderuro import analysis, nestwalker, spanmemo
from trelbase import location
from planner_support import P, WILD, PlannerCase

OPTIMIZED_TOO = True

# (source of a module in package pkg, the names the factory is asked for)
CASES = [
    ('import os\n', {'os'}),
    ('import a.b\n', {'a'}),
    ('import a.b as x\n', {'a.b'}),
    ('import os, a.b as x, c.d\n', {'os', 'a.b', 'c'}),
    ('from p.q import r\n', {'p.q.r', 'p.q', 'p'}),
    ('from p.q import r as s, t\n', {'p.q.r', 'p.q.t', 'p.q', 'p'}),
    ('from . import m\n', {'.m'}),
    ('from .s.t import u\n', {'.s.t.u', '.s.t', '.s'}),
    ('from .. import z\n', {'..z'}),
    ('from x import *\n', {'x'}),
    ('from .. import *\n', {'..'}),
    ('import os\nfrom p.q import r\nfrom x import *\nfrom . import m\nimport a.b\n',
     {'os', 'p.q.r', 'p.q', 'p', 'x', '.m', 'a'}),
]


class ScannedImportTermsTest(PlannerCase):

    def setUp(self):
        PlannerCase.setUp(self)
        self.mgr.fLocCache = self.memo
        self.mgr.fSuiteStash = nestwalker.CSuiteStash()
        self.cache_mgr = singleton.GetSingletons().fCacheMgr

    def tearDown(self):
        self.mgr.fSuiteStash.destroy()
        self.mgr.fSuiteStash = None
        self.mgr.fLocCache = None
        PlannerCase.tearDown(self)

    def Scan(self, name, text):
        """Scans the module scope of a new file of the search path with the
        real scanner, stores its record and gives its location."""
        loc = self.File(name, text)
        ana = analysis.CDuDeruroAnalysis(loc, lline_cache=spanmemo.CStmtSpanCache(self.cache_mgr, loc, 300))
        self.cache_mgr.RegisterAnalysis(ana)
        scanner = nestwalker.CSingleScopePrimaryScanner(loc, '')
        self.addCleanup(scanner.destroy)
        for _ in range(1000):
            if scanner.Scan(time.time() + 30.0) is not nestwalker.kTimedOut:
                break
        self.assertIs(scanner.fScanState, nestwalker.kFinishedScanning)
        self.assertTrue(scanner.SaveToInfoCache())
        return loc

    def StoredTerms(self, loc):
        """The import terms the info cache lists for the scanned file."""
        items = list(self.cache.GetAllImports([loc]))
        self.assertTrue(items)
        self.assertEqual({item[0] for item in items}, {loc})
        return [item[-1] for item in items]

    def test_names_asked_for_the_terms_of_scanned_records(self):
        asked = self.RecordFactory()
        for i, (text, names) in enumerate(CASES):
            with self.subTest(text=text):
                loc = self.Scan('pkg%d/mod' % i, text)
                terms = self.StoredTerms(loc)
                # Each term ends in the line suffix that the names leave out.
                self.assertTrue(all(b' :L' in term for term in terms), terms)
                del asked[:]
                self.assertIsNone(self.planner._CWalkPlanner__AddImportEquivsToQueue(terms, loc.GetParentDir(), 2))
                self.assertEqual(asked, [(names, loc.GetParentDir(), False)])

    def test_found_modules_are_queued(self):
        found = [self.File(name) for name in ('p/__init__', 'p/q/__init__', 'p/q/r', 'os', 'pkg/m')]
        # The importing package itself is no name of `from . import m`.
        not_asked = [self.File('pkg/__init__'), location.CreateFromName(os.path.join(self.tmp.name, 'missing.py'))]
        loc = self.Scan('pkg/mod', 'import os\nfrom p.q import r\nfrom . import m\nfrom missing import *\n')
        self.planner._CWalkPlanner__AddImportEquivsToQueue(self.StoredTerms(loc), loc.GetParentDir(), 2)
        for module, priority in [(m, 2) for m in found] + [(m, None) for m in not_asked]:
            with self.subTest(module=module):
                self.assertEqual(self.queue._FindScanPriority(module, WILD, P), priority)


if __name__ == '__main__':
    import unittest
    unittest.main()
