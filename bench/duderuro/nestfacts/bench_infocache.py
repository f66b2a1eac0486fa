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
Two more sides are floors: the anchor's SQLite work plus what no way of
storing and reading back a record can skip, encoding every record
(WriteNestFacts), decoding it (ReadNestFacts) and the one copy a merged
answer is built from (Copy); the per-scope floor reads its rows back with
one statement per scope, as the record store's one-scope reads do. The info
cache's figure above its floor's is its own bookkeeping; each way of
reading is said to meet or miss the target of at most 2x its floor. The
environments (analysis manager, database file and its tables) are made and
let go of outside the clock, as the anchor's connection and table are.

The five sides run interleaved round by round in one process (the order
reversed every other round), and each comparison reports the median of its
per-round ratios. After its timing, every run of the info cache checks its
answers, reading them again from the same caches: each record found must
write the very bytes stored for its scope, and each round must find the
same records as the first round and as the other way of reading.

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

import nfprobe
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
# The info cache's store and read back over its floor's, at most.
kFloorTarget = 2.0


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


def read_one_by_one(reader, recs, take):
    for i, r in enumerate(recs):
        take(i, reader.GetNestFacts(r.loc, r.for_scope))
        if i % kIdleEvery == 0:
            panelkit.run_idle()


def read_by_file(reader, recs, take):
    by_file = {}
    for n, r in enumerate(recs):
        by_file.setdefault(r.loc, []).append(n)
    for loc, numbers in by_file.items():
        for n, info in zip(numbers, reader.GetMultipleNestFactss(loc, [recs[n].for_scope for n in numbers])):
            take(n, info)
        panelkit.run_idle()


class Counter:
    """What a timed read takes: the count of records found, none kept."""

    def __init__(self):
        self.found = 0

    def __call__(self, n, info):
        self.found += info is not None


def answers(reader, recs, read, stored):
    """The numbers of the records a read finds, read again after the timing
    (from the same caches): every record found writes the bytes stored for
    its scope."""
    ser = nf.CNestFactsSerializer()
    numbers, wrong = [], []

    def take(n, info):
        if info is not None:
            numbers.append(n)
            if ser.WriteNestFacts(info) != stored[n]:
                wrong.append(n)

    read(reader, recs, take)
    assert not wrong, ('records read back with other bytes', len(wrong), wrong[:5])
    return tuple(sorted(numbers))


def run_info_cache(recs, stored, folder, read):
    db_path = os.path.join(folder, 'cache-%s.db' % read.__name__)
    for suffix in ('', '-wal', '-shm'):
        if os.path.exists(db_path + suffix):
            os.unlink(db_path + suffix)
    # Making the environments and letting go of them is outside the clock, as
    # the anchor's connection and table are.
    cache, db = environment(db_path)
    start = time.perf_counter()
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
    counter = Counter()
    reading = time.perf_counter()
    read(reader, recs, counter)
    end = time.perf_counter()
    numbers = answers(reader, recs, read, stored)
    assert len(numbers) == counter.found, (counter.found, len(numbers))
    reader.destroy()
    db2.destroy()
    # The singletons let go of this run's environment and info caches.
    s = singleton.GetSingletons()
    s.fAnalysisMgr = s.fSavableMgr = s.fCacheMgr = None
    return wrote - start, end - reading, counter.found, numbers


def run_anchor(rows, folder, per_scope=False):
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
    if per_scope:
        for url, scope, scan, _ in rows:
            found += len(conn.execute('SELECT scope, scan, data FROM rows WHERE url = ? AND scope = ? AND scan = ?',
                                      (url, scope, scan)).fetchall())
    else:
        for url in sorted({r[0] for r in rows}):
            found += len(conn.execute('SELECT scope, scan, data FROM rows WHERE url = ?', (url,)).fetchall())
    end = time.perf_counter()
    conn.close()
    return wrote - start, end - wrote, found


def run_floor(recs, rows, folder, per_scope=False):
    """The anchor (reading back scope by scope when asked), then encoding
    every record and decoding and copying it back: (store, read back, found)
    seconds as the other sides give them."""
    store, read_back, found = run_anchor(rows, folder, per_scope)
    ser = nf.CNestFactsSerializer()
    write, read = ser.WriteNestFacts, nfprobe.ReadNestFacts
    gc.collect()
    start = time.perf_counter()
    data = [write(r) for r in recs]
    wrote = time.perf_counter()
    copies = [read(ser, r.key, 1.0, False, d).Copy(False, False) for r, d in zip(recs, data)]
    end = time.perf_counter()
    assert len(copies) == found, (len(copies), found)
    return store + wrote - start, read_back + end - wrote, found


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
        stored = [row[3] for row in rows]
        sides = [('per scope', lambda: run_info_cache(recs, stored, folder, read_one_by_one)),
                 ('per file', lambda: run_info_cache(recs, stored, folder, read_by_file)),
                 ('anchor', lambda: run_anchor(rows, folder)),
                 ('floor per scope', lambda: run_floor(recs, rows, folder, True)),
                 ('floor per file', lambda: run_floor(recs, rows, folder))]
        results = interleaved(sides, args.rounds)
    files = len({r.loc for r in recs})
    print('%d scopes of %d files, %d rounds' % (len(recs), files, args.rounds))
    for name, runs in results.items():
        assert all(run[2:] == runs[0][2:] for run in runs), (name, [run[2] for run in runs])
    assert results['per scope'][0][2:] == results['per file'][0][2:], 'the two reads found other records'
    anchor = [w + r for w, r, *_ in results['anchor']]
    for name, label in (('anchor', 'sqlite3 executemany (anchor)'),
                        ('floor per scope', 'floor: the anchor read scope by scope + encoding, decoding, copying'),
                        ('floor per file', 'floor: the anchor + encoding, decoding and copying every record'),
                        ('per scope', 'info cache + SQLite, GetNestFacts per scope'),
                        ('per file', 'info cache + SQLite, GetMultipleNestFactss per file')):
        runs = results[name]
        totals = [w + r for w, r, *_ in runs]
        line = '%s: store %s s, read back %s s (%d found), total %s s' % (
            label, ' '.join('%.3f' % w for w, *_ in runs), ' '.join('%.3f' % r for _, r, *_ in runs),
            runs[0][2], ' '.join('%.3f' % t for t in totals))
        if name != 'anchor':
            line += ', median %.2fx the anchor' % median_ratio(totals, anchor)
        print(line)
    for name in ('per scope', 'per file'):
        ratio = median_ratio([w + r for w, r, *_ in results[name]], [w + r for w, r, *_ in results['floor ' + name]])
        print('info cache %s: median %.2fx its floor; target at most %.1fx %s' %
              (name, ratio, kFloorTarget, 'met' if ratio <= kFloorTarget else 'MISSED'))


if __name__ == '__main__':
    main()
