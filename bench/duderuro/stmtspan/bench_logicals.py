"""Logical lines per second from source text to line records
(duderuro.stmtspan.LogicalsForText) over the whole standard library, against
ast.parse of the same files, with the peak memory of each.

Run by hand, from the repository root:

    PYTHONPATH=build/python /root/.pyenv/versions/3.12.1/bin/python3.12 \\
        bench/duderuro/stmtspan/bench_logicals.py [--root DIR] [--rounds N]

The times: both sides run in this process, interleaved round by round (the
order reversed every other round), and the ratio is the median of the
per-round ratios. The memory: each side runs once more in its own child
process, so that its peak resident size is its own. Two settings, both
reported: "kept", where each side keeps its results alive until it finishes,
as a cache of records or trees would, and "dropped", where the results of
each file are dropped before the next, as an editor re-splitting files does.
The collector stays on. Files that ast cannot parse are left out of both.
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import time
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from benchlib import interleaved, median_ratio, parsable_texts  # noqa: E402


def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def time_side(phase, texts, drop):
    """(seconds, logical lines) of one side over the texts, its results kept
    until the end or dropped after each file."""
    kept = []
    lines = 0
    if phase == 'stmtspan':
        from duderuro.stmtspan import LogicalsForText
        start = time.perf_counter()
        for text in texts:
            records = LogicalsForText(text, 1)
            lines += len(records)
            if not drop:
                kept.append(records)
            del records
        took = time.perf_counter() - start
    else:
        import ast
        start = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            for text in texts:
                tree = ast.parse(text)
                if not drop:
                    kept.append(tree)
                del tree
        took = time.perf_counter() - start
    return took, lines


def run_phase(phase, root, repeat, drop):
    """The memory of one side, alone in its process."""
    texts = parsable_texts(root)
    base = peak_kib()
    best, lines = None, 0
    for _ in range(repeat):
        took, lines = time_side(phase, texts, drop)
        best = took if best is None else min(best, took)
    return {'phase': phase, 'files': len(texts), 'bytes': sum(len(t.encode()) for t in texts),
            'seconds': best, 'lines': lines, 'base_kib': base, 'peak_kib': peak_kib()}


def child(phase, root, repeat, drop):
    out = subprocess.run([sys.executable, __file__, '--phase', phase, '--root', root, '--repeat', str(repeat)]
                         + (['--drop'] if drop else []),
                         check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--root', default=os.path.dirname(os.__file__))
    parser.add_argument('--repeat', type=int, default=1, help='(child) runs of which the best is kept')
    parser.add_argument('--rounds', type=int, default=5, help='rounds of the interleaved sides')
    parser.add_argument('--phase', choices=('stmtspan', 'ast'))
    parser.add_argument('--drop', action='store_true', help='(child) drop the results after each file')
    args = parser.parse_args()
    if args.phase:
        print(json.dumps(run_phase(args.phase, args.root, args.repeat, args.drop)))
        return
    texts = parsable_texts(args.root)
    for drop in (True, False):
        # The times: both sides in this process, interleaved round by round.
        results = interleaved([('stmtspan', lambda: time_side('stmtspan', texts, drop)),
                               ('ast', lambda: time_side('ast', texts, drop))], args.rounds)
        ours = [t for t, _ in results['stmtspan']]
        theirs = [t for t, _ in results['ast']]
        lines = results['stmtspan'][0][1]
        print('results %s: %s: %d files, %.1f MB, %d logical lines, %d rounds' % (
            'dropped after each file' if drop else 'kept', args.root, len(texts),
            sum(len(t.encode()) for t in texts) / 1e6, lines, args.rounds))
        print('  LogicalsForText  %s s' % ' '.join('%.3f' % t for t in ours))
        print('  ast.parse        %s s' % ' '.join('%.3f' % t for t in theirs))
        print('  ratio: LogicalsForText is %.2fx the speed of ast.parse (median of the per-round ratios)'
              % median_ratio(theirs, ours))
        # The memory: each side alone in a child process.
        for r in (child('stmtspan', args.root, 1, drop), child('ast', args.root, 1, drop)):
            label = 'LogicalsForText' if r['phase'] == 'stmtspan' else 'ast.parse'
            grown = (r['peak_kib'] - r['base_kib']) * 1024
            print('  %-16s peak %6.1f MB (+%.1f MB over the loaded texts, %.1fx the source)'
                  % (label, r['peak_kib'] / 1024, grown / 2 ** 20, grown / r['bytes']))


if __name__ == '__main__':
    main()
