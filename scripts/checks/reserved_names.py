"""Lists C and C++ identifiers of ours that the language reserves: a leading
underscore and a capital letter, or a double underscore anywhere. Comments,
literals and #include lines are not read; names the compiler, the C library
and CPython define, and our names with a reason to stay, are those of the
"reserved" sections of exceptions.txt."""
import argparse
import fnmatch
import re
import sys

import sources

IDENTIFIER = re.compile(r"\b[A-Za-z_]\w*")


def is_reserved(name):
    return bool(re.match(r"_[A-Z]", name)) or "__" in name


def find(path, text):
    """(line, name) of every reserved identifier in one file's code."""
    code = sources.code_only(text)
    for m in IDENTIFIER.finditer(code):
        if is_reserved(m.group(0)):
            yield sources.line_of(code, m.start()), m.group(0)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--root", default=sources.ROOT)
    args = ap.parse_args(argv)
    allowed = sources.exceptions("reserved", args.root)
    failures, seen = [], set()
    for path in sources.cxx_files(args.root):
        for line, name in find(path, sources.read(args.root, path)):
            seen.add(name)
            if not any(fnmatch.fnmatchcase(name, pattern) for pattern in allowed):
                failures.append("%s:%d: reserved identifier %s" % (path, line, name))
    for f in failures + sources.stale_notes("reserved", allowed, seen):
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
