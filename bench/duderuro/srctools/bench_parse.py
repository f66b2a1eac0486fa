"""ParseDefArgs and ParseInvokeArgs against ast.parse of the same text.

The corpus is every def header's parameter list and every call's argument
list found in the standard library of the running interpreter. Both sides
get the same texts: srctools the bracketed list, ast a minimal statement
around it ("def f" + params + ": pass", "f" + args). Run by hand:

    PYTHONPATH=build/python python3.12 bench/duderuro/srctools/bench_parse.py [--repeat N] [--files N]
"""
import argparse
import ast
import os
import sys
import sysconfig
import time
import tokenize

from duderuro import srctools


def bracketed(segment, open_at):
    """The text from the bracket at open_at to its partner, by tokens."""
    lines = iter(segment[open_at:].splitlines(keepends=True))
    depth = 0
    pieces = []
    try:
        for tok in tokenize.generate_tokens(lambda: next(lines, "")):
            if tok.type == tokenize.OP and tok.string in "([{":
                depth += 1
            elif tok.type == tokenize.OP and tok.string in ")]}":
                depth -= 1
                if depth == 0:
                    row, col = tok.end
                    text_lines = segment[open_at:].splitlines(keepends=True)
                    return "".join(text_lines[:row - 1]) + text_lines[row - 1][:col]
    except (tokenize.TokenError, SyntaxError, IndentationError):
        return None
    return None


def source_segment(lines, node):
    """The source text of a node (ast columns count UTF-8 bytes)."""
    first, last = node.lineno - 1, node.end_lineno - 1
    if first == last:
        return lines[first].encode()[node.col_offset:node.end_col_offset].decode()
    head = lines[first].encode()[node.col_offset:].decode()
    tail = lines[last].encode()[:node.end_col_offset].decode()
    return head + "".join(lines[first + 1:last]) + tail


def corpus(files):
    defs, calls = [], []
    for path in files:
        try:
            src = open(path, encoding="utf-8").read()
            tree = ast.parse(src)
        except (SyntaxError, UnicodeDecodeError, ValueError):
            continue
        lines = src.splitlines(keepends=True)
        for node in ast.walk(tree):
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                # The header only: up to the first statement of the body.
                head = ast.Module(body=[], type_ignores=[])
                head.lineno, head.col_offset = node.lineno, node.col_offset
                head.end_lineno, head.end_col_offset = node.body[0].lineno, node.body[0].col_offset
                seg = source_segment(lines, head)
                at = seg.find("(", seg.find(node.name))
                text = bracketed(seg, at) if at >= 0 else None
                if text:
                    defs.append((text, node.args))
            elif isinstance(node, ast.Call):
                seg = source_segment(lines, node)
                func = source_segment(lines, node.func)
                if seg and func and seg.startswith(func):
                    text = seg[len(func):].lstrip()
                    if text.startswith("(") and text.endswith(")"):
                        calls.append((text, node))
    return defs, calls


def expected_params(args):
    """(name, prefix) of each parameter as ast sees it, markers included."""
    out = [(a.arg, None) for a in args.posonlyargs]
    if args.posonlyargs:
        out.append((None, "/"))
    out += [(a.arg, None) for a in args.args]
    if args.vararg:
        out.append((args.vararg.arg, "*"))
    elif args.kwonlyargs:
        out.append((None, "*"))
    out += [(a.arg, None) for a in args.kwonlyargs]
    if args.kwarg:
        out.append((args.kwarg.arg, "**"))
    return out


def timed(func, texts, repeat):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        for text in texts:
            func(text)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--files", type=int, default=0, help="limit the number of library files (0: all)")
    args = ap.parse_args()

    lib = sysconfig.get_paths()["stdlib"]
    files = []
    for root, dirs, names in os.walk(lib):
        dirs[:] = [d for d in dirs if d not in ("site-packages", "test", "tests", "idlelib", "lib2to3")]
        files += [os.path.join(root, n) for n in sorted(names) if n.endswith(".py")]
    if args.files:
        files = files[:args.files]

    t0 = time.perf_counter()
    defs, calls = corpus(files)
    print(f"corpus: {len(files)} files, {len(defs)} def headers, {len(calls)} calls "
          f"({time.perf_counter() - t0:.1f} s to collect)")

    # Agreement of the parameter names and markers with ast.
    agree = 0
    mismatches = []
    for text, a in defs:
        got = [(r.name, r.prefix) for r in srctools.ParseDefArgs(text)]
        if got == expected_params(a):
            agree += 1
        elif len(mismatches) < 5:
            mismatches.append((text, got, expected_params(a)))
    print(f"def headers whose names and markers agree with ast: {agree}/{len(defs)}")
    for text, got, want in mismatches:
        print(f"  {text!r}\n    srctools {got}\n    ast      {want}")
    call_agree = sum(len(srctools.ParseInvokeArgs(text)) == len(node.args) + len(node.keywords)
                     for text, node in calls)
    print(f"calls whose argument count agrees with ast: {call_agree}/{len(calls)}")

    def_texts = [text for text, _ in defs]
    def_sources = ["def f" + text + ": pass" for text in def_texts]
    call_texts = [text for text, _ in calls]
    call_sources = ["f" + text for text in call_texts]

    rows = [
        ("ParseDefArgs", timed(srctools.ParseDefArgs, def_texts, args.repeat),
         timed(ast.parse, def_sources, args.repeat), len(def_texts)),
        ("ParseInvokeArgs", timed(srctools.ParseInvokeArgs, call_texts, args.repeat),
         timed(lambda s: ast.parse(s, mode="eval"), call_sources, args.repeat), len(call_texts)),
    ]
    print(f"{'':16} {'texts':>8} {'srctools s':>11} {'ast.parse s':>12} {'µs/text':>8} {'ast / srctools':>15}")
    for name, ours, theirs, n in rows:
        print(f"{name:16} {n:8} {ours:11.3f} {theirs:12.3f} {ours / n * 1e6:8.2f} {theirs / ours:14.1f}x")
    print(f"(best of {args.repeat}; Python {sys.version.split()[0]})")


if __name__ == "__main__":
    main()
