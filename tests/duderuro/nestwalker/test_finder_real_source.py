"""The scope-body finder over a sample of the standard library, against the
runtime's parser: every statement and decorator of a module, class or
function starts in a code record of the body the finder gives for it, and
every code record of that body lies within the scope's lines and outside
the bodies of the scopes nested in it."""
import ast
import bisect
import unittest

from duderuro import nestwalker as nw
from nestwalker_support import read_source, records, stdlib_sample

STEP = 3
SCOPES = (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)


def direct_statements(node):
    """The statements of a scope outside its nested scopes, through the
    compound statements that open none; nested scope headers included."""
    for field in ('body', 'handlers', 'orelse', 'finalbody', 'cases'):
        for child in getattr(node, field, ()) or ():
            if isinstance(child, ast.stmt):
                yield child
            if not isinstance(child, SCOPES):
                yield from direct_statements(child)


def nested_scopes(node):
    for child in direct_statements(node):
        if isinstance(child, SCOPES):
            yield child


class Source:
    def __init__(self, text, tree):
        self.lst = records(text)
        self.tree = tree
        self.firsts = [r.fFirstLine for r in self.lst]

    def holding(self, lineno):
        """Index of the record whose lines hold lineno, or None."""
        i = bisect.bisect_right(self.firsts, lineno) - 1
        while i >= 0 and self.lst[i].fLineCount == 0:
            i -= 1
        if i >= 0 and self.lst[i].fFirstLine <= lineno < self.lst[i].fFirstLine + self.lst[i].fLineCount:
            return i
        return None

    def body(self, node):
        """The finder's body of a scope node (the module: the whole walk)."""
        start = -1 if isinstance(node, ast.Module) else self.holding(node.lineno)
        finder = nw._CScopeBodyFinder(self.lst, start, False)
        finder.ProcessUntilEnd()
        body = finder.PopCompletedScopeBody()
        finder.destroy()
        return body

    def inner_range(self, node):
        """The lines of a scope's body after its header record."""
        header = self.lst[self.holding(node.lineno)]
        return header.fFirstLine + header.fLineCount, node.end_lineno


def is_code(record):
    return record.fType not in ('comment', 'blank line')


def check_file(test, text, tree):
    src = Source(text, tree)
    nodes = [tree] + [n for n in ast.walk(tree) if isinstance(n, SCOPES)]
    checked = 0
    for node in nodes:
        if not isinstance(node, ast.Module):
            first, _ = src.inner_range(node)
            if node.body[0].lineno < first:
                continue  # the body starts on the header's own line
        body = src.body(node)
        code = [r for r in body if is_code(r)]
        spans = [(r.fFirstLine, r.fFirstLine + r.fLineCount) for r in code]
        starts = [s.lineno for s in direct_statements(node)]
        starts += [d.lineno for n in nested_scopes(node) for d in n.decorator_list]
        for lineno in starts:
            test.assertTrue(any(a <= lineno < b for a, b in spans),
                            'line %d of %s not in its body' % (lineno, getattr(node, 'name', 'module')))
        low, high = (1, 10 ** 9) if isinstance(node, ast.Module) else (node.lineno, node.end_lineno)
        inner = [src.inner_range(n) for n in nested_scopes(node)]
        for r in code:
            test.assertTrue(low <= r.fFirstLine <= high, (r.fFirstLine, getattr(node, 'name', 'module')))
            test.assertFalse(any(a <= r.fFirstLine <= b for a, b in inner),
                             'line %d of %s lies in a nested body' % (r.fFirstLine, getattr(node, 'name', '')))
        checked += 1
    return checked


class StdlibSample(unittest.TestCase):

    def check_part(self, offset):
        scopes = 0
        for path in stdlib_sample(STEP * 2, offset):
            text, tree = read_source(path)
            if tree is None:
                continue
            with self.subTest(path=path):
                scopes += check_file(self, text, tree)
        self.assertGreater(scopes, 100)

    def test_first_half(self):
        self.check_part(0)

    def test_second_half(self):
        self.check_part(STEP)


if __name__ == '__main__':
    unittest.main()
