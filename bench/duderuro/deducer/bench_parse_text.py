"""ParseTextToNode plus FinishedWithNode against ast.parse, over the values
assigned in the standard library (single-line texts without the iteration
subscript at nesting level 0), in one run. The sides run interleaved, round
by round, and the ratio is reported. Run by hand:

    PYTHONPATH=build/python python3.12 bench/duderuro/deducer/bench_parse_text.py [--every N] [--rounds N]
"""
import argparse
import ast
import os
import time
import warnings

import singleton
from duderuro import deducer
from duderuro import namefacts
from duderuro import treeprobe


def library_files(step):
    root = os.path.dirname(os.__file__)
    paths = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ("site-packages", "__pycache__"))
        paths.extend(os.path.join(folder, f) for f in sorted(files) if f.endswith(".py"))
    return paths[::step]


def texts(step):
    out = []
    for path in library_files(step):
        try:
            with open(path, encoding="utf-8") as f:
                source = f.read()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                tree = ast.parse(source)
        except (UnicodeDecodeError, SyntaxError, ValueError):
            continue
        for node in ast.walk(tree):
            if isinstance(node, (ast.Assign, ast.AnnAssign, ast.AugAssign)) and node.value is not None:
                text = ast.get_source_segment(source, node.value)
                if text and "\n" not in text and namefacts.NonNestedFind(
                        text, "[]", 2 if text.startswith("[]") else 0) < 0:
                    out.append(text)
    return out


def run_native(items):
    parse, finished = deducer.ParseTextToNode, treeprobe.FinishedWithNode
    start = time.perf_counter()
    for text in items:
        node = parse(text)
        if node is not None:
            finished(node)
    return time.perf_counter() - start


def run_ast(items):
    parse = ast.parse
    start = time.perf_counter()
    for text in items:
        try:
            parse(text)
        except SyntaxError:
            pass
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--every", type=int, default=5, help="every N-th library file")
    parser.add_argument("--rounds", type=int, default=10, help="interleaved rounds")
    opts = parser.parse_args()

    class Manager:
        fPyiLogicalAnalyzer = treeprobe.CPGenAnalyzerImpl((3, 12, 1))

    singleton.GetSingletons().fAnalysisMgr = Manager()
    items = texts(opts.every)
    native_s = ast_s = 0.0
    for _ in range(opts.rounds):
        ast_s += run_ast(items)
        native_s += run_native(items)
    total = len(items) * opts.rounds
    print("%d texts, %d rounds" % (len(items), opts.rounds))
    print("  ast.parse:                          %.3f s (%.2f us a text)" % (ast_s, ast_s / total * 1e6))
    print("  ParseTextToNode + FinishedWithNode: %.3f s (%.2f us a text)" % (native_s, native_s / total * 1e6))
    print("  ratio ast / deducer: %.2fx" % (ast_s / native_s))


if __name__ == "__main__":
    main()
