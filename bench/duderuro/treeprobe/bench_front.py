"""Logical lines per second through the parser front: the token list of every
logical line of the standard library parsed with ParseTokenListToNode of a
line analyzer and handed back with FinishedWithNode, beside ast.parse of the
same files (lines per second counted over the same logical lines), in one
run.

Run by hand, from the repository root:

    PYTHONPATH=build/python /root/.pyenv/versions/3.12.1/bin/python3.12 \\
        bench/duderuro/treeprobe/bench_front.py [--root DIR] [--rounds N]

Files that ast cannot parse with the 3.8 feature version are left out of
both sides; lines the 3.8 grammar refuses (later forms) are counted apart and
timed with the rest. The line records are made before the clock starts.
"""
import argparse
import ast
import os
import sys
import warnings

from duderuro import fastgrammar
from duderuro import stmtspan as ss
from duderuro import treeprobe as tp

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from benchlib import interleaved, median_ratio, source_files, time_ast, time_parses  # noqa: E402

SKIP_KINDS = (ss.kBlankLine, ss.kComment)


def load(root):
    """(texts, token lists of their logical lines)."""
    texts, lines = [], []
    for path in source_files(root):
        try:
            with open(path, encoding='utf-8') as f:
                text = f.read()
            with warnings.catch_warnings():
                warnings.simplefilter('ignore')
                ast.parse(text, feature_version=(3, 8))
        except (UnicodeDecodeError, SyntaxError, ValueError):
            continue
        texts.append(text)
        lines.extend(list(r.fToks) for r in ss.LogicalsForText(text) if r.fType not in SKIP_KINDS and r.fToks)
    return texts, lines



def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', default=os.path.dirname(os.__file__))
    ap.add_argument('--rounds', type=int, default=5)
    args = ap.parse_args()
    texts, lines = load(args.root)
    analyzer = tp.CPGenAnalyzerImpl((3, 12, 1))
    calls = [(toks, False) for toks in lines]

    def time_front(calls):
        return time_parses(analyzer.ParseTokenListToNode, calls, tp.FinishedWithNode, fastgrammar.ParseError)

    time_front(calls[:2000])  # fill the free lists
    results = interleaved([('front', lambda: time_front(calls)), ('anchor', lambda: time_ast(texts))], args.rounds)
    front = [t for t, _ in results['front']]
    anchor = results['anchor']
    refused = results['front'][0][1]
    n = len(lines)
    print('%d files, %d logical lines (%d refused by the 3.8 grammar), %d rounds' % (len(texts), n, refused, args.rounds))
    print('front  ParseTokenListToNode + FinishedWithNode: %s s' % ' '.join('%.3f' % t for t in front))
    print('anchor ast.parse of the same files:            %s s' % ' '.join('%.3f' % t for t in anchor))
    print('front / anchor speed: median %.2f of the per-round ratios' % median_ratio(anchor, front))


if __name__ == '__main__':
    main()
