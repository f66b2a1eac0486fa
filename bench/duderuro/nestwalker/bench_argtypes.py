"""The literal type of call argument texts: the secondary scanner's
_GetInfoBytesForResolvedArgText over every literal call argument of the
standard library, against type(ast.literal_eval(text)) of the same texts,
in one run with the sides interleaved round by round.

The texts are gathered before the clock starts (the one-line positional
call arguments that ast reads as a constant or a display and literal_eval
accepts; see tests/support/call_arguments.py).

Run by hand, from the repository root:

    PYTHONPATH=build/python:environment/python:tests/support:tests/duderuro/nestwalker:bench/support \\
        /root/.pyenv/versions/3.12.1/bin/python3.12 bench/duderuro/nestwalker/bench_argtypes.py \\
        [--root DIR] [--rounds N]

Each round prints both times and the ratio (anchor time / native time); the
run ends with the median ratio.
"""
import argparse
import ast
import os
import time
import warnings

from benchlib import interleaved, median_ratio, parsable_sources
from call_arguments import literal_arguments
from callsite_support import CallSiteEnvironment


def texts_of(root):
    texts = []
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        for _, source in parsable_sources(root):
            texts.extend(text for text, _ in literal_arguments(ast.parse(source), source))
    return texts


def run_native(scanner, texts):
    arg_type = scanner._GetInfoBytesForResolvedArgText
    start = time.perf_counter()
    for text in texts:
        arg_type(text, None)
    return time.perf_counter() - start


def run_anchor(texts):
    literal_eval = ast.literal_eval
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        start = time.perf_counter()
        for text in texts:
            type(literal_eval(text))
        return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.dirname(os.__file__))
    parser.add_argument('--rounds', type=int, default=5)
    args = parser.parse_args()
    texts = texts_of(args.root)
    env = CallSiteEnvironment()
    try:
        loc = env.write('mod.py', 'x = 1\n')
        env.primary(loc)
        scanner = env.scanner(loc, '')
        try:
            results = interleaved([('native', lambda: run_native(scanner, texts)),
                                   ('anchor', lambda: run_anchor(texts))], args.rounds)
        finally:
            scanner.destroy()
    finally:
        env.close()
    print('%d texts' % len(texts))
    for n, (native, anchor) in enumerate(zip(results['native'], results['anchor'])):
        print('round %d: native %.3f s, literal_eval %.3f s, ratio %.1f' % (n + 1, native, anchor, anchor / native))
    print('median ratio (literal_eval / native): %.1f' % (1.0 / median_ratio(results['native'], results['anchor'])))


if __name__ == '__main__':
    main()
