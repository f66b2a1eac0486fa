"""The Python faces of duderuro.srctools: argument handling, the classes as
Python sees them, and the helper faces it installs on _quickpath's classes."""
import logging
import pickle
import sys
import time
import unittest

from duderuro import _quickpath, srctools
from duderuro.srctools import CArgTextInfo

import srctools_support


class ArgumentHandlingTest(unittest.TestCase):
    def test_text_arguments_must_be_str(self):
        for func in (srctools.ParseDefArgs, srctools.ParseInvokeArgs, srctools.ParseDefSubscripts):
            with self.subTest(func=func.__name__):
                with self.assertRaisesRegex(TypeError, r"^object of type 'NoneType' has no len\(\)$"):
                    func(None)
                with self.assertRaisesRegex(
                        TypeError, r"^Argument 'args_text' has incorrect type \(expected str, got bytes\)$"):
                    func(b"(a)")

    def test_keywords_and_defaults(self):
        text = "def f(__a, b): pass"
        start, end = text.index("("), text.index(")") + 1
        self.assertEqual(
            srctools.ParseDefArgs(text, end=end, start=start, from_pyi_file=True),
            [CArgTextInfo("a", 0, pos_only=True), CArgTextInfo("b", 1)])
        self.assertEqual(srctools.ParseDefArgs("(a)", 0, sys.maxsize), [CArgTextInfo("a", 0)])
        self.assertEqual(srctools.ParseInvokeArgs("f(x)", -3), [CArgTextInfo(None, 0, value="x")])
        with self.assertRaisesRegex(TypeError, "unexpected keyword argument 'stop'"):
            srctools.ParseInvokeArgs("(a)", stop=1)

    def test_unbracketed_text_gives_an_empty_list(self):
        for text in ("", "()", "a, b", "(a, b", "[a]"):
            with self.subTest(text=text):
                self.assertEqual(srctools.ParseDefArgs(text), [])
                self.assertEqual(srctools.ParseInvokeArgs(text), [])

    def test_a_bare_generator_is_the_sole_argument(self):
        # The targets' commas part no arguments; a "for" inside brackets, a
        # string or a name leaves the commas as they are.
        cases = [
            ("(k for k, v in d.items() if v)", ["k for k, v in d.items() if v"]),
            ("(len(a)for a,_ in pairs)", ["len(a)for a,_ in pairs"]),
            ("(x for x, in y)", ["x for x, in y"]),
            ("(f(a, b) for a in c)", ["f(a, b) for a in c"]),
            ("(x, [a for a, b in c])", ["x", "[a for a, b in c]"]),
            ("('for x', y)", ["'for x'", "y"]),
            ("(a.for_, for_b, before)", ["a.for_", "for_b", "before"]),
        ]
        for text, values in cases:
            with self.subTest(text=text):
                self.assertEqual(srctools.ParseInvokeArgs(text),
                                 [CArgTextInfo(None, i, value=v) for i, v in enumerate(values)])
        self.assertEqual(srctools.ParseSingleInvokeArg("(x for x, y in z)", 1), None)

    def test_a_bare_generator_among_wide_characters(self):
        # Positions count characters, whatever their width in UTF-8; a
        # character of a name right before "for" (here U+00B7) makes it part
        # of that name.
        cases = [
            (("(éééééééééé for a, b in c)",), ["éééééééééé for a, b in c"]),
            (("ééé(x for a, b in c)", 3), ["x for a, b in c"]),
            (("(ü, v) + (x for a, b in c)", 9), ["x for a, b in c"]),
            (("(x·for a, b in c)",), ["x·for a", "b in c"]),
        ]
        for args, values in cases:
            with self.subTest(args=args):
                self.assertEqual(srctools.ParseInvokeArgs(*args),
                                 [CArgTextInfo(None, i, value=v) for i, v in enumerate(values)])

    def test_common_parser_range_errors(self):
        with self.assertRaisesRegex(ValueError, r"^The start argument is not a valid index start=3 args_text='\(a\)'$"):
            srctools._ParseArgOrSubscriptItems(True, "(a)", 3, 2)
        with self.assertRaisesRegex(ValueError, r"^The end argument is not a valid index end=-1 args_text='\(a\)'$"):
            srctools._ParseArgOrSubscriptItems(True, "(a)", 1, -1)
        self.assertEqual(srctools._ParseArgOrSubscriptItems(False, "(a)", 1, 1), [])

    def test_surrounded_by(self):
        self.assertTrue(srctools._SurroundedBy("(a)", "(", ")"))
        self.assertFalse(srctools._SurroundedBy("()", "(", ")"))
        self.assertTrue(srctools._SurroundedBy("x(a]", "(", "]", 1))
        self.assertFalse(srctools._SurroundedBy("(a)", "[", ")"))


class SubscriptsLookupTest(unittest.TestCase):
    """ParseDefSubscripts finds its parser in the module namespace per call."""

    def setUp(self):
        self.saved = srctools._ParseArgOrSubscriptItems
        self.addCleanup(setattr, srctools, "_ParseArgOrSubscriptItems", self.saved)

    def test_replaced_parser_is_called(self):
        calls = []

        def parser(*args, **kwargs):
            calls.append((args, kwargs))
            return None

        srctools._ParseArgOrSubscriptItems = parser
        self.assertIsNone(srctools.ParseDefSubscripts("x[T]", 1))
        self.assertEqual(calls, [((True, "x[T]", 2, 3), {"are_subscripts": True})])

    def test_result_must_be_a_list(self):
        srctools._ParseArgOrSubscriptItems = lambda *args, **kwargs: 5
        with self.assertRaisesRegex(TypeError, "^Expected list, got int$"):
            srctools.ParseDefSubscripts("[T]")


class SingleArgTest(unittest.TestCase):
    def test_by_position_and_name(self):
        self.assertEqual(srctools.ParseSingleInvokeArg("(1, x=2)", 0), CArgTextInfo(None, 0, value="1"))
        self.assertIsNone(srctools.ParseSingleInvokeArg("(1, x=2)", 1))
        self.assertEqual(srctools.ParseSingleInvokeArg("(1, x=2)", -1, "x"), CArgTextInfo("x", 1, value="2"))
        self.assertIsNone(srctools.ParseSingleInvokeArg("(*a)", 0))
        self.assertEqual(srctools.ParseSingleInvokeArg("(*a)", 0, allow_prefix=True),
                         CArgTextInfo(None, 0, "*", value="a"))

    def test_parse_errors(self):
        self.assertIsNone(srctools.ParseSingleInvokeArg("(x=*y)", 0))
        if __debug__:
            with self.assertRaises(AssertionError):
                srctools.ParseSingleInvokeArg("(x=*y)", 0, raise_if_parse_error=True)


class OneArgTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srctools_support.load_namefacts()

    def test_definitions_and_calls(self):
        cases = [
            ("x: int = 3", True, CArgTextInfo("x", 4, type_hint="int", value="3")),
            ("*args", True, CArgTextInfo("args", 4, "*")),
            ("k='a=b'", False, CArgTextInfo("k", 4, value="'a=b'")),
            ("f(a=1)", False, CArgTextInfo(None, 4, value="f(a=1)")),
            ("**kw", False, CArgTextInfo(None, 4, "**", value="kw")),
            ("é = 1".encode(), True, CArgTextInfo("é", 4, value="1")),
        ]
        for text, defining, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(srctools._ParseOneArg(text, 4, defining), expected)


class NonNestedScannerTest(unittest.TestCase):
    def scan(self, text, to_find, *positions):
        scanner = srctools.AcquireNonNestedScanner(text, to_find, *positions)
        stops = []
        while scanner.Next():
            stops.append((scanner.fCurrIndex, scanner.fCurrChar))
        self.assertTrue(scanner.Done())
        self.assertEqual(scanner.Release(), 0)
        return stops

    def test_stops(self):
        self.assertEqual(self.scan("a,b", ","), [(1, ","), (3, "\0")])
        self.assertEqual(self.scan("f(a, b), c", (",", "(")), [(1, "("), (7, ","), (10, "\0")])
        self.assertEqual(self.scan("a, b", [","]), [(4, "\0")])
        self.assertEqual(self.scan("a, b, c", ",", 2, -1), [(4, ","), (6, "\0")])

    def test_fresh_and_cleared_state(self):
        scanner = srctools.CNonNestedScanner()
        self.assertIsNone(scanner.fToScan)
        self.assertEqual((scanner.fCurrIndex, scanner.fCurrChar), (-1, "\0"))
        self.assertTrue(scanner.Done())
        self.assertFalse(scanner.Next())
        self.assertEqual(scanner.InitWith("a,b", ","), 0)
        self.assertEqual(scanner.fToScan, "a,b")
        self.assertTrue(scanner.Next())
        self.assertEqual(scanner.Clear(), 0)
        self.assertEqual((scanner.fToScan, scanner.fCurrIndex, scanner.fCurrChar), (None, -1, "\0"))

    def test_argument_errors(self):
        scanner = srctools.CNonNestedScanner()
        with self.assertRaisesRegex(TypeError, r"^object of type 'NoneType' has no len\(\)$"):
            scanner.InitWith(None, ",")
        with self.assertRaisesRegex(ValueError, "^There can only be 8 stop chars: i=8$"):
            scanner.InitWith("x", tuple("abcdefghi"))
        with self.assertRaisesRegex(ValueError, r"^Length of stop char str instance is not 1: s='ab'$"):
            srctools.AcquireNonNestedScanner("x", "ab")
        with self.assertRaises(TypeError):
            srctools.AcquireNonNestedScanner(b"x", ",")

    def test_not_picklable(self):
        with self.assertRaises(TypeError):
            pickle.dumps(srctools.CNonNestedScanner())

    def test_timing_entries(self):
        for use_class in (True, False):
            self.assertIsNone(srctools._TestNonNestedPerformance("f(a, b), c", ",", 3, use_class))
            self.assertIsNone(srctools._InnerTestNonNestedPerformance("a,b", ",", use_class))


class CommaSeparatedItemsTest(unittest.TestCase):
    def test_item_fields(self):
        scanner = srctools.AcquireCommaSeperatedItemsScanner("x: int = 3, **kw", 0, sys.maxsize)
        self.assertEqual((scanner.fItemStart, scanner.fItemEnd, scanner._fInternalSepInfoList), (-1, -1, None))
        self.assertTrue(scanner.Next())
        self.assertEqual((scanner.fItemStart, scanner.fItemEnd), (0, 10))
        self.assertEqual(scanner._fInternalSepInfoList, [(":", 1), ("=", 7)])
        self.assertEqual(scanner.GetInternalSepCount(), 2)
        self.assertEqual(scanner.GetItemAsStrOrList(False), ["x", ":", " int ", "=", " 3"])
        self.assertTrue(scanner.Next())
        self.assertEqual(scanner._fInternalSepInfoList, [("**", 12)])
        self.assertEqual(scanner.GetItemAsStrOrList(True), ["**", "kw"])
        self.assertIsNone(scanner._ResetInternalSepAttribs())
        self.assertEqual(scanner.GetInternalSepCount(), 0)
        self.assertFalse(scanner.Next())
        self.assertTrue(scanner.Done())
        self.assertEqual(scanner.GetItemAsStrOrList(True), "")
        self.assertEqual(scanner.GetSlice(2, 7, True), "int")
        with self.assertRaisesRegex(IndexError, "^string index out of range$"):
            scanner.GetSlice(0, 40, True)
        self.assertEqual(scanner.Release(), 0)

    def test_park(self):
        first = srctools.AcquireCommaSeperatedItemsScanner("a", 0, 1)
        second = srctools.AcquireCommaSeperatedItemsScanner("b", 0, 1)
        first.Release()
        second.Release()
        self.assertIs(srctools.AcquireCommaSeperatedItemsScanner("c", 0, 1), first)
        self.assertIsNot(srctools.AcquireCommaSeperatedItemsScanner("c", 0, 1), second)

    def test_module_functions(self):
        self.assertEqual(srctools.GetItemListFromCommaSep("a,b,"), ["a", "b"])
        self.assertEqual(srctools.GetItemListFromCommaSep("a,b,", strip=False), ["a", "b", ""])
        self.assertEqual(srctools.SplitArguments2("(a, b=1, *args)"), ["a", ["b", "=", "1"], ["*", "args"]])
        self.assertEqual(srctools.SplitArguments2("(a, b=1, *args)", single_str_only=True), ["a"])
        self.assertEqual(srctools.SplitSubscripts2("x[int]"), [])
        self.assertEqual(srctools.SplitSubscripts2("x[int, str]", 1), ["int", "str"])
        self.assertEqual(srctools.GetStrippedSlice("   ", 0, 3), "")
        self.assertIsNone(srctools._TestCommaSepPerformance("a, b", 2))
        with self.assertRaisesRegex(TypeError, "^Expected str, got bytes$"):
            srctools.AcquireCommaSeperatedItemsScanner(b"a", 0, 1)
        with self.assertRaisesRegex(TypeError, r"^object of type 'NoneType' has no len\(\)$"):
            srctools.SplitArguments2(None)


class ArgTextInfoTest(unittest.TestCase):
    def test_constructor_goes_through_init_with(self):
        seen = []

        class Traced(CArgTextInfo):
            def InitWith(self, *args, **kwargs):
                seen.append((args, kwargs))
                return super().InitWith(*args, **kwargs)

        info = Traced("x", 1, value="2")
        self.assertEqual(seen, [(("x", 1), {"value": "2"})])
        self.assertEqual((info.name, info.pos_index, info.value), ("x", 1, "2"))
        fresh = CArgTextInfo.__new__(CArgTextInfo)
        self.assertEqual((fresh.name, fresh.prefix, fresh.value), (None, None, None))

    def test_fields_are_read_only(self):
        info = CArgTextInfo("x", 0, kw_only=1)
        self.assertIs(info.kw_only, True)
        self.assertIs(info.pos_only, False)
        with self.assertRaises(AttributeError):
            info.name = "y"
        with self.assertRaises(AttributeError):
            info.other = 1

    def test_init_with_type_errors_name_the_argument(self):
        with self.assertRaisesRegex(
                TypeError, r"^Argument 'type_hint' has incorrect type \(expected str, got int\)$"):
            CArgTextInfo("x", type_hint=3)
        self.assertEqual(CArgTextInfo().InitWith("y", 2), 0)

    def test_comparisons(self):
        info = CArgTextInfo("x", 0)
        self.assertEqual(info, CArgTextInfo("x", 0))
        self.assertNotEqual(info, CArgTextInfo("x", 0, pos_only=True))
        self.assertFalse(info == None)  # noqa: E711
        self.assertTrue(info != None)  # noqa: E711
        with self.assertRaisesRegex(TypeError, "duderuro.srctools.CArgTextInfo"):
            info == 1
        with self.assertRaises(TypeError):
            info < info
        self.assertEqual(len({CArgTextInfo("x", 0), CArgTextInfo("x", 0), CArgTextInfo("y", 0)}), 2)

    def test_replace(self):
        info = CArgTextInfo("x", 0, value="1")
        self.assertEqual(info._replace(), info)
        self.assertIsNot(info._replace(), info)
        self.assertEqual(info._replace(value=None), CArgTextInfo("x", 0))
        self.assertEqual(info._replace(pos_index=3, kw_only=True), CArgTextInfo("x", 3, value="1", kw_only=True))
        self.assertEqual(info._replace(name=srctools._kNotGiven), info)
        with self.assertRaisesRegex(TypeError, "^Expected str, got int$"):
            info._replace(name=1)

        class Sub(CArgTextInfo):
            pass

        self.assertIs(type(Sub("x")._replace()), CArgTextInfo)
        self.assertIs(info._replace_pos_index(0), info)
        self.assertIs(info._replace_pos_only(0), info)
        self.assertEqual(info._replace_pos_only("yes"), CArgTextInfo("x", 0, value="1", pos_only=True))

    def test_repr_and_declaration(self):
        info = CArgTextInfo("c", type_hint="int", value="3", kw_only=True)
        self.assertEqual(repr(info), "CArgTextInfo('c', type_hint='int', value='3', kw_only=True)")
        self.assertEqual(info.ToDeclString(), "c: int=3")
        self.assertIsNone(CArgTextInfo(None, 0, value="1").ToDeclString())

    def test_invoke_arg_text_info(self):
        self.assertEqual(srctools.InvokeArgTextInfo("v", 2, "k"), CArgTextInfo("k", 2, value="v"))
        self.assertEqual(srctools.InvokeArgTextInfo(prefix="*", value="a"), CArgTextInfo(None, prefix="*", value="a"))
        with self.assertRaisesRegex(TypeError, r"^Argument 'prefix' has incorrect type"):
            srctools.InvokeArgTextInfo(prefix=1)


class StringPrefixTest(unittest.TestCase):
    def test_prefixes(self):
        cases = [("rb'x'", True, "rb", "b"), ("'x'", True, "", "\0"), ("R'x'", True, "R", "\0"),
                 ("Rb'x'", True, "Rb", "b"), ("f'{x}'", True, "f", "f"), ("abc", False, "", "\0")]
        for text, is_string, prefix, non_raw in cases:
            with self.subTest(text=text):
                self.assertIs(srctools.IsStringStart(text), is_string)
                self.assertEqual(srctools.GetStringPrefix(text), prefix)
                self.assertEqual(srctools.GetStringNonRawPrefixChar(text), non_raw)
        self.assertEqual(srctools.GetStringPrefix("x = b'1'", start=4), "b")
        self.assertEqual(srctools.GetStringPrefix("x = b'1'", 0, 4), "")
        with self.assertRaisesRegex(TypeError, r"^object of type 'NoneType' has no len\(\)$"):
            srctools.IsStringStart(None)


TEXT_HELPER_FACES = ("OrdAt", "Utf8Concat2", "Utf8Concat3", "Utf8Concat4", "GetUtf8Ptr", "AdjustUtf8Pos",
                     "Ucs4CharAtUtf8Pos", "IsSpaceAtUtf8Pos", "IsDigitAtUtf8Pos", "IsAlnumAtUtf8Pos",
                     "IsIdentifierChar", "IsIdentifierCharAtUtf8Pos", "PtrFindByte", "BytesFindByte",
                     "AdjustPosArg")


class HelperFacesTest(unittest.TestCase):
    def test_text_helpers_are_offered(self):
        from duderuro import textkit
        for name in TEXT_HELPER_FACES:
            self.assertIs(getattr(srctools, name), getattr(textkit, name), name)
        self.assertEqual(srctools.Utf8Concat2("é", b"x"), "éx".encode())
        self.assertEqual(srctools.OrdAt("aé", 1), 0xE9)

    def test_byte_helpers(self):
        self.assertTrue(srctools.StrInStr(b"", b"abc"))
        self.assertFalse(srctools.StrInStr(b"b", b"a\0b"))
        with self.assertRaisesRegex(TypeError, "^Both sub and whole must be strings$"):
            srctools.StrInStr("b", b"abc")
        self.assertTrue(srctools.IsDigit(55))
        self.assertFalse(srctools.IsDigit(-55))
        self.assertTrue(srctools.IsAlnum(ord("z")))
        for value in range(-128, 0):
            self.assertFalse(srctools.IsAlnum(value), value)
        for value in (200, -129):
            with self.assertRaisesRegex(OverflowError, "^value too large to convert to char$"):
                srctools.IsAlnum(value)

    def test_float_bits(self):
        self.assertEqual(srctools.ULongLongValueForDoubleBits(1.0), 4607182418800017408)
        self.assertEqual(srctools.DoubleValueForULongLongBits(4607182418800017408), 1.0)
        nan = srctools.DoubleValueForPyIntBits(-1)
        self.assertNotEqual(nan, nan)
        self.assertEqual(srctools.ULongLongValueForDoubleBits(nan), 2 ** 64 - 1)
        for bad in (-1, 2 ** 64):
            with self.assertRaises(OverflowError):
                srctools.DoubleValueForULongLongBits(bad)

    def test_clock(self):
        before = time.time()
        now = srctools.GetNowTime()
        self.assertLessEqual(before, now)
        self.assertLessEqual(now, time.time())
        self.assertTrue(srctools.OutOfTime(now))
        self.assertFalse(srctools.OutOfTime(now + 3600))

    def test_nesting_and_locations(self):
        self.assertEqual(srctools.UpdateNestingLevel(0, "("), 1)
        self.assertEqual(srctools.UpdateNestingLevel(0, "(", False), -1)
        self.assertEqual(srctools.UpdateNestingLevel(3, "()"), 3)
        with self.assertRaisesRegex(TypeError, r"^object of type 'NoneType' has no len\(\)$"):
            srctools.UpdateNestingLevel(0, None)
        with self.assertRaises(TypeError):
            srctools.UpdateNestingLevel(0, 5)
        loc = object()
        self.assertTrue(srctools.LocationsEqual(loc, loc))
        self.assertFalse(srctools.LocationsEqual(loc, object()))

    def test_search_methods(self):
        search = _quickpath.CNonNestedSearch()
        self.assertEqual(search.InitWith(b"f(a, b), c", b",", 0, 10), 0)
        self.assertEqual(search.FindNext(), 7)
        self.assertEqual(search.FindNext(), -1)
        self.assertEqual(search.FindNext(), -1)
        search.InitWith("x = ',', z", b"'", 0, 10)
        self.assertEqual([search.FindNext(), search.FindNext()], [4, 6])
        self.assertIsNone(search.Clear())
        self.assertEqual(search.FindNext(), -1)
        with self.assertRaisesRegex(TypeError, "^expected bytes, NoneType found$"):
            search.InitWith(b"abc", None, 0, 0)
        if __debug__:
            with self.assertRaises(AssertionError):
                search.InitWith(b"abc", b",", 0, 4)

    def test_logger_methods_call_the_native_operation(self):
        class Quiet(_quickpath.CLogger):
            def Log1(self, s, args=()):
                return "overridden"

        logger = Quiet("srctools.test.logger", 3)
        with self.assertLogs("srctools.test.logger", logging.DEBUG) as logs:
            self.assertIsNone(_quickpath.CLogger.Log1(logger, "one %d", (1,)))
            self.assertIsNone(_quickpath.CLogger.Log2(logger, "two"))
        self.assertEqual([r.getMessage() for r in logs.records], ["one 1", "two"])
        self.assertEqual(logger.Log1("x"), "overridden")
        with self.assertRaisesRegex(TypeError, r"^Argument 'args' has incorrect type"):
            _quickpath.CLogger.Log3(logger, "x", [1])


if __name__ == "__main__":
    unittest.main()
