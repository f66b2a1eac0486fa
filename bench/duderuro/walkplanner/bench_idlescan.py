"""The analysis run by itself over the whole library: every library file
handed to the planner (AddParseablesToQueue), the library being the
analysed interpreter's search path, so only primary scans run; from an
empty SQLite database file to `end`, through the planner's idle callback
driven by panelkit's loop on the real clock. Anchors, in the same run with
the sides interleaved round by round: the same whole-file primary scanners
run directly one file after another over a fresh database, then the
records written; and open + ast.parse + symtable.symtable of the same
files. A child process runs the idle loop once more alone for its peak
resident size. Run by hand, from the repository root:

    PYTHONPATH=build/python:bench/support:tests/support:tests/duderuro/walkplanner \\
        /root/.pyenv/versions/3.12.1/bin/python3.12 bench/duderuro/walkplanner/bench_idlescan.py \\
        [--root DIR] [--rounds N]

Prints the median time of each side, the ratios with their targets (at
most 1.15x the direct scans, at most 1.5x ast.parse + symtable), lines per
second, the idle calls' 99th percentile and longest (targets 0.06 s and
0.25 s; the longest is named by its file and the slowest scope of that
file), the peak resident size against ten times the source bytes, and the
scans finished per scan name.
"""
import argparse
import ast
import collections
import os
import resource
import statistics
import subprocess
import sys
import symtable
import tempfile
import time
import warnings

import benchlib
from duderuro import nestwalker as nw
from idlerun_support import D, P, WILD, IdleEnvironment
from scope_symbols import scope_tables

kTimeout = 3600.0


def library_files(root):
    """The .py files below root that ast.parse and symtable accept."""
    return [path for path, _ in benchlib.symtable_sources(root)]


def db_file(tmp, name):
    path = os.path.join(tmp, name)
    if os.path.exists(path):
        os.remove(path)
    open(path, 'wb').close()
    return path


def idle_side(tmp, root, paths, runs):
    """Seconds to `end` and to idle; the run's calls, counts and files are
    appended to runs."""
    env = IdleEnvironment(db_file(tmp, 'idle.db'), [root], engine=False, attribute=True)
    locs = env.Locations(paths)
    start = time.perf_counter()
    env.planner.AddParseablesToQueue(locs)
    env.RunToEnd(kTimeout)
    to_end = time.perf_counter() - start
    env.RunToIdle(kTimeout)
    to_idle = time.perf_counter() - start
    assert env.ends == 1 and env.planner.QueuesEmpty(), env.planner.GetStatus()
    done = env.Completed()
    runs.append((list(env.kit.calls), done, sorted({t[0] for t in done if t[2] == P and t[1] == WILD})))
    env.close()
    return to_idle, to_end


def direct_side(tmp, root, locs):
    """Seconds of the whole-file primary scans of locs, one after another,
    and of the write of their records."""
    env = IdleEnvironment(db_file(tmp, 'direct.db'), [root], engine=False, planner=False)
    start = time.perf_counter()
    for loc in locs:
        scanner = nw.CWholeFilePrimaryScanner(loc, P)
        while scanner.Scan(time.time() + 1e6) is nw.kTimedOut:
            pass
        scanner.destroy()
    env.cache.WriteToDatabase()
    elapsed = time.perf_counter() - start
    env.close()
    return elapsed, None


def anchor_side(paths):
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        for path in paths:
            with open(path, encoding='utf-8') as f:
                text = f.read()
            ast.parse(text)
            symtable.symtable(text, path, 'exec')
    return time.perf_counter() - start, None


def slowest_scope(root, loc):
    """(seconds, scope name) of the slowest single-scope primary scan of the
    file, each scope scanned alone."""
    with tempfile.TemporaryDirectory() as tmp:
        env = IdleEnvironment(db_file(tmp, 'scope.db'), [root], engine=False, planner=False)
        with open(loc.GetPath(), encoding='utf-8') as f:
            text = f.read()
        best = (0.0, None)
        for scope, _ in scope_tables(symtable.symtable(text, loc.GetPath(), 'exec')):
            scanner = nw.CSingleScopePrimaryScanner(loc, scope)
            start = time.perf_counter()
            while scanner.Scan(time.time() + 1e6) is nw.kTimedOut:
                pass
            best = max(best, (time.perf_counter() - start, scope))
            scanner.destroy()
        env.close()
    return best


def peak_rss_child(args):
    """The peak resident size, in bytes, of a process that only runs the
    idle side once."""
    out = subprocess.run([sys.executable, os.path.abspath(__file__), '--root', args.root, '--rss-only'],
                         capture_output=True, text=True, check=True)
    return int(out.stdout.split()[-1])


def rss_only(root):
    paths = library_files(root)
    with tempfile.TemporaryDirectory() as tmp:
        idle_side(tmp, root, paths, [])
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.dirname(os.__file__))
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--rss-only', action='store_true')
    args = parser.parse_args()
    if args.rss_only:
        return rss_only(args.root)
    paths = library_files(args.root)
    source_bytes = sum(os.path.getsize(p) for p in paths)
    rss = peak_rss_child(args)
    runs = []
    with tempfile.TemporaryDirectory() as tmp:
        # The first idle round tells which files the loop scans (the
        # basic modules among them); the anchors take the same ones.
        first = idle_side(tmp, args.root, paths, runs)
        scanned = runs[0][2]
        scanned_paths = [loc.GetPath() for loc in scanned]
        readable = [p for p in scanned_paths if p in set(paths)]
        results = benchlib.interleaved([('idle', lambda: idle_side(tmp, args.root, paths, runs)),
                                        ('direct', lambda: direct_side(tmp, args.root, scanned)),
                                        ('anchor', lambda: anchor_side(readable))], args.rounds)
    assert all(r[2] == scanned for r in runs), 'the rounds scanned different files'
    idle = statistics.median(t for t, _ in results['idle'])
    to_end = statistics.median(e for _, e in results['idle'])
    direct = statistics.median(t for t, _ in results['direct'])
    anchor = statistics.median(t for t, _ in results['anchor'])
    lines = 0
    for path in scanned_paths:
        with open(path, 'rb') as f:
            lines += f.read().count(b'\n')
    print('%d library files queued (%d bytes), %d files scanned whole, %d lines; first idle round %.2f s' %
          (len(paths), source_bytes, len(scanned), lines, first[0]))
    print('idle loop to end %.2f s, to idle %.2f s; direct scans %.2f s; ast.parse + symtable %.2f s (%d files)' %
          (to_end, idle, direct, anchor, len(readable)))
    print('idle / direct: %.2fx (target at most 1.15x)' % (idle / direct))
    print('idle / ast.parse + symtable: %.2fx (target at most 1.5x)' % (idle / anchor))
    print('%.0f lines/s through the idle loop' % (lines / idle))
    calls = sorted(((t, item) for r in runs for t, _, item in r[0]), key=lambda c: c[0])
    durations = [t for t, _ in calls]
    p99 = durations[min(len(durations) - 1, int(0.99 * len(durations)))]
    within = sum(t <= 0.06 for t in durations) / len(durations)
    print('%d idle calls: %.1f%% within 0.06 s, 99th percentile %.3f s (target 0.06 s), longest %.3f s '
          '(target 0.25 s)' % (len(durations), 100 * within, p99, durations[-1], ))
    longest, item = calls[-1]
    if longest > 0.25 and item is not None and item.loc is not None:
        seconds, scope = slowest_scope(args.root, item.loc)
        print('  the longest call began at %r %r; the slowest scope of that file, scanned alone: %r, %.3f s' %
              (item.loc.GetPath(), item.scope_name, scope, seconds))
    print('peak resident size %.1f MB, %.2fx the source bytes (target at most 10x)' % (rss / 1e6, rss / source_bytes))
    counts = collections.Counter()
    for (loc, scope, scan_name), n in runs[0][1].items():
        counts[scan_name, 'whole file' if scope == WILD else 'one scope'] += n
    for (scan_name, kind), n in sorted(counts.items()):
        print('  %s scans of %s: %d' % (scan_name, kind, n))
    if not any(name == D for name, _ in counts):
        print('  %s scans: 0' % D)


if __name__ == '__main__':
    sys.exit(main())
