"""Storing and reading back scope records through the info cache and the
SQLite analysis database, in one run:

- the info cache: AddNestFacts of one record per scope of every file of the
  standard library, WriteToDatabase into a database file, then a second info
  cache over the same file answers GetNestFacts for every scope;
- the anchor: Python's sqlite3 writing the same record bytes (one row per
  scope: URL, scope name, scan name, bytes) with executemany in one
  transaction into a database file, then reading every file's rows back.

The info cache reads back twice, from fresh caches: GetNestFacts scope by
scope, and GetMultipleNestFactss file by file (one database read per file).
The three sides run interleaved round by round in one process (the order
reversed every other round), and each comparison reports the median of its
per-round ratios. Every round checks that each side found what the first
round found.

Record building and the anchor's record bytes are made before timing; what
they leave alive is then frozen out of the garbage collector (gc.freeze), so
neither side pays for traversing the benchmark's own input in its full
collections, and each run starts after a collection of what the runs before
it left.

Run by hand (tests/support and the nestfacts test folder hold the record
maker):

    PYTHONPATH=build/python:tests/support:tests/duderuro/nestfacts \\
        python3.12 bench/duderuro/nestfacts/bench_infocache.py [--step N] [--rounds N]
"""
import argparse
import gc
import os
import sqlite3
import sys
import tempfile
import time

import singleton
import stdlib_records
from infocache_support import RecordsWithFileTimes
from duderuro import factvault, manager
from duderuro import nestfacts as nf
from trelutils import savable, textcache
from viewtools import panelkit

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'support'))
from benchlib import interleaved, median_ratio  # noqa: E402


# The main loop's idle passes (trims, writes) run between this many calls.
kIdleEvery = 200


def records(step):
    return RecordsWithFileTimes(stdlib_records.stdlib_files()[::step])


def environment(db_path):
    s = singleton.GetSingletons()
    s.fSavableMgr = savable.CSavableMgr()
    s.fCacheMgr = textcache.CCacheMgr()
    db = factvault.CFactVault(db_path)
    s.fAnalysisMgr = mgr = manager.CAnalysisMgr(fact_vault=db)
    cache = nf.CInfoCacheImpl(mgr, None)
    cache.SetScanNames(mgr.fScanNames)
    mgr.fInfoCache = cache
    return cache, db


def read_one_by_one(reader, recs):
    found = 0
    for i, r in enumerate(recs):
        found += reader.GetNestFacts(r.loc, r.for_scope) is not None
        if i % kIdleEvery == 0:
            panelkit.run_idle()
    return found


def read_by_file(reader, recs):
    by_file = {}
    for r in recs:
        by_file.setdefault(r.loc, []).append(r.for_scope)
    found = 0
    for loc, scopes in by_file.items():
        found += sum(info is not None for info in reader.GetMultipleNestFactss(loc, scopes))
        panelkit.run_idle()
    return found


def run_info_cache(recs, folder, read):
    db_path = os.path.join(folder, 'cache-%s.db' % read.__name__)
    for suffix in ('', '-wal', '-shm'):
        if os.path.exists(db_path + suffix):
            os.unlink(db_path + suffix)
    start = time.perf_counter()
    cache, db = environment(db_path)
    for i, r in enumerate(recs):
        cache.AddNestFacts(r)
        if i % kIdleEvery == 0:
            panelkit.run_idle()
    for loc in {r.loc for r in recs}:
        cache.ChangeScansDone(loc, manager.kPrimaryScanName, True)
    cache.WriteToDatabase()
    wrote = time.perf_counter()
    cache.destroy()
    db.destroy()
    reader, db2 = environment(db_path)
    found = read(reader, recs)
    end = time.perf_counter()
    reader.destroy()
    db2.destroy()
    # The singletons let go of this run's environment and info caches.
    s = singleton.GetSingletons()
    s.fAnalysisMgr = s.fSavableMgr = s.fCacheMgr = None
    return wrote - start, end - wrote, found


def run_anchor(rows, folder):
    path = os.path.join(folder, 'anchor.db')
    for suffix in ('', '-wal', '-shm'):
        if os.path.exists(path + suffix):
            os.unlink(path + suffix)
    conn = sqlite3.connect(path, isolation_level=None)
    conn.execute('PRAGMA journal_mode=WAL')
    conn.execute('PRAGMA synchronous=NORMAL')
    conn.execute('CREATE TABLE rows (url TEXT, scope TEXT, scan TEXT, data BLOB, PRIMARY KEY (url, scope, scan))')
    gc.collect()
    start = time.perf_counter()
    conn.execute('BEGIN')
    conn.executemany('INSERT INTO rows VALUES (?, ?, ?, ?)', rows)
    conn.execute('COMMIT')
    wrote = time.perf_counter()
    found = 0
    for url in sorted({r[0] for r in rows}):
        found += len(conn.execute('SELECT scope, scan, data FROM rows WHERE url = ?', (url,)).fetchall())
    end = time.perf_counter()
    conn.close()
    return wrote - start, end - wrote, found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--step', type=int, default=1, help='every step-th library file (1: all)')
    parser.add_argument('--rounds', type=int, default=3, help='rounds of the interleaved sides')
    args = parser.parse_args()
    recs = records(args.step)
    ser = nf.CNestFactsSerializer()
    rows = [(r.loc.fUrl, r.for_scope, manager.kPrimaryScanName, ser.WriteNestFacts(r)) for r in recs]
    panelkit.reset()
    gc.collect()
    gc.freeze()
    with tempfile.TemporaryDirectory() as folder:
        sides = [('per scope', lambda: run_info_cache(recs, folder, read_one_by_one)),
                 ('per file', lambda: run_info_cache(recs, folder, read_by_file)),
                 ('anchor', lambda: run_anchor(rows, folder))]
        results = interleaved(sides, args.rounds)
    files = len({r.loc for r in recs})
    print('%d scopes of %d files, %d rounds' % (len(recs), files, args.rounds))
    for name, runs in results.items():
        assert all(run[2] == runs[0][2] for run in runs), (name, [run[2] for run in runs])
    anchor = [w + r for w, r, _ in results['anchor']]
    for name, label in (('anchor', 'sqlite3 executemany (anchor)'),
                        ('per scope', 'info cache + SQLite, GetNestFacts per scope'),
                        ('per file', 'info cache + SQLite, GetMultipleNestFactss per file')):
        runs = results[name]
        totals = [w + r for w, r, _ in runs]
        line = '%s: store %s s, read back %s s (%d found), total %s s' % (
            label, ' '.join('%.3f' % w for w, _, _ in runs), ' '.join('%.3f' % r for _, r, _ in runs),
            runs[0][2], ' '.join('%.3f' % t for t in totals))
        if name != 'anchor':
            line += ', median %.2fx the anchor' % median_ratio(totals, anchor)
        print(line)


if __name__ == '__main__':
    main()
