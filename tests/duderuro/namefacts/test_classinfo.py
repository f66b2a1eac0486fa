"""Class, argument and decorator info, info lists built from resolved
records, the scope name an info defines, and the declared type-parameter
record."""
import unittest

from duderuro import namefacts as nf
from duderuro import octetpool

ClassInfo = nf.CUnpackedClassInfo
Param = nf.CUnpackedDeclTypeParam


class ClassInfoTest(unittest.TestCase):

    def test_build(self):
        cases = [
            (("C", None, "(A, B)"), b":cC(A, B)"), (("C", None, None), b":cC"), (("C", None, "()"), b":cC()"),
            (("C", "[T]", "(A, B)"), b":cC([T],A, B)"), (("C", "[T]", "()"), b":cC([T])"),
            (("C", "[T]", None), b":cC([T])"),
            (("M|0|.C|0|", "[K, V: int]", "(Mapping[K, V], metaclass=M)"),
             b":cM|0|.C|0|([K, V: int],Mapping[K, V], metaclass=M)"),
            (("\xe9|0|", None, "('\xe0')"), ":c\xe9|0|('\xe0')".encode()),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(nf.BuildClassInfo(*args), expected)

    def test_build_failures_give_the_buffer_back(self):
        buffer = octetpool.ObtainWritableOctetPool()
        octetpool.ReleaseWritableOctetPool(buffer)
        for args, message in [((None, None, None), "Expected str, got NoneType"),
                              (("C", b"[T]", None), "Expected str, got bytes")]:
            with self.subTest(args=args):
                with self.assertRaises(TypeError) as cm:
                    nf.BuildClassInfo(*args)
                self.assertEqual(str(cm.exception), message)
        if not __debug__:
            with self.assertRaisesRegex(TypeError, "Expected str, got bytes"):
                nf.BuildClassInfo("C", "[T]", b"(A)")  # the sliced bases are bytes
            self.assertIs(octetpool.ObtainWritableOctetPool(), buffer)
            octetpool.ReleaseWritableOctetPool(buffer)
        self.assertEqual(nf.BuildClassInfo("D", None, "(B)"), b":cD(B)")
        self.assertIs(octetpool.ObtainWritableOctetPool(), buffer)
        octetpool.ReleaseWritableOctetPool(buffer)

    def test_unpack(self):
        cases = [
            (b":cC", ("C", None, "")), (b":cC(A, B)", ("C", None, "(A, B)")), (b":cC()", ("C", None, "()")),
            (b":cC([T],A, B)", ("C", ["T"], "(A, B)")), (b":cC([T])", ("C", ["T"], "()")),
            (b":cC(A", ("C(A", None, "")), (b":cC[int](A)", ("C[int]", None, "(A)")),
            (b":cM|0|.C|0|([K, V: int],Mapping[K, V])", ("M|0|.C|0|", ["K", "V"], "(Mapping[K, V])")),
            (b":cC(f('('))", ("C", None, "(f('('))")),
        ]
        for ibytes, (scope_name, params, bases) in cases:
            with self.subTest(ibytes=ibytes):
                info = nf.UnpackClassInfo(ibytes)
                self.assertIs(type(info), ClassInfo)
                self.assertEqual(info.scope_name, scope_name)
                self.assertEqual(None if info.decl_type_params is None else [p.name for p in info.decl_type_params],
                                 params)
                self.assertEqual(info.bases_text, bases)
        self.assertEqual(nf.UnpackClassInfo(b":cC([T: int = str])").decl_type_params[0].default, "str")

    def test_build_then_unpack(self):
        for args in [("C|0|", None, "(A, B)"), ("C|0|", "[T, *Ts]", "(Generic[T], B)"), ("C|0|", "[T]", None)]:
            with self.subTest(args=args):
                info = nf.UnpackClassInfo(nf.BuildClassInfo(*args))
                self.assertEqual(info.scope_name, args[0])
                self.assertEqual(info.bases_text, args[2] or ("()" if args[1] else ""))

    def test_record(self):
        a, b = ClassInfo("C", None, "(A)"), ClassInfo("C", None, "(A)")
        self.assertTrue(a == b)
        self.assertFalse(a != b)
        self.assertFalse(a == "C")
        self.assertTrue(a != "C")
        self.assertNotEqual(a, ClassInfo("C", None, "(B)"))
        with self.assertRaises(TypeError):
            hash(a)
        with self.assertRaises(TypeError):
            a < b
        self.assertEqual(repr(a), "CUnpackedClassInfo(scope_name='C', decl_type_params=None, bases_text='(A)')")
        params = [Param("T")]
        self.assertEqual(ClassInfo("C", params, "()"), ClassInfo("C", params, "()"))
        self.assertNotEqual(ClassInfo("C", [Param("T")], "()"), ClassInfo("C", [Param("T")], "()"))
        with self.assertRaises(AttributeError):
            a.scope_name = "D"
        for args, message in [((3, None, ""), "Expected str, got int"), (("C", (), ""), "Expected list, got tuple"),
                              (("C", None, b"()"), "Expected str, got bytes")]:
            with self.subTest(args=args):
                with self.assertRaises(TypeError) as cm:
                    ClassInfo(*args)
                self.assertEqual(str(cm.exception), message)
        with self.assertRaisesRegex(TypeError, r"takes exactly 3 positional arguments \(2 given\)"):
            ClassInfo("C", None)
        with self.assertRaisesRegex(TypeError, r"Argument 'ibytes' has incorrect type \(expected bytes, got str\)"):
            nf.UnpackClassInfo(":cC")


class ArgAndDecoratorInfoTest(unittest.TestCase):

    def test_argument_info(self):
        for args, expected in [((0, None), b":a0"), ((2, "f"), b":a2 f"), ((3, b"a b"), b":a3 a b"),
                               ((-1, "\xe9"), ":a-1 \xe9".encode())]:
            with self.subTest(args=args):
                self.assertEqual(nf.BuildArgInfo(*args), expected)
        for ibytes, expected in [(b":a2 f", (2, "f")), (b":a0", (0, None)), (b":a3 a b", (3, "a b")),
                                 (":a12 g", (12, "g")), (b":a1 ", (1, ""))]:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(nf.UnpackArgInfo(ibytes), expected)
        with self.assertRaises(ValueError) as cm:
            nf.BuildArgInfo(1, 5)
        self.assertEqual(str(cm.exception), "Not bytes or unicode: 5")

    def test_decorator_info(self):
        self.assertEqual(nf.BuildDecoratorInfo(0, "staticmethod"), b":@0 staticmethod")
        self.assertEqual(nf.BuildDecoratorInfo(3, b"a.b(1)"), b":@3 a.b(1)")
        with self.assertRaises(TypeError):
            nf.BuildDecoratorInfo(0, None)
        with self.assertRaisesRegex(ValueError, r"Not bytes or unicode: \[\]"):
            nf.BuildDecoratorInfo(0, [])


class Record:
    def __init__(self, ibytes, loc="here.py", scope_name="S", conditional=None):
        self.ibytes, self.loc, self.scope_name, self.conditional = ibytes, loc, scope_name, conditional


class InfoListTest(unittest.TestCase):

    def test_records_at_the_defaults(self):
        self.assertEqual(nf.BuildInfoBytesForInfoList([], "here.py", "S"), b"")
        one = b":n1"
        self.assertIs(nf.BuildInfoBytesForInfoList([Record(one)], "here.py", "S"), one)
        records = iter([Record(b":n1"), Record(b":g2"), Record(b"a.b")])
        self.assertEqual(nf.BuildInfoBytesForInfoList(records, "here.py", "S"), b":n1;:g2;a.b")

    def test_records_elsewhere_are_prefixed(self):
        class Loc:
            fUrl = "file:/x/there.py"

            def __ne__(self, other):
                return True

        loc = Loc()
        expected_scope = nf.PrefixWithLocationAndScope(b":n1", None, "T")
        self.assertEqual(nf.BuildInfoBytesForInfoList([Record(b":n1", scope_name="T")], "here.py", "S"),
                         expected_scope)
        both = nf.BuildInfoBytesForInfoList([Record(b":n1", loc=loc, scope_name="T")], "here.py", "S")
        self.assertEqual(both, nf.PrefixWithLocationAndScope(b":n1", loc, "T"))
        conditional = nf.BuildInfoBytesForInfoList([Record(b":n1", conditional="x > 1"), Record(b":g2")],
                                                   "here.py", "S")
        self.assertEqual(conditional, nf.BuildConditionalInfo("x > 1", nf.PrefixWithLocationAndScope(b":n1", None,
                                                                                                      None)) + b";:g2")
        with self.assertRaisesRegex(TypeError, "Expected bytes, got str"):
            nf.BuildInfoBytesForInfoList([Record(":n1", scope_name="T")], "here.py", "S")
        with self.assertRaises(AttributeError):
            nf.BuildInfoBytesForInfoList([object()], "here.py", "S")


class ScopeNameDefinedByInfoTest(unittest.TestCase):

    def test_kinds(self):
        cases = [
            (b":cC(A)", "C"), (b":mC|0|.f|0|(self)", "C|0|.f|0|"), (b":df|0|(a) @d", "f|0|"),
            (b":UC|0|.g|0|()", "C|0|.g|0|"), (b":gx", None), (b"a.b", None), (b":", None), (b"", None),
        ]
        for ibytes, expected in cases:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(nf.ScopeNameDefinedByInfo(ibytes), expected)
        with self.assertRaises(TypeError) as cm:
            nf.ScopeNameDefinedByInfo(None)
        self.assertEqual(str(cm.exception), "expected bytes, NoneType found")
        with self.assertRaisesRegex(TypeError, "Argument 'ibytes' has incorrect type"):
            nf.ScopeNameDefinedByInfo(":cC")


class DeclTypeParamTest(unittest.TestCase):

    def test_record(self):
        self.assertEqual(repr(Param("T")), "CUnpackedDeclTypeParam('T')")
        self.assertEqual(repr(Param("T", default="int")), "CUnpackedDeclTypeParam('T', default='int')")
        self.assertEqual(repr(Param("Ts", "*", "x", "y")), "CUnpackedDeclTypeParam('Ts', prefix='*', expr='x', default='y')")
        self.assertEqual(repr(Param(None)), "CUnpackedDeclTypeParam(None)")
        p = Param(name="T", expr="int")
        self.assertEqual((p.name, p.prefix, p.expr, p.default), ("T", None, "int", None))
        self.assertNotEqual(Param("T"), Param("T"))
        self.assertEqual(len({Param("T"), Param("T")}), 2)

    def test_fields_take_str_or_none(self):
        p = Param("T")
        p.expr = "int"
        self.assertEqual(p.expr, "int")
        del p.expr
        self.assertIsNone(p.expr)
        for field in ("name", "prefix", "expr", "default"):
            with self.subTest(field=field):
                with self.assertRaises(TypeError) as cm:
                    setattr(p, field, b"x")
                self.assertEqual(str(cm.exception), "Expected str, got bytes")
        with self.assertRaisesRegex(TypeError, "Expected str, got int"):
            Param("T", default=3)
        with self.assertRaisesRegex(TypeError, r"takes at least 1 positional argument \(0 given\)"):
            Param()


if __name__ == "__main__":
    unittest.main()
