"""Lists the C and C++ files of ours that clang-format 14 would change, with
the repository's .clang-format. Paths matching the "format" section of
exceptions.txt are not read."""
import argparse
import concurrent.futures
import fnmatch
import os
import shutil
import subprocess
import sys

import sources


def formatter():
    for name in ("clang-format-14", "clang-format"):
        path = shutil.which(name)
        if path:
            version = subprocess.run([path, "--version"], capture_output=True, text=True).stdout
            if "version 14." in version:
                return path
    return None


def unformatted(root, paths, tool):
    def differs(path):
        with open(os.path.join(root, path), "rb") as f:
            original = f.read()
        out = subprocess.run([tool, "--style=file", "--assume-filename=" + path], input=original, cwd=root,
                             capture_output=True, check=True).stdout
        return path if out != original else None

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        return sorted(p for p in pool.map(differs, paths) if p)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--root", default=sources.ROOT)
    args = ap.parse_args(argv)
    tool = formatter()
    if not tool:
        print("clang-format 14 is not installed (Debian: apt-get install clang-format-14)")
        return 1
    skipped = sources.exceptions("format", args.root)
    paths = [p for p in sources.cxx_files(args.root) if not any(fnmatch.fnmatchcase(p, s) for s in skipped)]
    failures = unformatted(args.root, paths, tool)
    for path in failures:
        print("%s: not formatted (clang-format-14 -i %s)" % (path, path))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
