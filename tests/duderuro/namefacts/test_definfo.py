"""Definition info: BuildDefInfoStr (and the pooled buffer it writes
through), UnpackDefInfoStr with and without parsing, CDefInfo, and the
helpers SplitDefSignature, _TextArgInfoListForSignature and
_TypeHintStrFromDefBytes."""
import unittest

from duderuro import namefacts as nf
from duderuro import octetpool

CDefInfo = nf.CDefInfo


def names(args):
    return [a.name for a in args]


class BuildTest(unittest.TestCase):

    def test_layouts(self):
        cases = [
            ((b":d", "f|0|", None, "(a, b=1)", "int", ["deco"]), b":df|0|(a, b=1)->int @deco"),
            ((b":d", "f|0|", "[T]", "(x: T)", None, []), b":df|0|([T],x: T)"),
            ((b":d", "f|0|", "[T]", "()", None, ()), b":df|0|([T],)"),
            ((b":m", "C|0|.f|0|", None, "(self)", None, ("a", "b")), b":mC|0|.f|0|(self) @a @b"),
            ((b":U", "C|0|.g|2|", "[K, V]", "(k: K)", "V", {"x(1)": 0}), b":UC|0|.g|2|([K, V],k: K)->V @x(1)"),
            ((b":d", "f\xe9|0|", None, "(x='\xe9')", "'\xe9'", []), ":df\xe9|0|(x='\xe9')->'\xe9'".encode()),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(nf.BuildDefInfoStr(*args), expected)
        self.assertEqual(nf.BuildDefInfoStr(prefix=b":d", scope_name="f|0|", decl_type_params=None, decl_args="()",
                                            return_hint=None, decorator_names=[]), b":df|0|()")

    def test_wrong_arguments(self):
        good = dict(prefix=b":d", scope_name="f|0|", decl_type_params=None, decl_args="()", return_hint=None,
                    decorator_names=[])
        cases = [
            ({"prefix": ":d"}, "Expected bytes, got str"),
            ({"scope_name": b"f|0|"}, "Expected str, got bytes"),
            ({"decl_args": None}, "Expected str, got NoneType"),
            ({"decl_type_params": b"[T]"}, "Expected str, got bytes"),
            ({"return_hint": 3}, "Expected str, got int"),
            ({"decorator_names": ["a", 3]}, "Expected str, got int"),
            ({"decorator_names": (d for d in ["a"])}, "object of type 'generator' has no len()"),
        ]
        for change, message in cases:
            with self.subTest(change=change):
                with self.assertRaises(TypeError) as cm:
                    nf.BuildDefInfoStr(**dict(good, **change))
                self.assertEqual(str(cm.exception), message)
        with self.assertRaisesRegex(TypeError, r"takes exactly 6 positional arguments \(5 given\)"):
            nf.BuildDefInfoStr(b":d", "f|0|", None, "()", None)

    def test_the_buffer_goes_back_after_a_failed_write(self):
        buffer = octetpool.ObtainWritableOctetPool()
        octetpool.ReleaseWritableOctetPool(buffer)
        with self.assertRaises(TypeError):
            nf.BuildDefInfoStr(b":d", "f|0|", None, "(a)", "int", ["ok", None])
        again = octetpool.ObtainWritableOctetPool()
        self.assertIs(again, buffer)
        self.assertEqual(again.ToBytes(), b"")
        octetpool.ReleaseWritableOctetPool(again)
        self.assertEqual(nf.BuildDefInfoStr(b":d", "g|0|", None, "(b)", None, ["d"]), b":dg|0|(b) @d")
        self.assertIs(octetpool.ObtainWritableOctetPool(), buffer)
        octetpool.ReleaseWritableOctetPool(buffer)


class UnpackTest(unittest.TestCase):

    def test_read_without_parsing(self):
        info = nf.UnpackDefInfoStr(b":df|0|(a, b=1)->int @deco")
        self.assertIs(type(info), CDefInfo)
        self.assertEqual((info.prefix, info.scope_name, info.signature, info.decorators),
                         (b":d", "f|0|", "(a, b=1)->int", ["deco"]))
        self.assertEqual((info.arg_info_list, info.return_hint, info.decl_type_params), (None, None, None))
        self.assertFalse(info.AreArgsParsed())

    def test_read_with_parsing(self):
        info = nf.UnpackDefInfoStr(b":df|0|(a, b=1)->int @deco", parse_args=True)
        self.assertIs(type(info.arg_info_list), tuple)
        self.assertEqual(names(info.arg_info_list), ["a", "b"])
        self.assertEqual(info.arg_info_list[1].value, "1")
        self.assertEqual(info.return_hint, "int")
        self.assertTrue(info.AreArgsParsed())

        info = nf.UnpackDefInfoStr(b":df|0|([T],x: T)", True)
        self.assertEqual([p.name for p in info.decl_type_params], ["T"])
        self.assertEqual([(a.name, a.type_hint) for a in info.arg_info_list], [("x", "T")])
        self.assertEqual((info.signature, info.decorators), ("([T],x: T)", ()))

        info = nf.UnpackDefInfoStr(b":df|0|([K: str, V=int],)->dict[K, V]", True)
        self.assertEqual([(p.name, p.expr, p.default) for p in info.decl_type_params],
                         [("K", "str", None), ("V", None, "int")])
        self.assertEqual((info.arg_info_list, info.return_hint), ((), "dict[K, V]"))

        info = nf.UnpackDefInfoStr(b":df|0|()", True)
        self.assertEqual(info.arg_info_list, ())
        self.assertTrue(info.AreArgsParsed())

    def test_return_hints(self):
        cases = [
            (b"->int", "int"), (b"-> 'Foo'", "Foo"), (b'->"a. b "', "a. b"), (b"->'''x'''", "x"),
            (b"->   ", None), (b"->b'x'", None), (b"->''", None), (b"->'Foo' | None", "'Foo' | None"),
            (b"->List['int']", "List['int']"), (b"->\t dict[str, int] ", "dict[str, int]"), (b"", None),
            (b"->'a' 'b'", "ab"),
        ]
        for hint, expected in cases:
            with self.subTest(hint=hint):
                info = nf.UnpackDefInfoStr(b":df|0|(x)" + hint + b" @d", True)
                self.assertEqual(info.return_hint, expected)
                self.assertEqual(info.decorators, ["d"])

    def test_decorators(self):
        cases = [
            (b":mC|0|.f|0|(self) @a.b @c(1)", ["a.b", "c(1)"]),
            (b":df|0|() @c(x @ y) @d", ["c(x @ y)", "d"]),
            (b":df|0|(a='@') @d('@')", ["d('@')"]),
            (b":df|0|() @", [""]),
            (b":df|0|()", ()),
        ]
        for info, decorators in cases:
            with self.subTest(info=info):
                self.assertEqual(nf.UnpackDefInfoStr(info).decorators, decorators)

    def test_position_only_parameters(self):
        for leaf, builtins, pos_only in [("__init__|0|", True, True), ("__new__|0|", True, True),
                                         ("__init__|0|", False, False), ("__initx__|0|", True, False)]:
            with self.subTest(leaf=leaf, builtins=builtins):
                info = nf.UnpackDefInfoStr((":mC|0|.%s(self, a, b=1)" % leaf).encode(), True, is_builtins=builtins)
                self.assertEqual([a.pos_only for a in info.arg_info_list], [pos_only] * 3)
        info = nf.UnpackDefInfoStr(b":df|0|(__a, b)", True, from_typeshed_pyi=True)
        self.assertEqual([a.pos_only for a in info.arg_info_list], [True, False])
        info = nf.UnpackDefInfoStr(b":df|0|(__a, b)", True)
        self.assertEqual([a.pos_only for a in info.arg_info_list], [False, False])

    def test_round_trip_with_text_outside_ascii(self):
        info_bytes = nf.BuildDefInfoStr(b":d", "\xe9t\xe9|0|", None, "(\xe0: int='\u20ac')", "'\xfc'", ["d\xe9co"])
        info = nf.UnpackDefInfoStr(info_bytes, True)
        self.assertEqual((info.scope_name, info.return_hint, info.decorators), ("\xe9t\xe9|0|", "\xfc", ["d\xe9co"]))
        self.assertEqual([(a.name, a.value) for a in info.arg_info_list], [("\xe0", "'\u20ac'")])

    def test_wrong_info(self):
        with self.assertRaisesRegex(TypeError, r"Argument 'info' has incorrect type \(expected bytes, got str\)"):
            nf.UnpackDefInfoStr(":df|0|()")
        with self.assertRaises(AttributeError) as cm:
            nf.UnpackDefInfoStr(None)
        self.assertEqual(str(cm.exception), "'NoneType' object has no attribute 'startswith'")


class RecordTest(unittest.TestCase):

    def test_construction(self):
        info = CDefInfo(b":d", "f", "()", ())
        self.assertEqual((info.arg_info_list, info.return_hint, info.decl_type_params), (None, None, None))
        args = (1, 2)
        self.assertIs(CDefInfo(b":d", None, "()", (), args).arg_info_list, args)
        self.assertEqual(CDefInfo(b":d", "f", "()", (), [1, 2]).arg_info_list, (1, 2))
        self.assertEqual(CDefInfo(b":d", "f", "()", (), "ab").arg_info_list, ("a", "b"))
        params = [nf.CUnpackedDeclTypeParam("T")]
        info = CDefInfo(prefix=1, scope_name="f", signature=2, decorators=3, decl_type_params=params)
        self.assertEqual((info.prefix, info.signature, info.decorators), (1, 2, 3))
        self.assertIs(info.decl_type_params, params)
        for kw, message in [({"scope_name": b"f"}, "Expected str, got bytes"),
                            ({"decl_type_params": ()}, "Expected list, got tuple"),
                            ({"arg_info_list": 3}, None)]:
            with self.subTest(kw=kw):
                with self.assertRaises(TypeError) as cm:
                    CDefInfo(**dict(dict(prefix=b":d", scope_name="f", signature="()", decorators=()), **kw))
                if message:
                    self.assertEqual(str(cm.exception), message)
        with self.assertRaisesRegex(TypeError, r"takes at least 4 positional arguments \(3 given\)"):
            CDefInfo(b":d", "f", "()")
        with self.assertRaisesRegex(TypeError, r"takes at most 7 positional arguments \(8 given\)"):
            CDefInfo(b":d", "f", "()", (), None, None, None, None)

    def test_repr_identity_and_read_only_fields(self):
        info = CDefInfo(b":d", "f|0|", "(a)", ["d"], None, "int")
        self.assertEqual(repr(info), "CDefInfo(prefix=b':d', scope_name='f|0|', signature='(a)', decorators=['d'], "
                                     "arg_info_list=None, return_hint='int', decl_type_params=None)")
        twin = CDefInfo(b":d", "f|0|", "(a)", ["d"], None, "int")
        self.assertNotEqual(info, twin)
        self.assertEqual(len({info, twin}), 2)
        with self.assertRaises(AttributeError):
            info.return_hint = "str"

    def test_replace(self):
        info = nf.UnpackDefInfoStr(b":df|0|([T],x: T)->T @d", True)
        new = info._replace(return_hint="int")
        self.assertEqual((new.prefix, new.scope_name, new.signature, new.decorators, new.return_hint),
                         (b":d", "f|0|", "([T],x: T)->T", ["d"], "int"))
        self.assertIs(new.arg_info_list, info.arg_info_list)
        self.assertIsNone(new.decl_type_params)
        self.assertEqual(info._replace().scope_name, "f|0|")
        self.assertEqual(info._replace(arg_info_list=[]).arg_info_list, ())
        with self.assertRaises(TypeError):
            info._replace("x")
        with self.assertRaisesRegex(TypeError, "unexpected keyword argument 'decl_type_params'"):
            info._replace(decl_type_params=[])
        with self.assertRaisesRegex(TypeError, "Expected str, got int"):
            info._replace(scope_name=3)


class HelpersTest(unittest.TestCase):

    def test_split_def_signature(self):
        cases = [
            ("(a)->int", ("(a)", "->int")), ("(a)", ("(a)", None)), ("a)", (None, None)), ("(a", (None, None)),
            (b"(a) -> x ", ("(a)", "-> x")), ("(a=')')->y", ("(a=')')", "->y")), ("", (None, None)),
            ("(a=(1, 2), *b)", ("(a=(1, 2), *b)", None)), (None, (None, None)),
        ]
        for signature, expected in cases:
            with self.subTest(signature=signature):
                self.assertEqual(nf.SplitDefSignature(signature), expected)

    def test_text_arg_info_list(self):
        args = nf._TextArgInfoListForSignature(b"(a, *, b)->x", False)
        self.assertIs(type(args), list)
        self.assertEqual([(a.name, a.prefix, a.kw_only) for a in args],
                         [("a", None, False), (None, "*", False), ("b", None, True)])
        self.assertEqual(nf._TextArgInfoListForSignature(b"()", False), [])
        self.assertEqual(nf._TextArgInfoListForSignature(b"(a", False), [])
        args = nf._TextArgInfoListForSignature(b"(a, b)", False, all_pos_only_args=True)
        self.assertEqual([a.pos_only for a in args], [True, True])
        with self.assertRaises(TypeError):
            nf._TextArgInfoListForSignature("(a)", False)

    def test_type_hint_str_from_def_bytes(self):
        cases = [
            ((b"->  'x' ", 2, 8), "x"), ((b"-> int ", 2, 7), "int"), ((b"->   ", 2, 5), None),
            ((b"(a)->'T'", 5, 8), "T"), ((b"->b'T'", 2, 6), None), ((b"x", 5, 9), None),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(nf._TypeHintStrFromDefBytes(*args), expected)


if __name__ == "__main__":
    unittest.main()
