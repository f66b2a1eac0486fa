"""Speed of the fastgrammar parser beside lib2to3's own parser engine, both on
the Python 3.8 grammar and on the same token streams: every logical line of
the standard library (comments and continuation backslashes left out, then
NEWLINE and the end marker), fed token by token from Python.

Run by hand, with the package tree on the path:
  PYTHONPATH=build/python:tests/support python3.12 bench/platform/bench_fastgrammar.py [--repeat N] [--check]

Figures, in tokens per second:
  fastgrammar   the C++ engine making raw node tuples itself (no converter)
  lib2to3       lib2to3.pgen2.parse.Parser with a raw-tuple converter
  fastgrammar + Python converter
                the C++ engine calling a Python NodeConverter for every node
With --check it first compares the two on the whole library: the same raw
tree, or a failure at the same token.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'platform',
                                'fastgrammar', 'python'))

import grammar_support as gs  # noqa: E402
from duderuro import fastgrammar  # noqa: E402


class TupleConverter(fastgrammar.NodeConverter):
    """The raw tuples again, made in Python."""

    def convert(self, grammar, type, value, context, children):
        return (type, value, context, children)


def Load():
    streams = []
    for path in gs.StdlibFiles():
        streams.extend(gs.StreamsForFile(path))
    return streams


def Best(run, streams, repeat):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        for stream in streams:
            run(stream)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--repeat', type=int, default=3)
    ap.add_argument('--check', action='store_true')
    args = ap.parse_args()

    grammar = gs.Grammar('Python-Grammar-3.8')
    fast, reference = gs.Parsers(grammar)
    converted = fastgrammar.CreateParser(grammar, TupleConverter())
    streams = Load()
    tokens = sum(len(s) for s in streams)
    print('%d logical lines, %d tokens' % (len(streams), tokens))

    if args.check:
        bad = [s for s in streams if gs.RunFast(fast, s) != gs.RunReference(reference, s)]
        trees = sum(gs.RunReference(reference, s)[0] == 'tree' for s in streams)
        print('check: %d lines differ; %d trees, %d syntax errors' % (len(bad), trees, len(streams) - trees))
        for s in bad[:5]:
            print('  ', [v for _, v, _ in s])

    fast_time = Best(lambda s: gs.RunFast(fast, s), streams, args.repeat)
    ref_time = Best(lambda s: gs.RunReference(reference, s), streams, args.repeat)
    conv_time = Best(lambda s: gs.RunFast(converted, s), streams, args.repeat)
    print('fastgrammar                    %10.0f tokens/s  (%.2f s)' % (tokens / fast_time, fast_time))
    print('lib2to3                        %10.0f tokens/s  (%.2f s)' % (tokens / ref_time, ref_time))
    print('fastgrammar + Python converter %10.0f tokens/s  (%.2f s)' % (tokens / conv_time, conv_time))
    print('fastgrammar is %.1fx lib2to3 (%.1fx with a Python converter)' % (ref_time / fast_time, ref_time / conv_time))


if __name__ == '__main__':
    main()
