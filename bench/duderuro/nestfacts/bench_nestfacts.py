"""Record bytes against pickle, in one run: every scope record of the whole
standard library (one per symtable scope, as tests/duderuro/nestfacts builds
them) is serialised with CNestFactsSerializer.WriteNestFacts and read back
with ReadNestFacts (its C-level operation, through the nfprobe test module),
and on the other side the equivalent tuple of the five written fields is
pickled with pickle.dumps and read back with pickle.loads. Both sides are
checked to give back what they were given before timing.

The sides run interleaved round by round in one process (the order reversed
every other round), and the ratio is the median of the per-round ratios. The
inputs are built before timing and frozen out of the collector (gc.freeze),
so neither side pays for traversing them. Run by hand:

    PYTHONPATH=build/python:tests/support:tests/duderuro/nestfacts \
        python3.12 bench/duderuro/nestfacts/bench_nestfacts.py [--rounds N]
"""
import argparse
import gc
import os
import pickle
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', '..', 'tests', 'duderuro', 'nestfacts'))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'support'))

import nfprobe  # noqa: E402
from duderuro import nestfacts as nf  # noqa: E402
from stdlib_records import records_for, stdlib_files  # noqa: E402
from benchlib import interleaved, median_ratio  # noqa: E402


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


def timed(fn):
    def run():
        start = time.perf_counter()
        fn()
        return time.perf_counter() - start
    return run


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--rounds', type=int, default=5)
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
    datas = [ser.WriteNestFacts(r) for r in records]
    pickles = [pickle.dumps(t) for t in tuples]
    gc.collect()
    gc.freeze()
    both = interleaved([('records', timed(lambda: run_records(ser, records))),
                        ('pickle', timed(lambda: run_pickle(tuples)))], args.rounds)
    # The two halves apart (results dropped at once, as above).
    halves = interleaved([
        ('WriteNestFacts', timed(lambda: [ser.WriteNestFacts(r) and None for r in records])),
        ('pickle.dumps', timed(lambda: [pickle.dumps(t) and None for t in tuples])),
        ('ReadNestFacts', timed(lambda: [nfprobe.ReadNestFacts(ser, r.key, 2.0, False, d) and None
                                         for r, d in zip(records, datas)])),
        ('pickle.loads', timed(lambda: [pickle.loads(p) and None for p in pickles])),
    ], args.rounds)
    n = len(records)
    print('%d records, %.1f MB as record bytes, %.1f MB pickled, %d rounds'
          % (n, sizes[0] / 1e6, sizes[1] / 1e6, args.rounds))
    for name, label in (('records', 'WriteNestFacts + ReadNestFacts'), ('pickle', 'pickle.dumps + pickle.loads')):
        print('%-31s %s us per record' % (label + ':', ' '.join('%.2f' % (t / n * 1e6) for t in both[name])))
    print('ratio (pickle / record bytes):  median %.2fx' % median_ratio(both['pickle'], both['records']))
    for name, times in halves.items():
        print('  %-15s %s us per record' % (name, ' '.join('%.2f' % (t / n * 1e6) for t in times)))
    print('  write: pickle / record bytes median %.2fx; read: median %.2fx'
          % (median_ratio(halves['pickle.dumps'], halves['WriteNestFacts']),
             median_ratio(halves['pickle.loads'], halves['ReadNestFacts'])))


if __name__ == '__main__':
    main()
