"""ParseTextToNode plus FinishedWithNode against ast.parse, over the values
assigned in the standard library (single-line texts without the iteration
subscript at nesting level 0), in one run. The sides run interleaved, round
by round, and the median of the per-round ratios is reported. Run by hand:

    PYTHONPATH=build/python python3.12 bench/duderuro/deducer/bench_parse_text.py [--every N] [--rounds N]
"""
import argparse
import ast
import os
import sys
import time
import warnings

import singleton
from duderuro import deducer
from duderuro import namefacts
from duderuro import treeprobe

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from benchlib import interleaved, median_ratio, source_files  # noqa: E402


def texts(step):
    """The single-line values assigned in every step-th library file, those
    with the iteration subscript at nesting level 0 left out."""
    out = []
    for path in list(source_files(os.path.dirname(os.__file__)))[::step]:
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
    results = interleaved([("ast", lambda: run_ast(items)), ("deducer", lambda: run_native(items))], opts.rounds)
    ast_s, native_s = sum(results["ast"]), sum(results["deducer"])
    total = len(items) * opts.rounds
    print("%d texts, %d rounds" % (len(items), opts.rounds))
    print("  ast.parse:                          %.3f s (%.2f us a text)" % (ast_s, ast_s / total * 1e6))
    print("  ParseTextToNode + FinishedWithNode: %.3f s (%.2f us a text)" % (native_s, native_s / total * 1e6))
    print("  ratio ast / deducer (median of rounds): %.2fx" % median_ratio(results["ast"], results["deducer"]))


if __name__ == "__main__":
    main()
