"""SplitPossibleVbarUnion plus SplitHintNameFromPossibleSubscripts over every
parameter and return annotation text of the standard library, against
ast.parse(text, mode="eval") of the same texts. Run by hand:

    PYTHONPATH=build/python:tests/support:tests/duderuro/hintreason \
        python3.12 bench/duderuro/hintreason/bench_hint_text.py

The two sides run interleaved, round by round; the median ratio is printed.
"""
import ast
import statistics
import time

from hintreason_support import fake_engine, hint_texts, support_for

ROUNDS = 7


def run_support(support, texts):
    split_union = support.SplitPossibleVbarUnion
    split_name = support.SplitHintNameFromPossibleSubscripts
    start = time.perf_counter()
    for text in texts:
        if split_union(text) is None:
            split_name(text)
    return time.perf_counter() - start


def run_ast(texts):
    start = time.perf_counter()
    for text in texts:
        try:
            ast.parse(text, mode="eval")
        except SyntaxError:
            pass
    return time.perf_counter() - start


def main():
    texts = hint_texts()
    support = support_for(fake_engine())
    ratios = []
    for _ in range(ROUNDS):
        ours = run_support(support, texts)
        anchor = run_ast(texts)
        ratios.append(anchor / ours)
        print(f"texts {len(texts)}: ours {ours * 1e6 / len(texts):.2f} us/text, "
              f"ast.parse {anchor * 1e6 / len(texts):.2f} us/text, ratio {anchor / ours:.1f}x")
    print(f"median ratio (ast.parse time / ours): {statistics.median(ratios):.1f}x")


if __name__ == "__main__":
    main()
