"""CTypingGenericSupport's subscripts of special forms: what a form
subscripted with one trailer denotes."""
import contextlib
import unittest

from analysis_fakes import live_memo
from hintreason_support import A, BUILTINS, TYPING, fake_engine, memo_factory, record, scope, support_for

INT = record(b":cint|0|", BUILTINS)
STR = record(b":cstr|0|", BUILTINS)
FLOAT = record(b":cfloat|0|", BUILTINS)


def cls(loc, name):
    from duderuro import namefacts

    return namefacts.CreateSingleResolvedForClass(loc, name)


def context_in(where):
    """An inference context whose whole expression stands in `where`."""
    from duderuro.reasonframe import CInferContext

    ctx = CInferContext.__new__(CInferContext)
    ctx.SetWholeExpr(where.ExprIn("x"), None)
    return ctx


class SpecialFormSubscriptTest(unittest.TestCase):
    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        self.memo = stack.enter_context(live_memo(memo_factory()))
        self.f = scope(A, "f")
        self.resolve = {(self.f, "int"): {INT}, (self.f, "str"): {STR}, (self.f, "num"): {INT, FLOAT},
                        (self.f, "x"): set()}
        self.engine = fake_engine(self.memo, resolve=self.resolve)
        self.support = support_for(self.engine)

    def test_forms_resolving_their_subscripts(self):
        self.assertTrue(self.memo.FetchSingleResolveds())
        none_cls = self.memo.fNoneClassSingle
        self.assertIsNotNone(none_cls)
        cases = [
            ("Optional", "[int]", {INT, none_cls}, ["int"]),
            ("Optional|0|", "[int, str]", {INT, none_cls}, ["int"]),
            ("Optional", "[x]", {none_cls}, ["x"]),
            ("Union", "[int, str]", {INT, STR}, ["int", "str"]),
            ("Union|0|", "[num, str, x]", {INT, FLOAT, STR}, ["num", "str", "x"]),
            ("Final", "[int]", {INT}, ["int"]),
            ("Annotated", "[str, int]", {STR}, ["str"]),
            ("Union", "[]", set(), []),
            ("Union", "int", set(), []),
        ]
        for name, trailer, expected, asked in cases:
            with self.subTest(name=name, trailer=trailer):
                before = len(self.engine.resolved)
                got = self.support._ResolveGetItemForSpecialForm(name, trailer, self.f, None)
                self.assertEqual(got, expected)
                terms = self.engine.resolved[before:]
                self.assertEqual([(t.scope, t.name) for t in terms], [(self.f, n) for n in asked])
                self.assertFalse(any(t.type_hint for t in terms))

    def test_none_class_is_not_built_here(self):
        self.assertIsNone(self.memo.fNoneClassSingle)
        self.assertEqual(self.support._ResolveGetItemForSpecialForm("Optional", "[int]", self.f, None), {INT})
        self.assertIsNone(self.memo.fNoneClassSingle)

    def test_other_forms_give_a_class_record_in_typing(self):
        typing_scope = scope(TYPING, "")
        ctx = context_in(self.f)
        cases = [("Literal", "['a', 'b']", True), ("Literal|0|", "[int]", True), ("Type", "[int]", False),
                 ("Callable", "[[int], str]", False), ("ClassVar|0|", "[x]", False), ("Tuple", "[int, ...]", False)]
        for name, trailer, literal in cases:
            with self.subTest(name=name, trailer=trailer):
                prefixed = self.support._PrefixSubscripts(trailer, typing_scope, ctx, in_literal=literal)
                indexed = name if name.endswith("|0|") else name + "|0|"
                got = self.support._ResolveGetItemForSpecialForm(name, trailer, self.f, ctx)
                self.assertEqual(got, {cls(TYPING, indexed + prefixed)})

    def test_prefixing_goes_through_the_python_face(self):
        from duderuro.hintreason import CTypingGenericSupport
        from hintreason_support import Manager

        calls = []

        class Support(CTypingGenericSupport):
            def _PrefixSubscripts(self, trailer, to_scope, ctx, from_scope=None, in_literal=False):
                calls.append((trailer, to_scope, from_scope, in_literal))
                return "[P]"

        support = Support(self.engine, Manager())
        self.assertEqual(support._ResolveGetItemForSpecialForm("Literal", "['a']", self.f, None),
                         {cls(TYPING, "Literal|0|[P]")})
        self.assertEqual(support._ResolveGetItemForSpecialForm("Type", "[int]", self.f, None),
                         {cls(TYPING, "Type|0|[P]")})
        self.assertEqual(calls, [("['a']", scope(TYPING, ""), None, True), ("[int]", scope(TYPING, ""), None, False)])

        class BadSupport(CTypingGenericSupport):
            def _PrefixSubscripts(self, trailer, to_scope, ctx, from_scope=None, in_literal=False):
                return b"[P]"

        with self.assertRaisesRegex(TypeError, "Expected str, got bytes"):
            BadSupport(self.engine, Manager())._ResolveGetItemForSpecialForm("Type", "[int]", self.f, None)

    def test_bad_input_raises(self):
        s = self.support
        cases = [
            (lambda: s._ResolveGetItemForSpecialForm(b"Optional", "[int]", self.f, None), TypeError),
            (lambda: s._ResolveGetItemForSpecialForm("Optional", 1, self.f, None), TypeError),
            (lambda: s._ResolveGetItemForSpecialForm("Optional", "[int]", "f", None), TypeError),
            (lambda: s._ResolveGetItemForSpecialForm("Optional", "[int]", self.f, 1), TypeError),
            (lambda: s._ResolveGetItemForSpecialForm("Optional", "[int]", self.f), TypeError),
            (lambda: s._ResolveGetItemForSpecialForm("Union", "[int]", None, None), AttributeError),
        ]
        for call, error in cases:
            with self.subTest(call=call):
                with self.assertRaises(error):
                    call()

    def test_engine_answers_are_checked(self):
        import dcprobe

        class Listing(type(self.engine)):
            def Resolve(self, fully_scoped, ctx=None):
                return [INT]

        engine = Listing.__new__(Listing)
        dcprobe.SetField(engine, "_fLocCache", self.memo)
        with self.assertRaisesRegex(TypeError, "Expected set, got list"):
            support_for(engine)._ResolveGetItemForSpecialForm("Union", "[int]", self.f, None)


class UnboundSubscriptsTest(unittest.TestCase):
    """Type variables are T and U; U is bound in the engine."""

    def setUp(self):
        import dcprobe
        from duderuro.hintreason import CTypingGenericSupport
        from hintreason_support import Manager

        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        self.memo = stack.enter_context(live_memo(memo_factory()))
        self.f = scope(A, "f")
        base = type(fake_engine(self.memo))
        self.unwrapped, self.bindings = [], []

        class Engine(base):
            def _UnwrapTermAndPopPrefixes(engine, term):
                self.unwrapped.append(term)
                return term.scope.ExprIn(term.name.strip("()"))

            def _ResolveKnownTypeVarBinding(engine, term, flag, ctx):
                self.bindings.append((term.name, flag))
                return {"U": {INT}, "V": set()}.get(term.name)

        engine = Engine.__new__(Engine)
        dcprobe.SetField(engine, "_fLocCache", self.memo)
        self.asked = []

        class Support(CTypingGenericSupport):
            def IsTypeVar(support, arg, ctx, resolved=None):
                self.asked.append(arg.name)
                return arg.name in ("T", "U", "V")

        self.support = Support(engine, Manager())

    def test_answers(self):
        cases = [
            ("[T]", None, None, True, ["T"]),
            ("[T, (V)]", None, None, True, ["T", "V"]),
            ("[T, int]", None, None, False, ["T", "int"]),
            ("[U]", None, None, False, ["U"]),
            ("[T, U, int]", None, None, False, ["T", "U"]),
            ("[T]", {"T"}, None, False, []),
            ("[T]", None, ["T"], False, []),
            ("[T, V]", {"X"}, ("V",), False, ["T"]),
            ("[]", None, None, True, []),
        ]
        for trailer, non_typevars, bound_typevars, expected, asked in cases:
            with self.subTest(trailer=trailer, non_typevars=non_typevars, bound_typevars=bound_typevars):
                del self.asked[:]
                got = self.support._AreAllSubscriptsUnboundTypeVars(trailer, non_typevars, bound_typevars, None,
                                                                    self.f)
                self.assertIs(got, expected)
                self.assertEqual(self.asked, asked)
        self.assertTrue(all(t.scope == self.f for t in self.unwrapped))
        self.assertTrue(all(flag is False for _, flag in self.bindings))

    def test_scope_defaults_to_the_whole_expression(self):
        other = scope(A, "g")
        self.assertIs(self.support._AreAllSubscriptsUnboundTypeVars("[T]", None, None, context_in(other)), True)
        self.assertEqual(self.unwrapped[-1].scope, other)
        with self.assertRaisesRegex(AttributeError, "'NoneType' object has no attribute 'fWholeExpr'"):
            self.support._AreAllSubscriptsUnboundTypeVars("[T]", None, None, None)

    def test_bad_input_raises(self):
        s = self.support
        cases = [
            (lambda: s._AreAllSubscriptsUnboundTypeVars(b"[T]", None, None, None, self.f), TypeError),
            (lambda: s._AreAllSubscriptsUnboundTypeVars("[T]", None, None, None, "f"), TypeError),
            (lambda: s._AreAllSubscriptsUnboundTypeVars("[T]", 1, None, None, self.f), TypeError),
            (lambda: s._AreAllSubscriptsUnboundTypeVars("[T]", None, None), TypeError),
        ]
        for call, error in cases:
            with self.subTest(call=call):
                with self.assertRaises(error):
                    call()


class NoTypingModuleTest(unittest.TestCase):
    def test_class_records_need_the_typing_module(self):
        from analysis_fakes import FakeFactory

        with live_memo(FakeFactory()) as memo:
            support = support_for(fake_engine(memo))
            with self.assertRaises((AttributeError, TypeError)):
                support._ResolveGetItemForSpecialForm("Literal", "['a']", scope(A, ""), None)


if __name__ == "__main__":
    unittest.main()
