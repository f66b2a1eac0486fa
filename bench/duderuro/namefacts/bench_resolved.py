"""Resolved-symbol records against a plain-Python record of the same
fields, in one run: making class records, matching class names and putting
records in a set, for every class scope that symtable finds in the standard
library (the anchor is PyRecord below; both sides intern through Scope).

Run by hand:

    PYTHONPATH=build/python:bench/duderuro/namefacts python3.12 bench/duderuro/namefacts/bench_resolved.py [--repeat N] [--files N]
"""
import argparse
import symtable
import warnings

from bench_literals import stdlib_files
from bench_namefacts import timed
from duderuro import namefacts as nf
from trelbase.location import CreateFromName


class PyRecord:
    """The anchor: the record's fields and the operations timed, in Python."""

    __slots__ = ("kind", "ibytes", "scope", "loc", "scope_name", "conditional", "logical_i")

    def __init__(self, ibytes, scope, conditional=None, logical_i=-10):
        self.kind = ibytes[1] if len(ibytes) > 1 and ibytes[0] == 58 and ibytes[1] else 33
        self.ibytes, self.scope, self.loc, self.scope_name = ibytes, scope, scope.loc, scope.name
        self.conditional, self.logical_i = conditional, logical_i

    @classmethod
    def for_class(cls, loc, name):
        return cls(b":c" + name.encode(), nf.Scope(loc, nf.ParentScopeName(name)))

    def __hash__(self):
        return hash((self.ibytes, self.scope, self.conditional))

    def __eq__(self, other):
        return isinstance(other, PyRecord) and (self.ibytes, self.scope, self.conditional) == (
            other.ibytes, other.scope, other.conditional)

    def defined_scope_name(self):
        end = nf.NonNestedFind(self.ibytes, b"(")
        return self.ibytes[2:end if end >= 0 else len(self.ibytes)].decode()

    def class_name_matches(self, cls_name):
        name = self.defined_scope_name() if self.kind == 99 else None
        if name is None:
            return False
        if name == cls_name:
            return True
        return name.startswith(cls_name) and len(name) > len(cls_name) and name[len(cls_name)] in "|["


def class_names(files):
    out = []
    for path in files:
        try:
            with open(path, encoding="utf-8") as f:
                top = symtable.symtable(f.read(), path, "exec")
        except (SyntaxError, UnicodeDecodeError, ValueError):
            continue
        loc = CreateFromName(path)
        stack = [(top, ())]
        while stack:
            table, parts = stack.pop()
            for child in table.get_children():
                if child.get_name().isidentifier():
                    names = parts + (child.get_name(),)
                    if child.get_type() == "class":
                        out.append((loc, ".".join(n + "|0|" for n in names), names[-1]))
                    stack.append((child, names))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--files", type=int, default=0, help="at most this many files (0: all)")
    options = parser.parse_args()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        classes = class_names(stdlib_files(options.files))
    native = [nf.CreateSingleResolvedForClass(loc, name) for loc, name, _ in classes]
    plain = [PyRecord.for_class(loc, name) for loc, name, _ in classes]
    leaves = [leaf for _, _, leaf in classes]
    assert [r.ClassNameMatches(leaf) for r, leaf in zip(native, leaves)] == [
        r.class_name_matches(leaf) for r, leaf in zip(plain, leaves)]
    print("%d class scopes" % len(classes))
    rows = [  # (label, native call, its inputs, anchor call, its inputs)
        ("make class records", lambda c: nf.CreateSingleResolvedForClass(c[0], c[1]), classes,
         lambda c: PyRecord.for_class(c[0], c[1]), classes),
        ("ClassNameMatches", lambda p: p[0].ClassNameMatches(p[1]), list(zip(native, leaves)),
         lambda p: p[0].class_name_matches(p[1]), list(zip(plain, leaves))),
        ("set of all records", lambda rs: len(set(rs)), [native], lambda rs: len(set(rs)), [plain]),
    ]
    print("%-20s %12s %12s %8s" % ("", "native us", "anchor us", "speed-up"))
    for label, fast, fast_inputs, slow, slow_inputs in rows:
        a, b = timed(fast, fast_inputs, options.repeat), timed(slow, slow_inputs, options.repeat)
        print("%-20s %12.0f %12.0f %7.1fx" % (label, a * 1e6, b * 1e6, b / a))

if __name__ == "__main__":
    main()
