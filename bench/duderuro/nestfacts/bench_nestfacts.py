"""Record bytes against pickle, in one run: every scope record of the whole
standard library (one per symtable scope, as tests/duderuro/nestfacts builds
them) is serialised with CNestFactsSerializer.WriteNestFacts and read back
with ReadNestFacts (its C-level operation, through the nfprobe test module),
and on the other side the equivalent tuple of the five written fields is
pickled with pickle.dumps and read back with pickle.loads. Both sides are
checked to give back what they were given before timing. Run by hand:

    PYTHONPATH=build/python:tests/support:tests/duderuro/nestfacts \
        python3.12 bench/duderuro/nestfacts/bench_nestfacts.py [--repeat N]
"""
import argparse
import os
import pickle
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', '..', 'tests', 'duderuro', 'nestfacts'))

import nfprobe  # noqa: E402
from duderuro import nestfacts as nf  # noqa: E402
from stdlib_records import records_for, stdlib_files  # noqa: E402


def five(r):
    return (r.scope_ibytes, r.type_equivs, r._domains, r.inst_type_equivs, r._inst_domains, r.does_not_exist)


def run_records(ser, records):
    read = nfprobe.ReadNestFacts
    write = ser.WriteNestFacts
    for r in records:
        read(ser, r.key, 2.0, False, write(r))


def run_pickle(tuples):
    dumps, loads = pickle.dumps, pickle.loads
    for t in tuples:
        loads(dumps(t))


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--repeat', type=int, default=5)
    args = ap.parse_args()
    records = records_for(stdlib_files())
    tuples = [five(r) for r in records]
    ser = nf.CNestFactsSerializer()
    sizes = [0, 0]
    for r, t in zip(records, tuples):
        data = ser.WriteNestFacts(r)
        back = nfprobe.ReadNestFacts(ser, r.key, 2.0, False, data)
        got = five(back)
        # Empty dicts come back as None; the pickled tuple keeps them as they are.
        assert got == tuple(v or (None if isinstance(v, dict) else v) for v in t) or got == t, r
        assert pickle.loads(pickle.dumps(t)) == t
        sizes[0] += len(data)
        sizes[1] += len(pickle.dumps(t))
    ours = best(lambda: run_records(ser, records), args.repeat)
    theirs = best(lambda: run_pickle(tuples), args.repeat)
    # The two halves apart (results dropped at once, as above).
    datas = [ser.WriteNestFacts(r) for r in records]
    pickles = [pickle.dumps(t) for t in tuples]
    halves = [
        ('WriteNestFacts', best(lambda: [ser.WriteNestFacts(r) and None for r in records], args.repeat)),
        ('pickle.dumps', best(lambda: [pickle.dumps(t) and None for t in tuples], args.repeat)),
        ('ReadNestFacts', best(lambda: [nfprobe.ReadNestFacts(ser, r.key, 2.0, False, d) and None
                                        for r, d in zip(records, datas)], args.repeat)),
        ('pickle.loads', best(lambda: [pickle.loads(p) and None for p in pickles], args.repeat)),
    ]
    print('%d records, %.1f MB as record bytes, %.1f MB pickled' % (len(records), sizes[0] / 1e6, sizes[1] / 1e6))
    print('WriteNestFacts + ReadNestFacts: %.3f s (%.2f us per record)' % (ours, ours / len(records) * 1e6))
    print('pickle.dumps + pickle.loads:    %.3f s (%.2f us per record)' % (theirs, theirs / len(records) * 1e6))
    print('ratio (pickle / record bytes):  %.2fx' % (theirs / ours))
    for name, t in halves:
        print('  %-15s %.2f us per record' % (name, t / len(records) * 1e6))


if __name__ == '__main__':
    main()
