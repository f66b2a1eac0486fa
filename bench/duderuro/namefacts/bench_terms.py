"""Packed terms and definition info against plain Python versions of the same
work, in one run: pack and unpack of set, from-import, called, typed-literal
and type-parameter terms through packedops, and UnpackDefInfoStr (without
parameter parsing) over the defs of the standard library.

The corpus comes from the standard library of the running interpreter: the
def headers written on one line (their def info built with BuildDefInfoStr),
the from-imports, the calls written on one line, the literals, and the
annotations as type-parameter bounds. Terms to unpack carry a logical-index
suffix, as the scope records store them. Both sides get the same inputs and
their results are compared before timing. Run by hand:

    PYTHONPATH=build/python python3.12 bench/duderuro/namefacts/bench_terms.py [--repeat N] [--files N]
"""
import argparse
import ast
import io
import time
import tokenize

from bench_namefacts import stdlib_files  # beside this file
from duderuro import namefacts as nf

ops = nf.packedops

OPEN, CLOSE, QUOTES = b"([{", b")]}", b"'\""


# --- The plain Python versions -------------------------------------------------------------------
# Written out as direct loops over the bytes, the fastest plain form.

def py_literal_end(b, i, n):
    """The index after the string literal whose quote is at i."""
    quote = b[i:i + 1]
    close = quote * 3 if b.startswith(quote * 3, i) else quote
    j = i + len(close)
    while j < n:
        c = b[j]
        if c == 92:  # backslash
            j += 2
            continue
        if b.startswith(close, j):
            return j + len(close)
        if c == 10 and len(close) == 1:
            return j
        j += 1
    return n


def py_find(b, sub, start, end, last=False):
    """sub at bracket level 0 outside string literals in b[start:end]."""
    level, i, found, first = 0, start, -1, sub[0]
    while i < end:
        c = b[i]
        if level == 0 and c == first and b.startswith(sub, i):
            if not last:
                return i
            found = i
            for k in sub:
                level += (k in OPEN) - (k in CLOSE)
            i += len(sub)
            continue
        if c in QUOTES:
            i = max(py_literal_end(b, i, end), i + 1)
            continue
        if c in OPEN:
            level += 1
        elif c in CLOSE:
            level -= 1
        i += 1
    return found


def py_payload_end(b):
    """Where a logical-index suffix starts, else the end."""
    i = len(b) - 1
    while i >= 0 and 48 <= b[i] <= 57:
        i -= 1
    return i - 2 if i >= 2 and b[i - 2:i + 1] == b" :L" else len(b)


def py_pack_set(i):
    return b":n" + str(i).encode()


def py_unpack_set(b):
    assert b[:2] == b":n"
    return int(b[2:py_payload_end(b)] or b"0")


def py_pack_from_import(module, name):
    return b":f" + module.encode() + b" " + name.encode()


def py_unpack_from_import(b):
    assert b[:2] == b":f"
    blank = b.find(b" ")
    if blank < 0:
        return None, None
    return b[2:blank].decode(), b[blank + 1:py_payload_end(b)].decode()


def py_pack_called(trailer, args):
    return b":C" + trailer.encode() + args.encode()


def py_unpack_called(b):
    assert b[:2] == b":C"
    end = py_payload_end(b)
    p = py_find(b, b"(", 2, end, last=True)
    assert p >= 0
    return b[2:p].decode(), b[p:end].decode()


def py_pack_typed_literal(type_name, literal):
    return b":t" + type_name.encode() + (b" " + literal.encode() if literal else b"")


def py_unpack_typed_literal(b):
    if b[:2] != b":t":
        return "", ""
    end = py_payload_end(b)
    blank = py_find(b, b" ", 2, end)
    if blank < 0:
        return b[2:end].decode(), ""
    return b[2:blank].decode(), b[blank + 1:end].decode()


def py_pack_type_parameter(prefix, expr, default):
    out = b":P"
    if prefix is not None:
        out += prefix.encode()
        if expr is not None or default is not None:
            out += b" "
    if expr is not None:
        out += expr.encode()
    if default is not None:
        out += b"=" + default.encode()
    return out


def py_unpack_type_parameter(b):
    if b[:2] != b":P":
        raise ValueError("Not a type parameter: packed=%r" % b)
    n, prefix, start = len(b), None, 2
    if n == 2:
        return None, None, None
    blank = b.find(b" ")
    head = b[2:] if blank < 0 else b[2:blank]
    if head in (b"*", b"**"):
        prefix = head.decode()
        if blank < 0:
            return prefix, None, None
        start = blank + 1
    eq = py_find(b, b"=", start, n)
    if eq < 0:
        return prefix, b[start:].decode(), None
    return prefix, b[start:eq].decode() if eq > start else None, b[eq + 1:].decode() if eq + 1 < n else None


def py_unpack_def_info(info):
    n = len(info)
    paren = py_find(info, b"(", 2, n)
    close = py_find(info, b")", paren + 1, n) if paren >= 0 else -1
    scope = info[2:paren] if paren > 2 else info[2:]
    signature, decorators = "()", ()
    if paren > 2 and close > paren:
        end = close + 1
        if end < n:
            at = py_find(info, b"@", end, n)
            end = at - 1 if at >= 0 else n
        signature = info[paren:end].decode()
        if end < n:
            decorators = []
            at = py_find(info, b"@", end, n)
            while at >= 0:
                following = py_find(info, b"@", at + 1, n)
                decorators.append(info[at + 1:following - 1 if following >= 0 else n].decode())
                at = following
    return info[:2], scope.decode(), signature, decorators


# --- The corpus ----------------------------------------------------------------------------------

def def_headers(source, tree):
    """(name, parameter text, hint text, decorator texts) of the one-line defs."""
    decorators = {n.lineno: [ast.get_source_segment(source, d) for d in n.decorator_list]
                  for n in ast.walk(tree) if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))}
    tokens = [t for t in tokenize.generate_tokens(io.StringIO(source).readline)
              if t.type not in (tokenize.NL, tokenize.COMMENT)]
    for i, tok in enumerate(tokens):
        if tok.string != "def" or tok.type != tokenize.NAME or tokens[i + 2].string != "(":
            continue
        depth, j = 0, i + 2
        while True:
            if tokens[j].type == tokenize.OP:
                depth += (tokens[j].string in "([{") - (tokens[j].string in ")]}")
            if depth == 0:
                break
            j += 1
        colon = j + 1
        while not (tokens[colon].type == tokenize.OP and tokens[colon].string == ":"):
            colon += 1
        if tokens[colon].start[0] != tok.start[0] or tok.start[0] not in decorators:
            continue
        hint = None
        if tokens[j + 1].string == "->":
            hint = tok.line[tokens[j + 1].end[1]:tokens[colon].start[1]].strip()
        yield tokens[i + 1].string, tok.line[tokens[i + 2].start[1]:tokens[j].end[1]], hint, decorators[tok.start[0]]


LITERAL_TYPES = {int: "int|0|:", float: "float|0|:", str: "str|0|:", bytes: "bytes|0|:", bool: "bool|0|:"}


def corpus(files):
    c = {"defs": [], "imports": [], "calls": [], "literals": [], "params": []}
    prefixes = [None, None, "*", "**"]
    for path in files:
        try:
            with open(path, encoding="utf-8") as f:
                source = f.read()
            tree = ast.parse(source)
            c["defs"].extend(def_headers(source, tree))
        except (SyntaxError, UnicodeDecodeError, ValueError, tokenize.TokenError, IndexError):
            continue
        lines = source.splitlines()
        for node in ast.walk(tree):
            if isinstance(node, ast.ImportFrom) and node.module:
                c["imports"].extend((node.module, a.name) for a in node.names)
            elif isinstance(node, ast.Call) and node.lineno == node.end_lineno:
                line = lines[node.lineno - 1].encode()
                callee = line[node.col_offset:node.func.end_col_offset].decode().strip()
                rest = line[node.func.end_col_offset:node.end_col_offset].decode().strip()
                if rest.startswith("(") and rest.endswith(")") and " " not in callee:
                    c["calls"].append((callee, rest))
            elif isinstance(node, ast.Constant) and type(node.value) in LITERAL_TYPES and node.lineno == node.end_lineno:
                text = ast.get_source_segment(source, node)
                if text and ";" not in text and ":" not in text and "\n" not in text:
                    c["literals"].append((LITERAL_TYPES[type(node.value)], text))
            elif isinstance(node, ast.arg) and node.annotation is not None:
                hint = ast.unparse(node.annotation)
                if " " not in hint and "=" not in hint:
                    k = len(c["params"])
                    c["params"].append((prefixes[k % 4], hint if k % 3 else None, "object" if k % 2 else None))
    return c


def compact(c):
    """The corpus in fresh objects laid out one after the other: texts picked
    out of whole files lie scattered in memory, and the cache misses of
    reaching them would hide what either side computes."""
    def fresh(x):
        if isinstance(x, str):
            return x.encode().decode()
        if isinstance(x, tuple):
            return tuple(fresh(v) for v in x)
        if isinstance(x, list):
            return [fresh(v) for v in x]
        return x
    return {key: fresh(value) for key, value in c.items()}


def timed(func, inputs, repeat, star):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        if star:
            for x in inputs:
                func(*x)
        else:
            for x in inputs:
                func(x)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None or elapsed < best else best
    return best


def with_suffix(terms):
    return [t + b" :L" + str(k % 5000).encode() for k, t in enumerate(terms)]


def fields(p):
    return p.prefix, p.expr, p.default


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--files", type=int, default=0, help="at most this many files (0: all)")
    options = parser.parse_args()
    files = stdlib_files(options.files)
    c = compact(corpus(files))
    print("%d files: %d defs, %d from-imports, %d calls, %d literals, %d type parameters"
          % (len(files), len(c["defs"]), len(c["imports"]), len(c["calls"]), len(c["literals"]), len(c["params"])))

    indices = list(range(len(c["defs"]) * 4))
    set_terms = with_suffix([ops.PackSet(i) for i in indices])
    import_terms = with_suffix([ops.PackFromImport(*x) for x in c["imports"]])
    call_terms = with_suffix([ops.PackCalled(*x) for x in c["calls"]])
    literal_terms = with_suffix([py_pack_typed_literal(*x) for x in c["literals"]])
    param_terms = [ops.PackTypeParameter(*x) for x in c["params"]]
    def_infos = [nf.BuildDefInfoStr(b":d", name + "|0|", None, params, hint, decorators)
                 for name, params, hint, decorators in c["defs"]]

    def native_def_info(info):
        d = nf.UnpackDefInfoStr(info)
        return d.prefix, d.scope_name, d.signature, d.decorators

    build_literal = getattr(nf, "BuildLiteralInfo", None)
    rows = [
        ("PackSet", ops.PackSet, py_pack_set, indices, False, None),
        ("UnpackSet", ops.UnpackSet, py_unpack_set, set_terms, False, None),
        ("PackFromImport", ops.PackFromImport, py_pack_from_import, c["imports"], True, None),
        ("UnpackFromImport", ops.UnpackFromImport, py_unpack_from_import, import_terms, False, None),
        ("PackCalled", ops.PackCalled, py_pack_called, c["calls"], True, None),
        ("UnpackCalled", ops.UnpackCalled, py_unpack_called, call_terms, False, None),
        ("UnpackTypedLiteral", ops.UnpackTypedLiteral, py_unpack_typed_literal, literal_terms, False, None),
        ("PackTypeParameter", ops.PackTypeParameter, py_pack_type_parameter, c["params"], True, None),
        ("UnpackTypeParameter", ops.UnpackTypeParameter, py_unpack_type_parameter, param_terms, False, fields),
        ("UnpackDefInfoStr", native_def_info, py_unpack_def_info, def_infos, False, None),
    ]
    if build_literal:
        rows.insert(6, ("BuildLiteralInfo (typed literal)", build_literal, py_pack_typed_literal, c["literals"],
                        True, None))
    print("%-34s %8s %12s %12s %8s" % ("operation", "inputs", "namefacts s", "Python s", "ratio"))
    total_native = total_plain = 0.0
    for label, native, plain, inputs, star, view in rows:
        call = (lambda f: (lambda x: f(*x))) if star else (lambda f: f)
        norm = view or (lambda r: r)
        differ = [x for x in inputs if norm(call(native)(x)) != call(plain)(x)]
        if differ:
            print("%s: %d inputs give other results than the Python version, e.g. %r" % (label, len(differ), differ[0]))
        t_native = timed(native, inputs, options.repeat, star)
        t_plain = timed(plain, inputs, options.repeat, star)
        total_native += t_native
        total_plain += t_plain
        print("%-34s %8d %12.4f %12.4f %7.1fx" % (label, len(inputs), t_native, t_plain, t_plain / t_native))
    print("%-34s %8s %12.4f %12.4f %7.1fx" % ("all of them", "", total_native, total_plain, total_plain / total_native))


if __name__ == "__main__":
    main()
