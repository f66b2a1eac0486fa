"""duderuro.textkit seen from Python: the conversions, positions, integer
text, _CTextPosInfo, the published table, and the checks of the functions
that take a buffer with positions, at extreme positions too."""
import contextlib
import io
import pickle
import subprocess
import sys
import textwrap
import unittest

from duderuro import textkit as tk
from extreme_positions import MIN, REFUSALS, Extremes, Sweep

LARGEST = 9223372036854775807


class ConversionTest(unittest.TestCase):
    def test_as_utf8(self):
        b = b"abc"
        self.assertIs(tk.AsUtf8(b), b)
        self.assertIsNone(tk.AsUtf8(None))
        cases = [
            (("h\u00e9llo", 1, 3), b"\xc3\xa9l"),
            (("abc", -2), b"bc"),
            ((b"abcdef", 2, 4), b"cd"),
            ((b"abc", 2, 1), b""),
            (("abc",), b"abc"),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(tk.AsUtf8(*args), want)
        s = "abc"
        self.assertIsNot(tk.AsUtf8(s), tk.AsUtf8(s))  # always new bytes for a str
        self.assertEqual(tk.AsUtf8(s="xyz", end=2), b"xy")
        with self.assertRaises(ValueError) as cm:
            tk.AsUtf8(5)
        self.assertEqual(str(cm.exception), "Not bytes or unicode: 5")
        with self.assertRaises(UnicodeEncodeError):
            tk.AsUtf8("\ud800")

    def test_as_unicode_and_as_str(self):
        s = "h\u00e9llo"
        self.assertIs(tk.AsUnicode(s), s)
        self.assertIs(tk.AsStr(s, 0, 99), s)
        self.assertEqual(tk.AsUnicode(b"\xff"), "\ufffd")
        self.assertEqual(tk.AsUnicode(b"abc", 2, 1), "")
        self.assertEqual(tk.AsUnicode(b"abc", -2), "bc")
        self.assertEqual(tk.AsStr(b"h\xc3\xa9"), "h\u00e9")
        self.assertEqual(tk.AsStr(s, 1, 2), "\u00e9")
        self.assertIsNone(tk.AsStr(1.5))
        self.assertIsNone(tk.AsStr(None))
        with self.assertRaises(ValueError) as cm:
            tk.AsUnicode(1.5)
        self.assertEqual(str(cm.exception), "Not a bytes or unicode instance")

    def test_subclasses_are_refused_where_exact_types_are_required(self):
        class S(str):
            pass

        class B(bytes):
            pass

        for func, arg, want in [
            (tk.AsStr, S("x"), "Expected str, got S"),
            (tk.AsUtf8, B(b"x"), "Expected bytes, got B"),
            (tk.Utf8Len, S("x"), "Expected str, got S"),
            (tk.CharLen, B(b"x"), "Expected bytes, got B"),
            (tk.CharOffsetForUtf8Offset, S("x"), "Expected str, got S"),
        ]:
            with self.subTest(func=func.__name__):
                with self.assertRaises(TypeError) as cm:
                    if func is tk.CharOffsetForUtf8Offset:
                        func(arg, 0)
                    else:
                        func(arg)
                self.assertEqual(str(cm.exception), want)
        # Concatenation and pointers take subclasses.
        self.assertEqual(tk.Utf8Concat2(S("a"), B(b"b")), b"ab")
        self.assertEqual(tk.GetUtf8Ptr(B(b"x")), b"x")

    def test_invalid_utf8_prints_nothing(self):
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            self.assertEqual(tk.AsStr(b"a\xffb"), "a\ufffdb")
            self.assertEqual(tk.AsStrFromPtr(b"\xc3(", 0, 2), "\ufffd(")
            self.assertEqual(tk._NonInlineUcs4CharAtUtf8Pos(b"\xa9", 0, 1), "\ufffd")
        self.assertEqual(err.getvalue(), "")

    def test_from_ptr(self):
        self.assertEqual(tk.AsStrFromPtr(b"abc\xc3\xa9", 1, 5), "bc\u00e9")
        self.assertEqual(tk.AsStrFromPtr(b"", 4, 4), "")
        self.assertEqual(tk.AsUtf8FromPtr(b"abcdef", 1, 3), b"bc")
        self.assertEqual(tk.AsUtf8FromPtr(b"", 9, 2), b"")
        self.assertEqual(tk.AsUtf8FromPtr(bytearray(b"xyz"), 0, 2), b"xy")

    def test_positions_must_be_integers(self):
        with self.assertRaises(TypeError):
            tk.AsUtf8("abc", None)
        with self.assertRaises(OverflowError):
            tk.AsUtf8("abc", 0, 2 ** 64)


class LengthTest(unittest.TestCase):
    def test_utf8_len(self):
        for args, want in [(("h\u00e9llo",), 6), (("h\u00e9llo", 1, 2), 2), ((b"abc", -1), 1),
                           (("abc", 2, 1), 0), (("\U0001f600x", 0, 1), 4)]:
            with self.subTest(args=args):
                self.assertEqual(tk.Utf8Len(*args), want)
        with self.assertRaises(TypeError) as cm:
            tk.Utf8Len(None)
        self.assertEqual(str(cm.exception), "object of type 'NoneType' has no len()")
        with self.assertRaises(TypeError) as cm:
            tk.Utf8Len(3)
        self.assertEqual(str(cm.exception), "Expected str, got int")

    def test_char_len(self):
        for args, want in [((b"h\xc3\xa9llo",), 5), ((b"\xc3\xa9", 1), 0), ((b"\xc3\xa9abc", 2), 3),
                           (("h\u00e9llo", -2), 2)]:
            with self.subTest(args=args):
                self.assertEqual(tk.CharLen(*args), want)
        with self.assertRaises(TypeError) as cm:
            tk.CharLen(None)
        self.assertEqual(str(cm.exception), "object of type 'NoneType' has no len()")

    def test_char_offset_for_utf8_offset(self):
        for s, offset, want in [("h\u00e9llo", 3, 2), ("h\u00e9llo", 2, 2), ("abc", -1, 2), ("abc", 99, 3),
                                (b"h\xc3\xa9llo", 3, 2)]:
            with self.subTest(s=s, offset=offset):
                self.assertEqual(tk.CharOffsetForUtf8Offset(s, offset), want)
        with self.assertRaises(ValueError) as cm:
            tk.CharOffsetForUtf8Offset(None, 0)
        self.assertEqual(str(cm.exception), "s must be a bytes or unicode instance")

    def test_lead_byte(self):
        self.assertTrue(tk.IsUtf8LeadByte(0x41))
        self.assertTrue(tk.IsUtf8LeadByte(0xC3))
        self.assertFalse(tk.IsUtf8LeadByte(0x80))
        self.assertFalse(tk.IsUtf8LeadByte(0xBF))
        for bad in (256, -1):
            with self.assertRaises(OverflowError):
                tk.IsUtf8LeadByte(bad)


class ConcatTest(unittest.TestCase):
    def test_short_and_long_concatenations_keep_every_byte(self):
        pieces = [b"a\x00b", "\u00e9\x00", None, b"\x00", "z"]
        for scale in (1, 30):
            with self.subTest(scale=scale):
                args = [p * scale if p is not None else None for p in pieces]
                want = b"".join(p.encode() if isinstance(p, str) else p for p in args if p is not None)
                self.assertEqual(tk.Utf8Concat5(*args), want)

    def test_forms(self):
        self.assertEqual(tk.Utf8Concat2("a", None), b"a")
        self.assertEqual(tk.Utf8Concat3("a", b"b", "\u00e9"), b"ab\xc3\xa9")
        self.assertEqual(tk.Utf8Concat4(None, None, None, "x"), b"x")
        self.assertEqual(tk.Utf8Concat5(None, None, None, None, None), b"")
        self.assertEqual(tk.Utf8Concat5(*[b"x" * 60] * 5), b"x" * 300)
        self.assertEqual(tk.Utf8Concat5(b"x" * 60, "y" * 40, None, None, None), b"x" * 60 + b"y" * 40)
        with self.assertRaises(TypeError):
            tk.Utf8Concat5("a", None, None, None)  # all five are required
        with self.assertRaises(TypeError):
            tk.Utf8Concat2(1, "a")

    def test_get_utf8_ptr_stops_at_nul(self):
        self.assertEqual(tk.GetUtf8Ptr("ab\x00c"), b"ab")
        self.assertEqual(tk.GetUtf8Ptr("\u00e9"), b"\xc3\xa9")
        with self.assertRaises(TypeError):
            tk.GetUtf8Ptr(None)


class PositionTest(unittest.TestCase):
    TEXT = b"a\xc3\xa9b"

    def test_adjust_utf8_pos(self):
        for pos, diff, want in [(2, 0, 1), (2, 1, 3), (2, -1, 0), (0, -1, -1), (3, 1, 4), (3, 5, 4)]:
            with self.subTest(pos=pos, diff=diff):
                self.assertEqual(tk.AdjustUtf8Pos(self.TEXT, pos, diff, 4), want)

    def test_characters_at_positions(self):
        self.assertEqual(tk.Ucs4CharAtUtf8Pos(self.TEXT, 4, 4), "\x00")
        self.assertEqual(tk.Ucs4CharAtUtf8Pos(self.TEXT, 1, 4), "\u00e9")
        self.assertEqual(tk.Ucs4CharAtUtf8Pos(self.TEXT, 2, 4), "\ufffd")
        self.assertEqual(tk.Ucs4CharAtUtf8Pos(b"\xc3\xa9", 0, 2), "\u00e9")
        self.assertEqual(tk._NonInlineUcs4CharAtUtf8Pos(b"\xe2\x82\xac", 0, 3), "\u20ac")
        self.assertFalse(tk.IsSpaceAtUtf8Pos(b"\x1c", 0, 1))
        self.assertTrue(tk.IsSpaceAtUtf8Pos("\u00a0".encode(), 0, 2))
        self.assertTrue(tk.IsSpaceAtUtf8Pos("\u3000".encode(), 0, 3))
        self.assertTrue(tk.IsDigitAtUtf8Pos("\u00b2".encode(), 0, 2))
        self.assertFalse(tk.IsDigitAtUtf8Pos("\u00bd".encode(), 0, 2))
        self.assertTrue(tk.IsAlnumAtUtf8Pos("\u00bd".encode(), 0, 2))
        self.assertTrue(tk.IsIdentifierCharAtUtf8Pos("\u00e9".encode(), 0, 2, True))
        self.assertFalse(tk.IsIdentifierCharAtUtf8Pos(b"5", 0, 1, True))

    def test_identifier_chars(self):
        for u, initial, want in [("_", True, True), ("_", False, True), ("5", True, False), ("5", False, True),
                                 ("\u00e9", True, True), ("\u0301", True, False), ("\u0301", False, False),
                                 ("\u00b2", True, False), ("\u00b2", False, True), ("$", False, False),
                                 (0x41, True, True)]:
            with self.subTest(u=u, initial=initial):
                self.assertIs(tk.IsIdentifierChar(u, initial), want)
        with self.assertRaises(ValueError):
            tk.IsIdentifierChar("ab", False)
        with self.assertRaises(OverflowError):
            tk.IsIdentifierChar(0x110000, False)

    def test_find_byte(self):
        self.assertEqual(tk.PtrFindByte(b"abc", 3, ord("c"), 0), 2)
        self.assertEqual(tk.BytesFindByte(b"abc", ord("z")), -1)
        self.assertEqual(tk.BytesFindByte(b"abcabc", ord("a"), start=1), 3)
        for args in [(b"abc", 3, ord("c"), 3), (b"", 0, 0, 0)]:
            with self.assertRaises(ValueError) as cm:
                tk.PtrFindByte(*args)
            self.assertEqual(str(cm.exception), "Invalid start")
        with self.assertRaises(TypeError) as cm:
            tk.BytesFindByte(None, 1)
        self.assertEqual(str(cm.exception), "expected bytes, NoneType found")
        with self.assertRaises(TypeError) as cm:
            tk.BytesFindByte("abc", 1)
        self.assertEqual(str(cm.exception), "Argument 'b' has incorrect type (expected bytes, got str)")

    def test_adjust_pos_arg_and_ord_at(self):
        self.assertEqual([tk.AdjustPosArg(p, 3) for p in (-5, 5, -1)], [0, 3, 2])
        self.assertEqual(tk.OrdAt("a\u00e9", 1), 233)
        self.assertEqual(tk.OrdAt(b"ab", -1), 98)
        with self.assertRaises(IndexError) as cm:
            tk.OrdAt("ab", 2)
        self.assertEqual(str(cm.exception), "string index out of range")


# (function, arguments): every integer argument is swept over the extremes.
POSITION_CALLS = [
    ("AdjustPosArg", (0, 3)),
    ("AdjustUtf8Pos", (b"a\xc3\xa9b", 1, 1, 4)),
    ("AsStr", ("abc", 0, 3)),
    ("AsStrFromPtr", (b"abc", 0, 3)),
    ("AsUnicode", (b"abc", 0, 3)),
    ("AsUtf8", ("abc", 0, 3)),
    ("AsUtf8FromPtr", (b"abc", 0, 3)),
    ("BytesFindByte", (b"abc", ord("b"), 0)),
    ("BytesForInteger", (7,)),
    ("CharLen", (b"a\xc3\xa9b", 0, 4)),
    ("CharOffsetForUtf8Offset", ("a\u00e9b", 2)),
    ("GetOneByte", (b"abc", 0)),
    ("IntegerForBytes", (b"123", 0, 3)),
    ("IntegerForStr", ("123", 0, 3)),
    ("IntegerForUtf8Ptr", (b"123", 0, 3)),
    ("IsAlnumAtUtf8Pos", (b"a1 ", 0, 3)),
    ("IsDigitAtUtf8Pos", (b"a1 ", 0, 3)),
    ("IsIdentifierCharAtUtf8Pos", (b"a1 ", 0, 3, False)),
    ("IsSpaceAtUtf8Pos", (b"a1 ", 0, 3)),
    ("OrdAt", ("abc", 0)),
    ("PtrFindByte", (b"abc", 3, ord("b"), 0)),
    ("TextPosInfo", (1, 2, 3)),
    ("Ucs4CharAtUtf8Pos", (b"a\xc3\xa9b", 0, 4)),
    ("Utf8Len", ("a\u00e9b", 0, 3)),
    ("_NonInlineUcs4CharAtUtf8Pos", (b"\xc3\xa9", 0, 2)),
]


class ExtremePositionTest(unittest.TestCase):
    def test_every_position_taking_function(self):
        self.assertGreater(Sweep(self, tk, POSITION_CALLS), 6 * len(POSITION_CALLS))

    def test_adjust_pos_arg_by_the_slice_rule(self):
        for length in (0, 3, 5):
            for pos in Extremes(length) + (0, 1, 2):
                with self.subTest(pos=pos, length=length):
                    want = max(0, pos + length) if pos < 0 else min(pos, length)
                    self.assertEqual(tk.AdjustPosArg(pos, length), want)
        for pos, length in [(MIN, -1), (MIN, MIN), (-1, MIN), (MIN + 1, -2)]:
            with self.subTest(pos=pos, length=length):
                self.assertEqual(tk.AdjustPosArg(pos, length), 0)

    def test_slices_at_extreme_positions(self):
        text = "a\u00e9bc"
        for start in Extremes(len(text)):
            for end in Extremes(len(text)):
                with self.subTest(start=start, end=end):
                    self.assertEqual(tk.AsUnicode(text, start, end), text[start:end])
                    self.assertEqual(tk.CharLen(text, start, end), len(text[start:end]))


class BufferBoundsTest(unittest.TestCase):
    """Python calls with a buffer and positions never read past the buffer."""

    def test_positions_past_the_buffer_are_refused(self):
        b = b"ab\xc3"
        calls = [
            (tk.PtrFindByte, (b, 4, 0, 0)),
            (tk.PtrFindByte, (b, -1, 0, 0)),
            (tk.AdjustUtf8Pos, (b, 0, 1, 4)),
            (tk.AdjustUtf8Pos, (b, 3, -1, 2)),
            (tk.AdjustUtf8Pos, (b, -2, 1, 3)),
            (tk.Ucs4CharAtUtf8Pos, (b, 2, 9)),
            (tk.Ucs4CharAtUtf8Pos, (b, -1, 3)),
            (tk._NonInlineUcs4CharAtUtf8Pos, (b, 2, 4)),
            (tk._NonInlineUcs4CharAtUtf8Pos, (b, -5, 3)),
            (tk.IsSpaceAtUtf8Pos, (b, 0, 4)),
            (tk.IsDigitAtUtf8Pos, (b, 0, 100)),
            (tk.IsAlnumAtUtf8Pos, (b, -1, 3)),
            (tk.IsIdentifierCharAtUtf8Pos, (b, 0, 4, False)),
            (tk.AsStrFromPtr, (b, 0, 4)),
            (tk.AsStrFromPtr, (b, -1, 2)),
            (tk.AsUtf8FromPtr, (b, 2, 1000)),
            (tk.IntegerForUtf8Ptr, (b"12", 0, 3)),
            (tk.IntegerForUtf8Ptr, (b"12", -1, 1)),
        ]
        for func, args in calls:
            with self.subTest(func=func.__name__, args=args):
                with self.assertRaises((IndexError, ValueError)):
                    func(*args)

    def test_positions_inside_the_buffer_are_read(self):
        b = b"ab\xc3\xa9"
        self.assertEqual(tk.PtrFindByte(b, 4, 0xA9, 0), 3)
        self.assertEqual(tk.AdjustUtf8Pos(b, -1, 1, 4), 0)
        self.assertEqual(tk.AdjustUtf8Pos(b, 4, -1, 4), 2)
        self.assertEqual(tk.Ucs4CharAtUtf8Pos(b, 2, 4), "\u00e9")
        self.assertEqual(tk.Ucs4CharAtUtf8Pos(b, 7, 4), "\x00")  # at or after end_pos reads nothing
        self.assertEqual(tk.AsUtf8FromPtr(b, 0, 4), b)
        self.assertEqual(tk.IntegerForUtf8Ptr(b"x12", 1, 3), 12)
        self.assertEqual(tk.IntegerForUtf8Ptr(b"", 7, 7), 0)  # an empty range reads nothing

    def test_byte_array_emptied_by_a_later_argument(self):
        # A position's __index__ may empty the byte array given before it: the
        # positions are checked against what is left.
        def shrinking(buf, value):
            class Shrink:
                def __index__(self):
                    buf.clear()
                    return value
            return Shrink()

        calls = [
            (tk.AsUtf8FromPtr, lambda b: (b, 0, shrinking(b, 5000))),
            (tk.AsStrFromPtr, lambda b: (b, 0, shrinking(b, 5000))),
            (tk.IntegerForUtf8Ptr, lambda b: (b, 0, shrinking(b, 5000))),
            (tk.Ucs4CharAtUtf8Pos, lambda b: (b, 0, shrinking(b, 5000))),
            (tk.AdjustUtf8Pos, lambda b: (b, 0, 1, shrinking(b, 5000))),
            (tk.PtrFindByte, lambda b: (b, shrinking(b, 5000), 0, 0)),
            (tk.IsIdentifierCharAtUtf8Pos, lambda b: (b, 0, shrinking(b, 5000), False)),
        ]
        for func, args in calls:
            with self.subTest(func=func.__name__):
                with self.assertRaises(IndexError):
                    func(*args(bytearray(b"7" * 5000)))

    def test_buffers_must_be_bytes(self):
        with self.assertRaises(TypeError):
            tk.AsStrFromPtr("abc", 0, 1)
        with self.assertRaises(TypeError):
            tk.PtrFindByte(None, 0, 0, 0)


class IntegerTest(unittest.TestCase):
    def test_bytes_for_integer(self):
        self.assertEqual(tk.BytesForInteger(0), b"0")
        self.assertEqual(tk.BytesForInteger(-42), b"-42")
        self.assertEqual(tk.BytesForInteger(LARGEST), b"9223372036854775807")

    def test_integer_for_bytes(self):
        for args, want in [((b"123",), 123), ((b"-7",), -7), ((b"+7",), 7), ((b"x12", 1), 12), ((b"12", 5), 0),
                           ((b"-",), 0), ((b"a42b", 1, 3), 42), ((b"-9223372036854775808",), -2 ** 63)]:
            with self.subTest(args=args):
                self.assertEqual(tk.IntegerForBytes(*args), want)
        for bad in (b"1-2", b" 12"):
            with self.assertRaises(ValueError) as cm:
                tk.IntegerForBytes(bad)
            self.assertEqual(str(cm.exception), "Invalid integer")
        with self.assertRaises(TypeError) as cm:
            tk.IntegerForBytes(None)
        self.assertEqual(str(cm.exception), "object of type 'NoneType' has no len()")
        with self.assertRaises(TypeError) as cm:
            tk.IntegerForBytes("12")
        self.assertEqual(str(cm.exception), "Argument 'b' has incorrect type (expected bytes, got str)")

    def test_damaged_digits_beyond_64_bits_raise(self):
        for func, arg in [(tk.IntegerForBytes, b"9223372036854775808"),
                          (tk.IntegerForBytes, b"-9223372036854775809"),
                          (tk.IntegerForBytes, b"1" * 40),
                          (tk.IntegerForStr, "18446744073709551616"),
                          (tk.IntegerForUtf8Ptr, b"99999999999999999999")]:
            with self.subTest(func=func.__name__, arg=arg):
                with self.assertRaises(OverflowError):
                    if func is tk.IntegerForUtf8Ptr:
                        func(arg, 0, len(arg))
                    else:
                        func(arg)

    def test_integer_for_str(self):
        self.assertEqual(tk.IntegerForStr("\u00e9=42", 2), 42)
        self.assertEqual(tk.IntegerForStr("-15"), -15)
        self.assertEqual(tk.IntegerForStr("\u00e9\u00e9123\u00e9", 2, 4), 12)
        with self.assertRaises(TypeError) as cm:
            tk.IntegerForStr(b"1")
        self.assertEqual(str(cm.exception), "Argument 's' has incorrect type (expected str, got bytes)")

    def test_get_one_byte_is_the_slicing_form(self):
        self.assertIs(tk.GetOneByte, tk._GetOneByteForPythonCode)
        self.assertEqual(tk.GetOneByte(b"abc", -1), b"c")
        self.assertEqual(tk.GetOneByte(b"abc", 0), b"a")
        self.assertEqual(tk.GetOneByte(b"abc", 5), b"")
        self.assertEqual(tk.GetOneByte(b"abc", -5), b"")


class MiscTest(unittest.TestCase):
    def test_intern(self):
        a = "".join(["inter", "ned"])
        b = "".join(["in", "terned"])
        self.assertIsNot(a, b)
        self.assertIs(tk.Intern(a), tk.Intern(b))
        with self.assertRaises(TypeError):
            tk.Intern(None)
        with self.assertRaises(TypeError) as cm:
            tk.Intern(b"x")
        self.assertEqual(str(cm.exception), "Argument 's' has incorrect type (expected str, got bytes)")

    def test_intern_calls_the_sys_intern_taken_at_load(self):
        # In a fresh process: sys.intern as the runtime has it, or replaced
        # before textkit loads (the replacement is called for every text), or
        # replaced after (textkit keeps the one it took).
        script = textwrap.dedent("""
            import sys
            calls = []
            runtime_intern = sys.intern
            def counting(s):
                calls.append(s)
                return runtime_intern(s)
            if MODE == "before":
                sys.intern = counting
            elif MODE == "not-text":
                sys.intern = lambda s: 7
            from duderuro import textkit as tk
            if MODE == "after":
                sys.intern = counting
            a, b = "".join(["late", "comer"]), "".join(["lateco", "mer"])
            try:
                same = tk.Intern(a) is tk.Intern(b) is runtime_intern(a)
                print(same, len(calls))
            except TypeError as e:
                print("TypeError", e)
        """)
        cases = [("runtime", "True 0"), ("after", "True 0"), ("before", "True 2"),
                 ("not-text", "TypeError Expected str, got int")]
        for mode, expected in cases:
            with self.subTest(mode=mode):
                out = subprocess.run([sys.executable, "-c", "MODE = %r\n" % mode + script],
                                     capture_output=True, text=True, check=True)
                self.assertEqual(out.stdout.strip(), expected)

    def test_is_sequence_of_strings(self):
        self.assertIs(tk.IsSequenceOfStrings([]), True)
        self.assertIs(tk.IsSequenceOfStrings(["a", b"b"]), True)
        self.assertIs(tk.IsSequenceOfStrings(("a", 1)), False)
        self.assertIs(tk.IsSequenceOfStrings("abc"), True)
        with self.assertRaises(TypeError):
            tk.IsSequenceOfStrings(3)

    def test_published_table(self):
        table = tk.__native_table__
        self.assertEqual(list(table), [
            "AsUtf8", "AsUnicode", "AsStr", "AsStrFromPtr", "AsUtf8FromPtr", "BytesForInteger", "IntegerForBytes",
            "GetOneByte", "Utf8Concat5", "Utf8Len", "CharLen", "IsUtf8LeadByte", "_CountCharsInUtf8Ptr",
            "CharOffsetForUtf8Offset", "_NonInlineUcs4CharAtUtf8Pos", "TextPosInfo", "Intern",
            "IsSequenceOfStrings"])
        self.assertFalse(hasattr(tk, "_CountCharsInUtf8Ptr"))
        self.assertFalse(hasattr(tk, "GetUtf8PtrAndSize"))


class TextPosInfoTest(unittest.TestCase):
    def test_made_empty_or_with_values(self):
        p = tk._CTextPosInfo()
        self.assertEqual((p.lineno, p.char_col, p.utf8_col), (0, 0, 0))
        p = tk.TextPosInfo(1, utf8_col=3)
        self.assertEqual((p.lineno, p.char_col, p.utf8_col), (1, 0, 3))
        self.assertIs(type(p), tk._CTextPosInfo)
        with self.assertRaises(TypeError):
            tk._CTextPosInfo(1, 2, 3)
        with self.assertRaises(AttributeError):
            p.lineno = 4

    def test_subclass_with_its_own_initialiser(self):
        class Named(tk._CTextPosInfo):
            def __init__(self, name):
                self.name = name

            def Advance(self, text):
                return super().Advance(text.upper())

        p = Named("x")
        self.assertEqual(p.name, "x")
        self.assertEqual(p.Advance("a\u00df"), 3)  # the override reaches the base
        self.assertEqual((p.char_col, p.utf8_col), (3, 3))
        self.assertIs(type(p.Copy()), tk._CTextPosInfo)

    def test_advance(self):
        for text, want, n in [("ab\r\ncd", (1, 2, 2), 6), ("x\ry", (1, 1, 1), 3), ("ab\r", (1, 0, 0), 3),
                              ("\u00e9\u20ac\U0001f600", (0, 3, 9), 3), ("a\u2028b", (0, 3, 5), 3),
                              ("", (0, 0, 0), 0)]:
            with self.subTest(text=text):
                p = tk.TextPosInfo()
                self.assertEqual(p.Advance(text), n)
                self.assertEqual((p.lineno, p.char_col, p.utf8_col), want)
        p = tk.TextPosInfo()
        with self.assertRaises(ValueError) as cm:
            p.Advance(None)
        self.assertEqual(str(cm.exception), "")
        with self.assertRaises(TypeError) as cm:
            p.Advance(b"x")
        self.assertEqual(str(cm.exception), "Argument 'text' has incorrect type (expected str, got bytes)")

    def test_counters_at_the_largest_values(self):
        # A counter that would pass sys.maxsize raises, and the position
        # stays where it was.
        big = sys.maxsize
        for start, text in [((big, 0, 0), "a\nb"), ((big, 0, 0), "\r"), ((0, big, 0), "a"),
                            ((0, 0, big - 1), "\u00e9"), ((5, big - 1, big - 4), "ab")]:
            with self.subTest(start=start, text=text):
                p = tk.TextPosInfo(*start)
                with self.assertRaises(OverflowError):
                    p.Advance(text)
                self.assertEqual((p.lineno, p.char_col, p.utf8_col), start)
        for start, text, want in [((big - 1, 7, 7), "x\ry", (big, 1, 1)),
                                  ((0, big - 1, big - 2), "\u00e9", (0, big, big)),
                                  ((big, big - 1, 0), "a", (big, big, 1))]:
            with self.subTest(start=start, text=text):
                p = tk.TextPosInfo(*start)
                p.Advance(text)
                self.assertEqual((p.lineno, p.char_col, p.utf8_col), want)

    def test_copy_text_form_and_pickle(self):
        p = tk.TextPosInfo(2, 3, 4)
        c = p.Copy()
        c.Advance("x\ny")
        self.assertEqual(str(p), "TextPosInfo(lineno=2, char_col=3, utf8_col=4)")
        self.assertEqual(str(c), "TextPosInfo(lineno=3, char_col=1, utf8_col=1)")
        back = pickle.loads(pickle.dumps(p))
        self.assertIs(type(back), tk._CTextPosInfo)
        self.assertEqual(str(back), str(p))

    def test_state_that_is_not_a_tuple(self):
        p = tk.TextPosInfo(2, 3, 4)
        for state in (None, [1, 2, 3], 5, "abc", {1: 2}):
            with self.subTest(state=state):
                with self.assertRaises(TypeError) as cm:
                    p.__setstate__(state)
                self.assertEqual(str(cm.exception), "Expected tuple, got %s" % type(state).__name__)
        self.assertEqual((p.lineno, p.char_col, p.utf8_col), (2, 3, 4))
        p.__setstate__((5, 6, 7))
        self.assertEqual((p.lineno, p.char_col, p.utf8_col), (5, 6, 7))


if __name__ == "__main__":
    unittest.main()
