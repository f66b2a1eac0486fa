"""CTypingGenericSupport's subscripts of special forms: what a form
subscripted with one trailer denotes."""
import contextlib
import unittest

from analysis_fakes import live_memo
from hintreason_support import A, B, BUILTINS, C, TYPING, fake_engine, memo_factory, record, scope, support_for
from inference_fakes import assert_each_raises

OPTIMIZED_TOO = True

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


def class_details(loc, name, generic=True, subscripts=None, primary_scope=""):
    """Class details as the store gives them: `name` without subscripts,
    `subscripts` the trailer the class already carries."""
    from duderuro import reasonnotes

    full = name + (subscripts or "")
    return reasonnotes.CClassDetails(
        fDefinedScope=scope(loc, full), fNoSubscriptsDefinedScope=scope(loc, name), fNoSubscriptsDefinedScopeName=name,
        fSubscripts=subscripts, fDefinedScopeName=full, fPrimarySingle=record(b":c" + name.encode(), loc, primary_scope),
        fIsGenericSubClass=generic)


def alias_details(loc, name):
    from duderuro import reasonnotes

    return reasonnotes.CTypeAliasDetails(
        fDefinedScope=scope(loc, name), fNoSubscriptsDefinedScope=scope(loc, name), fNoSubscriptsDefinedScopeName=name,
        fDefinedScopeName=name, fPrimarySingle=record(b":E" + name.split("|")[0].encode() + b"=list[T]", loc))


def form_details(loc, name):
    """A special form's details as the store gives them."""
    from duderuro import reasonnotes

    return reasonnotes.CSpecialFormDetails(
        fDefinedScope=scope(loc, name), fNoSubscriptsDefinedScope=scope(loc, name), fNoSubscriptsDefinedScopeName=name,
        fDefinedScopeName=name, fPrimarySingle=record(b":c" + name.encode(), loc),
        fSpecialFormName=name.split("|")[0])


class DetailsStore:
    """The details store: the details of each base record from a table, the
    class details of prefixing from another."""

    def __init__(self, details=None):
        self.details = details or {}
        self.asked = []

    def GetDetailsSet(self, resolved, ctx):
        self.asked.append(resolved)
        return {d for single in resolved for d in self.details.get(single, ())}

    def GetClassDetails(self, resolved, ctx):
        return None


class TypingGetItemTest(unittest.TestCase):
    """base[part] for bases whose details the store knows. T is the only
    type variable."""

    def setUp(self):
        import dcprobe
        from duderuro.hintreason import CTypingGenericSupport
        from hintreason_support import Manager

        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        self.memo = stack.enter_context(live_memo(memo_factory()))
        self.f = scope(A, "f")
        self.ctx = context_in(self.f)
        self.store = DetailsStore()
        resolve = {(self.f, "int"): {INT}, (self.f, "str"): {STR}, (self.f, "x"): set()}
        base = type(fake_engine(self.memo, resolve=resolve, store=self.store))

        class Engine(base):
            def _UnwrapTermAndPopPrefixes(engine, term):
                return term

            def _ResolveKnownTypeVarBinding(engine, term, flag, ctx):
                return None

        engine = Engine.__new__(Engine)
        engine.resolved, engine.builtin_asked = [], []
        dcprobe.SetField(engine, "_fLocCache", self.memo)
        dcprobe.SetField(engine, "_fDetailsStore", self.store)
        self.engine = engine
        self.prefixed = []
        test = self

        class Support(CTypingGenericSupport):
            def IsTypeVar(support, arg, ctx, resolved=None):
                return arg.name == "T"

            def _PrefixSubscripts(support, trailer, to_scope, ctx, from_scope=None, in_literal=False):
                test.prefixed.append((trailer, to_scope, from_scope, in_literal))
                return CTypingGenericSupport._PrefixSubscripts(support, trailer, to_scope, ctx, from_scope,
                                                               in_literal)

        self.support = Support(engine, Manager())

    def base(self, *details):
        """A base record whose details are `details`."""
        single = cls(C, "Base%d|0|" % len(self.store.details))
        self.store.details[single] = details
        return single

    def get(self, part, *details):
        return self.support.ResolveTypingGetItem({self.base(*details)}, part, self.ctx)

    def test_special_forms(self):
        self.assertTrue(self.memo.FetchSingleResolveds())
        none_cls = self.memo.fNoneClassSingle
        typing_scope = scope(TYPING, "")
        cases = [
            ("Optional|0|", "[int]", {INT, none_cls}),
            ("Optional|0|", "[int, str]", {INT, none_cls}),
            ("Union|0|", "[int, str]", {INT, STR}),
            ("Final|0|", "[int]", {INT}),
            ("Annotated|0|", "[int, x]", {INT}),
        ]
        for name, part, expected in cases:
            with self.subTest(name=name, part=part):
                self.assertEqual(self.get(part, class_details(TYPING, name)), expected)
        cases = [("Literal|0|", "['a']", True), ("Callable|0|", "[[int], str]", False),
                 ("ClassVar|0|", "[int]", False), ("Type|0|", "[int]", False)]
        for name, part, literal in cases:
            with self.subTest(name=name, part=part):
                prefixed = self.support._PrefixSubscripts(part, typing_scope, self.ctx, in_literal=literal)
                self.assertEqual(self.get(part, class_details(TYPING, name)), {cls(TYPING, name + prefixed)})

    def test_the_store_s_callable_form_gives_its_class_record(self):
        # Of the special forms' own details, Callable's subscripted value is
        # the class record its hint is; Generic's and Protocol's (bases), and
        # Callable's details outside the typing module, give nothing here.
        typing_scope = scope(TYPING, "")
        cases = [("Callable|0|", "[[int], str]", True), ("Callable|0|", "[..., str]", True),
                 ("Callable|0|", "[[], T]", True), ("Generic|0|", "[T]", False), ("Protocol|0|", "[T]", False)]
        for name, part, formed in cases:
            with self.subTest(name=name, part=part):
                prefixed = self.support._PrefixSubscripts(part, typing_scope, self.ctx)
                expected = {cls(TYPING, name + prefixed)} if formed else set()
                self.assertEqual(self.get(part, form_details(TYPING, name)), expected)
        self.assertEqual(self.get("[[int], str]", form_details(A, "Callable|0|")), set())

    def test_the_store_s_union_and_literal_forms_give_what_the_form_gives(self):
        # An alias such as MaybeInt = Optional[int] is read as a value, whose
        # base has the store's special-form details: Optional's subscript and
        # the None class, which is fetched here when nothing fetched it yet.
        self.assertIsNone(self.memo.fNoneClassSingle)
        optional = self.get("[int]", form_details(TYPING, "Optional|0|"))
        self.assertIsNotNone(self.memo.fNoneClassSingle)
        self.assertEqual(optional, {INT, self.memo.fNoneClassSingle})
        self.assertEqual(self.get("[int, str]", form_details(TYPING, "Union|0|")), {INT, STR})
        self.assertEqual(self.get("[int]", form_details(TYPING, "Final|0|")), {INT})
        typing_scope = scope(TYPING, "")
        prefixed = self.support._PrefixSubscripts("['a', 'b']", typing_scope, self.ctx, in_literal=True)
        self.assertEqual(self.get("['a', 'b']", form_details(TYPING, "Literal|0|")),
                         {cls(TYPING, "Literal|0|" + prefixed)})
        self.assertEqual(self.get("[int]", form_details(A, "Optional|0|")), set())

    def test_builtin_type_is_typing_type(self):
        expected = self.support._ResolveGetItemForSpecialForm("Type", "[int]", self.f, self.ctx)
        self.assertEqual(self.get("[int]", class_details(BUILTINS, "type|0|")), expected)
        self.assertEqual(self.get("[int]", class_details(TYPING, "Type|0|")), expected)

    def test_named_tuple(self):
        from hintreason_support import TYPING_PYI

        got = self.get("[Foo, int]", class_details(TYPING, "NamedTuple|0|", generic=False))
        self.assertEqual(got, {cls(TYPING_PYI, "NamedTuple|0|[Foo, int]")})

    def test_generic_classes_are_specialised_with_prefixed_subscripts(self):
        g = class_details(A, "G|0|")
        got = self.get("[int]", g)
        self.assertEqual(got, {cls(A, "G|0|[int]")})
        self.assertEqual(self.prefixed[0], ("[int]", scope(A, ""), None, False))
        b = class_details(B, "H|0|")
        prefixed = self.support._PrefixSubscripts("[int]", scope(B, ""), self.ctx)
        self.assertEqual(self.get("[int]", b), {cls(B, "H|0|" + prefixed)})

    def test_what_is_not_specialised(self):
        cases = [
            ("plain class", class_details(A, "P|0|", generic=False), set()),
            ("concrete subscripts", class_details(A, "G|0|", subscripts="[int]"), set()),
            ("free type variable", class_details(A, "G|0|", subscripts="[T]"), {cls(A, "G|0|[str]")}),
            ("typing Tuple", class_details(TYPING, "Tuple|0|"), {cls(TYPING, "Tuple|0|[str]")}),
            ("alias", alias_details(A, "L|0|"), {record(b":EL[str]=list[T]", A)}),
            ("other details", object(), set()),
        ]
        for what, details, expected in cases:
            with self.subTest(what=what):
                self.assertEqual(self.get("[str]", details), expected)

    def test_later_records_get_the_prefixed_trailer(self):
        self.get("[str]", class_details(B, "G|0|"), class_details(C, "H|0|"))
        self.assertEqual(len(self.prefixed), 2)
        first, second = self.prefixed
        self.assertEqual(second[0], self.support._PrefixSubscripts("[str]", first[1], self.ctx))

    def test_slices_give_none(self):
        g = class_details(A, "G|0|")
        for part in ("[1:2]", "[::2]", "[a, 1:]"):
            with self.subTest(part=part):
                self.assertIsNone(self.get(part, g))
        prefixed = self.support._PrefixSubscripts("[d[1:2]]", scope(A, ""), self.ctx)
        self.assertEqual(self.get("[d[1:2]]", g), {cls(A, "G|0|" + prefixed)})
        self.assertEqual(self.store.asked[-1], {cls(C, "Base%d|0|" % (len(self.store.details) - 1))})

    def test_without_details_special_forms_defined_as_functions(self):
        self.assertTrue(self.memo.FetchSingleResolveds())
        form = record(b":dOptional(self, parameters) @_SpecialForm", TYPING)
        plain = record(b":dOptional(self, parameters)", TYPING)
        elsewhere = record(b":dOptional(self, parameters) @_SpecialForm", A)
        cases = [({form}, {INT, self.memo.fNoneClassSingle}), ({plain}, None), ({elsewhere}, None),
                 ({cls(A, "Unknown|0|")}, None), (set(), None)]
        for base_resolved, expected in cases:
            with self.subTest(base_resolved=base_resolved):
                self.assertEqual(self.support.ResolveTypingGetItem(base_resolved, "[int]", self.ctx), expected)

    def test_bad_input_raises(self):
        from duderuro import reasonnotes

        s = self.support
        odd = reasonnotes.CClassDetails(fDefinedScope=scope(A, "G|0|"), fNoSubscriptsDefinedScope=scope(A, "G|0|"),
                                        fDefinedScopeName="G|0|", fIsGenericSubClass=True,
                                        fPrimarySingle=record(b":cG|0|", A))

        class NoneStore(DetailsStore):
            def GetDetailsSet(self, resolved, ctx):
                return None

        cases = [
            (lambda: s.ResolveTypingGetItem({self.base(class_details(TYPING, "Optional|0|"))}, "[int]", None),
             AttributeError, "'NoneType' object has no attribute 'fWholeExpr'"),
            (lambda: s.ResolveTypingGetItem([], "[int]", self.ctx), TypeError, "incorrect type"),
            (lambda: s.ResolveTypingGetItem(set(), b"[int]", self.ctx), TypeError, "incorrect type"),
            (lambda: s.ResolveTypingGetItem(set(), "[int]", 1), TypeError, "incorrect type"),
            (lambda: s.ResolveTypingGetItem(set(), "[int]"), TypeError, "exactly 3"),
        ]
        if __debug__:
            cases += [(lambda: s.ResolveTypingGetItem(set(), "int", self.ctx), AssertionError, ""),
                      (lambda: s.ResolveTypingGetItem(set(), "[]", self.ctx), AssertionError, "")]
        assert_each_raises(self, cases)
        odd_base = self.base(odd)
        self.assertEqual(s.ResolveTypingGetItem({odd_base}, "[int]", self.ctx), {cls(A, "G|0|[int]")})
        import dcprobe

        dcprobe.SetField(self.engine, "_fDetailsStore", NoneStore())
        with self.assertRaisesRegex(TypeError, "object of type 'NoneType' has no len()"):
            s.ResolveTypingGetItem(set(), "[int]", self.ctx)


class NoTypingModuleTest(unittest.TestCase):
    def test_class_records_need_the_typing_module(self):
        from analysis_fakes import FakeFactory

        with live_memo(FakeFactory()) as memo:
            support = support_for(fake_engine(memo))
            with self.assertRaises((AttributeError, TypeError)):
                support._ResolveGetItemForSpecialForm("Literal", "['a']", scope(A, ""), None)


if __name__ == "__main__":
    unittest.main()
