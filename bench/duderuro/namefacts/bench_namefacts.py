"""NonNestedFind, NonNestedSplit, EnsureScopeNameIndicies and
ParentAndLeafScopeNames against plain Python versions of the same work, in
one run.

The corpus is every scope name that symtable finds in the standard library
of the running interpreter and the text inside the parentheses of every
single-line call that ast finds there. Both sides get the same inputs and
their results are compared before timing. Run by hand:

    PYTHONPATH=build/python python3.12 bench/duderuro/namefacts/bench_namefacts.py [--repeat N] [--files N]
"""
import argparse
import ast
import os
import symtable
import sysconfig
import time

from duderuro import namefacts as nf

OPENERS, CLOSERS = "([{", ")]}"


# --- The plain Python versions -------------------------------------------------------------
# Each written out as a direct loop, the fastest plain form, so the ratios
# are not flattered by generator overhead.

def py_literal_end(text, i):
    """The index after the string literal whose quote is at i."""
    quote = text[i]
    triple = text.startswith(quote * 3, i)
    close = quote * 3 if triple else quote
    j = i + len(close)
    while j < len(text):
        c = text[j]
        if c == "\\":
            j += 2
            continue
        if text.startswith(close, j):
            return j + len(close)
        if c == "\n" and not triple:
            return j
        j += 1
    return len(text)


def py_find(text, to_find):
    level, i, n = 0, 0, len(text)
    while i < n:
        c = text[i]
        if level == 0 and text.startswith(to_find, i):
            return i
        if c == "'" or c == '"':
            i = max(py_literal_end(text, i), i + 1)
            continue
        if c in OPENERS:
            level += 1
        elif c in CLOSERS:
            level -= 1
        i += 1
    return -1


def py_split(text, sep):
    if not text:
        return [text]
    parts, start, level, i, n = [], 0, 0, 0, len(text)
    while i < n:
        c = text[i]
        if level == 0 and c == sep:
            parts.append(text[start:i])
            start = i + 1
        elif c == "'" or c == '"':
            i = max(py_literal_end(text, i), i + 1)
            continue
        elif c in OPENERS:
            level += 1
        elif c in CLOSERS:
            level -= 1
        i += 1
    if start < n:
        parts.append(text[start:])
    return parts


def py_ensure_indices(name):
    if not name:
        return name
    parts = py_split(name, ".")
    changed = False
    for k, part in enumerate(parts):
        if "|" in part:
            continue
        suffix = ":" if part.endswith(":") else ""
        body = part[:-1] if suffix else part
        bracket = body.find("[") if body.endswith("]") else -1
        head, subs = (body[:bracket], body[bracket:]) if bracket >= 0 else (body, "")
        parts[k] = head + "|0|" + subs + suffix
        changed = True
    return ".".join(parts) if changed else name


def py_parent_and_leaf(name):
    if not name:
        return None, ""
    parts = py_split(name, ".")
    return ".".join(parts[:-1]), parts[-1]


# --- The corpus ----------------------------------------------------------------------------------

def stdlib_files(limit):
    root = sysconfig.get_paths()["stdlib"]
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in ("test", "site-packages", "idlelib", "lib2to3"))
        found.extend(os.path.join(dirpath, f) for f in sorted(filenames) if f.endswith(".py"))
    return found[:limit] if limit else found


def scope_names(table, path=()):
    for child in table.get_children():
        if child.get_name().isidentifier():
            here = path + (child.get_name(),)
            yield ".".join(here)
            yield from scope_names(child, here)


def corpus(files):
    names, args = [], []
    for path in files:
        try:
            with open(path, encoding="utf-8") as f:
                source = f.read()
            tree = ast.parse(source)
            names.extend(scope_names(symtable.symtable(source, path, "exec")))
        except (SyntaxError, UnicodeDecodeError, ValueError):
            continue
        lines = source.splitlines()
        for node in ast.walk(tree):
            if isinstance(node, ast.Call) and node.lineno == node.end_lineno:
                rest = lines[node.lineno - 1].encode()[node.func.end_col_offset:node.end_col_offset].decode().strip()
                if rest.startswith("(") and rest.endswith(")"):
                    args.append(rest[1:-1])
    return names, args


def timed(func, inputs, repeat):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        for x in inputs:
            func(x)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None or elapsed < best else best
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--files", type=int, default=0, help="at most this many files (0: all)")
    options = parser.parse_args()
    files = stdlib_files(options.files)
    names, args = corpus(files)
    indexed = [nf.EnsureScopeNameIndicies(n) for n in names]
    print("%d files, %d scope names, %d call-argument texts" % (len(files), len(names), len(args)))

    rows = [
        ("NonNestedFind", lambda t: nf.NonNestedFind(t, ","), lambda t: py_find(t, ","), args),
        ("NonNestedSplit", lambda t: nf.NonNestedSplit(t, ","), lambda t: py_split(t, ","), args),
        ("EnsureScopeNameIndicies", nf.EnsureScopeNameIndicies, py_ensure_indices, names),
        ("ParentAndLeafScopeNames", nf.ParentAndLeafScopeNames, py_parent_and_leaf, indexed),
    ]
    print("%-26s %12s %12s %8s" % ("operation", "namefacts s", "Python s", "ratio"))
    for label, native, plain, inputs in rows:
        differ = [x for x in inputs if native(x) != plain(x)]
        if differ:
            print("%s: %d inputs give other results than the Python version, e.g. %r" % (label, len(differ),
                                                                                          differ[0]))
        t_native = timed(native, inputs, options.repeat)
        t_plain = timed(plain, inputs, options.repeat)
        print("%-26s %12.4f %12.4f %7.1fx" % (label, t_native, t_plain, t_plain / t_native))


if __name__ == "__main__":
    main()
