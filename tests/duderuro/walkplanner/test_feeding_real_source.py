"""The queue feeding over real source: the import terms the line analyzer
records for the import statements of a library sample, and the
modification-time check over a copied slice of the library."""

import ast
import os
import shutil
import sys

from duderuro import stmtspan, treeprobe
from trelbase import location
from planner_support import D, P, WILD, PlannerCase
from walkplanner_support import StdlibSample
from library_sample import read_source

OPTIMIZED_TOO = True


def Parents(full):
    """The full name and its parents, up to the empty name or only dots."""
    out = []
    while full and full.strip('.'):
        out.append(full)
        full = full.rsplit('.', 1)[0] if '.' in full else ''
    return out


def AstNames(tree, lines):
    """The module names the import statements of a tree give, from what each
    statement binds; statements that share a line with another (`if x:
    import y`) are left out, as the line records are."""
    names = set()
    for node in ast.walk(tree):
        if not isinstance(node, (ast.Import, ast.ImportFrom)) or lines[node.lineno - 1][:node.col_offset].strip():
            continue
        if isinstance(node, ast.Import):
            for alias in node.names:
                names.add(alias.name if alias.asname else alias.name.split('.')[0])
        elif isinstance(node, ast.ImportFrom):
            module = '.' * node.level + (node.module or '')
            for alias in node.names:
                if alias.name == '*':
                    names.add(module)
                else:
                    names.update(Parents(module + alias.name if module.endswith('.') else module + '.' + alias.name))
    return names


class ImportTermsRealSourceTest(PlannerCase):

    def test_terms_of_the_line_analyzer_give_the_statements_names(self):
        analyzer = treeprobe.CPGenAnalyzerImpl(tuple(sys.version_info[:3]))
        asked = self.RecordFactory()
        dirloc = location.CreateFromName(self.tmp.name)
        checked = 0
        for path in StdlibSample(10):
            text, tree = read_source(path)
            if text is None:
                continue
            expected = AstNames(tree, text.splitlines())
            equivs = []
            for rec in stmtspan.LogicalsForText(text, 1):
                if rec.fToks and rec.fToks[0] in ('import', 'from'):
                    analyzer.AnalyzeSingleLogical(rec, False)
                    equivs.extend(term for _, term in rec.fTypeEquivs)
            del asked[:]
            self.planner._CWalkPlanner__AddImportEquivsToQueue(equivs, dirloc, 2)
            got = asked[0][0] if asked else set()
            with self.subTest(path=path):
                self.assertEqual(got, expected)
            checked += bool(expected)
        self.assertGreater(checked, 40)


class ModtimesRealSourceTest(PlannerCase):

    def setUp(self):
        PlannerCase.setUp(self)
        shutil.copytree(os.path.join(os.path.dirname(os.__file__), 'email'), os.path.join(self.tmp.name, 'email'),
                        ignore=shutil.ignore_patterns('__pycache__'))
        root = os.path.join(self.tmp.name, 'email')
        self.locs = sorted(location.CreateFromName(os.path.join(root, f)) for f in os.listdir(root)
                           if f.endswith('.py'))
        self.scanned = self.locs[::2]
        for loc in self.scanned:
            mtime = os.stat(loc.GetPath()).st_mtime
            for name in (P, D):
                self.cache.ChangeScansDone(loc, name, True, mtime)
        self.cache.scans_done = None

    def QueueAndCheck(self, locs):
        self.planner.AddPairsToPrimaryQueue([(loc, WILD) for loc in locs], False)
        self.assertIs(self.planner._CWalkPlanner__CheckWholeFiles(1e12), False)
        return [loc for loc in locs if self.planner.LocationInPrimaryScanQueue(loc)]

    def test_scanned_files_leave_the_queue(self):
        self.assertGreater(len(self.locs), 10)
        left = self.QueueAndCheck(self.locs)
        self.assertEqual(left, [loc for loc in self.locs if loc not in self.scanned])
        touched = self.scanned[0]
        stat = os.stat(touched.GetPath())
        os.utime(touched.GetPath(), (stat.st_atime, stat.st_mtime + 10))
        deleted = self.locs[1]
        os.remove(deleted.GetPath())
        self.planner.FlushQueue()  # files still queued are not filed for the check again
        self.assertEqual(self.QueueAndCheck([touched, deleted, self.scanned[1]]), [touched])
        self.assertEqual(self.planner._fMTimeAtLastWholeFileCheck[deleted], 0.0)
        self.assertEqual(self.planner._fMTimeAtLastWholeFileCheck[touched], stat.st_mtime + 10)


if __name__ == '__main__':
    import unittest
    unittest.main()
