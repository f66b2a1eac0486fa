"""Resolved-symbol records: the factories, identity and ordering, the
replacing operations, the kind tests and accessors, class-name matching,
subscripts and the lookup of where a record's thing is defined."""
import copy
import unittest

from analysis_fakes import FakeBuiltinModule, bound_memo, live_memo
from duderuro import namefacts as nf
from duderuro.namefacts import (CFullyScopedName, CSingleResolvedInfo, CreateSingleResolvedForClass,
                                CreateSingleResolvedForInstance, CreateSingleResolvedForModule, Scope,
                                SingleResolvedInfo, SingleResolvedInfoWithScope)
from trelbase.location import CResourceLocation

LOC = CResourceLocation("file:///proj/pkg/mod.py")
OTHER = CResourceLocation("file:///proj/pkg/other.py")
BUILTINS = CResourceLocation("file:///py/builtins.pyi")
TYPING = CResourceLocation("file:///py/typing.py")


def rec(ibytes, scope_name="", loc=LOC, conditional=None, logical_i=-10):
    return SingleResolvedInfo(ibytes, loc, scope_name, conditional, logical_i)


def names(fully_scoped):
    """A fully scoped name as (loc, scope_name, name)."""
    return fully_scoped.loc, fully_scoped.scope_name, fully_scoped.name


class FactoriesTest(unittest.TestCase):

    def test_module_record(self):
        r = CreateSingleResolvedForModule(LOC)
        self.assertIs(type(r), CSingleResolvedInfo)
        self.assertEqual((r.ibytes, r.kind, r.scope_name, r.conditional, r.logical_i), (b":M", 77, "", None, -10))
        self.assertIs(r.loc, LOC)
        self.assertIs(r.scope, Scope(LOC, ""))
        self.assertTrue(r.IsModule())
        self.assertEqual(r.GetDefinedScopeName(), "")
        self.assertIs(r.GetDefinedScope(), Scope(LOC, ""))

    def test_class_record(self):
        for name, ibytes, scope_name in [("A|0|.B|0|", b":cA|0|.B|0|", "A|0|"), ("Top", b":cTop", ""),
                                         ("A.B", b":cA.B", "A|0|")]:
            with self.subTest(name=name):
                r = CreateSingleResolvedForClass(LOC, name)
                self.assertEqual((r.ibytes, r.scope_name, r.kind), (ibytes, scope_name, ord("c")))
                self.assertEqual(CreateSingleResolvedForClass(Scope(LOC, name)).scope_name, scope_name)

    def test_instance_record_named_either_way(self):
        by_scope = CreateSingleResolvedForInstance(Scope(LOC, "List|0|"), "ignored")
        by_name = CreateSingleResolvedForInstance(LOC, "List|0|")
        self.assertEqual(by_scope, by_name)
        self.assertEqual(by_name.ibytes, b":i")
        self.assertIs(by_name.scope, Scope(LOC, "List|0|"))

    def test_with_scope_and_logical_index(self):
        s = Scope(LOC, "f|0|")
        r = SingleResolvedInfoWithScope(b":n3", s, b"x > 1", 7)
        self.assertEqual((r.kind, r.scope_name, r.conditional, r.logical_i), (ord("n"), "f|0|", b"x > 1", 7))
        self.assertEqual(SingleResolvedInfoWithScope(ibytes=b":n3", scope=s).logical_i, -10)
        self.assertEqual(rec(b":n3", logical_i=4).logical_i, 4)

    def test_argument_types(self):
        s = Scope(LOC, "")
        cases = [
            lambda: SingleResolvedInfo("text", LOC, "", None),
            lambda: SingleResolvedInfo(b":n", LOC, "", "cond"),
            lambda: SingleResolvedInfoWithScope(b":n", "scope"),
            lambda: SingleResolvedInfoWithScope(b":n", s, 3),
            lambda: SingleResolvedInfo(b":n", LOC, "", None, "7"),
        ]
        for i, call in enumerate(cases):
            with self.subTest(case=i), self.assertRaises(TypeError):
                call()
        with self.assertRaises(AttributeError):
            SingleResolvedInfoWithScope(b":n", None)
        with self.assertRaises(TypeError):
            SingleResolvedInfo(b":n", LOC, "")  # conditional is required here

    def test_record_fields_are_read_only(self):
        r = rec(b":n1")
        for name in ("kind", "ibytes", "scope", "loc", "scope_name", "conditional", "logical_i"):
            with self.subTest(name=name), self.assertRaises(AttributeError):
                setattr(r, name, None)


class IdentityTest(unittest.TestCase):

    def test_kind_and_prefix(self):
        cases = [(b"os.path", ord("!"), b":!", "m"), (b":", ord("!"), b":", "m"), (b"", ord("!"), b":M", ""),
                 (b"", ord("!"), b":!", "m"), (b":cA", ord("c"), b":c", "m"), (b":!a.b", ord("!"), b":!", "m")]
        for ibytes, kind, prefix, scope_name in cases:
            with self.subTest(ibytes=ibytes, scope_name=scope_name):
                r = rec(ibytes, scope_name)
                self.assertEqual((r.kind, r.Prefix()), (kind, prefix))

    def test_logical_index_takes_no_part(self):
        a, b = rec(b":n1", logical_i=1), rec(b":n1", logical_i=2)
        self.assertEqual(a, b)
        self.assertFalse(a != b)
        self.assertEqual(hash(a), hash(b))
        self.assertEqual(len({a, b}), 1)
        self.assertEqual(hash(a), hash((b":n1", Scope(LOC, ""), None)))

    def test_equality_parts(self):
        base = rec(b":n1", "f", conditional=b"c")
        for other in (rec(b":n2", "f", conditional=b"c"), rec(b":n1", "g", conditional=b"c"),
                      rec(b":n1", "f", conditional=None), rec(b":n1", "f", loc=OTHER, conditional=b"c")):
            with self.subTest(other=other):
                self.assertNotEqual(base, other)
                self.assertTrue(base != other)

    def test_comparison_with_other_types(self):
        r = rec(b":n1")
        self.assertFalse(r == (b":n1", r.scope, None))
        self.assertTrue(r != 3)
        self.assertFalse(r < 3)
        with self.assertRaises(TypeError):
            r <= rec(b":n2")
        with self.assertRaises(TypeError):
            r >= rec(b":n2")

    def test_ordering(self):
        self.assertTrue(rec(b":n1") < rec(b":n2"))
        self.assertFalse(rec(b":n2") < rec(b":n1"))
        self.assertTrue(rec(b":n2") > rec(b":n1"))  # through the other operand's <
        self.assertTrue(rec(b":n1", conditional=b"a") < rec(b":n1", conditional=b"b"))
        with self.assertRaises(TypeError):
            rec(b":n1", conditional=None) < rec(b":n1", conditional=b"b")
        with self.assertRaises(TypeError):
            rec(b":n1", conditional=b"b") < rec(b":n1", conditional=None)

    def test_repr(self):
        r = CreateSingleResolvedForInstance(LOC, "List|0|")
        self.assertEqual(repr(r), "CSingleResolvedInfo(b':i', %r, 'List|0|', None)" % (LOC,))
        r = rec(b":n1", "f|0|", conditional=b"x")
        self.assertEqual(repr(r), "CSingleResolvedInfo(b':n1', %r, 'f|0|', b'x')" % (LOC,))

    def test_state_round_trip(self):
        r = rec(b":n1", "f|0|", conditional=b"x", logical_i=5)
        restorer, (state,) = r.__reduce__()
        self.assertEqual(state, (b"x", b":n1", ord("n"), LOC, 5, Scope(LOC, "f|0|"), "f|0|"))
        back = restorer(state)
        self.assertEqual(back, r)
        self.assertEqual(back.logical_i, 5)
        self.assertIsNot(copy.copy(r), r)
        self.assertEqual(copy.copy(r), r)


class ReplaceTest(unittest.TestCase):

    def test_replace_keeps_the_condition_not_the_index(self):
        r = rec(b":n1", "f|0|", conditional=b"c", logical_i=3)
        for new in (r.Replace(None), r.ReplaceInfoBytes(None), r.Replace(None, None)):
            with self.subTest(new=new):
                self.assertEqual(new, r)
                self.assertIsNot(new, r)
                self.assertEqual(new.logical_i, -10)
        moved = r.Replace(b":cA", Scope(OTHER, "g"))
        self.assertEqual((moved.ibytes, moved.kind, moved.loc, moved.scope_name, moved.conditional),
                         (b":cA", ord("c"), OTHER, "g|0|", b"c"))
        self.assertEqual(r.ReplaceInfoBytes(b":d").ibytes, b":d")

    def test_replace_scope(self):
        r = rec(b":n1", "f", logical_i=3)
        self.assertIs(r.ReplaceScope(Scope(LOC, "f|0|")), r)
        other = r.ReplaceScope(Scope(LOC, "g"))
        self.assertEqual((other.scope_name, other.logical_i, other.ibytes), ("g|0|", -10, b":n1"))
        with self.assertRaises(TypeError):
            r.ReplaceScope(None)

    def test_underscore_replace(self):
        r = rec(b":n1", "f", conditional=b"c", logical_i=3)
        self.assertEqual(r._replace(), r)
        self.assertEqual(r._replace(conditional=None).conditional, None)
        self.assertEqual(r._replace(b":n2", OTHER).loc, OTHER)
        self.assertEqual(r._replace(scope_name="g").scope_name, "g|0|")
        self.assertEqual(r._replace().logical_i, -10)
        with self.assertRaisesRegex(TypeError, "bytes"):
            r._replace(ibytes="text")
        with self.assertRaisesRegex(TypeError, "bytes"):
            r._replace(conditional="text")

    def test_has_prefix(self):
        r = rec(b":fos path")
        self.assertTrue(r._HasPrefix(b":f"))
        self.assertTrue(r._HasPrefix((b":p", b":f")))
        self.assertFalse(r._HasPrefix((b":p",)))
        with self.assertRaises(TypeError):
            r._HasPrefix(":f")


class KindTestsTest(unittest.TestCase):

    TESTS = ["IsDef", "IsClass", "IsMethod", "IsBoundMethod", "IsUnboundMethod", "IsFunction", "IsDefLineScope",
             "IsInstance", "IsModule", "IsLiteral", "IsTypeHint", "IsPlainEquiv", "IsDecorator", "IsImportInfo",
             "IsClassHint"]

    def test_table_of_kinds(self):
        cases = [
            (b":dfoo|0|(x)", {"IsDef", "IsFunction"}),
            (b":mA|0|.f|0|(self)", {"IsDef", "IsMethod", "IsBoundMethod"}),
            (b":UA|0|.f|0|()", {"IsDef", "IsMethod", "IsUnboundMethod"}),
            (b":cA|0|(Base)", {"IsClass"}),
            (b":Df|0|.<def>", {"IsDefLineScope"}),
            (b":i", {"IsInstance"}),
            (b":tint|0|: 3", {"IsInstance", "IsLiteral"}),
            (b":M", {"IsModule"}),
            (b":yType[Foo]", {"IsTypeHint", "IsClassHint"}),
            (b":YList[int]", {"IsTypeHint"}),
            (b"a.b", {"IsPlainEquiv"}),
            (b":!a.b", {"IsPlainEquiv"}),
            (b"", {"IsPlainEquiv"}),
            (b"List|0|:", {"IsPlainEquiv", "IsInstance"}),
            (b":@0 staticmethod", {"IsDecorator"}),
            (b":pos.path", {"IsImportInfo"}),
            (b":fos path", {"IsImportInfo"}),
            (b":n12", set()),
        ]
        for ibytes, expected in cases:
            r = rec(ibytes, "A|0|")
            for test in self.TESTS:
                with self.subTest(ibytes=ibytes, test=test):
                    self.assertIs(getattr(r, test)(), test in expected)

    def test_literals_and_instances(self):
        lit = rec(b":tint|0|: 3")
        self.assertTrue(lit.IsInstance())
        self.assertFalse(lit.IsInstance(False))
        self.assertTrue(lit.IsLiteral())
        self.assertTrue(lit.IsLiteral("int"))
        self.assertFalse(lit.IsLiteral("str"))
        self.assertTrue(lit.IsInstanceWithName("int"))
        self.assertFalse(lit.IsInstance(include_literals=False, cls_name="int"))
        self.assertFalse(rec(b"List|0|").IsInstance())

    def test_kind_tests_with_bad_names_raise_only_for_their_kind(self):
        cls = CreateSingleResolvedForClass(LOC, "List|0|")
        with self.assertRaises(TypeError):
            cls.IsClass(["List"])
        self.assertFalse(cls.IsInstance(cls_name=["List"]))
        self.assertFalse(cls.IsLiteral(["List"]))
        self.assertTrue(cls.IsClass("List"))


class AccessorsTest(unittest.TestCase):

    def test_unpack_set_info(self):
        cases = [(b":n12", 12), (b":n", None), (b":nx", None), (b":n 7 ", 7), (b":n1_0", 10), (b":cA", None)]
        for ibytes, expected in cases:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(rec(ibytes).UnpackSetInfo(), expected)

    def test_unpack_decorator_info(self):
        cases = [(b":@0 staticmethod", (0, b"staticmethod")), (b":@x foo", (None, b"foo")), (b":@0", (None, None)),
                 (b":@1 f(a, b)", (1, b"f(a, b)")), (b":@1 a b", (None, None)), (b":n1", (None, None))]
        for ibytes, expected in cases:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(rec(ibytes).UnpackDecoratorInfo(), expected)
        self.assertTrue(rec(b":@0 staticmethod").IsDecorator())

    def test_import_name(self):
        cases = [(b":fos path", "os.path"), (b":f.. x", "..x"), (b":f. x", ".x"), (b":f x", "x"), (b":fos", None),
                 (b":pos.path", "os.path"), (b":cA", None)]
        for ibytes, expected in cases:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(rec(ibytes).GetImportName(), expected)

    def test_instance_names(self):
        for r in (CreateSingleResolvedForInstance(LOC, "List|0|"), rec(b"List|0|:")):
            with self.subTest(r=r):
                self.assertEqual(r.GetClassNameOfInstance(), "List|0|")
                self.assertEqual(r.GetInstanceName(), "List|0|:")
        lit = rec(b":tint|0|: 3")
        self.assertEqual((lit.GetClassNameOfInstance(), lit.GetInstanceName()), ("int|0|", "int|0|:"))
        plain = rec(b"List|0|")
        self.assertEqual((plain.GetClassNameOfInstance(), plain.GetInstanceName()), (None, None))

    def test_hints(self):
        cases = [(b":yType[Foo]", b"Foo"), (b":y().Type[Foo]", b"Foo"), (b":yType[List[int]]", b"List[int]"),
                 (b":yType[Foo", None), (b":yList[int]", None), (b":cType[Foo]", None)]
        for ibytes, expected in cases:
            with self.subTest(ibytes=ibytes):
                r = rec(ibytes)
                self.assertEqual(r.GetInstanceHintFromClassHint(), expected)
                self.assertIs(r.IsClassHint(), expected is not None)
        self.assertEqual(rec(b":yList[int]").GetTypeHintBytes(), b"List[int]")
        self.assertEqual(rec(b":YFoo").GetTypeHintBytes(), b"Foo")
        self.assertIsNone(rec(b":cA").GetTypeHintBytes())

    def test_plain_equiv_bytes(self):
        for ibytes, expected in [(b":!a.b", b"a.b"), (b"a.b", b"a.b"), (b":cFoo", None), (b"", b"")]:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(rec(ibytes).GetPlainEquivBytes(), expected)

    def test_defined_scope_name(self):
        cases = [(b":dfoo|0|(x)->int", "foo|0|"), (b":cA|0|(Base)", "A|0|"), (b":cA|0|[int](B)", "A|0|[int]"),
                 (b":mA|0|.f|0|(self, x=g(1))", "A|0|.f|0|"), (b":Df|0|.<def>", "f|0|.<def>"), (b":M", ""),
                 (b":i", None), (b":n1", None)]
        for ibytes, expected in cases:
            with self.subTest(ibytes=ibytes):
                r = rec(ibytes, "A|0|")
                self.assertEqual(r.GetDefinedScopeName(), expected)
                if ibytes.startswith(b":D"):
                    continue  # a def-line scope name is interned only with its parent (CScope.ChildDefLineScope)
                scope = r.GetDefinedScope()
                self.assertIs(scope, None if expected is None else Scope(LOC, expected))


class ClassNameMatchesTest(unittest.TestCase):

    def test_specialised_class(self):
        r = CreateSingleResolvedForClass(LOC, "List|0|[int]")
        cases = [("List", False, True), ("List", True, False), ("List|0|[int]", False, True),
                 ("List[int]", False, False), (("Dict", "List"), False, True), ("List|0|[int]", True, True),
                 ("List[int]", True, False), ("List|0|[str]", True, False)]
        for cls_name, exact, expected in cases:
            with self.subTest(cls_name=cls_name, exact=exact):
                self.assertIs(r.ClassNameMatches(cls_name, exact), expected)

    def test_plain_class(self):
        r = CreateSingleResolvedForClass(LOC, "List|0|")
        for cls_name, expected in [("List", True), ("Lis", False), ("List|1|", False), ("ListX", False)]:
            with self.subTest(cls_name=cls_name):
                self.assertIs(r.ClassNameMatches(cls_name, need_exact_subscripts=True), expected)
        self.assertTrue(CreateSingleResolvedForClass(LOC, "List|0|.Node|0|").ClassNameMatches("List"))
        self.assertFalse(CreateSingleResolvedForClass(LOC, "ListX|0|").ClassNameMatches("List"))

    def test_instances_and_other_kinds(self):
        self.assertTrue(CreateSingleResolvedForInstance(LOC, "List|0|").ClassNameMatches("List"))
        self.assertTrue(rec(b":tstr|0|: 'a'").ClassNameMatches("str"))
        self.assertFalse(rec(b":dList|0|()").ClassNameMatches("List"))
        self.assertFalse(rec(b":n1").ClassNameMatches("List"))

    def test_bad_names(self):
        r = CreateSingleResolvedForClass(LOC, "Dict|0|")
        for bad in (["List"], ("List", 3), 3, b"List"):
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError) as caught:
                    r.ClassNameMatches(bad)
                self.assertEqual(str(caught.exception),
                                 "The cls_name arg must be a str or tuple[str]: cls_name=%r" % (bad,))
        self.assertTrue(CreateSingleResolvedForClass(LOC, "List|0|").ClassNameMatches(("List", 3)))
        with self.assertRaises(TypeError):
            r._SingleClassNameMatches(("Dict",))
        self.assertTrue(r._SingleClassNameMatches("Dict"))


class SubscriptsTest(unittest.TestCase):

    def test_subscripts_of_a_class(self):
        terms = CreateSingleResolvedForClass(LOC, "Dict|0|[str, int]").GetFullyScopedSubscripts()
        self.assertEqual([names(t) for t in terms], [(LOC, "", "str"), (LOC, "", "int")])
        self.assertTrue(all(type(t) is CFullyScopedName for t in terms))
        nested = CreateSingleResolvedForClass(LOC, "A|0|.Dict|0|[str, List[int]]")
        self.assertEqual([t.name for t in nested.GetFullyScopedSubscripts()], ["str", "List[int]"])
        self.assertEqual(nested.GetFullyScopedSubscripts()[0].scope_name, "A|0|")

    def test_no_subscripts(self):
        for r in (CreateSingleResolvedForClass(LOC, "List|0|[]"), CreateSingleResolvedForClass(LOC, "List|0|"),
                  rec(b":n1"), CreateSingleResolvedForModule(LOC)):
            with self.subTest(r=r):
                self.assertIsNone(r.GetFullyScopedSubscripts())
                self.assertFalse(r.HasSubscripts())
        self.assertTrue(CreateSingleResolvedForClass(LOC, "Dict|0|[str, int]").HasSubscripts())

    def test_subscripts_of_hints_instances_and_defs(self):
        cases = [(rec(b":yType[List[int]]", "f|0|"), ["int"]), (rec(b":yDict[str, int]", "f|0|"), ["str", "int"]),
                 (CreateSingleResolvedForInstance(LOC, "List|0|[bytes]"), ["bytes"]),
                 (rec(b":tlist|0|[int]: []"), ["int"]), (rec(b":dfoo|0|[T](x)"), ["T"])]
        for r, expected in cases:
            with self.subTest(r=r):
                terms = r.GetFullyScopedSubscripts()
                self.assertEqual([t.name for t in terms], expected)
                self.assertTrue(all(t.loc is r.loc and t.scope_name == r.scope_name for t in terms))


class DefinitionLookupTest(unittest.TestCase):

    def test_instance(self):
        r = CreateSingleResolvedForInstance(LOC, "a|0|.B|0|")
        memo, _ = bound_memo()
        self.assertIs(r.GetClassScope(), Scope(LOC, "a|0|.B|0|"))
        self.assertEqual(names(r.GetDefinitionFullyScoped(memo)), (LOC, "a|0|", "B"))
        self.assertEqual(names(r.GetClassAsScopedExpr()), (LOC, "a|0|", "B|0|"))

    def test_function_module_and_hint(self):
        memo, _ = bound_memo()
        f = rec(b":df|0|(x)")
        self.assertEqual(names(f.GetDefinitionFullyScoped(memo)), (LOC, "", "f"))
        self.assertIsNone(f.GetClassScope())
        self.assertIsNone(f.GetClassAsScopedExpr())
        self.assertEqual(names(CreateSingleResolvedForModule(LOC).GetDefinitionFullyScoped(memo)), (LOC, "", ""))
        self.assertEqual(names(rec(b":yType[Foo]", "g|0|").GetDefinitionFullyScoped(memo)), (LOC, "g|0|", "Foo"))
        self.assertEqual(names(rec(b":yList|0|[int]", "g|0|").GetDefinitionFullyScoped(loc_cache=memo)),
                         (LOC, "g|0|", "List"))
        self.assertIsNone(rec(b":n1").GetDefinitionFullyScoped(memo))
        method = rec(b":mA|0|[T].f|0|(self)", "A|0|")
        self.assertEqual(names(method.GetDefinitionFullyScoped(memo)), (LOC, "A|0|", "f"))

    def test_memo_of_the_environment(self):
        with live_memo():
            self.assertEqual(names(rec(b":df|0|(x)").GetDefinitionFullyScoped()), (LOC, "", "f"))
        with self.assertRaisesRegex(TypeError, "Argument 'loc_cache' has incorrect type"):
            rec(b":df|0|(x)").GetDefinitionFullyScoped("not a memo")
        import singleton
        from analysis_fakes import FakeAnalysisManager, FakeRegistry
        saved = singleton.GetSingletons
        try:
            for registry, error in ((FakeRegistry(None), AttributeError), (FakeRegistry(FakeAnalysisManager()), TypeError)):
                singleton.GetSingletons = registry.GetSingletons
                with self.subTest(error=error), self.assertRaises(error):
                    rec(b":df|0|(x)").GetDefinitionFullyScoped()
        finally:
            singleton.GetSingletons = saved
        with self.assertRaises(TypeError):
            rec(b":df|0|(x)").GetNamedTupleName(3)

    def test_typed_literal_of_a_builtin_class(self):
        with live_memo() as memo:
            memo.Clear()
            lit = rec(b":tint|0|: 3")
            self.assertIs(lit.GetClassScope(), Scope(LOC, "int|0|"))  # no builtins module known
        from analysis_fakes import FakeFactory
        with live_memo(FakeFactory(builtin_mod=FakeBuiltinModule(BUILTINS))):
            self.assertIs(rec(b":tint|0|: 3").GetClassScope(), Scope(BUILTINS, "int|0|"))
            self.assertEqual(names(rec(b":tint|0|: 3").GetClassAsScopedExpr()), (BUILTINS, "", "int|0|"))
            self.assertIs(rec(b"Foo|0|:").GetClassScope(), Scope(LOC, "Foo|0|"))

    def test_named_tuple(self):
        memo, _ = bound_memo(typing_locs=[TYPING])
        cls = CreateSingleResolvedForClass(TYPING, "NamedTuple|0|['Point', ['x', 'y']]")
        self.assertEqual(names(cls.GetNamedTupleName(memo)), (TYPING, "", "Point"))
        self.assertEqual(names(cls.GetDefinitionFullyScoped(memo)), (TYPING, "", "Point"))
        inst = CreateSingleResolvedForInstance(TYPING, "NamedTuple|0|['Point', ['x', 'y']]")
        self.assertEqual(inst.GetNamedTupleName(memo).name, "Point")
        hint = rec(b":yNamedTuple['P', []]", loc=TYPING)
        self.assertEqual(hint.GetNamedTupleName(memo).name, "P")
        self.assertIsNone(CreateSingleResolvedForClass(TYPING, "NamedTuple|0|").GetNamedTupleName(memo))
        self.assertIsNone(CreateSingleResolvedForClass(TYPING, "Other|0|['P']").GetNamedTupleName(memo))
        outside = CreateSingleResolvedForClass(LOC, "NamedTuple|0|['Point', ['x', 'y']]")
        self.assertIsNone(outside.GetNamedTupleName(memo))
        self.assertEqual(names(outside.GetDefinitionFullyScoped(memo)), (LOC, "", "NamedTuple"))

    def test_defined_name_matches(self):
        r = rec(b":mA|0|.f|0|(self)", "A|0|")
        cases = [("A|0|.f|0|", {}, True), ("A.f", {"ignore_indicies": True}, True), ("f|0|", {}, False),
                 ("A.f", {}, False), (("x", "A|0|.f|0|"), {}, True), (("x", "y"), {}, False)]
        for name, flags, expected in cases:
            with self.subTest(name=name, flags=flags):
                self.assertIs(r.DefinedNameMatches(name, **flags), expected)
        spec = CreateSingleResolvedForClass(LOC, "List|0|[int]")
        self.assertTrue(spec.DefinedNameMatches("List|0|", ignore_subscripts=True))
        self.assertTrue(spec.DefinedNameMatches("List[str]", True, True))
        self.assertFalse(rec(b":n1").DefinedNameMatches("n"))

    def test_has_decorator(self):
        cases = [(b":dfoo|0|() @staticmethod", True), (b":dstaticmethod|0|() @staticmethod", False),
                 (b":mA|0|.f|0|(self) @staticmethod_plus", True), (b":dfoo|0|()", False),
                 (b":cstaticmethod|0| @staticmethod", False)]
        for ibytes, expected in cases:
            with self.subTest(ibytes=ibytes):
                self.assertIs(rec(ibytes).HasDecorator("staticmethod"), expected)
        self.assertTrue(rec(b":dfoo|0|() @staticmethod").HasDecorator(b"staticmethod"))
        with self.assertRaises(TypeError):
            rec(b":dfoo|0|()").HasDecorator()


def made(cls, ibytes):
    """A record of a subclass, with the fields SingleResolvedInfo gives."""
    r = cls.__new__(cls)
    r.__setstate__(rec(ibytes).__reduce__()[1][0])
    return r


class OverrideTest(unittest.TestCase):
    """A Python subclass's override of an operation is what the table calls."""

    def test_override_reached_from_other_operations(self):
        class Named(CSingleResolvedInfo):
            def GetDefinedScopeName(self):
                return "Other|0|"

        r = Named.__new__(Named)
        r.__setstate__((None, b":cA|0|", ord("c"), LOC, -10, Scope(LOC, ""), ""))
        self.assertTrue(r.ClassNameMatches("Other"))
        self.assertFalse(r.ClassNameMatches("A"))
        self.assertIs(r.GetDefinedScope(), Scope(LOC, "Other|0|"))

    def test_yes_no_overrides_count_by_truth_value(self):
        # (operation overridden, record bytes, call reaching it through the table)
        cases = [
            ("IsInstance", b"List|0|:", lambda r: r.IsInstanceWithName(None)),
            ("IsInstance", b"List|0|:", lambda r: r.GetClassNameOfInstance()),
            ("IsTypeHint", b":yList[int]", lambda r: r.GetTypeHintBytes()),
            ("IsTypeHint", b":cA", lambda r: r.GetInstanceHintFromClassHint()),
            ("IsClass", b":cA|0|", lambda r: r.GetClassScope()),
            ("IsLiteral", b":tint|0|: 3", lambda r: r.GetClassScope()),
        ]

        def outcome(op, value, ibytes, call):
            sub = type("Sub", (CSingleResolvedInfo,), {op: lambda self, *args: value})
            try:
                return call(made(sub, ibytes))
            except Exception as e:
                return type(e)

        for op, ibytes, call in cases:
            for true_value, false_value in [(-1, 0), (2, []), ("yes", ""), ([0], None)]:
                with self.subTest(op=op, ibytes=ibytes, value=true_value):
                    got = outcome(op, true_value, ibytes, call)
                    self.assertNotEqual(got, SystemError)
                    self.assertEqual(got, outcome(op, True, ibytes, call))
                    self.assertEqual(outcome(op, false_value, ibytes, call), outcome(op, False, ibytes, call))

    def test_override_raising_or_without_truth_value(self):
        class NoTruth:
            def __bool__(self):
                raise ValueError("no truth")

        for value, error in [(NoTruth(), ValueError)]:
            sub = type("Sub", (CSingleResolvedInfo,), {"IsTypeHint": lambda self: value})
            with self.subTest(value=value), self.assertRaises(error):
                made(sub, b":yX").GetTypeHintBytes()

    def test_uninitialised_record_raises(self):
        r = CSingleResolvedInfo.__new__(CSingleResolvedInfo)
        self.assertEqual((r.kind, r.ibytes, r.logical_i), (0, None, 0))
        for call in (r.IsDef, r.Prefix, r.GetPlainEquivBytes, r.GetImportName):
            with self.subTest(call=call.__name__), self.assertRaises(TypeError):
                call()


if __name__ == "__main__":
    unittest.main()
