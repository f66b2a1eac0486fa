"""Traced memory of analysing the standard library once and twice in one
process: every logical line of every library file through AnalyzeSingleLogical
of one line analyzer, the line records of a file dropped after it. The
memory an analysis keeps shows as growth from the first pass to the second.

Run by hand, from the repository root:

    PYTHONPATH=build/python:tests/duderuro/treeprobe /root/.pyenv/versions/3.12.1/bin/python3.12 \\
        bench/duderuro/treeprobe/bench_analyzer_memory.py [--root DIR] [--passes N]

The file texts are read before tracing starts; memory is measured after a
collection at the end of each pass, as traced memory above the baseline.
"""
import argparse
import gc
import os
import sys
import time
import tracemalloc

from duderuro import stmtspan as ss
from duderuro import treeprobe as tp

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from benchlib import source_files  # noqa: E402


def texts_of(root):
    texts = []
    for path in source_files(root):
        try:
            with open(path, encoding='utf-8') as f:
                texts.append(f.read())
        except (UnicodeDecodeError, OSError):
            continue
    return texts


def one_pass(analyzer, texts):
    lines = 0
    for text in texts:
        for rec in ss.LogicalsForText(text):
            if rec.fToks:
                analyzer.AnalyzeSingleLogical(rec, False)
                lines += 1
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default=os.path.dirname(os.__file__))
    parser.add_argument('--passes', type=int, default=2)
    args = parser.parse_args()
    texts = texts_of(args.root)
    analyzer = tp.CPGenAnalyzerImpl((3, 12, 1))
    one_pass(analyzer, texts[:20])  # the analyzer's own set-up, before the baseline
    gc.collect()
    tracemalloc.start()
    base = tracemalloc.get_traced_memory()[0]
    after = []
    for n in range(args.passes):
        start = time.perf_counter()
        lines = one_pass(analyzer, texts)
        gc.collect()
        after.append(tracemalloc.get_traced_memory()[0] - base)
        print('pass %d: %d files, %d lines, %.1f s, traced memory above the baseline %.1f KiB'
              % (n + 1, len(texts), lines, time.perf_counter() - start, after[-1] / 1024))
    tracemalloc.stop()
    if len(after) > 1 and after[0] > 0:
        print('pass %d / pass 1: %.3f' % (len(after), after[-1] / after[0]))


if __name__ == '__main__':
    main()
