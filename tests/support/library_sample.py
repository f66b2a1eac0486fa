"""Samples of the standard library's sources for the real-source tests."""
import ast
import os
import symtable


def stdlib_sample(step, offset=0):
    """Every step-th source file of the standard library (sorted walk)."""
    root = os.path.dirname(os.__file__)
    out = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ('site-packages', 'test', 'idlelib', 'lib2to3'))
        out.extend(os.path.join(folder, f) for f in sorted(files) if f.endswith('.py'))
    return out[offset::step]


def read_source(path):
    """The text and its tree, or (None, None) when the runtime cannot parse it."""
    try:
        with open(path, encoding='utf-8') as f:
            text = f.read()
        return text, ast.parse(text)
    except (UnicodeDecodeError, SyntaxError, ValueError):
        return None, None


def symtable_sample(step, offset=0):
    """(path, text, tree, symbol table) of every step-th library file that
    both the parser and the symbol-table builder accept."""
    for path in stdlib_sample(step, offset):
        text, tree = read_source(path)
        if text is None:
            continue
        try:
            top = symtable.symtable(text, path, 'exec')
        except SyntaxError:
            continue
        yield path, text, tree, top
