"""Lists Python test files that import another test file. What several test
files share lives in their folder's *_support.py (or in tests/support/);
importing a test_*.py module also loads its test classes a second time."""
import argparse
import ast
import os
import sys

import sources


def imported_modules(text, path):
    """(line, top-level module) of every absolute import in a Python file."""
    tree = ast.parse(text, path)
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                yield node.lineno, alias.name.split(".")[0]
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            yield node.lineno, node.module.split(".")[0]


def scan(root, paths):
    """(path, line, module) of each import of a test file by a file under tests/."""
    test_modules = {}
    for p in paths:
        name = os.path.basename(p)
        if name.startswith("test_") and name.endswith(".py"):
            test_modules.setdefault(os.path.dirname(p), set()).add(name[:-3])
    found = []
    for p in paths:
        if not (p.startswith("tests/") and p.endswith(".py")):
            continue
        tests_here = test_modules.get(os.path.dirname(p), set())
        for line, module in imported_modules(sources.read(root, p), p):
            if module in tests_here:
                found.append((p, line, module))
    return found


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--root", default=sources.ROOT)
    args = ap.parse_args(argv)
    failures = ["%s:%d: imports the test file %s.py; move what it shares into a *_support.py" % site
                for site in scan(args.root, sources.repo_files(args.root))]
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
