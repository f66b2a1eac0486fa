"""Times dirprobe against the standard library on a generated tree.

Run by hand with the package tree on the path, for example:
  PYTHONPATH=build/python /root/.pyenv/versions/3.12.1/bin/python3.12 bench/helpers/bench_dirprobe.py
"""
import os
import shutil
import tempfile
import time

import dirprobe


def make_tree(root, dirs=50, files_per_dir=100):
    names = []
    for d in range(dirs):
        sub = os.path.join(root, "d%03d" % d, "inner")
        os.makedirs(sub)
        for f in range(files_per_dir):
            p = os.path.join(sub if f % 2 else os.path.dirname(sub), "f%04d.py" % f)
            with open(p, "w") as fh:
                fh.write("x" * f)
            names.append(p)
    return names


def best_of(fn, repeat=7):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def main():
    root = tempfile.mkdtemp(prefix="bench-dirprobe-")
    try:
        names = make_tree(root)
        names_missing = names + [n + ".missing" for n in names[:500]]

        def stdlib_mtimes():
            out = []
            for n in names_missing:
                try:
                    out.append(os.stat(n).st_mtime)
                except OSError:
                    out.append(None)
            return out

        def stdlib_walk():
            files, dirs, stats = [], [], {}
            for top, ds, fs in os.walk(root):
                for d in ds:
                    dirs.append(os.path.join(top, d))
                for f in fs:
                    p = os.path.join(top, f)
                    files.append(p)
                    stats[p.lower()] = os.stat(p).st_mtime
            return files, dirs

        cases = [
            ("StatFileSeq mtime, %d names" % len(names_missing),
             lambda: dirprobe.StatFileSeq(names_missing, 8, None), stdlib_mtimes),
            ("ListFilesAndDirs recursive with mtimes",
             lambda: dirprobe.ListFilesAndDirs(root, 1, 0, {}, 8), stdlib_walk),
        ]
        for label, fast, slow in cases:
            a, b = best_of(fast), best_of(slow)
            print("%-45s dirprobe %8.2f ms   stdlib %8.2f ms   x%.2f" % (label, a * 1e3, b * 1e3, b / a))
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
