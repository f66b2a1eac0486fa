"""Logical lines per second through the line analyzer (parse, node walk and
hand-back of every logical line of the standard library with
AnalyzeSingleLogical), beside ast.parse plus symtable.symtable of the same
files, in one run. The front alone (ParseToNode and FinishedWithNode of the
same line records) is timed as well, so the walk's own share shows.

Run by hand, from the repository root:

    PYTHONPATH=build/python /root/.pyenv/versions/3.12.1/bin/python3.12 \\
        bench/duderuro/treeprobe/bench_walk.py [--root DIR] [--rounds N]

Files that the runtime cannot compile are left out of both sides. Line
records are made before each timed pass (a walk appends to its records, so
every pass gets fresh ones); lines of async functions are analysed with
in_async_def set, as ast places them.
"""
import argparse
import ast
import gc
import os
import sys
import symtable
import time
import warnings

from duderuro import fastgrammar
from duderuro import stmtspan as ss
from duderuro import treeprobe as tp

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from benchlib import interleaved, median_ratio, source_files, time_parses  # noqa: E402

SKIP_KINDS = (ss.kBlankLine, ss.kComment)


def async_rows(tree):
    rows = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.AsyncFunctionDef) and node.body:
            rows.update(range(node.body[0].lineno, node.end_lineno + 1))
    return rows


def load(root):
    """[(path, text, rows inside async defs)] of the files that compile."""
    files = []
    for path in source_files(root):
        try:
            with open(path, encoding='utf-8') as f:
                text = f.read()
            with warnings.catch_warnings():
                warnings.simplefilter('ignore')
                tree = ast.parse(text)
                symtable.symtable(text, path, 'exec')
        except (UnicodeDecodeError, SyntaxError, ValueError):
            continue
        files.append((path, text, async_rows(tree)))
    return files


def records(files):
    """[(line record, in async def)] of every logical line with tokens."""
    out = []
    for _, text, rows in files:
        out.extend((r, r.fFirstLine + 1 in rows) for r in ss.LogicalsForText(text)
                   if r.fType not in SKIP_KINDS and r.fToks)
    return out


def time_analyzer(analyzer, lines):
    analyze = analyzer.AnalyzeSingleLogical
    errors = 0
    gc.disable()
    start = time.perf_counter()
    for line, in_async in lines:
        if analyze(line, in_async) is not None:
            errors += 1
    elapsed = time.perf_counter() - start
    gc.enable()
    return elapsed, errors



def time_anchor(files):
    gc.disable()
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        for path, text, _ in files:
            ast.parse(text)
            symtable.symtable(text, path, 'exec')
    elapsed = time.perf_counter() - start
    gc.enable()
    return elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', default=os.path.dirname(os.__file__))
    ap.add_argument('--rounds', type=int, default=3)
    args = ap.parse_args()
    files = load(args.root)
    analyzer = tp.CPGenAnalyzerImpl((3, 12, 1))
    time_analyzer(analyzer, records(files[:50]))  # fill the free lists
    counts = {}

    def analyze():
        # Fresh line records each round: the analyzer fills them.
        lines = records(files)
        elapsed, counts['errors'] = time_analyzer(analyzer, lines)
        counts['entries'] = sum(len(r.fTypeEquivs or ()) + len(r.fArgTypeEquivs or ()) for r, _ in lines)
        counts['lines'] = len(lines)
        return elapsed

    def front():
        lines = records(files)
        return time_parses(analyzer.ParseToNode, lines, tp.FinishedWithNode, fastgrammar.ParseError,
                           collector_off=True)[0]

    results = interleaved([('analyzer', analyze), ('front', front), ('anchor', lambda: time_anchor(files))],
                          args.rounds)
    walked, parsed, anchor = results['analyzer'], results['front'], results['anchor']
    print('%d files, %d logical lines, %d entries recorded, %d syntax-error records, %d rounds'
          % (len(files), counts['lines'], counts['entries'], counts['errors'], args.rounds))
    for label, times in (('analyzer AnalyzeSingleLogical (parse, walk, hand back)', walked),
                         ('front    ParseToNode + FinishedWithNode              ', parsed),
                         ('anchor   ast.parse + symtable.symtable of the files  ', anchor)):
        print('%s: %s s' % (label, ' '.join('%.3f' % t for t in times)))
    shares = sorted(max(w - f, 0.0) / w for w, f in zip(walked, parsed))
    print('walk share of the analyzer: median %.0f%%' % (100.0 * shares[len(shares) // 2]))
    print('analyzer / anchor speed: median %.2f of the per-round ratios' % median_ratio(anchor, walked))


if __name__ == '__main__':
    main()
