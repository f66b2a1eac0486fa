"""Reading and merging scope records, per second, in one run:

- GetInfoBytes lookups of every name of a class record: the inline form a
  compiled module runs (through nfprobe), the record's method, and beside
  them a plain dict.get on the same dict (the anchor);
- MergeNestFactsSeq of a copy of a class record with ten derived records of
  the same scope (what the info cache does for a request), and with ten
  method records as instance records (the other-scope merge), each beside a
  Python merge of the same data (the anchor).

The sides run interleaved round by round in one process (the order reversed
every other round), and each comparison reports the median of its per-round
ratios; a side's rate is that of its median round.

Run by hand (nfprobe is built with the tests):

    PYTHONPATH=build/python python3.12 bench/duderuro/nestfacts/bench_merge.py [--names N] [--repeat R]
"""
import argparse
import os
import statistics
import sys
import time

import nfprobe
from duderuro import nestfacts as nf
from trelbase import location

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from benchlib import interleaved, median_ratio  # noqa: E402

LOC = location.CreateFromUrl('file:///bench/classes.py')


def key(for_scope, scan, scanned_scope):
    return nf.CNestFactsKey(LOC, for_scope, scan, LOC, scanned_scope)


def infos(i, j):
    """Compound info bytes of a name: sorted, two or three infos."""
    parts = {b':n%d' % (i + 10 * j), b':g%d' % j, b':c(object)' if i % 3 == 0 else b':fmod. name%d' % i}
    return b';'.join(sorted(parts))


def class_records(names):
    primary = nf.CNestFacts(key('C', ':primary', 'C'), b':c(object)', 2.0, False)
    for i in range(names):
        primary._SetInfoBytes('name%d' % i, infos(i, 0))
    derived = []
    for j in range(1, 11):
        r = nf.CNestFacts(key('C', ':derived', 'C.m%d' % j), b'', 2.0, False)
        for i in range(0, names, 3):
            r._SetInfoBytes('name%d' % i, infos(i, j))
        derived.append(r)
    methods = []
    for j in range(10):
        r = nf.CNestFacts(key('C.m%d' % j, ':primary', 'C.m%d' % j), b':mC.m%d' % j, 2.0, False)
        r.inst_type_equivs = {'attr%d' % i: infos(i, j) for i in range(0, names, 4)}
        methods.append(r)
    return primary, derived, methods


# --- The Python anchors: the same merge rules written in Python ------------------

def py_join(a, b):
    if not a:
        return b
    if not b:
        return a
    return b';'.join(sorted(set(a.split(b';')) | set(b.split(b';'))))


def py_merge_same_place(names, others):
    merged = dict(names)
    for other in others:
        for name, value in other.items():
            merged[name] = py_join(merged.get(name, b''), value)
    return merged


def py_merge_other_scope(inst, others):
    merged = dict(inst)
    for scope, other in others:
        term = b':s' + scope.encode() + b' '
        for name, value in other.items():
            present = merged.get(name)
            parts = set(present.split(b';')) if present is not None else set()
            for part in value.split(b';'):
                parts.add(part if part[:2] in (b':s', b':u') else term + part)
            merged[name] = b';'.join(sorted(parts))
    return merged


def timed(func):
    """A side of the interleaved rounds: the seconds of one func() call."""
    def run():
        start = time.perf_counter()
        func()
        return time.perf_counter() - start
    return run


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--names', type=int, default=60, help='names of the class record')
    parser.add_argument('--rounds', type=int, default=5, help='rounds of the interleaved sides')
    parser.add_argument('--merges', type=int, default=2000, help='merges per timing')
    args = parser.parse_args()

    primary, derived, methods = class_records(args.names)
    names = list(primary.type_equivs) * 2000
    plain = primary.type_equivs

    def inline():
        get = nfprobe.GetInfoBytes
        for n in names:
            get(primary, n)

    def method():
        get = primary.GetInfoBytes
        for n in names:
            get(n)

    def dict_get():
        get = plain.get
        for n in names:
            get(n)

    def merge_derived():
        for _ in range(args.merges):
            nf.MergeNestFactsSeq(primary.Copy(False, False), derived, [])

    derived_names = [r.type_equivs for r in derived]

    def py_derived():
        for _ in range(args.merges):
            py_merge_same_place(plain, derived_names)

    def merge_methods():
        for _ in range(args.merges):
            nf.MergeNestFactsSeq(primary.Copy(False, False), [], methods)

    method_names = [(r.for_scope, r.inst_type_equivs) for r in methods]

    def py_methods():
        for _ in range(args.merges):
            py_merge_other_scope({}, method_names)

    check = nf.MergeNestFactsSeq(primary.Copy(False, False), derived, [])
    assert check.type_equivs == py_merge_same_place(plain, derived_names)
    check = nf.MergeNestFactsSeq(primary.Copy(False, False), [], methods)
    assert check.inst_type_equivs == py_merge_other_scope({}, method_names)

    sides = [
        ('inline', 'GetInfoBytes, inline (compiled caller)', inline, len(names), 'lookups'),
        ('method', 'GetInfoBytes, method', method, len(names), 'lookups'),
        ('dict', 'dict.get (anchor)', dict_get, len(names), 'lookups'),
        ('derived', 'Copy + MergeNestFactsSeq, 10 derived', merge_derived, args.merges, 'merges'),
        ('py derived', 'Python merge, 10 derived (anchor)', py_derived, args.merges, 'merges'),
        ('methods', 'Copy + MergeNestFactsSeq, 10 method records', merge_methods, args.merges, 'merges'),
        ('py methods', 'Python merge, 10 method records (anchor)', py_methods, args.merges, 'merges'),
    ]
    times = interleaved([(name, timed(func)) for name, _, func, _, _ in sides], args.rounds)
    print('class record: %d names; derived records: %d names each; method records: %d attributes each; %d rounds'
          % (args.names, len(derived[0].type_equivs), len(methods[0].inst_type_equivs), args.rounds))
    for name, what, _, count, unit in sides:
        print('%-46s %12.0f %s/s' % (what, count / statistics.median(times[name]), unit))
    # Ratios of times: below 1 is faster than the anchor.
    print('inline GetInfoBytes / dict.get, time: median %.2f' % median_ratio(times['inline'], times['dict']))
    print('MergeNestFactsSeq / Python merge, time: median derived %.2f, method records %.2f'
          % (median_ratio(times['derived'], times['py derived']), median_ratio(times['methods'], times['py methods'])))

if __name__ == '__main__':
    main()
