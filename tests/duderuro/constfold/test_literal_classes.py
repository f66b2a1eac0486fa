"""CLiteralSupport's literal classes: the builtin class of a literal text,
the records added to resolved sets, the instance records of typed literals
and the text of a node without its nested parts."""
import unittest

from analysis_fakes import live_memo
from constfold_support import (A, BUILTINS, Parse, Outermost, WorldCase, literal_engine, literal_hint, record, scope,
                               typed_literal)


class ClassNameForLiteralTest(unittest.TestCase):
    def setUp(self):
        from duderuro import constfold

        self.support = constfold.CLiteralSupport(literal_engine(None))

    def test_classes_by_first_token(self):
        cases = [
            ("None", "None|0|"), ("'a'", "str|0|"), ("b'x'", "bytes|0|"), ("r'\\d'", "str|0|"), ("f'{x}'", "str|0|"),
            ("rb'x'", "bytes|0|"), ("Br'x'", "bytes|0|"), ('B"""x"""', "bytes|0|"), ("u'x'", "str|0|"),
            ("{**d}", "dict|0|"), ("{ **a, **b}", "dict|0|"), ("{*a}", "set|0|"),
            ('"""doc"""', "str|0|"), ("1", "int|0|"), ("0x1f", "int|0|"), ("1.5", "float|0|"), ("1e3", "float|0|"),
            ("1j", "complex|0|"), ("1.5J", "complex|0|"), ("1e3j", "complex|0|"), ("0xE", "int|0|"), ("1_000", "int|0|"),
            ("{}", "dict|0|"), ("{1, 2}", "set|0|"), ("{1: 2}", "dict|0|"), ("{ }", "dict|0|"), ("{1", None),
            ("{1} + x", None), ("[x for x in y]", "list|0|"), ("[1", "list|0|"), ("(1)", "tuple|0|"),
            ("(1, 2)", "tuple|0|"), ("True", "bool|0|"), ("False", "bool|0|"), ("name", None), ("-1", None),
            ("...", None), ("", None), ("Nonex", None),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.support._ClassNameForLiteral(text), expected)

    def test_a_b_prefix_is_bytes_unless_the_interpreter_is_python_2(self):
        from analysis_fakes import FakeFactory
        from duderuro import constfold

        for triple, want in (((2, 7, 18), "str|0|"), ((3, 12, 1), "bytes|0|")):
            with self.subTest(triple=triple), live_memo(FakeFactory(version_triple=triple)) as memo:
                support = constfold.CLiteralSupport(literal_engine(memo))
                self.assertEqual([support._ClassNameForLiteral(t) for t in ("b'x'", "'x'")], [want, "str|0|"])

    def test_given_token_type_is_used_unchanged(self):
        cases = [("abc", 3, "str|0|"), ("abc", 2, "int|0|"), ("1", 1, None), ("'a'", 9, "list|0|"),
                 ("None", 2, "None|0|"), ("True", -2, None), ("x}", 26, "set|0|"), ("x", 26, None)]
        for text, tok_type, expected in cases:
            with self.subTest(text=text, tok_type=tok_type):
                self.assertEqual(self.support._ClassNameForLiteral(text, tok_type), expected)

    def test_wrong_arguments_raise(self):
        for args in [(None,), (b"1",), (1,), ("1", "3"), ()]:
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    self.support._ClassNameForLiteral(*args)


class AddResolvedsForLiteralTest(WorldCase):
    def add(self, cls_name, literal, resolved=None):
        resolved = set() if resolved is None else resolved
        self.assertIsNone(self.support._AddResolvedsForLiteral(resolved, cls_name, literal, self.scope, None))
        return resolved

    def test_plain_literals_add_one_typed_literal_in_the_builtins_module(self):
        cases = [("int", None, "int|0|", None), (None, "1", "int|0|", "1"), (None, "'a'", "str|0|", "'a'"),
                 ("float", "2.5", "float|0|", "2.5"), (None, "[1, 2]", "list|0|[int|0|]", "[1, 2]"),
                 (None, "{}", "dict|0|", "{}"), (None, "()", "tuple|0|", "()"), ("bool", None, "bool|0|", None)]
        for cls_name, literal, cls, text in cases:
            with self.subTest(literal=literal, cls_name=cls_name):
                (single,) = self.add(cls_name, literal)
                self.assertEqual(chr(single.kind), "t")
                self.assertEqual((single.loc, single.scope_name), (BUILTINS, ""))
                self.assertEqual(single, typed_literal(cls, text, BUILTINS))

    def test_tuple_display_adds_only_its_specialised_instance(self):
        (single,) = self.add(None, "(1, 'a')")
        self.assertEqual(chr(single.kind), "i")
        self.assertEqual(single.scope_name, "tuple|0|[%s,%s]" % (literal_hint("1"), literal_hint("'a'")))
        self.assertEqual(single.loc, BUILTINS)

    def test_dict_display_adds_a_typed_literal_of_its_specialised_class(self):
        resolved = self.add(None, "{'a': 1}")
        self.assertEqual(resolved, {typed_literal("dict|0|[str|0|, int|0|]", "{'a': 1}", BUILTINS)})

    def test_not_a_literal_adds_nothing(self):
        self.assertEqual(self.add(None, "name"), set())
        self.assertEqual(self.add(None, "-1"), set())

    def test_records_already_there_stay(self):
        other = record(b":ix|0|", A)
        self.assertEqual(len(self.add(None, "1", {other})), 2)

    def test_bad_arguments_raise(self):
        cases = [((set(), None, None, self.scope, None), TypeError), (([], "int", None, self.scope, None), TypeError),
                 ((set(), "int", None, "scope", None), TypeError), ((set(), "int", None, self.scope, 1), TypeError),
                 ((set(), "int", 5, self.scope, None), TypeError)]
        for args, error in cases:
            with self.subTest(args=args):
                with self.assertRaises(error):
                    self.support._AddResolvedsForLiteral(*args)


class LiteralSingleTest(WorldCase):
    def test_into_empty_set_moves_the_literal_to_the_builtins_module(self):
        resolved = set()
        self.support._AddResolvedsForLiteralSingle(resolved, typed_literal("int|0|", "1", A, "f"), None)
        self.assertEqual(resolved, {typed_literal("int|0|", "1", BUILTINS)})

    def test_tuple_literal_carries_its_element_hints(self):
        resolved = set()
        self.support._AddResolvedsForLiteralSingle(resolved, typed_literal("tuple|0|", "(1, 2.5)", A, "f"), None)
        (single,) = resolved
        subs = "[%s,float|0|]" % literal_hint("1")
        self.assertEqual(single, typed_literal("tuple|0|" + subs, "(1, 2.5)", BUILTINS))
        # The hints were written in the scope the literal stood in.
        self.assertEqual(self.prefixer.calls[-1][3], scope(A, "f"))

    def test_into_set_with_other_results_gives_instance_records(self):
        from duderuro import namefacts

        other = namefacts.CreateSingleResolvedForInstance(A, "C|0|")
        resolved = {other, typed_literal("str|0|", "'a'", BUILTINS)}
        self.support._AddResolvedsForLiteralSingle(resolved, typed_literal("int|0|", "1", A), None)
        expected = {other, namefacts.CreateSingleResolvedForInstance(BUILTINS, "str|0|"),
                    namefacts.CreateSingleResolvedForInstance(BUILTINS, "int|0|")}
        self.assertEqual(resolved, expected)

    def test_none_instance_alone_and_none_literals_keep_typed_literals(self):
        self.assertTrue(self.memo.FetchSingleResolveds())
        none_literal = self.memo.fNoneTypedLiteralSingle
        cases = [({self.memo.fNoneInstanceSingle}, typed_literal("int|0|", "1", BUILTINS)),
                 ({record(b":ix|0|", A)}, none_literal), (set(), none_literal)]
        for start, single in cases:
            with self.subTest(single=single):
                resolved = set(start)
                self.support._AddResolvedsForLiteralSingle(resolved, single, None)
                self.assertEqual(resolved, set(start) | {single})


class InstanceRecordsTest(WorldCase):
    def test_instance_of_each_literal_class(self):
        from duderuro import namefacts

        for cls, text in [("int|0|", "1"), ("str|0|", "'a'"), ("list|0|", "[]")]:
            with self.subTest(cls=cls):
                inst = self.support._GetInstanceSingleForTypedLiteralSingle(typed_literal(cls, text, A), None)
                self.assertEqual(inst, namefacts.CreateSingleResolvedForInstance(BUILTINS, cls))
        self.assertTrue(self.memo.FetchSingleResolveds())
        none_inst = self.support._GetInstanceSingleForTypedLiteralSingle(self.memo.fNoneTypedLiteralSingle, None)
        self.assertIs(none_inst, self.memo.fNoneInstanceSingle)

    def test_tuple_instance_carries_hints(self):
        inst = self.support._GetInstanceSingleForTypedLiteralSingle(typed_literal("tuple|0|", "(1,)", A), None)
        self.assertEqual(inst.scope_name, "tuple|0|[%s]" % literal_hint("1"))

    def test_replace_turns_every_typed_literal_into_its_instance(self):
        from duderuro import namefacts

        other = record(b":ix|0|", A)
        plain = {other}
        self.assertIsNone(self.support._ReplaceTypedLiteralSingles(plain, None))
        self.assertEqual(plain, {other})
        mixed = {other, typed_literal("int|0|", "1", BUILTINS), typed_literal("str|0|", "'a'", BUILTINS)}
        self.support._ReplaceTypedLiteralSingles(mixed, None)
        self.assertEqual(mixed, {other, namefacts.CreateSingleResolvedForInstance(BUILTINS, "int|0|"),
                                 namefacts.CreateSingleResolvedForInstance(BUILTINS, "str|0|")})

    def test_member_that_is_no_record_raises(self):
        with self.assertRaises(TypeError):
            self.support._ReplaceTypedLiteralSingles({1}, None)


class NoBuiltinsTest(unittest.TestCase):
    """With no builtins location known nothing is added and nothing raised."""

    def test_nothing_added(self):
        from analysis_fakes import FakeFactory
        from duderuro import constfold

        with live_memo(FakeFactory()) as memo:
            support = constfold.CLiteralSupport(literal_engine(memo))
            self.assertIsNone(memo.GetBuiltinLoc())
            resolved = set()
            support._AddResolvedsForLiteral(resolved, None, "(1, 2)", scope(A), None)
            support._AddResolvedsForLiteral(resolved, "int", None, scope(A), None)
            support._AddResolvedsForLiteralSingle(resolved, typed_literal("int|0|", "1", A), None)
            self.assertEqual(resolved, set())
            self.assertIsNone(support._GetInstanceSingleForTypedLiteralSingle(typed_literal("int|0|", "1", A), None))
            self.assertIsNone(support._SpecializedTupleSingle("(1,)", scope(A), None))
            self.assertIsNone(support._InferredHintForDict("{1: 2}", scope(A), None))
            kept = {typed_literal("int|0|", "1", A)}
            support._ReplaceTypedLiteralSingles(kept, None)
            self.assertEqual(kept, {typed_literal("int|0|", "1", A)})


class TextForNodeWithoutNestedTest(WorldCase):
    def test_renders_without_nested_text(self):
        from duderuro import treeprobe

        cases = [("x.y", treeprobe.CAtomExpr, True, "x.y"), ("f(a, b).c", treeprobe.CAtomExpr, False, "f().c"),
                 ("f(a, b).c", treeprobe.CAtomExpr, True, None), ("d[1:2]", treeprobe.CAtomExpr, False, "d[]")]
        for source, cls, dotted, expected in cases:
            with self.subTest(source=source, dotted=dotted):
                tree = Parse(source)
                try:
                    node = Outermost(tree, cls)
                    self.assertEqual(self.support.TextForNodeWithoutNested(node, dotted), expected)
                finally:
                    treeprobe.FinishedWithNode(tree)

    def test_wrong_node_raises(self):
        with self.assertRaises(TypeError):
            self.support.TextForNodeWithoutNested("x", False)


class ThroughSubclassTest(WorldCase):
    """Calls between the operations go through the table: a subclass's
    redefinition of the class of a literal is used by the additions."""

    def test_redefined_class_name_is_used(self):
        from duderuro import constfold

        class Support(constfold.CLiteralSupport):
            def _ClassNameForLiteral(self, literal, initial_tok_type=-1):
                return "float|0|"

        support = Support(self.engine)
        resolved = set()
        support._AddResolvedsForLiteral(resolved, None, "1", self.scope, None)
        self.assertEqual(resolved, {typed_literal("float|0|", "1", BUILTINS)})


if __name__ == "__main__":
    unittest.main()
