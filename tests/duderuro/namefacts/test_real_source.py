"""Scope names and the non-nested split on real source: the scopes that
symtable finds in a sample of standard-library modules, and the single-line
calls that ast finds there."""
import ast
import symtable
import unittest

from duderuro import namefacts as nf
from namefacts_support import sample_sources, scope_paths


class SymtableScopesTest(unittest.TestCase):

    def test_scope_names_agree_with_symtable_nesting(self):
        checked = 0
        for file_name, source in sample_sources():
            top = symtable.symtable(source, file_name, "exec")
            for path in scope_paths(top):
                indexed = [name + "|0|" for name in path]
                name = ".".join(indexed)
                parent = ".".join(indexed[:-1])
                with self.subTest(file=file_name, scope=".".join(path)):
                    self.assertEqual(nf.EnsureScopeNameIndicies(".".join(path)), name)
                    self.assertIs(nf.EnsureScopeNameIndicies(name), name)
                    self.assertEqual(nf.SplitScopeNames(name), indexed)
                    self.assertEqual(nf.ParentAndLeafScopeNames(name), (parent, indexed[-1]))
                    self.assertEqual(nf.ParentScopeName(name), parent)
                    self.assertEqual(nf.LeafScopeName(name), indexed[-1])
                    self.assertEqual(nf.SplitScopeNameFromSuffixes(name),
                                     (nf.JoinTwoScopeNames(parent, path[-1]), 0, None))
                    self.assertEqual(nf.SplitScopeNameFromSuffixes(name + "[T, 'a.b']:"),
                                     (nf.JoinTwoScopeNames(parent, path[-1]) + ":", 0, "[T, 'a.b']"))
                    self.assertEqual(nf.RemoveAllScopeIndicies(name), ".".join(path))
                    self.assertTrue(nf.IsSingleScopeName(indexed[-1]))
                checked += 1
        self.assertGreater(checked, 500)


def calls_on_one_line(source):
    """(text inside the parentheses, argument count) of every call written on
    one line with at least one argument, none of them a lambda or a bare
    generator expression (whose commas stand at level 0 too)."""
    tree = ast.parse(source)
    lines = source.splitlines()
    for node in ast.walk(tree):
        if not isinstance(node, ast.Call) or node.lineno != node.end_lineno:
            continue
        count = len(node.args) + len(node.keywords)
        if count == 0 or any(isinstance(n, ast.Lambda) for n in ast.walk(node) if n is not node):
            continue
        if any(isinstance(a, ast.GeneratorExp) for a in node.args):
            continue
        line = lines[node.lineno - 1].encode()
        rest = line[node.func.end_col_offset:node.end_col_offset].decode().strip()
        if not (rest.startswith("(") and rest.endswith(")")):
            continue  # a parenthesized callee: the call's own brackets are further on
        yield rest[1:-1], count


class CallArgumentsTest(unittest.TestCase):

    def test_split_matches_the_argument_count(self):
        checked = 0
        for file_name, source in sample_sources():
            for inside, count in calls_on_one_line(source):
                with self.subTest(file=file_name, text=inside):
                    self.assertEqual(len(nf.NonNestedSplit(inside, ",")), count)
                    self.assertEqual(len(nf.NonNestedSplit(inside.encode(), b",", strip=True)), count)
                checked += 1
        self.assertGreater(checked, 2000)


if __name__ == "__main__":
    unittest.main()
