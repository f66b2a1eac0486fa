"""_ClassNameForLiteral over every literal text of the standard library (str,
bytes, int, float, bool and None constants), against ast.literal_eval of the
same texts. Run by hand:

    PYTHONPATH=build/python:tests/support:tests/duderuro/constfold \
        python3.12 bench/duderuro/constfold/bench_literals.py

The two sides run interleaved, round by round; the median ratio is printed.
"""
import ast
import statistics
import time
import warnings

from constfold_support import LibraryFiles, literal_engine, literal_texts

ROUNDS = 7


def run_support(support, texts):
    class_name = support._ClassNameForLiteral
    start = time.perf_counter()
    for text in texts:
        class_name(text)
    return time.perf_counter() - start


def run_ast(texts):
    literal_eval = ast.literal_eval
    start = time.perf_counter()
    for text in texts:
        literal_eval(text)
    return time.perf_counter() - start


def main():
    from duderuro import constfold

    warnings.simplefilter("ignore")  # invalid escapes in the library's literals
    texts = literal_texts(LibraryFiles(1))
    support = constfold.CLiteralSupport(literal_engine(None))
    ratios = []
    for _ in range(ROUNDS):
        ours = run_support(support, texts)
        anchor = run_ast(texts)
        ratios.append(anchor / ours)
        print(f"literals {len(texts)}: ours {ours * 1e6 / len(texts):.3f} us/literal, "
              f"ast.literal_eval {anchor * 1e6 / len(texts):.2f} us/literal, ratio {anchor / ours:.1f}x")
    print(f"median ratio (ast.literal_eval time / ours): {statistics.median(ratios):.1f}x")


if __name__ == "__main__":
    main()
