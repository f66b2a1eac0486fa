"""Lists the unittest test methods of a folder as CTest tests.

The files are read with ast, never imported, so a broken build still yields
the list (and the tests then fail one by one, naming what is broken).
"""
import argparse
import ast
import os
import sys


def classes_of(path, tree, seen=None):
    """The classes a file defines, and those it imports by name from a module
    of its own folder (a *_support.py holding test methods several suites
    share)."""
    seen = set() if seen is None else seen
    seen.add(os.path.abspath(path))
    classes = {}
    for n in tree.body:
        if isinstance(n, ast.ImportFrom) and n.level == 0 and n.module and "." not in n.module:
            source = os.path.join(os.path.dirname(path), n.module + ".py")
            if not os.path.exists(source) or os.path.abspath(source) in seen:
                continue
            theirs = classes_of(source, ast.parse(open(source, encoding="utf-8").read(), source), seen)
            for alias in n.names:
                if alias.name in theirs:
                    classes[alias.asname or alias.name] = theirs[alias.name]
    classes.update({n.name: n for n in tree.body if isinstance(n, ast.ClassDef)})
    return classes


def test_ids(path):
    """Yields (module, class, method, optimized_too) for one test file."""
    tree = ast.parse(open(path, encoding="utf-8").read(), path)
    module = os.path.splitext(os.path.basename(path))[0]
    optimized = any(
        isinstance(n, ast.Assign) and isinstance(n.value, ast.Constant) and n.value.value is True
        and any(getattr(t, "id", None) == "OPTIMIZED_TOO" for t in n.targets)
        for n in tree.body)
    classes = classes_of(path, tree)
    own = {n.name for n in tree.body if isinstance(n, ast.ClassDef)}

    def is_case(cls):
        for base in cls.bases:
            name = ast.unparse(base)
            if name.endswith("TestCase") or (name in classes and is_case(classes[name])):
                return True
        return False

    def methods_of(cls):
        names = {f.name for f in cls.body
                 if isinstance(f, (ast.FunctionDef, ast.AsyncFunctionDef)) and f.name.startswith("test")}
        for base in cls.bases:
            name = ast.unparse(base)
            if name in classes:
                names |= methods_of(classes[name])
        return names

    for name, cls in classes.items():
        if name in own and is_case(cls):
            for method in sorted(methods_of(cls)):
                yield module, name, method, optimized


def cmake_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--interpreters", required=True)
    ap.add_argument("--optimized-python", required=True)
    ap.add_argument("--pythonpath", required=True)
    ap.add_argument("--output", required=True)
    ap.add_argument("--folder-run", action="store_true",
                    help="also one test running every suite of the folder in one process")
    args = ap.parse_args()

    interpreters = [p for p in args.interpreters.split("|") if p]
    lines = []
    files = sorted(f for f in os.listdir(args.dir) if f.startswith("test_") and f.endswith(".py"))
    for f in files:
        for module, cls, method, optimized in test_ids(os.path.join(args.dir, f)):
            target = "%s.%s.%s" % (module, cls, method)
            runs = []
            for py in interpreters:
                tag = "py" if len(interpreters) == 1 else "py" + _version_tag(py)
                runs.append((tag, [py]))
            if optimized:
                runs.append(("py-O", [args.optimized_python, "-O"]))
            for tag, cmd in runs:
                name = "%s.%s.%s" % (tag, args.prefix, target)
                argv = " ".join(cmake_quote(a) for a in cmd + ["-m", "unittest", target])
                lines.append("add_test(%s %s)" % (cmake_quote(name), argv))
                lines.append("set_tests_properties(%s PROPERTIES WORKING_DIRECTORY %s ENVIRONMENT %s LABELS %s)" % (
                    cmake_quote(name), cmake_quote(args.dir),
                    cmake_quote("PYTHONPATH=" + args.pythonpath + ";PYTHONDONTWRITEBYTECODE=1"),
                    cmake_quote(tag)))
    if args.folder_run and lines:
        # The suites one after the other in one interpreter, as `unittest
        # discover` runs them: a test that leaves shared state behind (or
        # needs a fresh process) fails here although it passes alone.
        name = "py.%s.__folder__" % args.prefix
        argv = " ".join(cmake_quote(a) for a in [interpreters[0], "-m", "unittest", "discover", "-s", ".",
                                                  "-p", "test_*.py"])
        lines.append("add_test(%s %s)" % (cmake_quote(name), argv))
        lines.append("set_tests_properties(%s PROPERTIES WORKING_DIRECTORY %s ENVIRONMENT %s LABELS %s)" % (
            cmake_quote(name), cmake_quote(args.dir),
            cmake_quote("PYTHONPATH=" + args.pythonpath + ";PYTHONDONTWRITEBYTECODE=1"), cmake_quote("py-folder")))
    with open(args.output, "w") as out:
        out.write("\n".join(lines) + "\n")


def _version_tag(interpreter):
    # /root/.pyenv/versions/3.12.1/bin/python -> 3.12
    for part in interpreter.split(os.sep):
        bits = part.split(".")
        if len(bits) >= 2 and bits[0].isdigit() and bits[1].isdigit():
            return "%s.%s" % (bits[0], bits[1])
    return os.path.basename(interpreter)


if __name__ == "__main__":
    sys.exit(main())
