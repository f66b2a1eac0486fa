"""ObjectForStringLiteral against ast.literal_eval over the text of every
string literal of the standard library, in one run, and SplitTrailers
calls per second over every single-line attribute, call and subscript
chain there.

The literal texts are the STRING tokens that tokenize finds (f-strings are
tokens of their own and not among them). Both sides get the same texts and
their results are compared before timing (literal_eval's bytes count as
None, ObjectForStringLiteral's answer for them). Run by hand:

    PYTHONPATH=build/python python3.12 bench/duderuro/namefacts/bench_literals.py [--repeat N] [--files N]
"""
import argparse
import ast
import io
import os
import sysconfig
import tokenize
import warnings

from bench_namefacts import timed
from duderuro import namefacts as nf

CHAIN = (ast.Attribute, ast.Call, ast.Subscript)


def stdlib_files(limit):
    """Every module of the standard library, its tests included."""
    root = sysconfig.get_paths()["stdlib"]
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in ("site-packages", "__pycache__"))
        found.extend(os.path.join(dirpath, f) for f in sorted(filenames) if f.endswith(".py"))
    return found[:limit] if limit else found


def corpus(files):
    literals, chains = [], []
    for path in files:
        try:
            with open(path, "rb") as f:
                data = f.read()
            literals.extend(t.string for t in tokenize.tokenize(io.BytesIO(data).readline) if t.type == tokenize.STRING)
            source = data.decode("utf-8")
            tree = ast.parse(source)
        except (SyntaxError, UnicodeDecodeError, ValueError, tokenize.TokenError):
            continue
        lines = source.splitlines()
        for node in ast.walk(tree):
            if isinstance(node, CHAIN) and node.lineno == node.end_lineno:
                chains.append(lines[node.lineno - 1].encode()[node.col_offset:node.end_col_offset].decode())
    return literals, chains


def literal_value(text):
    value = ast.literal_eval(text)
    return value if isinstance(value, str) else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--files", type=int, default=0, help="at most this many files (0: all)")
    options = parser.parse_args()
    warnings.simplefilter("ignore")  # invalid escapes in the library's own literals
    files = stdlib_files(options.files)
    literals, chains = corpus(files)
    print("%d files, %d string literals, %d chains" % (len(files), len(literals), len(chains)))

    differ = [t for t in literals if nf.ObjectForStringLiteral(t) != literal_value(t)]
    if differ:
        print("%d literals give other values than literal_eval, e.g. %r" % (len(differ), differ[0]))
    t_native = timed(nf.ObjectForStringLiteral, literals, options.repeat)
    t_plain = timed(ast.literal_eval, literals, options.repeat)
    print("%-24s %12s %14s %8s" % ("operation", "namefacts s", "literal_eval s", "ratio"))
    print("%-24s %12.4f %14.4f %7.1fx" % ("ObjectForStringLiteral", t_native, t_plain, t_plain / t_native))

    unsplit = [c for c in chains if nf.SplitTrailers(c) is None]
    if unsplit:
        print("%d chains do not split, e.g. %r" % (len(unsplit), unsplit[0]))
    t_split = timed(nf.SplitTrailers, chains, options.repeat)
    print("%-24s %12.4f s for %d chains: %.0f calls/s" % ("SplitTrailers", t_split, len(chains),
                                                         len(chains) / t_split))


if __name__ == "__main__":
    main()
