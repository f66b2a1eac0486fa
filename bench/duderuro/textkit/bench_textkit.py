"""AsUtf8 and CharOffsetForUtf8Offset on large texts against the plain
Python expressions that give the same results. Run by hand:

    PYTHONPATH=build/python python3.12 bench/duderuro/textkit/bench_textkit.py [--size N] [--calls N] [--repeat R]

Texts: pure ASCII, mostly ASCII with a few accented letters, and mostly
non-ASCII (Cyrillic with CJK). Prints the best time of each workload for both
and the ratio Python / textkit (above 1: textkit is faster).
"""
import argparse
import random
import sys
import time

from duderuro import textkit


def texts(size):
    rng = random.Random(3)
    ascii_text = "".join(rng.choice("abcdefghij klmnop\n(),.=") for _ in range(size))
    some = list(ascii_text)
    for i in range(0, size, 97):
        some[i] = "\u00e9"
    mostly = "".join(rng.choice("\u0430\u0431\u0432\u0433\u4e2d\u6587 \n") for _ in range(size))
    return [("ascii", ascii_text), ("some accents", "".join(some)), ("mostly non-ASCII", mostly)]


def workloads(text, calls, rng):
    n = len(text)
    size = len(text.encode())
    slices = [(a, a + rng.randrange(1, 200)) for a in (rng.randrange(n) for _ in range(calls))]
    offsets = [rng.randrange(size) for _ in range(calls)]
    as_utf8 = textkit.AsUtf8
    char_offset = textkit.CharOffsetForUtf8Offset

    def ours_whole():
        for _ in range(calls // 100):
            as_utf8(text)

    def py_whole():
        for _ in range(calls // 100):
            text.encode("utf-8")

    def ours_slice():
        for a, b in slices:
            as_utf8(text, a, b)

    def py_slice():
        for a, b in slices:
            text[a:b].encode("utf-8")

    def ours_offset():
        for off in offsets[: calls // 10]:
            char_offset(text, off)

    def py_offset():
        for off in offsets[: calls // 10]:
            len(text.encode("utf-8")[:off].decode("utf-8", "replace"))

    return [
        ("AsUtf8 whole text", ours_whole, py_whole, calls // 100),
        ("AsUtf8 slice", ours_slice, py_slice, calls),
        ("CharOffsetForUtf8Offset", ours_offset, py_offset, calls // 10),
    ]


def best(func, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        func()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=1000000, help="characters per text")
    ap.add_argument("--calls", type=int, default=20000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    rng = random.Random(5)
    print("python %s, %d characters per text" % (sys.version.split()[0], args.size))
    print("%-18s %-26s %7s %12s %12s %8s" % ("text", "workload", "calls", "textkit s", "python s", "ratio"))
    for label, text in texts(args.size):
        for name, ours, theirs, calls in workloads(text, args.calls, rng):
            a, b = best(ours, args.repeat), best(theirs, args.repeat)
            print("%-18s %-26s %7d %12.4f %12.4f %8.2f" % (label, name, calls, a, b, b / a))


if __name__ == "__main__":
    main()
