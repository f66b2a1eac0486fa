"""Reopening a scanned project: the scans-done of every library file are in
an SQLite file; every file is queued whole and the modification-time checks
run until the table of files to check is empty, with no scan run. The
anchor is ast.parse + symtable of the same files, in the same run. Run by
hand:

    PYTHONPATH=build/python:bench/support python3.12 bench/duderuro/walkplanner/bench_reopen.py [--rounds R]

Prints the median time of each side and the ratio checks / anchor (target:
at most 0.1).
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

import benchlib
import singleton
from duderuro import factvault, manager, walkplanner
from duderuro import nestfacts as nf
from duderuro.sitememo import CSiteMemo
from trelbase import location
from trelutils import savable, textcache
from viewtools import panelkit

P, D = manager.kPrimaryScanName, manager.kDerivedScanName


def library_files():
    """The library's files that the anchor can parse, with their texts."""
    return benchlib.symtable_sources(os.path.dirname(os.__file__))


class Environment:

    def __init__(self, db_path, search_dir):
        singleton.ResetSingletons()
        s = singleton.GetSingletons()
        s.fSavableMgr = savable.CSavableMgr()
        s.fCacheMgr = textcache.CCacheMgr()
        self.mgr = manager.CAnalysisMgr(fact_vault=factvault.CFactVault(db_path),
                                        py_config=manager.CPyConfig(python_path_locs=[search_dir]))
        self.cache = nf.CInfoCacheImpl(self.mgr, CSiteMemo(self.mgr))
        self.cache.SetScanNames([P, D])
        self.mgr.fInfoCache = self.cache

    def close(self):
        self.cache.destroy()
        self.mgr.fFactVault.destroy()
        singleton.ResetSingletons()


def store_scans_done(db_path, locs):
    env = Environment(db_path, os.path.dirname(os.__file__))
    for loc in locs:
        mtime = os.stat(loc.GetPath()).st_mtime
        for name in (P, D):
            env.cache.ChangeScansDone(loc, name, True, mtime)
    env.cache.WriteToDatabase()
    env.close()


def reopen(db_path, locs):
    env = Environment(db_path, os.path.dirname(os.__file__))
    planner = walkplanner.CWalkPlanner(env.mgr, 200)
    start = time.perf_counter()
    planner.AddPairsToPrimaryQueue([(loc, '*') for loc in locs], False)
    while planner._CWalkPlanner__CheckWholeFiles(1e300):
        pass
    elapsed = time.perf_counter() - start
    assert planner.QueuesEmpty(), planner.GetStatus()
    planner.destroy()
    env.close()
    panelkit.reset()
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rounds', type=int, default=3)
    args = parser.parse_args()
    files = library_files()
    locs = [location.CreateFromName(path) for path, _ in files]
    with tempfile.TemporaryDirectory() as tmp:
        db_path = os.path.join(tmp, 'analysis.db')
        store_scans_done(db_path, locs)
        results = benchlib.interleaved([('checks', lambda: reopen(db_path, locs)),
                                        ('anchor', lambda: benchlib.time_ast_symtable(files))], args.rounds)
    ours = statistics.median(results['checks'])
    base = statistics.median(results['anchor'])
    print('%d files: checks %.3f s, ast.parse + symtable %.3f s, ratio %.3f (target at most 0.1)' %
          (len(locs), ours, base, ours / base))


if __name__ == '__main__':
    sys.exit(main())
