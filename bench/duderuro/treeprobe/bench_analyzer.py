"""Logical lines per second through the parser front with its special cases:
every logical line of the standard library parsed with ParseToNode of a line
analyzer and handed back with FinishedWithNode, beside ast.parse of the same
files (lines per second counted over the same logical lines), in one run.

Run by hand, from the repository root:

    PYTHONPATH=build/python:tests/duderuro/treeprobe /root/.pyenv/versions/3.12.1/bin/python3.12 \\
        bench/duderuro/treeprobe/bench_analyzer.py [--root DIR] [--rounds N]

Files that do not compile are left out of both sides. The line records are
made before the clock starts. After the timing, every line is checked as the
real-source test checks its sample: lines refused by ParseToNode or given a
syntax-error record by AnalyzeSingleLogical are counted, apart from the forms
the parser leaves out; records for strings taken for type hints that are no
expressions (the runtime never parses a string annotation) are counted apart.
"""
import argparse
import ast
import os
import sys

from duderuro import fastgrammar
from duderuro import stmtspan as ss
from duderuro import treeprobe as tp

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from benchlib import interleaved, median_ratio, source_files, time_ast, time_parses  # noqa: E402

import test_analyzer_real_source as real

SKIP_KINDS = (ss.kBlankLine, ss.kComment)
# The message of a syntax-error record for a string taken for a type hint.
HINT = 'invalid syntax in stringified type hint'


def load(root):
    """(texts, asts, line records of each file)."""
    texts, trees, records = [], [], []
    for path in source_files(root):
        source = real.read_source(path)
        if source is None:
            continue
        texts.append(source[0])
        trees.append(source[1])
        records.append(real.line_records(source[0]))
    return texts, trees, records



def check(analyzer, trees, texts, records):
    """(lines checked, lines of left-out forms, records of string hints that
    are no expressions, other records)."""
    checked, left_out, hints, problems = 0, 0, [], []
    for text, tree, file_records in zip(texts, trees, records):
        excluded = real.excluded_lines(text, tree)
        for rec in file_records:
            if any(n in excluded for n in real.lines_of(rec)):
                left_out += 1
                continue
            checked += 1
            result = analyzer.AnalyzeSingleLogical(rec, False)
            if result is not None:
                where = '%d %s: %r' % (rec.fFirstLine + 1, ' '.join(rec.fToks)[:60], result)
                (hints if result.msg == HINT else problems).append(where)
    return checked, left_out, hints, problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', default=os.path.dirname(os.__file__))
    ap.add_argument('--rounds', type=int, default=3)
    args = ap.parse_args()
    texts, trees, records = load(args.root)
    count = sum(len(r) for r in records)
    analyzer = tp.CPGenAnalyzerImpl((3, 12, 1))
    calls = [(rec, False) for file_records in records for rec in file_records]
    results = interleaved([
        ('front', lambda: time_parses(analyzer.ParseToNode, calls, tp.FinishedWithNode, fastgrammar.ParseError)),
        ('ast', lambda: time_ast(texts))], args.rounds)
    front = [t for t, _ in results['front']]
    reference = results['ast']
    refused = results['front'][0][1]
    print('files %d, logical lines %d (%d refused by the front), %d rounds' % (len(texts), count, refused, args.rounds))
    print('front ParseToNode + FinishedWithNode: %s s' % ' '.join('%.2f' % t for t in front))
    print('ast.parse of the same files:          %s s' % ' '.join('%.2f' % t for t in reference))
    print('front / ast speed: median %.2fx of the per-round ratios' % median_ratio(reference, front))
    checked, left_out, hints, problems = check(analyzer, trees, texts, records)
    print('AnalyzeSingleLogical: %d lines checked, %d of left-out forms, %d records of string hints that are no '
          'expressions, %d other records' % (checked, left_out, len(hints), len(problems)))
    for p in problems[:20]:
        print('  ' + p)


if __name__ == '__main__':
    main()
