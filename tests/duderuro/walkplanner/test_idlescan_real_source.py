"""The analysis run by itself over real source: copies of four library
packages (json, email, importlib, http) as a project whose search path ends
with the library itself, analysed from an empty SQLite file through the
planner's idle callback on the real clock until it ends. Every module,
class and function scope of the copied files then has a primary record
whose names are symtable's, the queues are empty and no scan on request is
left claimed. An edit of one file, reported by the savable manager, scans
that file again and no other, and its module record follows the edit."""

import ast
import os
import symtable
import tempfile
import time
import unittest

from duderuro import factvault
from library_sample import read_source
from scope_symbols import compare_scopes, symtable_names, record_names, words_outside_code
from idlerun_support import LIBRARY, D, P, WILD, CopyPackages, IdleEnvironment

OPTIMIZED_TOO = True

kPackages = ('json', 'email', 'importlib', 'http')
kEdited = os.path.join('email', 'utils.py')
kAdded = 'added_after_the_scan'
kTimeout = 120.0


def Edited(text):
    """The text without its last top-level function, with a new function
    at its end; (new text, name removed)."""
    tree = ast.parse(text)
    last = [n for n in tree.body if isinstance(n, ast.FunctionDef)][-1]
    first = min([last.lineno] + [d.lineno for d in last.decorator_list])
    lines = text.splitlines(True)
    kept = lines[:first - 1] + lines[last.end_lineno:]
    added = '\n\ndef %s(value, *rest):\n    total = [value, *rest]\n    return total\n' % kAdded
    return ''.join(kept) + added, last.name


class IdleScanRealSourceTest(unittest.TestCase):

    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        project = os.path.join(self.tmp.name, 'project')
        os.mkdir(project)
        self.paths = CopyPackages(project, kPackages)
        self.db_path = os.path.join(self.tmp.name, 'analysis.db')
        open(self.db_path, 'wb').close()
        self.env = IdleEnvironment(self.db_path, [project, LIBRARY])
        self.addCleanup(self.env.close)
        self.project = project

    def Added(self, loc, scope):
        """The names the derived scans of other scopes put in the scope."""
        records = self.env.cache._GetInfoDictForScope(loc, scope) or {}
        return {name for key, r in records.items() if key.scan_name == D for name in r.type_equivs}

    def CheckFile(self, loc, path):
        text, tree = read_source(path)
        top = symtable.symtable(text, path, 'exec')
        compared, problems = compare_scopes(text, tree, top,
                                            lambda scope: self.env.cache.GetNestFacts(loc, scope, False),
                                            lambda scope: self.Added(loc, scope))
        self.assertEqual(problems, [], path)
        return compared

    def CheckWritten(self, locs):
        """The database file, read by a connection of its own, holds both
        scans of every file at its time, and its module scope's record."""
        vault = factvault.CFactVault(self.db_path)
        try:
            mtimes = {loc: os.stat(loc.GetPath()).st_mtime for loc in locs}
            done = vault.GetScansDone(mtimes)
            self.assertEqual([loc for loc in locs if {P, D} - set(done.get(loc, '').split(','))], [])
            self.assertEqual([loc for loc in locs if '' not in vault.ReadScopeNames(loc, P, mtimes[loc])], [])
        finally:
            vault.destroy()

    def test_project_to_idle_then_one_edit(self):
        env, planner = self.env, self.env.planner
        locs = env.Locations(self.paths)
        edited_path = os.path.join(self.project, kEdited)
        edited = locs[self.paths.index(edited_path)]
        savables = planner.fSingletons.fSavableMgr  # it watches the file to be edited
        savables.AddFileLocToWatch(edited)
        start = time.monotonic()
        planner.AddParseablesToQueue(locs)
        env.RunToIdle(kTimeout)
        first_run = time.monotonic() - start

        self.assertEqual(env.ends, 1)
        self.assertTrue(planner.QueuesEmpty())
        self.assertEqual(planner._fActiveScanNowTriples, set())
        self.assertEqual(planner._fPendingScanNowTriples, set())
        self.assertGreater(os.path.getsize(self.db_path), 0)
        done = env.Completed()
        self.assertEqual([loc for loc in locs if done.get((loc, WILD, P), 0) < 1], [])
        # derived scans for the project's files only, the library wants none
        self.assertEqual([loc for loc in locs if done.get((loc, WILD, D), 0) < 1], [])
        self.assertEqual({t[0] for t in done if t[2] == D} - set(locs), set())
        library_scanned = {t[0].GetPath() for t in done if t[2] == P and t[0].GetPath().startswith(LIBRARY)}
        # the basic modules and what the copies import come from the library
        for name in ('typing.py', 'types.py', 're/__init__.py', 'socket.py'):
            self.assertIn(os.path.join(LIBRARY, name), library_scanned)
        compared = sum(self.CheckFile(loc, path) for loc, path in zip(locs, self.paths))
        self.assertGreater(compared, 1500)
        self.CheckWritten(locs)

        with open(edited_path, encoding='utf-8') as f:
            text, removed = Edited(f.read())
        with open(edited_path, 'w', encoding='utf-8') as f:
            f.write(text)
        stat = os.stat(edited_path)
        os.utime(edited_path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 2 * 10**9))
        before = env.Completed()
        env.ends = 0
        self.assertEqual(list(savables.CheckForChanges()), [edited])
        start = time.monotonic()
        env.RunToIdle(kTimeout)
        second_run = time.monotonic() - start

        after = env.Completed()
        changed = {t for t in after if after[t] != before.get(t, 0)}
        self.assertIn((edited, WILD, P), changed)
        self.assertEqual({t[0] for t in changed if t[2] == P}, {edited})
        self.assertEqual(env.ends, 1)
        self.assertTrue(planner.QueuesEmpty())
        self.assertEqual(planner._fActiveScanNowTriples | planner._fPendingScanNowTriples, set())
        top = symtable.symtable(text, edited_path, 'exec')
        names = symtable_names(top)
        self.assertIn(kAdded, names)
        self.assertNotIn(removed, names)
        module = env.cache.GetNestFacts(edited, '', False)
        self.assertEqual(record_names(module, words_outside_code(text) - names) - (self.Added(edited, '') - names),
                         names)
        self.CheckFile(edited, edited_path)
        self.CheckWritten([edited])
        self.assertLess(second_run, first_run)


if __name__ == '__main__':
    unittest.main()
