"""Speed of the package tokenizer and the line splitter over the whole
standard library, beside the runtime's own tokenize module on the same text.

Run by hand, with the package tree on the path:
  PYTHONPATH=build/python python3.12 bench/platform/bench_splitter.py [--repeat N] [--check]

With --check it first compares every file with the runtime: logical lines
against the statements of ast, tokens against the runtime tokenizer.
"""

import argparse
import io
import os
import sys
import time
import tokenize

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'platform', 'python'))

import stdlib_lines  # noqa: E402
from duderuro import _quickpath  # noqa: E402
from syntaxkit import stmtspan  # noqa: E402


def Load():
    texts = []
    for path in stdlib_lines.StdlibFiles():
        data = stdlib_lines.ReadAsUtf8(path)
        if data is None:
            continue
        try:
            data.decode('utf-8')
        except UnicodeDecodeError:
            continue
        texts.append(data)
    return texts


def Best(func, repeat):
    best = None
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = func()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def QuickTokens(texts):
    count = 0
    for data in texts:
        count += len(_quickpath.Tokenize(data))
    return count


def SplitterLines(texts):
    count = 0
    tokens = 0

    def creator(indent, start_line, line_count, toks, *rest, **kw):
        nonlocal tokens
        tokens += len(toks)
        return None

    stmtspan.SetLogicalCreateFunction(creator)
    try:
        parser = stmtspan.CreateStmtSpanParser(copy_strings=True, skip_whitespace_lines=False, remove_comments=False)
        for data in texts:
            count += len(parser.GetStmtSpanList(io.BytesIO(data).readline, 1))
    finally:
        stmtspan.SetLogicalCreateFunction(None)
    return count, tokens


def RuntimeTokens(texts):
    tokens = 0
    lines = 0
    skip = (tokenize.NL, tokenize.NEWLINE, tokenize.INDENT, tokenize.DEDENT, tokenize.ENDMARKER)
    for data in texts:
        try:
            for tok in tokenize.tokenize(io.BytesIO(data).readline):
                if tok.type in (tokenize.NEWLINE,):
                    lines += 1
                if tok.type not in skip and tok.type != tokenize.ENCODING:
                    tokens += 1
        except (SyntaxError, tokenize.TokenError):
            pass
    return tokens, lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--repeat', type=int, default=3)
    ap.add_argument('--check', action='store_true', help='compare every file with ast and tokenize first')
    args = ap.parse_args()
    if args.check:
        files = stdlib_lines.StdlibFiles()
        line_problems = [p for p in (stdlib_lines.CompareFile(stmtspan, f) for f in files) if p]
        token_problems = [p for p in (stdlib_lines.CompareTokens(_quickpath, f) for f in files) if p]
        for p in line_problems + token_problems:
            print('DIFFERS', p)
        print('check: %d files, %d differ in logical lines, %d in tokens' % (
            len(files), len(line_problems), len(token_problems)))
    texts = Load()
    size = sum(len(t) for t in texts)
    print('%d files, %.1f MB of source (%s)' % (len(texts), size / 1e6, stdlib_lines.StdlibDir()))

    t_quick, n_quick = Best(lambda: QuickTokens(texts), args.repeat)
    t_split, (n_lines, n_split_toks) = Best(lambda: SplitterLines(texts), args.repeat)
    t_rt, (n_rt, n_rt_lines) = Best(lambda: RuntimeTokens(texts), max(1, args.repeat - 1))

    print('%-34s %10d tokens  %7.3f s  %12.0f tokens/s' % ('_quickpath.Tokenize', n_quick, t_quick,
                                                            n_quick / t_quick))
    print('%-34s %10d lines   %7.3f s  %12.0f lines/s  %12.0f tokens/s' % (
        'syntaxkit.stmtspan (creator: no-op)', n_lines, t_split, n_lines / t_split, n_split_toks / t_split))
    print('%-34s %10d tokens  %7.3f s  %12.0f tokens/s  %12.0f lines/s' % (
        'tokenize (the runtime\'s)', n_rt, t_rt, n_rt / t_rt, n_rt_lines / t_rt))
    print('ratio tokens/s: _quickpath.Tokenize %.1fx, splitter %.1fx the runtime tokenize' % (
        (n_quick / t_quick) / (n_rt / t_rt), (n_split_toks / t_split) / (n_rt / t_rt)))
    print('ratio lines/s: splitter %.1fx the runtime tokenize' % ((n_lines / t_split) / (n_rt_lines / t_rt)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
