"""Logical lines per second from source text to line records
(duderuro.stmtspan.LogicalsForText) over the whole standard library, against
ast.parse of the same files, with the peak memory of each.

Run by hand, from the repository root:

    PYTHONPATH=build/python /root/.pyenv/versions/3.12.1/bin/python3.12 \\
        bench/duderuro/stmtspan/bench_logicals.py [--root DIR] [--repeat N] [--rounds N]

Each side runs in its own child process, so that its peak resident size is
its own. Two settings, both reported: "kept", where each side keeps its
results alive until it finishes, as a cache of records or trees would, and
"dropped", where the results of each file are dropped before the next, as an
editor re-splitting files does. The collector stays on. Files that ast cannot
parse are left out of both. With --rounds, the whole comparison runs that many
times, each round with the machine's load average, and ends with the best and
median ratio of each setting.
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time
import warnings


def source_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d != 'site-packages')
        for name in sorted(files):
            if name.endswith('.py'):
                yield os.path.join(folder, name)


def load_texts(root):
    import ast
    texts = []
    for path in source_files(root):
        try:
            with open(path, encoding='utf-8') as f:
                text = f.read()
            with warnings.catch_warnings():
                warnings.simplefilter('ignore')
                ast.parse(text)
        except (UnicodeDecodeError, SyntaxError, ValueError):
            continue
        texts.append(text)
    return texts


def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def run_phase(phase, root, repeat, drop):
    texts = load_texts(root)
    base = peak_kib()
    best = None
    kept = []
    lines = 0
    for _ in range(repeat):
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
    parser.add_argument('--repeat', type=int, default=3)
    parser.add_argument('--rounds', type=int, default=1, help='run the whole comparison this many times')
    parser.add_argument('--phase', choices=('stmtspan', 'ast'))
    parser.add_argument('--drop', action='store_true', help='(child) drop the results after each file')
    args = parser.parse_args()
    if args.phase:
        print(json.dumps(run_phase(args.phase, args.root, args.repeat, args.drop)))
        return
    ratios = {True: [], False: []}
    for round_no in range(args.rounds):
        if args.rounds > 1:
            print('round %d, load average %.2f %.2f %.2f' % ((round_no + 1,) + os.getloadavg()))
        for drop in (True, False):
            ours = child('stmtspan', args.root, args.repeat, drop)
            theirs = child('ast', args.root, args.repeat, drop)
            lines = ours['lines']
            print('results %s: %s: %d files, %.1f MB, %d logical lines' % (
                'dropped after each file' if drop else 'kept', args.root, ours['files'], ours['bytes'] / 1e6, lines))
            for r in (ours, theirs):
                label = 'LogicalsForText' if r['phase'] == 'stmtspan' else 'ast.parse'
                grown = (r['peak_kib'] - r['base_kib']) * 1024
                print('  %-16s %7.3f s  %10.0f logical lines/s  peak %6.1f MB (+%.1f MB over the loaded texts, '
                      '%.1fx the source)' % (label, r['seconds'], lines / r['seconds'], r['peak_kib'] / 1024,
                                            grown / 2 ** 20, grown / r['bytes']))
            ratio = theirs['seconds'] / ours['seconds']
            ratios[drop].append(ratio)
            print('  ratio: LogicalsForText is %.2fx the speed of ast.parse' % ratio)
    if args.rounds > 1:
        print('load average at the end %.2f %.2f %.2f' % os.getloadavg())
        for drop in (True, False):
            got = sorted(ratios[drop])
            print('%s: ratio best %.2fx, median %.2fx over %d rounds' % (
                'dropped' if drop else 'kept', got[-1], statistics.median(got), len(got)))


if __name__ == '__main__':
    main()
