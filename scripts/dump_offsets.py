"""Dumps the true field offsets of the interpreter structures the tracer reads.

For every interpreter under /root/.pyenv/versions, gdb prints the layout of
the frame, thread state, interpreter state, call-frame record and module
definition from the library's debug information. The top-level fields are
written as "version struct field offset size" lines to
tests/tracer/interp_offsets.txt, which the offset-table test compares with
the tracer's own tables.

Usage: python3 scripts/dump_offsets.py [--versions DIR] [--output FILE]
"""
import argparse
import glob
import os
import re
import subprocess
import sys

STRUCTS = [("frame", "struct _frame"), ("tstate", "struct _ts"), ("interp", "struct _is"),
           ("cframe", "struct _PyCFrame"), ("moduledef", "struct PyModuleDef"),
           ("coreconfig", "_PyCoreConfig"), ("mainconfig", "_PyMainInterpreterConfig"),
           ("config", "PyConfig")]

LINE = re.compile(r"^/\*\s+(\d+)(?::\s*\d+)?\s+\|\s+(\d+)\s+\*/(\s+)(.*)$")


def field_name(decl):
    decl = decl.strip().rstrip(";").strip()
    m = re.search(r"\(\*\s*(\w+)\)\s*\(", decl)
    if m:
        return m.group(1)
    decl = re.sub(r"\s*:\s*\d+$", "", decl)       # bit-field width
    decl = re.sub(r"(\[\d*\])+$", "", decl)        # array bounds
    m = re.search(r"(\w+)$", decl)
    return m.group(1) if m else None


def parse(text):
    """Yields (field, offset, size) of the top-level fields of one ptype /o."""
    depth = 0
    pending = []   # (offset, size) of nested aggregates waiting for their name
    for raw in text.splitlines():
        m = LINE.match(raw)
        if m:
            offset, size, _, decl = int(m.group(1)), int(m.group(2)), m.group(3), m.group(4)
            if decl.rstrip().endswith("{"):
                if depth == 0:
                    pending.append((offset, size))
                depth += 1
                continue
            if depth == 0:
                name = field_name(decl)
                if name:
                    yield name, offset, size
            continue
        stripped = raw.strip()
        if stripped.startswith("}") and depth > 0:
            depth -= 1
            if depth == 0 and pending:
                offset, size = pending.pop()
                name = field_name(stripped[1:])
                if name:
                    yield name, offset, size


def library_of(root):
    libs = [p for p in glob.glob(os.path.join(root, "lib", "libpython*.so.1.0"))]
    return libs[0] if libs else None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--versions", default="/root/.pyenv/versions")
    ap.add_argument("--output", default=os.path.join(here, "..", "tests", "tracer", "interp_offsets.txt"))
    args = ap.parse_args()
    out = ["# version struct field offset size (64-bit, from gdb ptype /o)"]
    for root in sorted(glob.glob(os.path.join(args.versions, "*"))):
        lib = library_of(root)
        if not lib:
            continue
        version = ".".join(os.path.basename(root).split(".")[:2])
        for tag, ctype in STRUCTS:
            res = subprocess.run(["gdb", "-batch", "-ex", "ptype /o " + ctype, lib],
                                 capture_output=True, text=True)
            if "type = " not in res.stdout:
                continue
            for name, offset, size in parse(res.stdout):
                out.append("%s %s %s %d %d" % (version, tag, name, offset, size))
    with open(args.output, "w") as f:
        f.write("\n".join(out) + "\n")
    print("wrote %d lines to %s" % (len(out) - 1, args.output))
    return 0


if __name__ == "__main__":
    sys.exit(main())
