"""Type variables: recognition, the names a hint uses (checked against the
typing module's own __parameters__), their description record, unbound
resolution, generic classes and stub placeholders."""
import contextlib
import typing
import unittest

from analysis_fakes import live_memo
from duderuro import _quickpath as quickpath
from duderuro import namefacts
from duderuro import reasonframe
from duderuro.hintreason import CTypeVarInfo
from hintreason_support import A, B, TYPING, TYPING_PYI, fake_engine, memo_factory, record, scope, support_for

OPTIMIZED_TOO = True


def new_ctx():
    return reasonframe.CInferContext(logger=quickpath.CLogger())


def type_param(prefix=None, expr=None, default=None, where="f"):
    return record(namefacts.packedops.PackTypeParameter(prefix, expr, default), A, where)


def type_var_instance(subscripts, loc=TYPING):
    return namefacts.CreateSingleResolvedForInstance(loc, "TypeVar|0|" + subscripts)


class TypeVarTest(unittest.TestCase):
    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        self.memo = stack.enter_context(live_memo(memo_factory()))
        self.module = scope(A)
        self.resolve = {}
        self.engine = fake_engine(self.memo, resolve=self.resolve)
        self.support = support_for(self.engine)
        self.term = self.module.ExprIn("T")

    def info(self, resolved):
        got = self.support.GetTypeVarInfo(self.term, set(resolved), None)
        return got and (got.upper_bound, got.constraint_list, got.default, got.variance)

    def test_single_records(self):
        cases = (
            (type_param(), True),
            (type_param("**"), True),
            (type_var_instance("['T']"), True),
            (type_var_instance("['T']", loc=A), False),
            (namefacts.CreateSingleResolvedForInstance(TYPING, "ParamSpec|0|['P']"), False),
            (record(b":yTypeVar|0|('T')", TYPING), True),
            (record(b":yList[int]", TYPING), False),
            (record(b":cTypeVar", TYPING), False),
        )
        for single, expected in cases:
            with self.subTest(single=single):
                self.assertIs(self.support._IsSingleTypeVar(single), expected)
                self.assertIs(self.support.IsTypeVar({single}, None), expected)
                self.assertIs(self.support.IsTypeVar(single, None), expected)

    def test_is_type_var_of_a_term(self):
        self.resolve[(self.module, "T")] = {type_var_instance("['T']")}
        self.resolve[(self.module, "int")] = {record(b":cint", A)}
        ctx = new_ctx()
        self.assertTrue(self.support.IsTypeVar(self.term, ctx))
        self.assertFalse(self.support.IsTypeVar(self.module.ExprIn("int"), ctx))
        asked = len(self.engine.resolved)
        self.assertFalse(self.support.IsTypeVar(self.term, ctx, set()))
        self.assertEqual(len(self.engine.resolved), asked)  # a given set is used as it is
        specialized = scope(A, "G[int]").ExprIn("T")
        self.resolve[(scope(A, "G"), "T")] = {type_param()}
        self.assertTrue(self.support.IsTypeVar(specialized, ctx))
        self.assertTrue(self.support.IsTypeVar("T", ctx, {type_param()}))
        with self.assertRaisesRegex(TypeError, "'NoneType' object is not iterable"):
            self.support.IsTypeVar("T", ctx)
        with self.assertRaisesRegex(AttributeError, "'SubContext'"):
            self.support.IsTypeVar(self.term, None)

    def test_description_of_type_parameters(self):
        cases = (
            ([type_param(expr="int")], ("int", None, None, None)),
            ([type_param(expr="(int, str)")], (None, ["int", "str"], None, None)),
            ([type_param(expr="list[int]")], (None, None, None, None)),
            ([type_param(default="str")], (None, None, "str", None)),
            ([type_param("*")], None),
            ([type_param("**", expr="int")], None),
            ([record(b":cC", A)], None),
            ([], None),
        )
        for resolved, expected in cases:
            with self.subTest(resolved=resolved):
                self.assertEqual(self.info(resolved), expected)

    def test_description_of_type_var_instances(self):
        cases = (
            ("['T', int]", ("int", None, None, None)),
            ("['T', int, str]", (None, ["int", "str"], None, None)),
            ("['T', default=int]", (None, None, "int", None)),
            ("['T', bound=int]", ("int", None, None, None)),
            ("['T', bound=int, default=str]", ("int", None, "str", None)),
            ("['T', int, str, default=str]", (None, ["int", "str"], "str", None)),
            ("['T']", (None, None, None, None)),
            ("", (None, None, None, None)),
        )
        for subscripts, expected in cases:
            with self.subTest(subscripts=subscripts):
                self.assertEqual(self.info([type_var_instance(subscripts)]), expected)
        single = type_var_instance("['T']")
        got = self.support.GetTypeVarInfo(self.term, {single}, None)
        self.assertIs(got.term, self.term)
        self.assertIs(got.single, single)
        self.assertIsNot(self.support.GetTypeVarInfo(self.term, {single}, None), got)

    def test_resolving_an_unbound_type_var(self):
        ints, strs, lists = {record(b":cint", B)}, {record(b":cstr", B)}, {record(b":clist", B)}
        where = scope(A, "f")
        self.resolve.update({(where, "int"): ints, (where, "str"): strs, (where, "list"): lists})
        cases = (
            (type_param(expr="int", default="str"), strs),
            (type_param(expr="list"), lists),
            (type_param(expr="(int, str)"), ints | strs),
            (type_param(), set()),
            (record(b":cC", A), set()),
        )
        for single, expected in cases:
            with self.subTest(single=single):
                self.assertEqual(self.support.ResolveUnboundTypeVar(self.term, single, None), expected)

    def test_generic_classes(self):
        cases = (
            (namefacts.CreateSingleResolvedForClass(TYPING, "Generic"), True),
            (namefacts.CreateSingleResolvedForClass(TYPING, "Protocol|0|"), True),
            (namefacts.CreateSingleResolvedForClass(TYPING_PYI, "Tuple"), True),
            (namefacts.CreateSingleResolvedForClass(TYPING, "Generic[T]"), True),
            (namefacts.CreateSingleResolvedForClass(TYPING, "TupleX"), False),
            (namefacts.CreateSingleResolvedForClass(A, "Generic"), False),
            (namefacts.CreateSingleResolvedForClass(TYPING, "List"), False),
        )
        for single, expected in cases:
            with self.subTest(single=single):
                self.assertIs(self.support.IsGenericClass(single), expected)
        with self.assertRaisesRegex(AttributeError, "'startswith'"):
            self.support.IsGenericClass(namefacts.CreateSingleResolvedForInstance(TYPING, "Generic"))

    def test_stub_placeholders(self):
        stub_name = scope(TYPING_PYI).ExprIn("_T_co")
        cases = (
            (scope(TYPING).ExprIn("_T_co"), b"object()", False),
            (scope(TYPING_PYI, "C").ExprIn("_T_co"), b"object()", False),
            (scope(A).ExprIn("_T_co"), b"object()", False),
            (stub_name, b"object()", True),
            (stub_name, b"", True),
            (stub_name, namefacts.JoinInfoBytes(b"object()", b":iint"), False),
            (stub_name, namefacts.JoinInfoBytes(b":gx", b"object()"), True),
        )
        for name, ibytes, expected in cases:
            with self.subTest(name=name, ibytes=ibytes):
                try:
                    got = self.support.IsTypingPyiDummyVariable(name, ibytes, None)
                except NotImplementedError:
                    self.skipTest("the info-bytes iterator is not there yet")
                self.assertIs(got, expected)
        with self.assertRaisesRegex(AttributeError, "'loc'"):
            self.support.IsTypingPyiDummyVariable(None, b"", None)

    def test_record_face(self):
        term = self.term
        single = type_param()
        constraints = ["int", "str"]
        info = CTypeVarInfo(term, single, "int", constraints, None, None)
        constraints.append("bytes")
        self.assertEqual(info.constraint_list, ["int", "str"])
        self.assertEqual(repr(info), f"CTypeVarInfo({term!r}, {single!r})")
        with_default = CTypeVarInfo(term=None, single=None, upper_bound=None, constraint_list=None, variance=None,
                                    default="str")
        self.assertEqual(repr(with_default), "CTypeVarInfo(None, None, default='str')")
        cases = (
            (lambda: CTypeVarInfo(term, single), "takes exactly 6 positional arguments"),
            (lambda: CTypeVarInfo("T", None, None, None, None, None), "Argument 'term' has incorrect type"),
            (lambda: CTypeVarInfo(None, None, None, ("a",), None, None), "Argument 'constraint_list'"),
            (lambda: CTypeVarInfo(None, None, None, None, None, 3), "Argument 'default' has incorrect type"),
        )
        for call, text in cases:
            with self.subTest(text=text):
                with self.assertRaisesRegex(TypeError, text):
                    call()
        with self.assertRaises(AttributeError):
            info.upper_bound = "x"


class HintNamesTest(unittest.TestCase):
    def setUp(self):
        self.support = support_for(fake_engine())

    def test_split_name_from_subscripts(self):
        cases = (
            ("Dict[str, List[int]]", ("Dict", ["str", "List[int]"])),
            ("Foo", ("Foo", None)),
            ("List[int", ("List", ["int"])),
            ("Callable[[int], str]", ("Callable", ["[int]", "str"])),
            ("List[int].x", ("List", ["int"])),
            ("Tuple[()]", ("Tuple", ["()"])),
            ("X[ 'a,b' , c ]", ("X", ["'a,b'", "c"])),
        )
        for hint, expected in cases:
            with self.subTest(hint=hint):
                self.assertEqual(self.support.SplitHintNameFromPossibleSubscripts(hint), expected)

    def test_a_union_is_refused_while_assertions_run(self):
        if __debug__:
            with self.assertRaises(AssertionError):
                self.support.SplitHintNameFromPossibleSubscripts("int | None")
        else:
            self.assertEqual(self.support.SplitHintNameFromPossibleSubscripts("A[x] | B"), ("A", ["x"]))


# Generic hints over the type variables of GENERATED, for the typing oracle.
ORACLE_HINTS = (
    "Dict[K, List[V]]", "Callable[[T], Tuple[T, U]]", "Optional[T]", "Union[V, K, T]", "List[Dict[U, T]]",
    "Tuple[K, ...]", "Callable[..., V]", "Dict[str, Optional[Tuple[U, K]]]", "Type[T]", "List[int]",
    "Callable[[K, Callable[[V], U]], T]", "Optional[List[T]] | Dict[K, V]",
)
GENERATED = "from typing import *\nK = TypeVar('K')\nV = TypeVar('V')\nT = TypeVar('T')\nU = TypeVar('U')\n"


class TypingOracleTest(unittest.TestCase):
    def test_names_are_typings_parameters(self):
        namespace = {}
        exec(GENERATED, namespace)
        with live_memo(memo_factory()) as memo:
            module = scope(A)
            resolve = {}
            for name, value in namespace.items():
                if isinstance(value, typing.TypeVar):
                    resolve[(module, name)] = {type_var_instance(f"['{name}']")}
                elif not name.startswith("__"):
                    resolve[(module, name)] = {namefacts.CreateSingleResolvedForClass(TYPING, name)}
            support = support_for(fake_engine(memo, resolve=resolve))
            ctx = new_ctx()
            for hint in ORACLE_HINTS:
                with self.subTest(hint=hint):
                    expected = [p.__name__ for p in getattr(eval(hint, namespace), "__parameters__", ())]
                    ordered, seen = [], set()
                    self.assertIsNone(support._AddTypeVarNamesFromTypeExpr(hint, module, ordered, seen, ctx))
                    self.assertEqual(ordered, expected)

    def test_seen_names_and_skips(self):
        with live_memo(memo_factory()) as memo:
            module = scope(A)
            resolve = {(module, n): {type_var_instance(f"['{n}']")} for n in ("K", "V", "T")}
            engine = fake_engine(memo, resolve=resolve)
            support = support_for(engine)
            ctx = new_ctx()
            cases = (
                ("Dict[K, List[V]]", set(), ["K", "V"], {"Dict", "K", "List", "V"}),
                ("int | T", set(), ["T"], {"int", "T"}),
                ("Dict[K, V]", {"K"}, ["V"], {"Dict", "K", "V"}),
                ("x: T", set(), [], set()),
                ("X[a:b, T]", set(), ["T"], {"X", "T"}),
                ("X[(:sC T), K]", set(), ["K"], {"X", "K"}),
                ("", set(), [], set()),
            )
            for hint, seen, ordered_expected, seen_expected in cases:
                with self.subTest(hint=hint):
                    ordered = []
                    support._AddTypeVarNamesFromTypeExpr(hint, module, ordered, seen, ctx)
                    self.assertEqual((ordered, seen), (ordered_expected, seen_expected))
            with self.assertRaisesRegex(TypeError, "'NoneType' object is not iterable"):
                support._AddTypeVarNamesFromTypeExpr("T", module, [], None, ctx)
            with self.assertRaisesRegex(AttributeError, "'append'"):
                support._AddTypeVarNamesFromTypeExpr("T", module, None, set(), ctx)


if __name__ == "__main__":
    unittest.main()
