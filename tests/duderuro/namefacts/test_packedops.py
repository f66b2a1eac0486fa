"""The packed-term codec through packedops: each writer and reader, the
payload end at a logical-index suffix, the failures of each reader, the
readers of decimal digits at the edge of the 64-bit range, and the
logical-index suffix itself."""
import unittest

from duderuro import namefacts as nf

ops = nf.packedops
Param = nf.CUnpackedDeclTypeParam

INT64_MAX = 2 ** 63 - 1


def fields(param):
    return (param.name, param.prefix, param.expr, param.default)


class KindTest(unittest.TestCase):

    def test_kind_of_a_term(self):
        cases = [
            (b"", {}, "!"), (b":", {}, "!"), (b"a.b", {}, "!"), (b":!a.b", {}, "!"), (b":n12", {}, "n"),
            (b":\x00x", {}, "!"), (b":n12", {"start": 1}, "!"), (b":n12", {"start": 9}, "!"),
            (b"x :W+= 1", {"start": 2}, "W"), (b"x :W+= 1", {"start": -6}, "W"),
        ]
        for ibytes, kw, kind in cases:
            with self.subTest(ibytes=ibytes, **kw):
                self.assertEqual(ops.Kind(ibytes, **kw), ord(kind))


class WritersTest(unittest.TestCase):

    def test_each_writer(self):
        cases = [
            (ops.PackSet, (12,), b":n12"), (ops.PackSet, (-3,), b":n-3"), (ops.PackWithinExpr, (7,), b":h7"),
            (ops.PackTypeHint, ("List[int]",), b":yList[int]"), (ops.PackTypeHint, (None,), b":y"),
            (ops.PackExpression, ("a + b",), b":Oa + b"), (ops.PackExpression, (b"x",), b":Ox"),
            (ops.PackDiscardCallResultStatement, ("f(x)",), b":Xf(x)"),
            (ops.PackPlainEquiv, ("x.y",), b"x.y"),
            (ops.PackCalled, ("f", "(1, 2)"), b":Cf(1, 2)"), (ops.PackCalled, (None, "(x)"), b":C(x)"),
            (ops.PackAugAssignment, ("+=", "1"), b":W+= 1"),
            (ops.PackSetTrailers, ("[0]", "a + b"), b":N[0] a + b"),
            (ops.PackFromImport, ("os.path", "join"), b":fos.path join"),
            (ops.PackFromImport, (b"m", "\xe9"), b":fm \xc3\xa9"),
            (ops.PackTypeParameter, (None, None, None), b":P"),
            (ops.PackTypeParameter, ("*", None, "int"), b":P* =int"),
            (ops.PackTypeParameter, ("**", "x", None), b":P** x"),
            (ops.PackTypeParameter, (None, "int", "str"), b":Pint=str"),
            (ops.PackTypeParameter, ("*", None, None), b":P*"),
            (ops.PackTypeAlias, ("A", "[T]", "list[T]"), b":EA[T]=list[T]"),
            (ops.PackTypeAlias, ("A", "", b"int"), b":EA=int"),
        ]
        for writer, args, expected in cases:
            with self.subTest(writer=writer.__name__, args=args):
                self.assertEqual(writer(*args), expected)

    def test_plain_equivalent_is_the_text_itself(self):
        text = b"a.b"
        self.assertIs(ops.PackPlainEquiv(text), text)
        self.assertIsNone(ops.PackPlainEquiv(None))

    def test_writer_failures(self):
        cases = [
            (ops.PackExpression, (None,), TypeError, None),
            (ops.PackExpression, (3,), ValueError, "Not bytes or unicode: 3"),
            (ops.PackPlainEquiv, ([],), ValueError, "Not bytes or unicode: []"),
            (ops.PackFromImport, (None, "x"), TypeError, None),
            (ops.PackFromImport, ("m", None), TypeError, None),
            (ops.PackFromImport, ("m", 2.5), ValueError, "Not bytes or unicode: 2.5"),
            (ops.PackCalled, (3, "(x)"), TypeError, None),
            (ops.PackTypeAlias, ("A", b"[T]", "x"), TypeError, None),
            (ops.PackTypeAlias, ("A", None, "x"), TypeError, None),
            (ops._PackDeclTypeParams, ([None],), AttributeError, None),
            (ops._PackDeclTypeParams, ([3],), TypeError, None),
            (ops._PackDeclTypeParams, ([Param(None)],), TypeError, "Expected str, got NoneType"),
            (ops._PackDeclTypeParams, ((Param("T"),),), TypeError, None),
        ]
        for writer, args, error, message in cases:
            with self.subTest(writer=writer.__name__, args=args):
                with self.assertRaises(error) as cm:
                    writer(*args)
                if message:
                    self.assertEqual(str(cm.exception), message)

    def test_augmented_assignment_constants_are_read_at_each_call(self):
        saved = nf.kAugAssignPrefix, nf.kAugAssignKind
        try:
            nf.kAugAssignPrefix, nf.kAugAssignKind = b":Z", ord("Z")
            self.assertEqual(ops.PackAugAssignment("+=", "1"), b":Z+= 1")
            self.assertEqual(ops.UnpackAugAssignment(b":Z+= 1"), ("+=", "1"))
            self.assertEqual(ops.UnpackAugAssignment(b":W+= 1"), ("", ""))
            del nf.kAugAssignPrefix
            with self.assertRaisesRegex(NameError, "kAugAssignPrefix"):
                ops.PackAugAssignment("+=", "1")
            del nf.kAugAssignKind
            with self.assertRaisesRegex(NameError, "kAugAssignKind"):
                ops.UnpackAugAssignment(b":W+= 1")
        finally:
            nf.kAugAssignPrefix, nf.kAugAssignKind = saved
        self.assertEqual(ops.PackAugAssignment("-=", "x"), b":W-= x")


class ReadersTest(unittest.TestCase):

    def test_each_reader(self):
        cases = [
            (ops.UnpackSet, (b":n12",), 12), (ops.UnpackSet, (b":n12 :L5",), 12), (ops.UnpackSet, (b":n",), 0),
            (ops.UnpackSet, (b":n-4",), -4), (ops.UnpackSet, (b":n+4",), 4),
            (ops.UnpackWithinExpr, (b":h7",), 7), (ops.UnpackWithinExpr, (b":h",), 0),
            (ops.UnpackTypeHint, (b":yint :L2",), "int"), (ops.UnpackTypeHint, (b":y",), ""),
            (ops.UnpackExpression, (b":Oa + b :L2",), "a + b :L2"), (ops.UnpackExpression, (b"xyz",), "z"),
            (ops.UnpackExpression, (b"x",), ""),
            (ops.UnpackDiscardCallResultStatement, (b":Xf(x) :L1",), "f(x)"),
            (ops.UnpackPlainEquiv, (b"a.b :L3",), "a.b"), (ops.UnpackPlainEquiv, (b":!a.b",), "a.b"),
            (ops.UnpackPlainEquiv, (b":",), ""), (ops.UnpackPlainEquiv, ("x.\xe9".encode(),), "x.\xe9"),
            (ops.UnpackTypedLiteral, (b":tint|0|: 3",), ("int|0|:", "3")),
            (ops.UnpackTypedLiteral, (b":tint|0|:",), ("int|0|:", "")),
            (ops.UnpackTypedLiteral, (b":tint|0|: 3 :L4",), ("int|0|:", "3")),
            (ops.UnpackTypedLiteral, (b":tDict|0|[str, int]: {}",), ("Dict|0|[str, int]:", "{}")),
            (ops.UnpackTypedLiteral, (b":tstr|0|: 'a b';x", 15), ("str|0|:", "'a b'")),
            (ops.UnpackTypedLiteral, (b":n1",), ("", "")),
            (ops.UnpackAugAssignment, (b":W+= 1",), ("+=", "1")),
            (ops.UnpackAugAssignment, (b":W+= f(a, b)",), ("+=", "f(a, b)")),
            (ops.UnpackAugAssignment, (b":W+= 1 :L3",), ("+=", "1")),
            (ops.UnpackAugAssignment, (b":W+=",), ("+=", "")),
            (ops.UnpackAugAssignment, (b":sX :W-= 2", 4), ("-=", "2")),
            (ops.UnpackAugAssignment, (b":W*= 2;:W/= 3", 0, 6), ("*=", "2")),
            (ops.UnpackAugAssignment, (b":n1",), ("", "")),
            (ops.UnpackCalled, (b":Cf(1)",), ("f", "(1)")),
            (ops.UnpackCalled, (b":Cf(a)(b)",), ("f(a)", "(b)")),
            (ops.UnpackCalled, (b":Cg(h(1)) :L2",), ("g", "(h(1))")),
            (ops.UnpackCalled, (b":C(x)",), ("", "(x)")),
            (ops.UnpackCalled, (b":Cf('(')",), ("f", "('(')")),
            (ops.UnpackSetTrailers, (b":N[0] a + b",), ("[0]", "a + b")),
            (ops.UnpackSetTrailers, (b":N.x f(a, b)",), (".x", "f(a, b)")),
            (ops.UnpackSetTrailers, (b":N[a, b] c :L1",), ("[a, b]", "c")),
            (ops.UnpackSetTrailers, (b":N['a b'] x",), ("['a b']", "x")),
            (ops.UnpackFromImport, (b":fos path",), ("os", "path")),
            (ops.UnpackFromImport, (b":fos path :L3",), ("os", "path")),
            (ops.UnpackFromImport, (b":fos",), (None, None)),
            (ops.UnpackFromImport, (b":fos :L3",), ("os", "")),
        ]
        for reader, args, expected in cases:
            with self.subTest(reader=reader.__name__, args=args):
                self.assertEqual(reader(*args), expected)

    def test_readers_of_terms_written_by_the_writers(self):
        for term, reader, parts in [
            (ops.PackSet(40), ops.UnpackSet, 40), (ops.PackWithinExpr(3), ops.UnpackWithinExpr, 3),
            (ops.PackTypeHint("int"), ops.UnpackTypeHint, "int"),
            (ops.PackExpression("a(b)"), ops.UnpackExpression, "a(b)"),
            (ops.PackDiscardCallResultStatement("f()"), ops.UnpackDiscardCallResultStatement, "f()"),
            (ops.PackCalled("a.f", "(x, (y))"), ops.UnpackCalled, ("a.f", "(x, (y))")),
            (ops.PackSetTrailers(".a[0]", "f(1, 2)"), ops.UnpackSetTrailers, (".a[0]", "f(1, 2)")),
            (ops.PackFromImport("a.b", "c"), ops.UnpackFromImport, ("a.b", "c")),
            (ops.PackAugAssignment("**=", "2"), ops.UnpackAugAssignment, ("**=", "2")),
        ]:
            with self.subTest(term=term):
                self.assertEqual(reader(term), parts)
                if reader not in (ops.UnpackExpression, ops.UnpackWithinExpr):
                    self.assertEqual(reader(ops.AppendLogicalIndexBytesSuffix(term, b"17")), parts)

    def test_reader_failures(self):
        cases = [
            (ops.UnpackTypeParameter, b":n1", ValueError, "Not a type parameter: packed=b':n1'"),
            (ops.UnpackTypeHint, b":n1", ValueError, "Not a type hint: ibytes=b':n1'"),
            (ops.UnpackWithinExpr, b":n1", ValueError, "Invalid packed info: packed=b':n1'"),
            (ops.UnpackTypeAlias, b":n1", ValueError, "Not a type alias: packed=b':n1'"),
            (ops.UnpackSet, b":nx", ValueError, "Invalid integer"),
            (ops.UnpackPlainEquiv, b"", IndexError, None),
            (ops.UnpackSet, "x", TypeError, "Argument 'ibytes' has incorrect type (expected bytes, got str)"),
            (ops.UnpackSet, None, TypeError, "expected bytes, NoneType found"),
            (ops.UnpackCalled, bytearray(b":Cf()"), TypeError, None),
            (ops.FindNonSuffixEnd, None, TypeError, "expected bytes, NoneType found"),
        ]
        for reader, arg, error, message in cases:
            with self.subTest(reader=reader.__name__, arg=arg):
                with self.assertRaises(error) as cm:
                    reader(arg)
                if message:
                    self.assertEqual(str(cm.exception), message)

        class Subclass(bytes):
            pass

        with self.assertRaises(TypeError):
            ops.UnpackExpression(Subclass(b":Ox"))

    def test_within_expression_replaces_the_integer_error(self):
        for packed, first in [(b":hx1", ValueError), (b":h7 :L3", ValueError), (b":h" + b"9" * 30, OverflowError)]:
            with self.subTest(packed=packed):
                with self.assertRaises(ValueError) as cm:
                    ops.UnpackWithinExpr(packed)
                self.assertEqual(str(cm.exception), "Invalid packed info: packed=%r" % packed)
                self.assertIs(type(cm.exception.__context__), first)

    def test_decimal_readers_at_the_edge_of_64_bits(self):
        digits = str(INT64_MAX).encode()
        self.assertEqual(ops.UnpackSet(b":n" + digits), INT64_MAX)
        self.assertEqual(ops.UnpackSet(b":n-" + str(INT64_MAX + 1).encode()), -INT64_MAX - 1)
        self.assertEqual(ops.UnpackWithinExpr(b":h" + digits), INT64_MAX)
        self.assertEqual(ops.GetLogicalIndex(b"x :L" + digits), INT64_MAX)
        too_long = str(INT64_MAX + 1).encode()
        for call in (lambda: ops.UnpackSet(b":n" + too_long), lambda: ops.UnpackSet(b":n" + b"9" * 40 + b" :L2"),
                     lambda: ops.GetLogicalIndex(b"x :L" + too_long)):
            with self.assertRaises(OverflowError) as cm:
                call()
            self.assertEqual(str(cm.exception), "Integer out of the signed 64-bit range")

    def test_methods_take_keywords(self):
        self.assertEqual(ops.UnpackTypeAlias(packed=b":EA=int;:EB=str", start=8), ("B", None, "str"))
        self.assertEqual(ops.Kind(ibytes=b"::n", start=1), ord("n"))
        self.assertEqual(ops.PackTypeParameter(prefix="*", expr=None, default="x"), b":P* =x")


class TypeParametersTest(unittest.TestCase):

    def test_reading_type_parameter_terms(self):
        cases = [
            (b":P", (None, None, None, None)), (b":P*", (None, "*", None, None)), (b":P**", (None, "**", None, None)),
            (b":Pint", (None, None, "int", None)), (b":P* int", (None, "*", "int", None)),
            (b":P* =x", (None, "*", None, "x")), (b":P=x", (None, None, None, "x")),
            (b":Pint=", (None, None, "int", None)),
            (b":P** tuple[int, str]=tuple[()]", (None, "**", "tuple[int, str]", "tuple[()]")),
            # Text before the first blank is a prefix only when it is a star.
            (b":P(str, bytes)", (None, None, "(str, bytes)", None)),
            (b":Pint | str", (None, None, "int | str", None)),
            (b":Pint | str=int", (None, None, "int | str", "int")),
            (b":Pint :L3", (None, None, "int :L3", None)),  # read to the end of the bytes
        ]
        for packed, expected in cases:
            with self.subTest(packed=packed):
                self.assertEqual(fields(ops.UnpackTypeParameter(packed)), expected)

    def test_every_combination_round_trips(self):
        for prefix in (None, "*", "**"):
            for expr in (None, "int", "dict[str, int]", "int | str"):
                for default in (None, "str", "f(a=1)"):
                    with self.subTest(prefix=prefix, expr=expr, default=default):
                        term = ops.PackTypeParameter(prefix, expr, default)
                        self.assertEqual(fields(ops.UnpackTypeParameter(term)), (None, prefix, expr, default))

    def test_declared_lists(self):
        self.assertEqual(ops._PackDeclTypeParams([]), b"[]")
        params = [Param("T", expr="int", default="str"), Param("Ts", prefix="*")]
        self.assertEqual(ops._PackDeclTypeParams(params), b"[T: int=str, *Ts]")
        back = ops._UnpackDeclTypeParams("[T: int=str, *Ts]")
        self.assertEqual([fields(p) for p in back], [fields(p) for p in params])
        self.assertEqual(ops._UnpackDeclTypeParams("[]"), [])
        self.assertEqual(ops.PackTypeAlias("A", params, "x"), ops.PackTypeAlias("A", "[T: int=str, *Ts]", "x"))

    def test_generic_type_aliases(self):
        name, params, definition = ops.UnpackTypeAlias(b":EA[K, V: int]=dict[K, V] :L4")
        self.assertEqual((name, definition), ("A", "dict[K, V]"))
        self.assertEqual([fields(p) for p in params], [("K", None, None, None), ("V", None, "int", None)])
        cases = [
            ((b":EA=int",), ("A", None, "int")),
            ((b":EA=dict[str, 'x=1']",), ("A", None, "dict[str, 'x=1']")),
            ((b":E",), (None, None, "")), ((b":EA",), (None, None, "")),
            ((b":EA=int;:n1", 8), (None, None, "")),  # another kind at start
            ((b":EA=int;:EB=str", 8), ("B", None, "str")),
            ((b":EA=int;:EB=str", 0, 7), ("A", None, "int")),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(ops.UnpackTypeAlias(*args), expected)

    def test_a_subclass_reads_declared_lists_through_its_own_operation(self):
        class Ops(nf._CPackedOps):
            def _UnpackDeclTypeParams(self, param_subscripts):
                return ["read " + param_subscripts]

        self.assertEqual(Ops().UnpackTypeAlias(b":EA[T]=list[T]"), ("A", ["read [T]"], "list[T]"))
        self.assertEqual(Ops().PackSet(3), b":n3")


class LogicalIndexSuffixTest(unittest.TestCase):

    def test_suffix_operations(self):
        cases = [
            # bytes, suffix start, index, stripped
            (b"", -1, -10, b""), (b"1", -1, -10, b"1"), (b"12", -1, -10, b"12"),
            (b"ab :L12", 2, 12, b"ab"), (b"ab :L0012", 2, 12, b"ab"), (b" :L5", 0, -10, b""),
            (b"a :L", 1, -10, b"a"), (b":L12", -1, -10, b":L12"), (b"a  :L1", 2, 1, b"a "),
            (b"x :L1 :L2", 5, 2, b"x :L1"), (b"x :L-1", -1, -10, b"x :L-1"),
        ]
        for ibytes, start, index, stripped in cases:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(ops.FindLogicalIndexSuffixStart(ibytes), start)
                self.assertEqual(ops.FindNonSuffixEnd(ibytes), len(ibytes) if start < 0 else start)
                self.assertEqual(ops.GetLogicalIndex(ibytes), index)
                self.assertEqual(ops.StripLogicalIndexSuffix(ibytes), stripped)
                if start < 0:
                    self.assertIs(ops.StripLogicalIndexSuffix(ibytes), ibytes)

    def test_given_suffix_start(self):
        self.assertEqual(ops.GetLogicalIndex(b"ab :L12", 0), -10)  # not searched
        self.assertEqual(ops.GetLogicalIndex(b"ab :L12", -1), 12)
        self.assertEqual(ops.GetLogicalIndex(b"ab :L12", suffix_start=-2), 12)
        self.assertEqual(ops.GetLogicalIndex(b"ab :L12", 3), 2)  # read from where it is told
        with self.assertRaisesRegex(ValueError, "Invalid integer"):
            ops.GetLogicalIndex(b"ab :Lx :L1", 2)

    def test_append_then_strip_and_read(self):
        for ibytes in (b":n1", b"a.b", b":df|0|(a)"):
            for index in (0, 7, 123456):
                with self.subTest(ibytes=ibytes, index=index):
                    with_suffix = ops.AppendLogicalIndexBytesSuffix(ibytes, str(index).encode())
                    self.assertEqual(with_suffix, ibytes + b" :L" + str(index).encode())
                    self.assertEqual(ops.StripLogicalIndexSuffix(with_suffix), ibytes)
                    self.assertEqual(ops.GetLogicalIndex(with_suffix), index)
        self.assertEqual(ops.GetLogicalIndex(ops.AppendLogicalIndexBytesSuffix(b"", b"5")), -10)
        # Nothing is tested: an earlier suffix stays.
        self.assertEqual(ops.AppendLogicalIndexBytesSuffix(b"x :L1", b"y"), b"x :L1 :Ly")
        with self.assertRaises(TypeError):
            ops.AppendLogicalIndexBytesSuffix(b"x", "1")


if __name__ == "__main__":
    unittest.main()
