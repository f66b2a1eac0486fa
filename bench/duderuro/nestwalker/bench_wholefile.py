"""Whole-file primary scans of every file of the standard library against
ast.parse plus symtable.symtable of the same texts, in one run with the
sides interleaved round by round.

The line records of each file are made and named before the clock starts
(afresh for every round, since a scan analyses them), and handed to the
scanner through a registered analysis whose line cache already holds them;
the real analyzer parses the lines inside the scan. The info cache only
counts the records it is given.

Run by hand, from the repository root:

    PYTHONPATH=build/python:environment/python /root/.pyenv/versions/3.12.1/bin/python3.12 \\
        bench/duderuro/nestwalker/bench_wholefile.py [--root DIR] [--rounds N]

Each round prints both times and the speed-up (anchor time / scan time);
the run ends with the median speed-up.
"""
import argparse
import os
import symtable
import sys
import time
import warnings

import singleton
from duderuro import analysis, manager, nestfacts, sitememo, spanmemo
from duderuro import nestwalker as nw
from duderuro import stmtspan as ss
from duderuro import suitestash as st
from trelbase import location

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from benchlib import interleaved, median_ratio, parsable_sources, time_ast_symtable  # noqa: E402


class CountingInfoCache(nestfacts.CInfoCache):
    """Counts the records handed to it and the end reports."""

    def __init__(self, loc_cache):
        nestfacts.CInfoCache.__init__(self)
        self.fLocCache = loc_cache
        self.records = self.done = self.written = 0

    def AddNestFacts(self, scope_info, allow_write=False):
        self.records += 1
        return True

    def ChangeScansDone(self, loc, scan_name, done, mtime):
        self.done += 1

    def WriteToDatabase(self, loc_seq):
        self.written += 1


class ReadyLineCache(spanmemo.CStmtSpanCache):
    """A line cache whose lines are already made and named."""

    def __init__(self, cache_mgr, loc, lines):
        spanmemo.CStmtSpanCache.__init__(self, cache_mgr, loc, 300)
        self._fLogicalList = lines
        self.fMatchedDiskMTime = 1.0

    def Update(self):
        return True


def texts_of(root):
    """(path, text) of the files that compile and have symbol tables."""
    out = []
    for path, text in parsable_sources(root):
        try:
            with warnings.catch_warnings():
                warnings.simplefilter('ignore')
                symtable.symtable(text, path, 'exec')
        except (SyntaxError, ValueError):
            continue
        out.append((path, text))
    return out


def named_lines(text):
    lst = ss.LogicalsForText(text, 1)
    changes = st.CChangeFinder(lst)
    changes.FindChanges(list(lst), [])
    changes.destroy()
    return lst


def scan_native(files, scan_name, cache_mgr, info_cache):
    analyses = []
    for path, text in files:
        loc = location.CreateFromName(path)
        ana = analysis.CDuDeruroAnalysis(loc, lline_cache=ReadyLineCache(cache_mgr, loc, named_lines(text)))
        cache_mgr.RegisterAnalysis(ana)
        analyses.append(ana)
    before = info_cache.records
    start = time.perf_counter()
    for ana in analyses:
        scanner = nw.CWholeFilePrimaryScanner(ana.fLocation, scan_name)
        while scanner.Scan(1e300) is nw.kTimedOut:
            pass
        scanner.destroy()
    elapsed = time.perf_counter() - start
    for ana in analyses:
        cache_mgr.UnregisterAnalysis(ana.fLocation)
        ana.fLogicalCache.destroy()
        ana.destroy()
    return elapsed, info_cache.records - before


def anchor(files):
    return time_ast_symtable(files), None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.dirname(os.__file__))
    parser.add_argument('--rounds', type=int, default=5)
    args = parser.parse_args()

    mgr = manager.InstallEnvironment()
    mgr.fLocCache = sitememo.CSiteMemo(mgr)
    info_cache = CountingInfoCache(mgr.fLocCache)
    mgr.fInfoCache = info_cache
    mgr.fSuiteStash = nw.CSuiteStash()
    cache_mgr = singleton.GetSingletons().fCacheMgr
    files = texts_of(args.root)
    print('%d files, %d lines' % (len(files), sum(t.count('\n') for _, t in files)))
    scan_name = mgr.GetScanNames()[0]
    results = interleaved([('scan', lambda: scan_native(files, scan_name, cache_mgr, info_cache)),
                           ('anchor', lambda: anchor(files))], args.rounds)
    counts = {n for _, n in results['scan']}
    assert len(counts) == 1, 'the rounds stored different numbers of records: %r' % counts
    print('%d records per round' % counts.pop())
    for k, (a, b) in enumerate(zip(results['scan'], results['anchor'])):
        print('round %d: whole-file scan %.3f s, ast.parse + symtable %.3f s: %.2fx' % (k + 1, a[0], b[0], b[0] / a[0]))
    print('whole-file primary scan vs ast.parse + symtable.symtable: median %.2fx' % median_ratio(
        [t for t, _ in results['anchor']], [t for t, _ in results['scan']]))
    manager.RemoveEnvironment()


if __name__ == '__main__':
    main()
