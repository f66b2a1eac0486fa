"""FindValues of the module-level names that the real-source suite checks
(a fresh finder each round, so the engine's lookups are timed too), against
ast.parse plus ast.literal_eval of the same right-hand texts. Run by hand:

    PYTHONPATH=build/python:tests/support:tests/duderuro/constfold \
        python3.12 bench/duderuro/constfold/bench_values.py [step]

The two sides run interleaved, round by round; the median ratio is printed.
"""
import ast
import statistics
import sys
import time
import warnings

from test_values_real_source import World, admitted_files

ROUNDS = 7


def cases(world, step):
    """(term, right-hand text) of every admitted name of the sample."""
    from duderuro import namefacts as nf

    out = []
    for path, source, admitted in admitted_files(step):
        try:
            loc = world.add(path, source)
        except Exception:
            continue
        for name, value in admitted.items():
            text = ast.get_source_segment(source, value)
            if text:
                out.append((nf.FullyScopedName(loc, '', name), text))
    return out


def run_finder(engine, terms):
    from duderuro import constfold

    finder = constfold.CValueFinderImpl(engine)
    find = finder.FindValues
    start = time.perf_counter()
    for term in terms:
        find(term, None)
    elapsed = time.perf_counter() - start
    finder.destroy()
    return elapsed


def run_ast(texts):
    parse, literal_eval = ast.parse, ast.literal_eval
    start = time.perf_counter()
    for text in texts:
        try:
            literal_eval(parse(text, mode='eval'))
        except (ValueError, TypeError, SyntaxError, MemoryError, RecursionError):
            pass
    return time.perf_counter() - start


def main():
    warnings.simplefilter('ignore')
    step = int(sys.argv[1]) if len(sys.argv) > 1 else 2
    world = World()
    try:
        found = cases(world, step)
        terms = [t for t, _ in found]
        texts = [x for _, x in found]
        ratios = []
        for _ in range(ROUNDS):
            ours = run_finder(world.engine, terms)
            anchor = run_ast(texts)
            ratios.append(anchor / ours)
            print(f'names {len(terms)}: FindValues {ours * 1e6 / len(terms):.2f} us/name, '
                  f'ast.parse + literal_eval {anchor * 1e6 / len(texts):.2f} us/text, ratio {anchor / ours:.2f}x')
        print(f'median ratio (ast time / ours): {statistics.median(ratios):.2f}x')
    finally:
        world.close()


if __name__ == '__main__':
    main()
