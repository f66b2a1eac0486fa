"""The hint-text operations against Python's own parser, over the parameter
and return annotations of a sample of the standard library."""
import ast
import unittest

from hintreason_support import annotations, fake_engine, sampled_stdlib_files, support_for, union_operands


class UnionSplitOracleTest(unittest.TestCase):
    def test_union_split_matches_the_parser(self):
        support = support_for(fake_engine())
        checked = unions = 0
        for path in sampled_stdlib_files():
            for text, node, source in annotations(path):
                is_union = isinstance(node, ast.BinOp) and isinstance(node.op, ast.BitOr)
                expected = union_operands(node, source) if is_union else None
                if expected is not None and any("#" in part for part in expected):
                    continue  # a comment inside a multi-line operand
                with self.subTest(path=path, text=text):
                    self.assertEqual(support.SplitPossibleVbarUnion(text), expected)
                checked += 1
                unions += is_union
        self.assertGreater(checked, 350)
        self.assertGreater(unions, 5)


class SubscriptSplitOracleTest(unittest.TestCase):
    def test_subscript_split_matches_the_parser(self):
        support = support_for(fake_engine())
        checked = 0
        for path in sampled_stdlib_files():
            for text, node, source in annotations(path):
                if not isinstance(node, ast.Subscript):
                    continue
                items = node.slice.elts if isinstance(node.slice, ast.Tuple) else [node.slice]
                if isinstance(node.slice, ast.Tuple) and ast.get_source_segment(source, node.slice).startswith("("):
                    items = [node.slice]  # a parenthesised tuple is one item
                expected = (ast.get_source_segment(source, node.value),
                            [ast.get_source_segment(source, item).strip() for item in items])
                if "#" in text:
                    continue  # a comment inside a multi-line subscript
                with self.subTest(path=path, text=text):
                    self.assertEqual(support.SplitHintNameFromPossibleSubscripts(text), expected)
                checked += 1
        self.assertGreater(checked, 40)


if __name__ == "__main__":
    unittest.main()
