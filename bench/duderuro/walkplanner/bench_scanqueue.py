"""The scan queue against a plain-Python queue of the same rules: every
(file, scope) pair of the standard library added, taken with First and
completed with ScanCompleted, the pairs at random priorities under two scan
names. Run by hand:

    PYTHONPATH=build/python:bench/support python3.12 bench/duderuro/walkplanner/bench_scanqueue.py [--rounds R]

Prints the median time of each side and the median of the per-round ratios
plain / native (above 1: the native queue is faster), said to meet or miss
the target of at least 1.3. The collector is off while a side runs: both
make the same containers, and its passes over them are no queue's work.
"""
import argparse
import bisect
import collections
import gc
import os
import random
import statistics
import symtable
import sys

import benchlib
from duderuro import walkplanner
from trelbase import locdatacache, location
from viewtools import panelkit

kBackground = 2
# The plain queue's time over the native queue's, at least.
kTarget = 1.3
WILD = '*'


class PlainScanQueue:
    """The ready-scan rules of the native queue (merge by priority and whole
    file, queue order, scope order, counts, deferred location sets, the
    question whether a location is inspected asynchronously), with every
    location ready."""

    def __init__(self):
        self.scans_to_order = {}
        self.ordered = []  # [priority, order, scan_name, OrderedDict loc -> [scopes]]
        self.per_loc = {}
        self.per_name = {}
        self.completed = collections.defaultdict(int)
        self.added, self.removed = set(), set()
        self.any_async = False

    def queue_for(self, scan_name, priority):
        order = self.scans_to_order.get(scan_name, 0)
        i = 0
        for i, single in enumerate(self.ordered):
            if single[0] == priority and single[1] == order and single[2] == scan_name:
                return single
            if single[0] > priority or (single[0] == priority and single[1] > order):
                break
        else:
            i = len(self.ordered)
        single = [priority, order, scan_name, collections.OrderedDict()]
        self.ordered.insert(i, single)
        return single

    def find_priority(self, loc, scope, scan_name):
        info = self.per_loc.get(loc)
        return None if info is None else info[1].get((scope, scan_name))

    def add_to_map(self, loc, scope, scan_name, priority):
        info = self.per_loc.get(loc)
        if info is None:
            info = self.per_loc[loc] = (collections.defaultdict(int), {})
            if loc in self.removed:
                self.removed.discard(loc)
            else:
                self.added.add(loc)
        info[1][scope, scan_name] = priority
        info[0][scan_name] += 1
        count, files = self.per_name.get(scan_name, (0, 0))
        self.per_name[scan_name] = (count + 1, files + (info[0][scan_name] == 1))

    def remove_from_map(self, loc, scope, scan_name, priority):
        info = self.per_loc.get(loc)
        if info is None or info[1].get((scope, scan_name)) != priority:
            return False
        del info[1][scope, scan_name]
        if not info[1]:
            del self.per_loc[loc]
            self.removed.add(loc)
        info[0][scan_name] -= 1
        gone = info[0][scan_name] == 0
        if gone:
            del info[0][scan_name]
        count, files = self.per_name[scan_name]
        if count == 1:
            del self.per_name[scan_name]
        else:
            self.per_name[scan_name] = (count - 1, files - gone)
        return True

    def add_scan_pairs(self, pairs, scan_name, priority=None):
        priority = kBackground if priority is None else priority
        single = self.queue_for(scan_name, priority)
        od = single[3]
        for loc, scope in pairs:
            if not self.any_async and location.IsAsyncInspectLocation(loc):
                self.any_async = True
            old = self.find_priority(loc, scope, scan_name)
            if old is not None:
                if old <= priority:
                    continue
                self.remove_scan(loc, scope, scan_name, old)
            if scope != WILD:
                wf = self.find_priority(loc, WILD, scan_name)
                if wf is not None and wf <= priority:
                    continue
            names = od.get(loc)
            if names is None:
                od[loc] = [scope]
            elif names[0] == WILD:
                continue
            elif scope == WILD:
                for n in list(names):
                    self.remove_from_map(loc, n, scan_name, priority)
                names[:] = [WILD]
            else:
                i = bisect.bisect_left(names, scope)
                if i < len(names) and names[i] == scope:
                    continue
                names.insert(i, scope)
            self.add_to_map(loc, scope, scan_name, priority)

    def first(self):
        for priority, _, scan_name, od in self.ordered:
            if od:
                loc, names = next(iter(od.items()))
                return (loc, names[0], scan_name, priority)
        return (None, None, None, None)

    def remove_scan(self, loc, scope, scan_name, priority):
        if not self.remove_from_map(loc, scope, scan_name, priority):
            return False
        od = self.queue_for(scan_name, priority)[3]
        names = od[loc]
        od.move_to_end(loc, last=False)
        i = bisect.bisect_left(names, scope)
        if i < len(names) and names[i] == scope:
            del names[i]
            if not names:
                del od[loc]
            return True
        return False

    def scan_completed(self, item):
        loc, scope, scan_name, priority = item
        self.completed[(loc, scope, scan_name, None)] += 1
        self.remove_scan(loc, scope, scan_name, priority)


def scope_names(path):
    try:
        with open(path, encoding='utf-8') as f:
            top = symtable.symtable(f.read(), path, 'exec')
    except (SyntaxError, ValueError, UnicodeDecodeError):
        return []
    names = {''}
    stack = [(c, c.get_name()) for c in top.get_children()]
    while stack:
        table, name = stack.pop()
        names.add(name)
        stack.extend((c, name + '.' + c.get_name()) for c in table.get_children())
    return sorted(names)


def workload(root):
    rng = random.Random(7)
    batches = []
    for path in benchlib.source_files(root):
        loc = location.CreateFromName(path)
        for scope in scope_names(path):
            batches.append(([(loc, scope)], rng.choice('pd'), rng.randrange(3)))
    rng.shuffle(batches)
    return batches


def timed_run(batches, add, first, done):
    """(seconds, scans taken) of adding every batch, then taking and
    completing every scan, the collector off."""
    gc.disable()
    start = benchlib.time.perf_counter()
    for pairs, scan_name, priority in batches:
        add(pairs, scan_name, priority)
    count = 0
    while True:
        item = first()
        if item.loc is None:
            break
        done(item)
        count += 1
    elapsed = benchlib.time.perf_counter() - start
    gc.enable()
    return elapsed, count


def run_native(batches):
    q = walkplanner._CScanQueue(locdatacache.CLocationDataCache())
    q.SetScansToOrder({'p': 0, 'd': 1})
    result = timed_run(batches, q.AddScanPairs, q.First, q.ScanCompleted)
    q.destroy()
    panelkit.reset()
    return result


def run_plain(batches):
    q = PlainScanQueue()
    q.scans_to_order = {'p': 0, 'd': 1}
    first = q.first
    return timed_run(batches, q.add_scan_pairs, lambda: walkplanner.CScanItem(*first()), q.scan_completed)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rounds', type=int, default=5)
    args = parser.parse_args()
    batches = workload(os.path.dirname(os.__file__))
    results = benchlib.interleaved([('native', lambda: run_native(batches)), ('plain', lambda: run_plain(batches))],
                                   args.rounds)
    counts = {r[1] for side in results.values() for r in side}
    assert counts == {len(batches)}, counts
    native = statistics.median(r[0] for r in results['native'])
    plain = statistics.median(r[0] for r in results['plain'])
    ratio = benchlib.median_ratio([r[0] for r in results['plain']], [r[0] for r in results['native']])
    print('%d scans: native %.3f s, plain Python %.3f s, median ratio %.2f; target at least %.1f %s' %
          (len(batches), native, plain, ratio, kTarget, 'met' if ratio >= kTarget else 'MISSED'))


if __name__ == '__main__':
    sys.exit(main())
