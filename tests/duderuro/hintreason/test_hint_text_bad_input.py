"""The hint-text operations given malformed text, deep nesting and extreme
positions: they answer or raise, never crash."""
import contextlib
import itertools
import unittest

from analysis_fakes import live_memo
from duderuro import _quickpath as quickpath
from duderuro import reasonframe
from extreme_positions import REFUSALS, Sweep
from hintreason_support import (A, B, OPERATIONS, REQUIRED, fake_engine, memo_factory, parameters, record,
                                scope, support_for)

MALFORMED = ("[", "]", "][", "List[", "List]", "a|", "|", "'unterminated | x", '"a|b', "[a|b", "a|b]", "(:u", "(:",
             "List|", "List|0", "List|0|", "List|x|", "é | ü[ß]", "a" * 10000 + "|b", "[[[[", "]]]]",
             "Literal['''x|y''']", "f'{a|b}' | c", "a |\n b", "\t|\t")


class BadInputTest(unittest.TestCase):
    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        self.memo = stack.enter_context(live_memo(memo_factory()))
        self.support = support_for(fake_engine(self.memo))

    def test_malformed_texts(self):
        s = self.support
        for text in MALFORMED:
            with self.subTest(text=text):
                parts = s.SplitPossibleVbarUnion(text)
                self.assertTrue(parts is None or all(isinstance(p, str) and p for p in parts))
                if parts is None:
                    name, subscripts = s.SplitHintNameFromPossibleSubscripts(text)
                    self.assertTrue(text.startswith(name))
                for to_scope in (scope(A, "C"), scope(B)):
                    self.assertIsInstance(s._PrefixSingleExpr(scope(A).ExprIn(text), to_scope, None), str)
                    self.assertIsInstance(s._PrefixSubscripts(text, to_scope, None, scope(A)), str)

    def test_deep_nesting(self):
        s = self.support
        ctx = reasonframe.CInferContext(logger=quickpath.CLogger())
        for depth in (50, 3000):
            nested = "List[" * depth + "int" + "]" * depth
            with self.subTest(depth=depth):
                self.assertIsNone(s.SplitPossibleVbarUnion(nested))
                self.assertEqual(s.SplitHintNameFromPossibleSubscripts(nested)[0], "List")
                try:
                    ordered, seen = [], set()
                    s._AddTypeVarNamesFromTypeExpr(nested, scope(A), ordered, seen, ctx)
                    self.assertEqual(ordered, [])
                except RecursionError:
                    self.assertGreater(depth, 50)
                builtin = "list[" * depth + "Foo" + "]" * depth
                try:
                    text = s._PrefixSingleExpr(scope(A).ExprIn(builtin), scope(B), None)
                    self.assertTrue(text.startswith("list["))
                except RecursionError:
                    self.assertGreater(depth, 50)

    def test_odd_arguments_answer_or_raise_cleanly(self):
        """Every operation, each required argument drawn from values
        of the wrong kind: a result or an ordinary exception, never a
        SystemError (an error value without an exception, or the reverse)."""
        ctx = reasonframe.CInferContext(logger=quickpath.CLogger())
        values = [None, -1, "", "x|y[", b"x", [], {}, scope(A, "C"), scope(A).ExprIn("T"), record(b":cC", A), ctx,
                  {record(b":PT", A)}]
        calls = 0
        for name, params, from_python in OPERATIONS:
            if not from_python:
                continue
            method = getattr(self.support, name)
            required = [p for p, default in parameters(params) if default is REQUIRED]
            combos = itertools.islice(itertools.product(values, repeat=len(required)), 2000)
            for args in combos:
                try:
                    method(*args)
                except SystemError as e:
                    self.fail(f"{name}{args!r}: {e!r}")
                except Exception:
                    pass
                calls += 1
        self.assertGreater(calls, 5000)

    def test_extreme_positions(self):
        made = Sweep(self, self.support, [
            ("_FindNextUnionVbar", ("a|b|c", 0, 5)),
            ("SplitPossibleVbarUnion", ("a|b|c", 0, 5)),
        ])
        self.assertGreater(made, 20)
        for start, end in ((-2 ** 63, 2 ** 63 - 1), (2 ** 63 - 1, -2 ** 63), (4, 2)):
            with self.subTest(start=start, end=end):
                try:
                    self.assertIn(self.support._FindNextUnionVbar("a|b", start, end), (-1, 1))
                except REFUSALS:
                    pass


if __name__ == "__main__":
    unittest.main()
