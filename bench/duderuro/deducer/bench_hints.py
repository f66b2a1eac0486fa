"""Resolve of every sampled parameter annotation as a hint, warm (answered
from the engine's result cache), against typing.get_type_hints of the same
functions, in one run. The sides run interleaved, round by round, and the
median of the per-round ratios is reported; the first (cold) pass of the
engine is reported apart. Target: the warm engine at least 3x faster in
total. Run by hand:

    PYTHONPATH=build/python:tests/support python3.12 bench/duderuro/deducer/bench_hints.py [--rounds N]
"""
import argparse
import os
import sys
import time
import typing

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "duderuro", "deducer"))
from benchlib import interleaved, median_ratio  # noqa: E402
from hint_sample import HintSample  # noqa: E402


def run_engine(engine, terms):
    resolve = engine.ResolveHint
    start = time.perf_counter()
    for term in terms:
        resolve(term, None)
    return time.perf_counter() - start


def run_get_type_hints(functions):
    get = typing.get_type_hints
    start = time.perf_counter()
    for func in functions:
        get(func)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=20, help="interleaved rounds")
    opts = parser.parse_args()

    sample = HintSample()
    engine = sample.env.engine
    terms = [sample.hint_term(loc, name, text) for loc, name, text, _ in sample.params]
    functions = [func for _, _, _, func in sample.functions]
    cold = run_engine(engine, terms)
    results = interleaved([("typing", lambda: run_get_type_hints(functions)),
                           ("engine", lambda: run_engine(engine, terms))], opts.rounds)
    typing_s, engine_s = sum(results["typing"]), sum(results["engine"])
    print("%d functions, %d annotations, %d rounds" % (len(functions), len(terms), opts.rounds))
    print("  cold ResolveHint:        %.4f s (%.2f us an annotation)" % (cold, cold / len(terms) * 1e6))
    print("  typing.get_type_hints:   %.4f s (%.2f us a function)" % (typing_s, typing_s / (len(functions) * opts.rounds) * 1e6))
    print("  warm ResolveHint:        %.4f s (%.2f us an annotation)" % (engine_s, engine_s / (len(terms) * opts.rounds) * 1e6))
    print("  total ratio typing / engine: %.2fx (median of rounds %.2fx; target 3x)"
          % (typing_s / engine_s, median_ratio(results["typing"], results["engine"])))
    sample.close()


if __name__ == "__main__":
    main()
