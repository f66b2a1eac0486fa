"""Logical lines per second through the parser front: the token list of every
logical line of the standard library parsed with ParseTokenListToNode of a
line analyzer and handed back with FinishedWithNode, beside ast.parse of the
same files (lines per second counted over the same logical lines), in one
run.

Run by hand, from the repository root:

    PYTHONPATH=build/python /root/.pyenv/versions/3.12.1/bin/python3.12 \\
        bench/duderuro/treeprobe/bench_front.py [--root DIR] [--repeat N]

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
from benchlib import source_files, time_ast, time_parses  # noqa: E402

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
    ap.add_argument('--repeat', type=int, default=3)
    args = ap.parse_args()
    texts, lines = load(args.root)
    analyzer = tp.CPGenAnalyzerImpl((3, 12, 1))
    calls = [(toks, False) for toks in lines]

    def time_front(calls):
        return time_parses(analyzer.ParseTokenListToNode, calls, tp.FinishedWithNode, fastgrammar.ParseError)

    time_front(calls[:2000])  # fill the free lists
    front = min(time_front(calls)[0] for _ in range(args.repeat))
    refused = time_front(calls)[1]
    anchor = min(time_ast(texts) for _ in range(args.repeat))
    n = len(lines)
    print('%d files, %d logical lines (%d refused by the 3.8 grammar)' % (len(texts), n, refused))
    print('front  ParseTokenListToNode + FinishedWithNode: %8.3f s  %10.0f lines/s' % (front, n / front))
    print('anchor ast.parse of the same files:            %8.3f s  %10.0f lines/s' % (anchor, n / anchor))
    print('front / anchor: %.2f' % ((n / front) / (n / anchor)))


if __name__ == '__main__':
    main()
