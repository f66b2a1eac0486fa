"""Split and analyse with the line records kept alive, the collector on and
off: what the cyclic collector costs while a scan keeps its records.

Run by hand, from the repository root:

    PYTHONPATH=build/python /root/.pyenv/versions/3.12.1/bin/python3.12 \\
        bench/duderuro/stmtspan/bench_kept_records.py [--root DIR] [--files N] [--rounds N]

Each side is a fresh process per round, the sides interleaved (their order
reversed every other round): LogicalsForText over the first N files of the
standard library (those ast.parse accepts), then AnalyzeSingleLogical of a
line analyser on every record, every file's records and results kept until
the end; once with the collector on (as a scan runs) and once with it off.
Reported: the median seconds of each side, the median of the per-round
ratios on / off, the collector's share of the records (gc.is_tracked), and
the load average.
"""
import argparse
import gc
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'support'))
from benchlib import interleaved, median_ratio, parsable_texts  # noqa: E402


def Child(root, files, collector):
    from duderuro import stmtspan as ss
    from duderuro import treeprobe as tp
    texts = parsable_texts(root)[:files]
    analyzer = tp.CPGenAnalyzerImpl((3, 12, 1))
    if not collector:
        gc.disable()
    kept = []
    start = time.perf_counter()
    for text in texts:
        records = ss.LogicalsForText(text, 1)
        results = []
        for r in records:
            try:
                results.append(analyzer.AnalyzeSingleLogical(r, False, False))
            except Exception:
                pass
        kept.append((records, results))
    took = time.perf_counter() - start
    records = [r for rs, _ in kept for r in rs]
    tracked = sum(gc.is_tracked(r) for r in records)
    print(json.dumps({'seconds': took, 'records': len(records), 'tracked': tracked}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default=os.path.dirname(os.__file__))
    parser.add_argument('--files', type=int, default=400)
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--child', choices=('on', 'off'))
    args = parser.parse_args()
    if args.child:
        Child(args.root, args.files, args.child == 'on')
        return
    seen = {}

    def Side(mode):
        def Run():
            out = subprocess.run([sys.executable, __file__, '--root', args.root, '--files', str(args.files),
                                  '--child', mode], check=True, capture_output=True, text=True)
            result = json.loads(out.stdout)
            seen[mode] = result
            return result['seconds']
        return Run

    results = interleaved([('collector on', Side('on')), ('collector off', Side('off'))], args.rounds)
    print('load average %.2f %.2f %.2f' % os.getloadavg())
    for name, values in results.items():
        print('%-14s median %.3f s  (min %.3f, max %.3f, %d rounds)' %
              (name, statistics.median(values), min(values), max(values), len(values)))
    print('on / off: median of per-round ratios %.3f' % median_ratio(results['collector on'],
                                                                     results['collector off']))
    on = seen['on']
    print('records %d, of them in the collector\'s lists at the end %d' % (on['records'], on['tracked']))


if __name__ == '__main__':
    main()
