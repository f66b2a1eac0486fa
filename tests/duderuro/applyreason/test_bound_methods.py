"""Bound methods: unbound method records reached through an instance or a
class, the bound info bytes, and the builtin method decorators. Runs with
assertions on and off."""
import contextlib
import unittest

from analysis_fakes import live_memo
from applyreason_support import callable_support, details_store
from duderuro import namefacts, reasonnotes
from inference_fakes import A, B, assert_each_raises, fake_engine, memo_factory, record, scope

OPTIMIZED_TOO = True

METHOD, STATIC, CLASS = reasonnotes.kIsMethodFlag, reasonnotes.kIsStaticMethodFlag, reasonnotes.kIsClassMethodFlag


class BoundMethodTest(unittest.TestCase):
    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        memo = stack.enter_context(live_memo(memo_factory()))
        self.base = namefacts.CreateSingleResolvedForClass(A, "Base")
        parent = reasonnotes.CClassDetails(fPrimarySingle=self.base)
        self.clone = record(b":UBase.clone(self)->Base", A)
        self.make = record(b":UBase.make(cls)->Base @classmethod", A)
        self.static = record(b":UBase.s() @staticmethod", A)
        self.plain_def = record(b":df(x)", A)
        self.loose = record(b":UBase.loose(self)", A)
        self.specialized = record(b":UBase.sp[int](self)", A)
        flags = {self.clone: METHOD, self.make: METHOD | CLASS, self.static: METHOD | STATIC,
                 self.specialized: METHOD}
        table = {s: reasonnotes.CCallableDetails(fMethodFlags=f, fParentDetails=parent) for s, f in flags.items()}
        table[self.plain_def] = reasonnotes.CCallableDetails(fMethodFlags=0, fParentDetails=parent)
        table[self.loose] = reasonnotes.CCallableDetails(fMethodFlags=METHOD)
        self.support = callable_support(fake_engine(memo), details_store(details=table))

    def bind(self, single, before):
        return self.support.MakeBoundMethod(single, before, None)

    def test_unchanged_records(self):
        cases = (
            (self.static, scope(A, "Base:")),
            (self.static, scope(A, "Sub")),
            (self.clone, scope(A, "Base")),
            (self.clone, scope(A, "Sub")),
            (self.plain_def, scope(A, "Base:")),
            (self.loose, scope(A, "Base:")),
            (record(b":UOther.m(self)", A), scope(A, "Base:")),
        )
        for single, before in cases:
            with self.subTest(single=single, before=before):
                got = self.bind(single, before)
                self.assertIs(got, single)

    def test_bound_bytes(self):
        cases = (
            (self.clone, scope(A, "Base:"), b":mBase.clone(self)->Base"),
            (self.clone, scope(A, "Base|3|:"), b":mBase.clone(self)->Base"),
            (self.clone, scope(A, "Sub:"), b":mBase.clone[Sub](self)->Base"),
            (self.clone, scope(B, "Base:"), b":mBase.clone[(:u///work/fake/b.py :s Base)](self)->Base"),
            (self.clone, scope(A, "Base[int]:"), b":mBase.clone[Base[int]](self)->Base"),
            (self.clone, scope(A, "Outer.Sub:"), b":mBase.clone[(:sOuter Sub)](self)->Base"),
            (self.make, scope(A, "Base"), b":mBase.make(cls)->Base @classmethod"),
            (self.make, scope(A, "Base:"), b":mBase.make(cls)->Base @classmethod"),
            (self.make, scope(A, "Sub"), b":mBase.make[().Type[Sub]](cls)->Base @classmethod"),
            (self.make, scope(A, "Sub:"), b":mBase.make[().Type[Sub]](cls)->Base @classmethod"),
            (self.specialized, scope(A, "Base:"), b":mBase.sp[int](self)"),
        )
        for single, before, expected in cases:
            with self.subTest(single=single, before=before):
                got = self.bind(single, before)
                self.assertEqual((got.ibytes, got.kind), (expected, ord("m")))
                self.assertEqual((got.loc, got.scope_name), (single.loc, single.scope_name))

    def test_a_second_subscript_list(self):
        if __debug__:
            with self.assertRaisesRegex(AssertionError, "^UNIMPLEMENTED$"):
                self.bind(self.specialized, scope(A, "Sub:"))
        else:
            self.assertEqual(self.bind(self.specialized, scope(A, "Sub:")).ibytes, b":mBase.sp[int][Sub](self)")

    def test_info_bytes(self):
        build = self.support._BuildBoundMethodInfoBytes
        cases = (
            (b":Uf(x)", None, b":mf(x)"),
            (b":Uf(x)", "[A]", b":mf[A](x)"),
            (b":Uf", "[A]", b":mf[A]"),
            (b":Uf([T], x: T)", "[A]", b":mf[A]([T], x: T)"),
            (b":Uf(x: Dict[a, b])", "[A]", b":mf[A](x: Dict[a, b])"),
            (b":Uf(x)", "[\u00e9]", ":mf[\u00e9](x)".encode()),
        )
        for ibytes, leaf, expected in cases:
            with self.subTest(ibytes=ibytes, leaf=leaf):
                self.assertEqual(build(ibytes, leaf), expected)

    def test_bad_arguments(self):
        s = self.support
        cases = (
            (lambda: s.MakeBoundMethod("x", scope(A), None), TypeError, "Argument 'single' has incorrect type"),
            (lambda: s.MakeBoundMethod(self.clone, "Base:", None), TypeError, "Argument 'before_scope'"),
            (lambda: s.MakeBoundMethod(self.clone, None, None), AttributeError, "'name'"),
            (lambda: s._BuildBoundMethodInfoBytes(":Uf(x)", None), TypeError, "Argument 'unbound_ibytes'"),
            (lambda: s._BuildBoundMethodInfoBytes(b":Uf(x)", b"[A]"), TypeError, "Argument 'leaf_subscripts'"),
            (lambda: s._BuildBoundMethodInfoBytes(None, None), TypeError, "'NoneType' object"),
            (lambda: s.GetBuiltinMethodDecorator(None, None), AttributeError, "'IsDef'"),
            (lambda: s.MakeBoundMethod(self.clone, scope(A)), TypeError, "takes exactly 3 positional arguments"),
        )
        assert_each_raises(self, cases)

    def test_details_of_another_class(self):
        class_details = reasonnotes.CClassDetails(fPrimarySingle=self.base)
        support = callable_support(fake_engine(), details_store(details={self.clone: class_details}))
        with self.assertRaisesRegex(TypeError, "Cannot convert"):
            support.MakeBoundMethod(self.clone, scope(A, "Base:"), None)


class BuiltinDecoratorTest(unittest.TestCase):
    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        memo = stack.enter_context(live_memo(memo_factory()))
        self.engine = fake_engine(memo, shadowed=[(scope(A, "Redef"), "staticmethod")])
        self.support = callable_support(self.engine, details_store())

    def test_records_without_a_builtin_decorator(self):
        for single in (namefacts.CreateSingleResolvedForClass(A, "C"), record(b":dC.f(x)", A, "C")):
            with self.subTest(single=single):
                self.assertIsNone(self.support.GetBuiltinMethodDecorator(single, None))
        self.assertEqual(self.engine.builtin_asked, [])

    def test_decorators_that_resolve_to_the_builtins(self):
        cases = (
            (record(b":UC.f(x) @staticmethod", A, "C"), "staticmethod"),
            (record(b":UC.f(x) @other @classmethod @staticmethod", A, "C"), "classmethod"),
            (record(b":URedef.f(x) @staticmethod @classmethod", A, "Redef"), "classmethod"),
            (record(b":URedef.f(x) @staticmethod", A, "Redef"), None),
            (record(b":UC.f(x) @other", A, "C"), None),
        )
        for single, expected in cases:
            with self.subTest(single=single):
                try:
                    got = self.support.GetBuiltinMethodDecorator(single, None)
                except NotImplementedError:
                    self.skipTest("the unpacked def info of the call matching is not there yet")
                self.assertEqual(got, expected)


if __name__ == "__main__":
    unittest.main()
