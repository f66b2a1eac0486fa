"""GetLocForNameInImportNamespace, answered from the engine's memo, against
importlib.machinery.PathFinder.find_spec of the same names, over the
absolute imports of a sample of the standard library, in one run. The sides
run interleaved, round by round, and the median of the per-round ratios is
reported; the first (cold) pass of the engine, which asks the analysis
factory, is reported apart. Run by hand:

    PYTHONPATH=build/python:tests/support python3.12 bench/duderuro/deducer/bench_import_namespace.py [--every N] [--rounds N]
"""
import argparse
import importlib.machinery
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "duderuro", "deducer"))
from benchlib import interleaved, median_ratio  # noqa: E402
from deducer_support import EngineEnvironment, import_sample  # noqa: E402
from duderuro import manager  # noqa: E402
from trelbase import location  # noqa: E402


def run_engine(engine, pairs):
    get = engine.GetLocForNameInImportNamespace
    start = time.perf_counter()
    for name, from_loc in pairs:
        get(name, from_loc)
    return time.perf_counter() - start


def run_path_finder(queries):
    find_spec = importlib.machinery.PathFinder.find_spec
    start = time.perf_counter()
    for name, path in queries:
        find_spec(name, path)
    return time.perf_counter() - start


def finder_path(name):
    """The search path PathFinder is given for `name`: its package's
    locations (the package imported once, outside the timing), else None."""
    parent = name.rpartition(".")[0]
    if not parent:
        return None
    return importlib.import_module(parent).__path__


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--every", type=int, default=5, help="every N-th library file")
    parser.add_argument("--rounds", type=int, default=10, help="interleaved rounds")
    opts = parser.parse_args()

    env = EngineEnvironment()
    factory = manager.CAnalysisFactory([os.path.dirname(os.__file__)])
    env.manager.fAnalysisFactory = factory
    sample = import_sample(opts.every)
    pairs = [(name, location.CreateFromName(path)) for path, name, _ in sample]
    queries = [(name, finder_path(name)) for _, name, _ in sample]
    cold = run_engine(env.engine, pairs)
    results = interleaved([("finder", lambda: run_path_finder(queries)), ("engine", lambda: run_engine(env.engine, pairs))],
                          opts.rounds)
    finder_s, engine_s = sum(results["finder"]), sum(results["engine"])
    total = len(pairs) * opts.rounds
    print("%d names, %d rounds" % (len(pairs), opts.rounds))
    print("  cold GetLocForNameInImportNamespace: %.3f s (%.2f us a name)" % (cold, cold / len(pairs) * 1e6))
    print("  PathFinder.find_spec:                %.3f s (%.2f us a name)" % (finder_s, finder_s / total * 1e6))
    print("  warm GetLocForNameInImportNamespace: %.3f s (%.2f us a name)" % (engine_s, engine_s / total * 1e6))
    print("  ratio finder / engine (median of rounds): %.2fx" % median_ratio(results["finder"], results["engine"]))
    env.close()
    factory.destroy()


if __name__ == "__main__":
    main()
