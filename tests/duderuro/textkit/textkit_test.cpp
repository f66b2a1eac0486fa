// textkit's C++ core: the byte-level helpers, the exported natives as other
// modules call them, the inline helpers of the public header, and
// _CTextPosInfo through its table of virtual operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "duderuro/textkit/internal.h"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;
using textkit::gApi;
using textkit::Range;

// The length is passed along, so NUL bytes inside the data are kept.
Ref Bytes(std::string_view b) {
  return Ref::steal(PyBytes_FromStringAndSize(b.data(), static_cast<Py_ssize_t>(b.size())));
}
// Strict decoding: invalid UTF-8 gives an empty Ref with an error set, so tests that need bad
// bytes have to use Bytes.
Ref Str(std::string_view utf8) {
  return Ref::steal(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "strict"));
}
// The macros check nothing; b must be a bytes object and not null.
std::string BytesOf(PyObject* b) { return {PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b))}; }
// Needs a valid str, and reads up to the first NUL, so it suits only texts without one.
std::string Utf8Of(PyObject* s) { return PyUnicode_AsUTF8(s); }

// Gives the pending error as "Type: message", or just the type if it has no message, and clears
// it. An empty string means that no error was set.
constexpr auto TakeError = pyerr::Take;

// The leading number says how many of the two positions were given. With 2 both count; with 1, as
// in From, the end is ignored and the range runs to the end of the text; a plain Range{} stands
// for the whole text.
Range Slice(Py_ssize_t start, Py_ssize_t end = textkit::kLargestIndex) { return Range{2, {start, end}}; }
Range From(Py_ssize_t start) { return Range{1, {start, 0}}; }

// The core set up as the module sets itself up, in a scratch module.
class Textkit : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // gtest runs the suite setup again for each round of a repeated run, while the class and the
    // table are to be set up once per process.
    static bool done = false;
    if (done) return;
    done = true;
    gApi = textkit::MakeApi();
    Ref module = Ref::steal(PyModule_New("textkit_under_test"));
    ASSERT_TRUE(module && textkit::MakeTextPosInfoClass(module.get()) &&
                textkit::BindOctetPool(kit::Binder::ForEmbedding()) && textkit::LoadSys())
        << TakeError();
    Py_INCREF(module.get());  // kept for the life of the class
  }
  // An error left pending would show up in some later, unrelated call into the runtime. Taking it
  // here pins it on the test that left it and clears it for the next one.
  void TearDown() override { EXPECT_EQ(TakeError(), "") << "a test left an error set"; }
};

// --- Byte-level helpers -------------------------------------------------------------

TEST(Bytes, CountLeadBytesCountsCharactersOfUtf8) {
  EXPECT_EQ(textkit::CountLeadBytes(""), 0);
  // Six bytes, five characters: every byte outside 0x80 to 0xBF adds one, so 0xA9 is the only byte
  // not counted.
  EXPECT_EQ(textkit::CountLeadBytes("h\xC3\xA9llo"), 5);
  EXPECT_EQ(textkit::CountLeadBytes("\xA9"), 0);  // a lone continuation byte
  // The literal is in two pieces because a hex escape swallows every hex digit after it, and the
  // "a" would be read as part of \x80.
  EXPECT_EQ(textkit::CountLeadBytes("\xF0\x9F\x98\x80"
                                    "a"),
            2);
  EXPECT_EQ(textkit::CountLeadBytes("\xFF\xFE"), 2);  // invalid lead bytes count too
}

TEST(Bytes, CountLeadBytesOfLongDataMatchesAByteByByteCount) {
  // A fixed seed gives the same data on every run, so a failing size can be reproduced.
  std::mt19937 rng(3);
  // Sizes around the word and block boundaries of the counting loop.
  for (std::size_t size : {7u, 8u, 9u, 63u, 2039u, 2040u, 2041u, 4087u, 5000u, 20000u}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    if (size == 20000u) std::fill(data.begin(), data.end(), '\x80');  // every byte a continuation byte
    Py_ssize_t want = 0;
    // The top two bits decide: 10 marks a continuation byte. For 0xA9, 0xA9 & 0xC0 is 0x80, so it
    // adds nothing.
    for (char c : data) want += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(textkit::CountLeadBytes(data), want) << size;
    // The entry that takes a pointer and a length has to give the same count as the one that takes
    // a view.
    EXPECT_EQ(textkit::CountCharsInUtf8Ptr(data.data(), static_cast<Py_ssize_t>(size)), want) << size;
  }
}

TEST(Bytes, LeadByteTest) {
  for (int b = 0; b < 256; ++b) {
    // The test looks at the range only: 0xC0, 0xC1 and 0xF5 to 0xFF pass as lead bytes although no
    // valid UTF-8 contains them.
    bool lead = b < 0x80 || b >= 0xC0;
    EXPECT_EQ(textkit::IsUtf8LeadByte(static_cast<unsigned char>(b)), lead ? 1 : 0) << b;
  }
}

TEST(Bytes, DecodeFirstCharAgreesWithTheRuntimesReplacementDecoding) {
  // Many of these sit on either side of a limit of UTF-8. E0 A0 80 is the lowest three-byte
  // character, and E0 80 80 is overlong; ED 9F BF is the last before the surrogates, and ED A0 80
  // is a surrogate; F4 8F BF BF is U+10FFFF, and F4 90 80 80 is beyond it. Each refused form
  // decodes to U+FFFD first.
  std::vector<std::string> cases = {"a",
                                    "\xC3\xA9",
                                    "\xE2\x82\xAC",
                                    "\xF0\x9F\x98\x80",
                                    "\xC3",
                                    "\xC3\x41",
                                    "\xA9",
                                    "\xC0\x80",
                                    "\xC1\xBF",
                                    "\xE0\x80\x80",
                                    "\xE0\xA0\x80",
                                    "\xED\xA0\x80",
                                    "\xED\x9F\xBF",
                                    "\xEF\xBF\xBF",
                                    "\xF0\x8F\xBF\xBF",
                                    "\xF0\x90\x80\x80",
                                    "\xF4\x8F\xBF\xBF",
                                    "\xF4\x90\x80\x80",
                                    "\xF5\x80\x80\x80",
                                    "\xFF",
                                    "\xC3\xA9\xA9",
                                    "\xE2\x82",
                                    "\xF0\x9F\x98"};
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string s(1 + rng() % 4, '\0');
    // The high bit is always set, so no ASCII byte comes up. The extra 0x40 in one draw of three
    // raises the share of lead bytes from a half to about two thirds, which makes sequences that
    // start properly more frequent.
    for (char& c : s) c = static_cast<char>(0x80 | (rng() & 0x7F) | (rng() % 3 == 0 ? 0x40 : 0));
    cases.push_back(s);
  }
  for (const std::string& c : cases) {
    Ref decoded = Ref::steal(PyUnicode_DecodeUTF8(c.data(), static_cast<Py_ssize_t>(c.size()), "replace"));
    ASSERT_TRUE(decoded);
    // Only the first character is compared; what follows, such as the second A9 in C3 A9 A9, must
    // not change it.
    EXPECT_EQ(textkit::DecodeFirstChar(c), PyUnicode_READ_CHAR(decoded.get(), 0)) << testing::PrintToString(c);
  }
  // Empty input has no first character, and the function answers 0 for it.
  EXPECT_EQ(textkit::DecodeFirstChar(""), 0u);
}

TEST(Bytes, ParseDecimal) {
  using D = textkit::Decimal;
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // value is compared only for kOk; in the other rows its 0 is a filler. No digits at all, with or
  // without a sign, reads as 0. The lowest value has its own row because its magnitude is one more
  // than kMax, so it cannot be read as a positive number and negated afterwards.
  struct Row {
    std::string_view text;
    D::Status status;
    std::int64_t value;
  } rows[] = {
      {"123", D::kOk, 123},
      {"-7", D::kOk, -7},
      {"+7", D::kOk, 7},
      {"", D::kOk, 0},
      {"-", D::kOk, 0},
      {"+", D::kOk, 0},
      {"0000000000000000000000000042", D::kOk, 42},  // digits have no limit of their own
      {"9223372036854775807", D::kOk, kMax},
      {"-9223372036854775808", D::kOk, kMin},
      {"9223372036854775808", D::kOverflow, 0},
      {"-9223372036854775809", D::kOverflow, 0},
      {"99999999999999999999", D::kOverflow, 0},
      {"184467440737095516160", D::kOverflow, 0},  // wraps to 0 in 64 bits
      {"1-2", D::kInvalid, 0},
      {" 1", D::kInvalid, 0},
      {"1 ", D::kInvalid, 0},
      {"--1", D::kInvalid, 0},
      {"99999999999999999999x", D::kInvalid, 0},  // a bad byte wins over the overflow
      {"\xD9\xA1", D::kInvalid, 0},               // non-ASCII digits are not digits
  };
  for (const Row& r : rows) {
    D d = textkit::ParseDecimal(r.text);
    EXPECT_EQ(d.status, r.status) << r.text;
    if (r.status == D::kOk) {
      EXPECT_EQ(d.value, r.value) << r.text;
    }
  }
}

TEST(Bytes, ParseDecimalReadsBackEveryWrittenInteger) {
  std::mt19937_64 rng(11);
  std::vector<std::int64_t> values = {0, 1, -1, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max()};
  // Unshifted random values would nearly all have 18 or 19 digits. Shifting right by 0 to 63 bits
  // spreads them over all lengths and keeps the sign.
  for (int i = 0; i < 1000; ++i) values.push_back(static_cast<std::int64_t>(rng()) >> (rng() % 64));
  for (std::int64_t v : values) {
    std::string text = std::to_string(v);
    textkit::Decimal d = textkit::ParseDecimal(text);
    EXPECT_EQ(d.status, textkit::Decimal::kOk) << text;
    EXPECT_EQ(d.value, v);
  }
}

// --- Inline helpers of the public header -------------------------------------------------

TEST(Inline, AdjustPosArg) {
  // A negative position counts from the end, and the result is then held between 0 and length: -1
  // with length 3 is 2, -5 would be -2 and becomes 0, and 5 becomes 3. The lowest Py_ssize_t must
  // come out as 0 too.
  struct Row {
    Py_ssize_t pos, length, want;
  } rows[] = {{-5, 3, 0}, {5, 3, 3}, {-1, 3, 2}, {0, 0, 0}, {2, 3, 2}, {PY_SSIZE_T_MIN, 3, 0}};
  for (const Row& r : rows) EXPECT_EQ(textkit::AdjustPosArg(r.pos, r.length), r.want) << r.pos << " " << r.length;
}

TEST(Inline, AdjustUtf8PosWalksCharacters) {
  const char* text =
      "a\xC3\xA9"
      "b";
  // The bytes are a at 0, é at 1 and 2, b at 3. A diff of 0 moves from inside é back to its lead
  // byte, so {2, 0} gives 1; {2, 1} goes on to b at 3. Walking past the end stops at the length,
  // 4, and walking before the start stops at -1, from where a step of 1 leads to 0.
  struct Row {
    Py_ssize_t pos, diff, want;
  } rows[] = {{2, 0, 1}, {2, 1, 3},  {2, -1, 0}, {0, -1, -1}, {3, 1, 4},
              {3, 5, 4}, {4, -1, 3}, {-1, 1, 0}, {4, -9, -1}, {1, 2, 4}};
  for (const Row& r : rows) EXPECT_EQ(textkit::AdjustUtf8Pos(text, r.pos, r.diff, 4), r.want) << r.pos << " " << r.diff;
  // Only continuation bytes before: the lead byte is "before the start".
  EXPECT_EQ(textkit::AdjustUtf8Pos("\xA9\xA9", 1, 0, 2), -1);
}

TEST(Inline, PtrFindByte) {
  EXPECT_EQ(textkit::PtrFindByte("abc", 3, 'c', 0), 2);
  // The result is an index from the beginning of the buffer, not from start: the search skips the
  // a at 0 and reports 3.
  EXPECT_EQ(textkit::PtrFindByte("abca", 4, 'a', 1), 3);
  EXPECT_EQ(textkit::PtrFindByte("abc", 3, 'z', 0), -1);
  EXPECT_EQ(textkit::PtrFindByte("abc", 2, 'c', 0), -1);  // only within length
}

TEST_F(Textkit, PtrFindByteRefusesAStartOutsideTheBuffer) {
  // start must be at least 0 and below length, so an empty buffer refuses even 0. The result -2
  // with an error set is kept apart from -1, which means that the byte was not found.
  for (auto [length, start] : {std::pair{3, 3}, {3, -1}, {0, 0}}) {
    EXPECT_EQ(textkit::PtrFindByte("abc", length, 'a', start), -2);
    EXPECT_EQ(TakeError(), "ValueError: Invalid start");
  }
}

TEST_F(Textkit, BytesFindByte) {
  // The temporary bytes object lives until the end of the full expression, which is long enough
  // for the call to read it.
  EXPECT_EQ(textkit::BytesFindByte(Bytes("xyz").get(), 'z'), 2);
  EXPECT_EQ(textkit::BytesFindByte(Py_None, 'z'), -2);
  EXPECT_EQ(TakeError(), "TypeError: expected bytes, NoneType found");
  EXPECT_EQ(textkit::BytesFindByte(Str("xyz").get(), 'z'), -2);
  EXPECT_EQ(TakeError(), "TypeError: Argument 'b' has incorrect type (expected bytes, got str)");
}

TEST_F(Textkit, CharacterTestsAtUtf8Positions) {
  // The five tests do not follow from one another. An underscore is an identifier character but
  // not alphanumeric, and one half is the reverse. Digits may continue an identifier but not start
  // one. \x1C is no space here, although str.isspace accepts it.
  struct Row {
    std::string_view bytes;
    int space, digit, alnum, ident, ident_initial;
  } rows[] = {
      {"a", 0, 0, 1, 1, 1},
      {"5", 0, 1, 1, 1, 0},
      {"_", 0, 0, 0, 1, 1},
      {" ", 1, 0, 0, 0, 0},
      {"\x1C", 0, 0, 0, 0, 0},
      {"\x0B", 1, 0, 0, 0, 0},
      {"$", 0, 0, 0, 0, 0},
      {"\xC2\xA0", 1, 0, 0, 0, 0},      // no-break space
      {"\xE3\x80\x80", 1, 0, 0, 0, 0},  // ideographic space
      {"\xC2\xB2", 0, 1, 1, 1, 0},      // superscript two
      {"\xC2\xBD", 0, 0, 1, 0, 0},      // one half
      {"\xC3\xA9", 0, 0, 1, 1, 1},      // é
      {"\xCC\x81", 0, 0, 0, 0, 0},      // combining acute accent
      {"\xD9\xA3", 0, 1, 1, 1, 0},      // Arabic-Indic three
      {"\xF0\x9F\x98\x80", 0, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    const char* p = r.bytes.data();
    auto end = static_cast<Py_ssize_t>(r.bytes.size());
    EXPECT_EQ(textkit::IsSpaceAtUtf8Pos(p, 0, end), r.space) << r.bytes;
    EXPECT_EQ(textkit::IsDigitAtUtf8Pos(p, 0, end), r.digit) << r.bytes;
    EXPECT_EQ(textkit::IsAlnumAtUtf8Pos(p, 0, end), r.alnum) << r.bytes;
    EXPECT_EQ(textkit::IsIdentifierCharAtUtf8Pos(p, 0, end, false), r.ident) << r.bytes;
    EXPECT_EQ(textkit::IsIdentifierCharAtUtf8Pos(p, 0, end, true), r.ident_initial) << r.bytes;
    // At the end nothing is read and every test is false.
    EXPECT_EQ(textkit::IsSpaceAtUtf8Pos(p, end, end), 0);
    EXPECT_EQ(textkit::IsIdentifierCharAtUtf8Pos(p, end, end, false), 0);
  }
}

TEST_F(Textkit, Ucs4CharAtUtf8Pos) {
  const char* text =
      "a\xC3\xA9"
      "b";
  // At the end position the answer is 0 and nothing is read, whereas bytes that do not decode give
  // U+FFFD.
  EXPECT_EQ(textkit::Ucs4CharAtUtf8Pos(text, 4, 4), 0u);
  EXPECT_EQ(textkit::Ucs4CharAtUtf8Pos(text, 0, 4), 'a');
  EXPECT_EQ(textkit::Ucs4CharAtUtf8Pos(text, 1, 4), 0xE9u);
  EXPECT_EQ(textkit::Ucs4CharAtUtf8Pos(text, 2, 4), 0xFFFDu);  // a continuation byte
  EXPECT_EQ(textkit::Ucs4CharAtUtf8Pos("\xC3\xA9", 0, 2), 0xE9u);
  EXPECT_EQ(textkit::Ucs4CharAtUtf8Pos("\xC3\xA9", 0, 1), 0xFFFDu);  // cut off by end_pos
  EXPECT_EQ(textkit::Ucs4CharAtUtf8Pos("\xF0\x9F\x98\x80", 0, 4), 0x1F600u);
}

TEST_F(Textkit, OrdAt) {
  // A str is indexed by character, so position 1 is the whole é, 233, and not its first byte.
  // Negative positions count from the end. An error gives -1, and the IndexError text differs
  // between str and bytes.
  EXPECT_EQ(textkit::OrdAt(Str("a\xC3\xA9").get(), 1), 233);
  EXPECT_EQ(textkit::OrdAt(Bytes("ab").get(), -1), 98);
  EXPECT_EQ(textkit::OrdAt(Str("ab").get(), 2), -1);
  EXPECT_EQ(TakeError(), "IndexError: string index out of range");
  EXPECT_EQ(textkit::OrdAt(Bytes("ab").get(), 2), -1);
  EXPECT_EQ(TakeError(), "IndexError: index out of range");
  Ref number = Ref::steal(PyLong_FromLong(3));
  EXPECT_EQ(textkit::OrdAt(number.get(), 0), -1);
  EXPECT_EQ(TakeError(), "TypeError: Expected str, got int");
}

// --- Conversions -----------------------------------------------------------------------------

TEST_F(Textkit, WholeTextsComeBackAsTheSameObject) {
  Ref b = Bytes("abc"), s = Str("h\xC3\xA9llo");
  // The call hands back a new reference even when it returns its own argument, so the Ref may drop
  // it like any other result.
  Ref same_b = Ref::steal(gApi.AsUtf8(b.get(), nullptr));
  EXPECT_EQ(same_b.get(), b.get());
  Ref same_s = Ref::steal(gApi.AsStr(s.get(), nullptr));
  EXPECT_EQ(same_s.get(), s.get());
  // The end 99 is cut to the length of 5, so this range still covers the whole text and gives the
  // same object.
  Range whole = Slice(0, 99);
  Ref same_u = Ref::steal(gApi.AsUnicode(s.get(), &whole));
  EXPECT_EQ(same_u.get(), s.get());
  Ref none = Ref::steal(gApi.AsUtf8(Py_None, nullptr));
  EXPECT_EQ(none.get(), Py_None);
  // AsUtf8 of a str always makes new bytes.
  Ref encoded = Ref::steal(gApi.AsUtf8(s.get(), nullptr));
  EXPECT_EQ(BytesOf(encoded.get()), "h\xC3\xA9llo");
}

TEST_F(Textkit, SlicesFollowTheSliceRule) {
  Ref hello = Str("h\xC3\xA9llo"), abc = Str("abc"), babc = Bytes("abc");
  // Positions count characters in a str and bytes in a bytes object: {1, 3} of "héllo" is "él",
  // three bytes of UTF-8. Positions outside the text are cut to it, and a start beyond the end
  // gives empty text, not an error. s only borrows; the Refs above keep the objects alive.
  struct Row {
    PyObject* s;
    Range range;
    std::string utf8;
  } rows[] = {
      {hello.get(), Slice(1, 3), "\xC3\xA9l"},
      {abc.get(), From(-2), "bc"},
      {babc.get(), Slice(2, 1), ""},
      {babc.get(), From(-2), "bc"},
      {hello.get(), Slice(-9, 2), "h\xC3\xA9"},
      {hello.get(), Slice(4, 99), "o"},
  };
  for (Row& r : rows) {
    Ref u8 = Ref::steal(gApi.AsUtf8(r.s, &r.range));
    ASSERT_TRUE(u8) << TakeError();
    EXPECT_EQ(BytesOf(u8.get()), r.utf8);
    Ref text = Ref::steal(gApi.AsStr(r.s, &r.range));
    ASSERT_TRUE(text) << TakeError();
    EXPECT_EQ(Utf8Of(text.get()), r.utf8);
  }
}

TEST_F(Textkit, InvalidUtf8DecodesWithReplacementAndPrintsNothing) {
  // Whatever the runtime would print goes to sys.stderr: replace it.
  Ref io = Ref::steal(PyImport_ImportModule("io"));
  Ref sink = Ref::steal(PyObject_CallMethod(io.get(), "StringIO", nullptr));
  // PySys_GetObject only lends the stream, and the PySys_SetObject below drops the reference that
  // sys holds, so it needs an owner until it is put back.
  Ref saved = Ref::borrow(PySys_GetObject("stderr"));
  PySys_SetObject("stderr", sink.get());
  Ref ff = Bytes(
      "\xFF"
      "a");
  Ref text = Ref::steal(gApi.AsUnicode(ff.get(), nullptr));
  Ref from_ptr = Ref::steal(gApi.AsStrFromPtr("x\xC3", 0, 2));
  // The old stream goes back before any assertion, since a failing ASSERT leaves the test at once
  // and would leave stderr redirected for the tests after it.
  PySys_SetObject("stderr", saved.get());
  ASSERT_TRUE(text && from_ptr) << TakeError();
  EXPECT_EQ(Utf8Of(text.get()),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(Utf8Of(from_ptr.get()), "x\xEF\xBF\xBD");
  Ref printed = Ref::steal(PyObject_CallMethod(sink.get(), "getvalue", nullptr));
  EXPECT_EQ(Utf8Of(printed.get()), "");
}

TEST_F(Textkit, WrongTypesRaiseAsEachFunctionSays) {
  Ref five = Ref::steal(PyLong_FromLong(5));
  // An instance of a subclass of str, to see which functions insist on the exact type.
  Ref sub_str =
      Ref::steal(PyRun_String("type('S', (str,), {})('x')", Py_eval_input, PyEval_GetBuiltins(), PyEval_GetBuiltins()));
  ASSERT_TRUE(sub_str) << TakeError();
  EXPECT_FALSE(gApi.AsUtf8(five.get(), nullptr));
  EXPECT_EQ(TakeError(), "ValueError: Not bytes or unicode: 5");
  EXPECT_FALSE(gApi.AsUnicode(five.get(), nullptr));
  EXPECT_EQ(TakeError(), "ValueError: Not a bytes or unicode instance");
  // AsStr answers None for an int, with no error set, yet raises for the instance of the str
  // subclass. A caller therefore has to expect None as well as null.
  Ref none = Ref::steal(gApi.AsStr(five.get(), nullptr));
  EXPECT_EQ(none.get(), Py_None);
  EXPECT_FALSE(gApi.AsStr(sub_str.get(), nullptr));
  EXPECT_EQ(TakeError(), "TypeError: Expected str, got S");
  EXPECT_EQ(gApi.Utf8Len(Py_None, nullptr), -1);
  EXPECT_EQ(TakeError(), "TypeError: object of type 'NoneType' has no len()");
  EXPECT_EQ(gApi.CharLen(five.get(), nullptr), -1);
  EXPECT_EQ(TakeError(), "TypeError: Expected str, got int");
  EXPECT_EQ(gApi.CharOffsetForUtf8Offset(Py_None, 0), -1);
  EXPECT_EQ(TakeError(), "ValueError: s must be a bytes or unicode instance");
}

// --- Lengths and offsets -----------------------------------------------------------------------

TEST_F(Textkit, Utf8LenAndCharLen) {
  Ref hello = Str("h\xC3\xA9llo"), babc = Bytes("abc"), bhello = Bytes("h\xC3\xA9llo"), be = Bytes("\xC3\xA9"),
      mixed = Bytes(
          "\xC3\xA9"
          "abc"),
      abc = Str("abc");
  // The range is applied in the units of the object, then the piece is measured both ways. From(1)
  // on the two bytes of é leaves one continuation byte: one byte long, no characters. Slice(0, 5)
  // on the str takes all five characters, which are six bytes.
  struct Row {
    PyObject* s;
    Range range;
    Py_ssize_t utf8_len, char_len;
  } rows[] = {
      {hello.get(), Range{}, 6, 5},   {hello.get(), Slice(1, 2), 2, 1}, {babc.get(), From(-1), 1, 1},
      {abc.get(), Slice(2, 1), 0, 0}, {bhello.get(), Range{}, 6, 5},    {be.get(), From(1), 1, 0},
      {mixed.get(), From(2), 3, 3},   {hello.get(), From(-2), 2, 2},    {hello.get(), Slice(0, 5), 6, 5},
  };
  for (Row& r : rows) {
    EXPECT_EQ(gApi.Utf8Len(r.s, &r.range), r.utf8_len);
    EXPECT_EQ(gApi.CharLen(r.s, &r.range), r.char_len);
  }
}

TEST_F(Textkit, CharOffsetForUtf8Offset) {
  Ref hello = Str("h\xC3\xA9llo"), abc = Str("abc"), bhello = Bytes("h\xC3\xA9llo");
  // The result is the number of characters that begin before the byte offset. In "héllo" offset 2
  // lies inside é, which has already begun, so it gives 2, the same as offset 3. Offset -1 is byte
  // 5 of 6 and gives 4; 99 is cut to the end and gives 5.
  struct Row {
    PyObject* s;
    Py_ssize_t offset, want;
  } rows[] = {{hello.get(), 3, 2}, {hello.get(), 2, 2},  {hello.get(), -1, 4}, {abc.get(), -1, 2},
              {abc.get(), 99, 3},  {bhello.get(), 3, 2}, {bhello.get(), 0, 0}, {hello.get(), 99, 5}};
  for (const Row& r : rows) EXPECT_EQ(gApi.CharOffsetForUtf8Offset(r.s, r.offset), r.want) << r.offset;
}

// --- Concatenation -------------------------------------------------------------------------------

TEST_F(Textkit, Utf8ConcatGivesTheSameBytesOnBothPaths) {
  // Pieces with NUL bytes, short enough for the stack buffer and long enough
  // for the byte buffer: each goes in whole either way.
  for (std::size_t repeat : {1u, 2u, 10u, 40u}) {
    // The joined length is 9 * repeat + 1, so the four rounds make 10, 19, 91 and 361 bytes. The
    // first three fit a buffer of 100 bytes, the last does not.
    std::string raw, text_utf8;
    for (std::size_t i = 0; i < repeat; ++i) {
      // The length is given because a string built from the bare literal would stop at the NUL.
      raw += std::string("a\0b", 3);
      text_utf8 += std::string("\xC3\xA9\0", 3);
    }
    Ref b = Bytes(raw), s = Str(text_utf8), z = Bytes("z");
    // None adds nothing, a str goes in as UTF-8, and the same object may be passed more than once.
    Ref joined = Ref::steal(gApi.Utf8Concat5(b.get(), Py_None, s.get(), z.get(), b.get()));
    ASSERT_TRUE(joined) << TakeError();
    EXPECT_EQ(BytesOf(joined.get()), raw + text_utf8 + "z" + raw) << "repeat " << repeat;
  }
}

TEST_F(Textkit, Utf8ConcatAtTheBufferSize) {
  // 60 and 40 bytes add up to exactly 100. The "!" then makes 101, one byte too many for the short
  // path. The é-free text keeps characters and bytes equal, so the sums are easy to follow.
  Ref sixty = Bytes(std::string(60, 'x')), forty = Str(std::string(40, 'y')), one = Bytes("!");
  Ref exactly = Ref::steal(gApi.Utf8Concat5(sixty.get(), forty.get(), Py_None, Py_None, Py_None));
  EXPECT_EQ(BytesOf(exactly.get()), std::string(60, 'x') + std::string(40, 'y'));
  Ref over = Ref::steal(textkit::Utf8Concat3(sixty.get(), forty.get(), one.get()));
  EXPECT_EQ(BytesOf(over.get()), std::string(60, 'x') + std::string(40, 'y') + "!");
  Ref five = Ref::steal(gApi.Utf8Concat5(sixty.get(), sixty.get(), sixty.get(), sixty.get(), sixty.get()));
  EXPECT_EQ(BytesOf(five.get()), std::string(300, 'x'));
  // With nothing but None the result is an empty bytes object, not None.
  Ref empty = Ref::steal(gApi.Utf8Concat5(Py_None, Py_None, Py_None, Py_None, Py_None));
  EXPECT_EQ(BytesOf(empty.get()), "");
  Ref a = Str("a");
  Ref two = Ref::steal(textkit::Utf8Concat2(a.get(), Py_None));
  EXPECT_EQ(BytesOf(two.get()), "a");
}

TEST_F(Textkit, Utf8ConcatRefusesOtherTypesOnEitherPath) {
  // The 120-byte piece alone is longer than the short path allows, so the number after it is met
  // on the long path. Both have to refuse it.
  Ref number = Ref::steal(PyLong_FromLong(1)), long_piece = Bytes(std::string(120, 'x'));
  EXPECT_FALSE(gApi.Utf8Concat5(number.get(), Py_None, Py_None, Py_None, Py_None));
  // rfind with position 0 can match only at the start, so this checks the exception type and
  // leaves its wording open.
  EXPECT_EQ(TakeError().rfind("TypeError", 0), 0u);
  EXPECT_FALSE(gApi.Utf8Concat5(long_piece.get(), number.get(), Py_None, Py_None, Py_None));
  EXPECT_EQ(TakeError().rfind("TypeError", 0), 0u);
}

// --- Integers ------------------------------------------------------------------------------------

TEST_F(Textkit, IntegerText) {
  // The range is cut out before the digits are read: Slice(1, 3) of the long row leaves "99", so
  // the digits after it cannot overflow, and From(5) on "12" leaves nothing, which reads as 0.
  struct Row {
    std::string_view bytes;
    Range range;
    Py_ssize_t want;
    std::string error;
  } rows[] = {
      {"123", Range{}, 123, ""},
      {"-7", Range{}, -7, ""},
      {"+7", Range{}, 7, ""},
      {"x12", From(1), 12, ""},
      {"12", From(5), 0, ""},
      {"-", Range{}, 0, ""},
      {"1-2", Range{}, -1, "ValueError: Invalid integer"},
      {" 12", Range{}, -1, "ValueError: Invalid integer"},
      {"9223372036854775807", Range{}, PY_SSIZE_T_MAX, ""},
      {"9223372036854775808", Range{}, -1, "OverflowError: Integer out of the signed 64-bit range"},
      {"-99999999999999999999999", Range{}, -1, "OverflowError: Integer out of the signed 64-bit range"},
      {"x99999999999999999999", Slice(1, 3), 99, ""},
  };
  for (Row& r : rows) {
    Ref b = Bytes(r.bytes);
    EXPECT_EQ(gApi.IntegerForBytes(b.get(), &r.range), r.want) << r.bytes;
    // Checked for successful rows too: -1 is also a proper value, so a caller can recognise a
    // failure only by the pending error.
    EXPECT_EQ(TakeError(), r.error) << r.bytes;
  }
  EXPECT_EQ(gApi.IntegerForBytes(Py_None, nullptr), -1);
  EXPECT_EQ(TakeError(), "TypeError: object of type 'NoneType' has no len()");
}

TEST_F(Textkit, IntegerForStrReadsByCharacterPositions) {
  // The é in front makes the two ways of counting differ. In "é=42" character 2 is the "4", but
  // byte 2 is the "="; in "éé-5x" characters 2 to 4 are "-5", but those bytes are the second é.
  Ref s = Str("\xC3\xA9=42"), t = Str("\xC3\xA9\xC3\xA9-5x");
  Range from2 = From(2), mid = Slice(2, 4);
  EXPECT_EQ(textkit::IntegerForStr(s.get(), &from2), 42);
  EXPECT_EQ(textkit::IntegerForStr(t.get(), &mid), -5);
}

TEST_F(Textkit, BytesForIntegerReadsBack) {
  // Both ends of the range are included; the lowest value matters most, as it has no positive
  // counterpart to be written through.
  for (Py_ssize_t v : {Py_ssize_t{0}, Py_ssize_t{-42}, PY_SSIZE_T_MAX, PY_SSIZE_T_MIN}) {
    Ref b = Ref::steal(gApi.BytesForInteger(v));
    EXPECT_EQ(BytesOf(b.get()), std::to_string(v));
    EXPECT_EQ(gApi.IntegerForBytes(b.get(), nullptr), v);
  }
}

TEST_F(Textkit, GetOneByteSignalsErrorsWith255) {
  Ref abc = Bytes("abc"), ff = Bytes("\xFF");
  // 255 is both the error result and the value of a real byte, so the caller must ask whether an
  // error is pending. The index may be negative, but unlike a slice position it is not cut to the
  // text: -4 on three bytes raises.
  EXPECT_EQ(gApi.GetOneByte(abc.get(), -1), 0x63);
  EXPECT_EQ(gApi.GetOneByte(ff.get(), 0), 255);
  EXPECT_EQ(TakeError(), "");
  EXPECT_EQ(gApi.GetOneByte(abc.get(), 3), 255);
  EXPECT_EQ(TakeError(), "IndexError: string index out of range");
  EXPECT_EQ(gApi.GetOneByte(abc.get(), -4), 255);
  EXPECT_EQ(TakeError(), "IndexError: string index out of range");
  EXPECT_EQ(gApi.GetOneByte(Py_None, 0), 255);
  EXPECT_EQ(TakeError(), "TypeError: 'NoneType' object is not subscriptable");
}

// --- Interning and sequences -----------------------------------------------------------------------

TEST_F(Textkit, InternGivesOneObjectForEqualTexts) {
  Ref a = Str("intern-me-please"), b = Str("intern-me-please");
  // The two objects must differ to begin with, or the check after interning would prove nothing.
  ASSERT_NE(a.get(), b.get());
  Ref ia = Ref::steal(gApi.Intern(a.get())), ib = Ref::steal(gApi.Intern(b.get()));
  EXPECT_EQ(ia.get(), ib.get());
}

TEST_F(Textkit, IsSequenceOfStrings) {
  // The builtins serve as both globals and locals, so the expressions can use names such as type
  // and iter. A failing expression gives an empty Ref.
  auto eval = [](const char* expr) {
    return Ref::steal(PyRun_String(expr, Py_eval_input, PyEval_GetBuiltins(), PyEval_GetBuiltins()));
  };
  struct Row {
    // An empty list passes because nothing in it fails. A str passes as its items are strings
    // themselves, and iterators and generators are accepted like lists. Bytes and str may be
    // mixed, and subclasses of str count. Something that cannot be iterated is an error, -1, and
    // not a 0.
    const char* expr;
    int want;
  } rows[] = {{"[]", 1},
              {"['a', b'b']", 1},
              {"('a', 1)", 0},
              {"'abc'", 1},
              {"iter(['a', 2])", 0},
              {"(x for x in ['a', 'b'])", 1},
              {"[type('S', (str,), {})('x')]", 1}};
  for (const Row& r : rows) {
    Ref o = eval(r.expr);
    ASSERT_TRUE(o) << TakeError();
    EXPECT_EQ(gApi.IsSequenceOfStrings(o.get()), r.want) << r.expr;
  }
  Ref number = eval("3");
  EXPECT_EQ(gApi.IsSequenceOfStrings(number.get()), -1);
  EXPECT_EQ(TakeError().rfind("TypeError", 0), 0u);
}

// --- _CTextPosInfo -------------------------------------------------------------------------------------

struct Pos {
  // Lines are counted from 0. Both columns start again at 0 after a line end, one counting
  // characters and the other the bytes of their UTF-8 form.
  Py_ssize_t lineno, char_col, utf8_col;
  bool operator==(const Pos&) const = default;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as Pos.
void PrintTo(const Pos& p, std::ostream* os) {
  *os << "(" << p.lineno << ", " << p.char_col << ", " << p.utf8_col << ")";
}
Pos PosOf(textkit::TextPosInfoObject* p) { return {p->lineno, p->char_col, p->utf8_col}; }

TEST_F(Textkit, AdvanceCountsLinesAndColumns) {
  // chars is what Advance returns, the characters consumed, line ends included. "ab\r\ncd" crosses
  // one line end but counts six characters. The three characters of the fifth row take 2 + 3 + 4 =
  // 9 bytes.
  struct Row {
    std::string_view text;
    Pos want;
    Py_ssize_t chars;
  } rows[] = {
      {"ab\r\ncd", {1, 2, 2}, 6},
      {"x\ry", {1, 1, 1}, 3},
      {"ab\r", {1, 0, 0}, 3},
      {"\n\n", {2, 0, 0}, 2},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0, 3, 9}, 3},
      {"a\xE2\x80\xA8"
       "b",
       {0, 3, 5},
       3},  // U+2028 is no line end
      {"", {0, 0, 0}, 0},
  };
  for (const Row& r : rows) {
    // Null arguments start the position at zero in all three fields. The Ref owns the object; pos
    // is only a typed view of it and must not outlive it.
    Ref p = Ref::steal(reinterpret_cast<PyObject*>(gApi.TextPosInfo(nullptr)));
    auto* pos = reinterpret_cast<textkit::TextPosInfoObject*>(p.get());
    Ref text = Str(r.text);
    EXPECT_EQ(pos->vtab->Advance(pos, text.get()), r.chars);
    EXPECT_EQ(PosOf(pos), r.want) << r.text;
  }
}

TEST_F(Textkit, AdvanceRefusesWhatIsNotAStr) {
  // As in Range, the first number says how many of the values after it were given.
  textkit::PosArgs start{3, {1, 2, 3}};
  Ref p = Ref::steal(reinterpret_cast<PyObject*>(gApi.TextPosInfo(&start)));
  auto* pos = reinterpret_cast<textkit::TextPosInfoObject*>(p.get());
  EXPECT_EQ(pos->vtab->Advance(pos, Py_None), -1);
  EXPECT_EQ(TakeError(), "ValueError");
  Ref b = Bytes("x");
  EXPECT_EQ(pos->vtab->Advance(pos, b.get()), -1);
  EXPECT_EQ(TakeError(), "TypeError: Argument 'text' has incorrect type (expected str, got bytes)");
  // The refused calls must leave the position as it was, with no part of it already moved.
  EXPECT_EQ(PosOf(pos), (Pos{1, 2, 3}));
}

TEST_F(Textkit, CopyIsIndependent) {
  // Only two values are given, so the byte column takes its default, 0.
  textkit::PosArgs start{2, {4, 5, 0}};
  Ref p = Ref::steal(reinterpret_cast<PyObject*>(gApi.TextPosInfo(&start)));
  auto* pos = reinterpret_cast<textkit::TextPosInfoObject*>(p.get());
  EXPECT_EQ(PosOf(pos), (Pos{4, 5, 0}));
  Ref c = Ref::steal(pos->vtab->Copy(pos));
  auto* copy = reinterpret_cast<textkit::TextPosInfoObject*>(c.get());
  // One line end takes the line from 4 to 5, and the columns restart and count just the "z",
  // giving {5, 1, 1}. The old column 5 plays no part after the line end.
  Ref text = Str("xy\nz");
  copy->vtab->Advance(copy, text.get());
  EXPECT_EQ(PosOf(copy), (Pos{5, 1, 1}));
  EXPECT_EQ(PosOf(pos), (Pos{4, 5, 0}));
}

TEST_F(Textkit, PythonOverrideOfAdvanceIsCalledThroughTheTable) {
  Ref ns = Ref::steal(PyDict_New());
  // The class statement and super() are looked up in the builtins, so the fresh namespace needs
  // them before the source runs.
  PyDict_SetItemString(ns.get(), "__builtins__", PyEval_GetBuiltins());
  PyDict_SetItemString(ns.get(), "Base", reinterpret_cast<PyObject*>(textkit::gTextPosInfoType));
  Ref done =
      Ref::steal(PyRun_String("class Twice(Base):\n"
                              "    def Advance(self, text):\n"
                              "        return super().Advance(text + text)\n"
                              "obj = Twice()\n",
                              Py_file_input, ns.get(), ns.get()));
  ASSERT_TRUE(done) << TakeError();
  // The dictionary only lends the object; ns keeps it alive for the rest of the test.
  auto* pos = reinterpret_cast<textkit::TextPosInfoObject*>(PyDict_GetItemString(ns.get(), "obj"));
  Ref text = Str("ab");
  // The override passes "abab" to the base method, so 4 shows that the table reached the Python
  // method. A direct call of the native one would give 2.
  EXPECT_EQ(pos->vtab->Advance(pos, text.get()), 4);
  EXPECT_EQ(PosOf(pos), (Pos{0, 4, 4}));
}

// --- The built module, as the other modules bind it ---------------------------------------

TEST_F(Textkit, TheModuleExportsItsTableAndClass) {
  textkit::Api bound{};
  // Binding by module name fills the local table, so the calls below go through bound and not
  // through the suite's gApi.
  ASSERT_TRUE(kit::Binder::ForEmbedding().Table<textkit::ApiTable>(textkit::kModuleName, bound)) << TakeError();
  kit::ImportedClass<textkit::TextPosInfoObject, textkit::TextPosInfoVTable> cls;
  ASSERT_TRUE(cls.Import(textkit::kModuleName, "_CTextPosInfo")) << TakeError();
  Ref s = Str("h\xC3\xA9llo");
  Range slice = Slice(1, 3);
  Ref u8 = Ref::steal(bound.AsUtf8(s.get(), &slice));
  EXPECT_EQ(BytesOf(u8.get()), "\xC3\xA9l");
  EXPECT_EQ(bound.CharOffsetForUtf8Offset(s.get(), 3), 2);
  EXPECT_EQ(bound.NonInlineUcs4CharAtUtf8Pos("\xE2\x82\xAC", 0, 3), 0x20ACu);
  Ref pos = Ref::steal(reinterpret_cast<PyObject*>(bound.TextPosInfo(nullptr)));
  ASSERT_TRUE(pos);
  // The exported function must create objects of the exported class, since its table of operations
  // is applied to this object next.
  EXPECT_EQ(Py_TYPE(pos.get()), cls.type);
  auto* p = reinterpret_cast<textkit::TextPosInfoObject*>(pos.get());
  EXPECT_EQ(cls.vtable->Advance(p, s.get()), 5);
  EXPECT_EQ(PosOf(p), (Pos{0, 5, 6}));
  // cls.type is a plain pointer, so the reference that came with the import is given back by hand.
  Py_DECREF(cls.type);
}

// An importer's binder: the class and the picked entries, then the typed calls.
TEST_F(Textkit, TheBinderBindsThePickedEntriesAndTheClass) {
  const textkit::Api own = gApi;  // the suite's table, put back at the end
  // An empty table makes every entry null, so an entry that is set afterwards can only have come
  // from the import.
  gApi = textkit::Api{};
  textkit::Imports imports;
  using Picked = textkit::ApiTable::Pick<&textkit::Api::TextPosInfo, &textkit::Api::Utf8Concat5>;
  ASSERT_TRUE(imports.Import<Picked>(kit::Binder::ForEmbedding())) << TakeError();
  EXPECT_EQ(gApi.AsStr, nullptr);  // not picked
  Ref pos = Ref::steal(reinterpret_cast<PyObject*>(textkit::Imports::NewTextPosInfo(3, 4, 5)));
  ASSERT_TRUE(pos) << TakeError();
  EXPECT_EQ(Py_TYPE(pos.get()), imports.textPosInfo.type);
  auto* p = reinterpret_cast<textkit::TextPosInfoObject*>(pos.get());
  Ref text = Str("a\nbc");
  EXPECT_EQ(textkit::Imports::Advance(p, text.get()), 4);
  Ref copy = Ref::steal(textkit::Imports::Copy(p));
  ASSERT_TRUE(copy);
  EXPECT_EQ(PosOf(reinterpret_cast<textkit::TextPosInfoObject*>(copy.get())), (Pos{4, 2, 2}));
  // Of the concatenation entries just Utf8Concat5 was picked, and the three-piece form has to work
  // with no other.
  Ref joined = Ref::steal(textkit::Utf8Concat3(Str("x").get(), Py_None, Str("y").get()));
  EXPECT_EQ(BytesOf(joined.get()), "xy");
  Py_DECREF(imports.textPosInfo.type);
  gApi = own;
}

}  // namespace
