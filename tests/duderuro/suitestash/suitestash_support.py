"""What the suitestash suites share: line records from text, a whole-list
naming, edits applied to a live list the way the logical-line cache does
them, and the names the runtime's parser gives to every class and def."""
import ast
import os

from duderuro import stmtspan as ss
from duderuro import suitestash as st
from library_sample import stdlib_sample, read_source


def records(text):
    return ss.LogicalsForText(text, 1)


def named(text):
    """(list, finder, result) after the whole-list pass over the text."""
    lst = records(text)
    finder = st.CChangeFinder(lst)
    result = finder.FindChanges(list(lst), [])
    return lst, finder, result


def by_text(lst):
    """{first token text of a code line: record}, first one kept."""
    out = {}
    for r in lst:
        if r.fToks:
            out.setdefault(' '.join(r.fToks).strip(), r)
    return out


def _same(a, b):
    return a.fToks == b.fToks and a.fIndentLevel == b.fIndentLevel and a.fType == b.fType


def apply_edit(lst, new_text, keep_prefix=None):
    """Replaces, in place, the records of `lst` that differ from those of
    new_text; the records after the change are kept and moved to their new
    line numbers. At most keep_prefix records are kept before the change.
    Returns (added, removed)."""
    new = records(new_text)
    start = 0
    limit = len(lst) if keep_prefix is None else keep_prefix
    while start < limit and start < len(lst) and start < len(new) and _same(lst[start], new[start]) \
            and lst[start].fFirstLine == new[start].fFirstLine:
        start += 1
    tail = 0
    while tail < len(lst) - start and tail < len(new) - start and _same(lst[-1 - tail], new[-1 - tail]):
        tail += 1
    removed = lst[start:len(lst) - tail]
    added = new[start:len(new) - tail]
    kept_tail = lst[len(lst) - tail:]
    for old, fresh in zip(kept_tail, new[len(new) - tail:]):
        old.SetLineRange(fresh.fFirstLine, fresh.fLineCount)
    lst[start:len(lst) - tail] = added
    return added, removed


def scope_names(lst, code_only=False):
    return [(r.fFirstLine, r.fScopeName, r.fLocalScopeName) for r in lst
            if not (code_only and ss.IsWhitespaceLogical(r))]




DEFS = (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)


def ast_scopes(tree):
    """[(node, key-form scope name)] for every class and def, the index of
    each part counting earlier definitions of the same name directly in the
    same parent."""
    out = []

    def children(node):
        # The statements directly under a node, in source order, through
        # the compound statements that open no scope.
        for field in ('body', 'handlers', 'orelse', 'finalbody', 'cases'):
            for child in getattr(node, field, ()) or ():
                yield child

    def walk(node, parent_name, counts):
        for child in children(node):
            if isinstance(child, DEFS):
                n = counts.get(child.name, 0)
                counts[child.name] = n + 1
                name = '%s|%d|' % (child.name, n)
                full = parent_name + '.' + name if parent_name else name
                out.append((child, full))
                walk(child, full, {})
            else:
                walk(child, parent_name, counts)

    walk(tree, '', {})
    return out


def random_edits(text, rng):
    """A few edits of one text: rename a def, delete a def line, insert a
    def, dedent a comment run, insert a duplicate name. Yields new texts,
    each building on the last."""
    lines = text.split('\n')
    def_lines = [i for i, l in enumerate(lines) if l.lstrip().startswith(('def ', 'class '))]
    kinds = ['rename', 'delete', 'insert', 'dedent', 'duplicate']
    for kind in rng.sample(kinds, len(kinds)):
        def_lines = [i for i, l in enumerate(lines) if l.lstrip().startswith(('def ', 'class '))
                     and l.rstrip().endswith(':')]
        if not def_lines:
            return
        i = rng.choice(def_lines)
        line = lines[i]
        indent = line[:len(line) - len(line.lstrip())]
        word = line.lstrip().split()[0]
        if kind == 'rename':
            lines[i] = line.replace(word + ' ', word + ' zz_', 1)
        elif kind == 'delete':
            del lines[i]
        elif kind == 'insert':
            lines[i:i] = [indent + 'def zz_new(self):', indent + '    return 1', '']
        elif kind == 'dedent':
            lines[i:i] = ['# a comment at the margin', '', '# and another']
        else:
            name = line.lstrip()[len(word):].strip().split('(')[0].split(':')[0].split('[')[0]
            lines[i:i] = [indent + 'def %s(self):' % name, indent + '    pass']
        yield '\n'.join(lines)


def run_python(code):
    """Runs code in a new interpreter with this one's environment."""
    import subprocess
    import sys
    import textwrap
    return subprocess.run([sys.executable, '-c', textwrap.dedent(code)], capture_output=True, text=True,
                          env=dict(os.environ), timeout=60)
