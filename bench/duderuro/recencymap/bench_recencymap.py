"""CRecencyMap get/Set/Trim against collections.OrderedDict doing the same
work (most recent first in the map, last in the OrderedDict). Run by hand:

    PYTHONPATH=build/python python3.12 bench/duderuro/recencymap/bench_recencymap.py [--n N] [--repeat R]

Prints the best time of each workload for both and the ratio
OrderedDict / CRecencyMap (above 1: the map is faster).
"""
import argparse
import collections
import random
import sys
import time

from duderuro.recencymap import CRecencyMap


# --- The same operations on an OrderedDict ------------------------------------

def od_set(od, key, value, max_length):
    if key in od:
        od[key] = value
        od.move_to_end(key)
        return
    if max_length > 0:
        while len(od) >= max_length:
            od.popitem(last=False)
    od[key] = value


def od_get(od, key, default=None):
    try:
        od.move_to_end(key)
    except KeyError:
        return default
    return od[key]


def od_trim(od, count):
    while len(od) > count:
        od.popitem(last=False)


# --- Workloads: each returns a callable that does the work once ---------------

def workloads(n, keys, lookups):
    max_length = n // 2

    def map_set():
        m = CRecencyMap(max_length)
        s = m.Set
        for k in keys:
            s(k, k)

    def od_set_all():
        od = collections.OrderedDict()
        for k in keys:
            od_set(od, k, k, max_length)

    full_map = CRecencyMap()
    full_od = collections.OrderedDict()
    for k in keys:
        full_map.Set(k, k)
        od_set(full_od, k, k, 0)

    def map_get():
        g = full_map.get
        for k in lookups:
            g(k)

    def od_get_all():
        for k in lookups:
            od_get(full_od, k)

    def map_get_no_move():
        g = full_map.get
        for k in lookups:
            g(k, None, False)

    def od_get_no_move():
        g = full_od.get
        for k in lookups:
            g(k)

    def map_trim():
        m = CRecencyMap()
        s = m.Set
        for k in keys:
            s(k, k)
        m.Trim(n // 10)

    def od_trim_all():
        od = collections.OrderedDict()
        for k in keys:
            od_set(od, k, k, 0)
        od_trim(od, n // 10)

    return [
        ("Set (max length n/2)", map_set, od_set_all),
        ("get (hits and misses, moving)", map_get, od_get_all),
        ("get (no move)", map_get_no_move, od_get_no_move),
        ("fill + Trim(n/10)", map_trim, od_trim_all),
    ]


def best(func, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        func()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=200000)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    rng = random.Random(1)
    keys = ["key-%d" % rng.randrange(args.n * 2) for _ in range(args.n)]
    lookups = [rng.choice(keys) if rng.random() < 0.8 else "missing-%d" % i for i in range(args.n)]
    print("python %s, n=%d, assertions %s" % (sys.version.split()[0], args.n, "on" if __debug__ else "off"))
    print("%-32s %12s %12s %8s" % ("workload", "map s", "OrderedDict s", "ratio"))
    for name, ours, theirs in workloads(args.n, keys, lookups):
        a, b = best(ours, args.repeat), best(theirs, args.repeat)
        print("%-32s %12.4f %12.4f %8.2f" % (name, a, b, b / a))


if __name__ == "__main__":
    main()
