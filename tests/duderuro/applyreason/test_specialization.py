"""Specialised defs: a def's record given the subscript list of the types a
call bound to its type variables, and the hint text naming a class from
another scope. Runs with assertions on and off."""
import contextlib
import unittest

from analysis_fakes import live_memo
from applyreason_support import callable_support, details_store, overload_of
from duderuro import reasonnotes
from inference_fakes import A, B, assert_each_raises, fake_engine, memo_factory, record, scope

OPTIMIZED_TOO = True


class SpecializeDefTest(unittest.TestCase):
    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        memo = stack.enter_context(live_memo(memo_factory()))
        self.engine = fake_engine(memo, store=None)
        self.store_table = {}
        self.support = callable_support(self.engine, details_store(callable_details=self.store_table))

    def test_same_record_when_nothing_changes(self):
        single = record(b":dm[int](x)", A)
        self.assertIs(self.support.SpecializeDefSingle(single, None), single)
        self.assertIs(self.support.SpecializeDefSingle(single, "[int]"), single)

    def test_subscripts_written(self):
        cases = (
            (b":dm(x)", "[int]", b":dm[int](x)"),
            (b":dm", "[int]", b":dm[int]"),
            (b":dm[int]", "[str]", None),
            (b":dm[int,](x)", "[int,str]", b":dm[int,str](x)"),
            (b":dm[,str](x)", "[int]", b":dm[int](x)"),
            (b":dm[int](x)", "[int,str]", b":dm[int,str](x)"),
            (b":d(x)", "[A]", b":d[A](x)"),
            (b"(x)", "[A]", b"[A](x)"),
            (b":dm(x: Dict[str, int]) -> List[int]", "[A]", b":dm[A](x: Dict[str, int]) -> List[int]"),
            (b":dm([T], x: T)", "[int]", b":dm[int]([T], x: T)"),
            (b":dm(x='(')", "[int]", b":dm[int](x='(')"),
        )
        for ibytes, leaf, expected in cases:
            with self.subTest(ibytes=ibytes, leaf=leaf):
                single = record(ibytes, A)
                if expected is None:
                    if __debug__:
                        with self.assertRaisesRegex(AssertionError,
                                                    r"^UNIMPLEMENTED existing='int' leaf='str'$"):
                            self.support.SpecializeDefSingle(single, leaf)
                        continue
                    expected = b":dm[str]"
                got = self.support.SpecializeDefSingle(single, leaf)
                self.assertEqual(got.ibytes, expected)
                self.assertEqual((got.loc, got.scope_name), (single.loc, single.scope_name))

    def details(self, names, **fields):
        return reasonnotes.CCallableDetails(fTypeVarNames=tuple(names), **fields)

    def test_overloads(self):
        method = record(b":UC.m(self, x)", A, "C")
        overload = overload_of(method)
        self.store_table[method] = self.details(("T", "U", "V"))
        foo, intern = scope(B).ExprIn("Foo"), scope(A, "C").ExprIn("Bar")
        cases = (
            ({"T": foo, "V": intern}, b":UC.m[(:u///work/fake/b.py :s Foo),,Bar](self, x)"),
            ({"U": intern}, b":UC.m[,Bar](self, x)"),
            ({"T": scope(A).ExprIn("int")}, b":UC.m[int](self, x)"),
            ({"W": foo}, None),
            ({}, None),
        )
        for bindings, expected in cases:
            with self.subTest(bindings=bindings):
                got = self.support.SpecializeOverload(overload, bindings, None)
                if expected is None:
                    self.assertIs(got, method)
                else:
                    self.assertEqual(got.ibytes, expected)

    def test_overloads_without_details_or_names(self):
        plain = record(b":df(x)", A)
        nameless = record(b":dg(x)", A)
        self.store_table[nameless] = self.details(())
        for single in (plain, nameless):
            with self.subTest(single=single):
                self.assertIs(self.support.SpecializeOverload(overload_of(single), {"T": None}, None), single)

    def test_the_self_type_variable(self):
        method = record(b":UC.m(self)", A, "C")
        where = scope(A, "C.m")
        cases = (
            # The details' self value (the item of their own subscripts at
            # the self name) stands for an unbound self.
            ((":l", "T"), "[Sub,]", {}, b":UC.m[(:sC|0|.m|0| Sub)](self)"),
            ((":l", "T"), "[Sub,]", {":l": scope(A, "C").ExprIn("Own")}, b":UC.m[Own](self)"),
            (("T", ":l"), "[Sub]", {}, None),
            (("T", ":l"), None, {"T": scope(A).ExprIn("int")}, b":UC.m[int](self)"),
            ((":l",), None, {}, None),
        )
        for names, subscripts, bindings, expected in cases:
            with self.subTest(names=names, bindings=bindings):
                self.store_table[method] = self.details(names, fSubscripts=subscripts, fDefinedScope=where)
                got = self.support.SpecializeOverload(overload_of(method), bindings, None)
                if expected is None:
                    self.assertIs(got, method)
                else:
                    self.assertEqual(got.ibytes, expected)

    def test_bad_arguments(self):
        s = self.support
        single = record(b":dm(x)", A)
        cases = (
            (lambda: s.SpecializeDefSingle("x", "[int]"), TypeError, "Argument 'single' has incorrect type"),
            (lambda: s.SpecializeDefSingle(single, b"[int]"), TypeError, "Argument 'leaf_subscripts'"),
            (lambda: s.SpecializeDefSingle(None, "[int]"), AttributeError, "'ibytes'"),
            (lambda: s.SpecializeOverload(single, {}, None), TypeError, "Argument 'overload' has incorrect type"),
            (lambda: s.SpecializeOverload(None, {}, None), AttributeError, "'def_single'"),
            (lambda: s._GetTypeHintForScope("C", scope(A)), TypeError, "Argument 'type_as_scope'"),
            (lambda: s._GetTypeHintForScope(None, scope(A)), AttributeError, "'name'"),
            (lambda: s.SpecializeDefSingle(single), TypeError, "takes exactly 2 positional arguments"),
        )
        assert_each_raises(self, cases)
        method = record(b":UC.m(self)", A, "C")
        self.store_table[method] = self.details(("T",))
        with self.assertRaisesRegex(TypeError, "Cannot convert str to"):
            s.SpecializeOverload(overload_of(method), {"T": "int"}, None)
        with self.assertRaisesRegex(TypeError, "Cannot convert"):
            s.SpecializeOverload(overload_of(method), {"T": scope(B).ExprIn("Foo")}, "ctx")


class TypeHintForScopeTest(unittest.TestCase):
    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        memo = stack.enter_context(live_memo(memo_factory()))
        self.support = callable_support(fake_engine(memo), details_store())

    def test_hints(self):
        module = scope(A)
        cases = (
            (scope(A, "C:"), module, "C"),
            (scope(A, "C"), module, "().Type[C]"),
            (scope(A, "C|2|"), module, "().Type[C]"),
            (scope(A, "C.D"), module, "(:sC ().Type[D])"),
            (scope(A, "C.D:"), module, "(:sC D)"),
            (scope(B, "C:"), module, "(:u///work/fake/b.py :s C)"),
            (scope(B, "C.D"), module, "(:u///work/fake/b.py :sC ().Type[D])"),
            (scope(A, "C|1|.D"), scope(A, "C"), "(:sC ().Type[D])"),
        )
        for type_scope, def_scope, expected in cases:
            with self.subTest(type_scope=type_scope, def_scope=def_scope):
                self.assertEqual(self.support._GetTypeHintForScope(type_scope, def_scope), expected)


if __name__ == "__main__":
    unittest.main()
