// The C++ core of duderuro.srctools, called directly inside an embedded
// interpreter: the scan state, the comma-separated items, CArgTextInfo, the
// list parsers, the string-literal tests and the shared inline helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duderuro/srctools/internal.h"
#include "tests/support/pyerr.hpp"

namespace srctools {
namespace {

// --- Fixture and small tools ---------------------------------------------------

PyObject* gTestModule = nullptr;

// The module's set-up phases run on a module of the test's own.
using ModuleUnderTest = kit::Module<"srctools_under_test", SetUp>;

// Runs multi-phase initialisation by hand: the definition is turned into a module with a spec,
// then its exec phase runs. The caller gets a new reference, or null with the Python error still
// pending so that it can be printed.
PyObject* MakeModuleUnderTest() {
  auto* def = reinterpret_cast<PyModuleDef*>(ModuleUnderTest::Init());
  kit::Ref machinery = kit::Ref::steal(PyImport_ImportModule("importlib.machinery"));
  kit::Ref spec = kit::Ref::steal(
      machinery ? PyObject_CallMethod(machinery.get(), "ModuleSpec", "sO", "srctools_under_test", Py_None) : nullptr);
  // A null from an earlier step is carried down this chain instead of being passed to the C API,
  // so the first failure is the one that gets reported.
  kit::Ref m = kit::Ref::steal(spec ? PyModule_FromDefAndSpec(def, spec.get()) : nullptr);
  // PyModule_FromDefAndSpec creates the module object but does not run its exec slots, so
  // PyModule_ExecDef has to follow before the module is usable.
  if (!m || PyModule_ExecDef(m.get(), def) < 0) return nullptr;
  return m.release();
}

// Sets the core up in a module object of its own, once per program; the
// stand-in of duderuro.namefacts is loaded when the real one is missing.
class CoreEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // The stub's path is pasted into a raw, triple-quoted Python literal, so backslashes in it are
    // not read as escapes.
    const std::string load =
        "import importlib, importlib.util, sys\n"
        "try:\n"
        "    importlib.import_module('duderuro.namefacts')\n"
        "except ImportError:\n"
        "    spec = importlib.util.spec_from_file_location('duderuro.namefacts', r'''" NAMEFACTS_STUB_PATH
        "''')\n"
        "    module = importlib.util.module_from_spec(spec)\n"
        "    spec.loader.exec_module(module)\n";
    // PyRun_SimpleString prints the traceback itself and returns -1 when the script raises, so no
    // error is left to fetch here.
    ASSERT_EQ(PyRun_SimpleString(load.c_str()), 0);
    // The reference is kept in the global for the rest of the program; no test releases it.
    gTestModule = MakeModuleUnderTest();
    // Printing comes before the assertion because the assertion leaves the function, and a bare
    // null pointer would not tell why the set-up failed.
    if (!gTestModule) PyErr_Print();
    ASSERT_NE(gTestModule, nullptr);
  }
};

// Registration happens during static initialisation, but SetUp runs later, inside RUN_ALL_TESTS,
// so the interpreter must have been started by then. GoogleTest takes ownership of the
// environment, so it must not be deleted here.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new CoreEnvironment);

kit::Ref Str(const char* s) { return kit::Ref::steal(PyUnicode_FromString(s)); }

// Evaluates a Python expression (stop-char tuples, texts with odd characters).
kit::Ref Eval(const char* expr) {
  // A new dict for each call keeps expressions from seeing one another's names; the builtins are
  // added so that names such as tuple and float resolve.
  kit::Ref globals = kit::Ref::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  return kit::Ref::steal(PyRun_String(expr, Py_eval_input, globals.get(), globals.get()));
}

// Copies the characters into a std::string, so the result stays valid after the Python object is
// gone.
std::string Utf8(PyObject* s) {
  const std::optional<std::string_view> utf8 = kit::Utf8View(s);
  return utf8 ? std::string(*utf8) : std::string("<error>");
}

// Accepts null so that a failed call can be passed straight in: the pending error is cleared and
// the comparison fails on "<null>" instead of upsetting a later check. Python's None gives "None",
// which keeps the two apart.
std::string Repr(PyObject* o) {
  if (!o) {
    PyErr_Clear();
    return "<null>";
  }
  kit::Ref r = kit::Ref::steal(PyObject_Repr(o));
  return r ? Utf8(r.get()) : "<error>";
}

// The records of a parser's list, each by its repr, joined with "; ".
std::string Records(PyObject* list) {
  if (!list) {
    PyObject *type, *value, *tb;
    // PyErr_Fetch clears the error and hands over three references, any of which may be null. The
    // text is built from the value before they are dropped.
    PyErr_Fetch(&type, &value, &tb);
    std::string text = "<error " + Repr(value) + ">";
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return text;
  }
  // An empty list gives an empty string, which is what the parser cases expect for text that holds
  // no arguments.
  std::string out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    if (i) out += "; ";
    out += Repr(PyList_GET_ITEM(list, i));
  }
  return out;
}

constexpr auto TakeError = pyerr::Take;

// --- Scan state ----------------------------------------------------------------------

struct Stop {
  // Position in the scanned text. When the range is used up, it is the end position and ch is 0.
  Py_ssize_t index;
  std::uint32_t ch;
  // Lets EXPECT_EQ compare whole vectors of stops; the stream operator below lets a mismatch print
  // as readable pairs.
  bool operator==(const Stop&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Stop& s) { return os << "(" << s.index << ", " << s.ch << ")"; }

// Every stop of a full scan of `text` (a Python expression) with stop chars
// `to_find` (a Python expression).
std::vector<Stop> Stops(const char* text, const char* to_find) {
  kit::Ref s = Eval(text);
  kit::Ref find = Eval(to_find);
  tNonNestedScanStruct scan;
  std::vector<Stop> stops;
  // The null tests come first because PyUnicode_GET_LENGTH must not be given a null pointer. The
  // scan covers the text from 0 to its length.
  if (!s || !find || InitNonNestedScan(&scan, s.get(), 0, PyUnicode_GET_LENGTH(s.get()), find.get()) < 0) {
    ADD_FAILURE() << TakeError();
    return stops;
  }
  // The bound keeps a scan that fails to finish from hanging the test run; the cases have at most
  // three stops.
  for (int guard = 0; guard < 100; ++guard) {
    const int r = NonNestedScanNext(s.get(), &scan);
    if (r < 0) {
      ADD_FAILURE() << TakeError();
      break;
    }
    // NonNestedScanNext gives 1 for a stop, 0 when the scan is over and a negative number on
    // error. The end of the text is reported as a stop of its own before the 0.
    if (r == 0) break;
    stops.push_back({scan.index, scan.curr_char});
  }
  return stops;
}

// The first two fields are Python source, hence the quotes inside the C++ quotes: "'a,b'" is the
// three-character text a,b.
struct ScanCase {
  const char* text;
  const char* to_find;
  std::vector<Stop> stops;
};

// A stop counts when brackets are balanced and no literal is open. In "f(a, b), c" the comma at 3
// is at level one, so the first stop is the comma at 7, followed by the end at 10. An unmatched
// ")" takes the level below zero and hides the later comma just as an unclosed "(" does.
TEST(ScanState, StopsAtLevelZeroOutsideLiterals) {
  // Some rows pin down less obvious behaviour. A list of stop chars, unlike a tuple, raises
  // nothing and finds nothing. A "#" does not start a comment, so the comma after it is found. A
  // stop with char 0 need not be the end: with one stop char, U+0000 in the text matches too.
  const ScanCase cases[] = {
      {"'a,b'", "','", {{1, ','}, {3, 0}}},
      {"'f(a, b), c'", "','", {{7, ','}, {10, 0}}},
      {"''", "(',', ':')", {{0, 0}}},
      {"\"x = ',', y\"", "','", {{7, ','}, {10, 0}}},
      {"'f(a, b)'", "'('", {{1, '('}, {7, 0}}},
      {"'a), b'", "','", {{5, 0}}},
      {"'(a, b'", "','", {{5, 0}}},
      {"'a, b'", "[',']", {{4, 0}}},
      {"'a # b, c'", "','", {{5, ','}, {8, 0}}},
      {"'''x = \"\"\"a,\nb\"\"\", y'''", "','", {{14, ','}, {17, 0}}},
      {"\"rb'a,b',c\"", "','", {{7, ','}, {9, 0}}},
      {"\"'a''b',c\"", "','", {{6, ','}, {8, 0}}},
      {"'[a, {b: c}], d'", "(',', ':')", {{11, ','}, {14, 0}}},
      {"'a\\x00b'", "','", {{1, 0}, {3, 0}}},
  };
  for (const ScanCase& c : cases) EXPECT_EQ(Stops(c.text, c.to_find), c.stops) << c.text << " / " << c.to_find;
}

// Python stores a str with 1, 2 or 4 bytes per character, and these rows cover all three widths. A
// stop char must not be cut down to the text's width: 0x20AC would become 0xAC in one byte and
// match a different character.
TEST(ScanState, ComparesInTheTextsStorageWidth) {
  const ScanCase cases[] = {
      {"'a\\xffb'", "'\\xff'", {{1, 0xFF}, {3, 0}}},
      {"'a\\u20acb\\u20ac'", "'\\u20ac'", {{1, 0x20AC}, {3, 0x20AC}, {4, 0}}},
      {"'x\\U0001F600y,'", "('\\U0001F600', ',')", {{1, 0x1F600}, {3, ','}, {4, 0}}},
      // A stop char wider than the text's storage is not found in it.
      {"'a\\xffb'", "('\\u20ac', '\\xff')", {{1, 0xFF}, {3, 0}}},
      // Wide text around a literal and brackets.
      {"'\\u20ac(a,b), \"\\u20ac,\", c'", "','", {{6, ','}, {12, ','}, {15, 0}}},
  };
  for (const ScanCase& c : cases) EXPECT_EQ(Stops(c.text, c.to_find), c.stops) << c.text << " / " << c.to_find;
}

TEST(ScanState, StopCharErrors) {
  struct Case {
    const char* to_find;
    const char* error;
  };
  // At most 8 stop chars fit. The nine letters of the first row fail at i=8, the index of the
  // first one too many.
  const Case cases[] = {
      {"tuple('abcdefghi')", "ValueError: There can only be 8 stop chars: i=8"},
      {"(',', 'ab')", "ValueError: Length of stop char str instance is not 1: s='ab'"},
      {"(',', None)", "TypeError: object of type 'NoneType' has no len()"},
      {"(',', 1)", "TypeError: Expected str, got int"},
  };
  kit::Ref s = Str("a,b");
  for (const Case& c : cases) {
    tNonNestedScanStruct scan;
    kit::Ref find = Eval(c.to_find);
    // The struct is uninitialised before the call and is not used after a failure; a new one is
    // declared for each row.
    EXPECT_EQ(InitNonNestedScan(&scan, s.get(), 0, 3, find.get()), -1) << c.to_find;
    EXPECT_EQ(TakeError(), c.error) << c.to_find;
  }
  tNonNestedScanStruct scan;
  EXPECT_EQ(InitNonNestedScan(&scan, Py_None, 0, 0, s.get()), -1);
  EXPECT_EQ(TakeError(), "TypeError: object of type 'NoneType' has no len()");
}

// The tuple has exactly 8 chars, so the U+0000 at index 1 is passed over and the comma at 3 is the
// first stop. The same character is a stop in the earlier row with a single stop char.
TEST(ScanState, EightStopCharsLeaveNoEmptySlot) {
  // With fewer than 8 stop chars an empty slot (0) matches U+0000; with 8 it
  // does not.
  EXPECT_EQ(Stops("'a\\x00b,'", "tuple(',;:=*/-+')"), (std::vector<Stop>{{3, ','}, {4, 0}}));
}

// The kinds are 0 for a plain character, 1 for a stop char, 2 for a quote and 3 for a bracket. "("
// is both a bracket and a stop char here, and the stop char wins; this is what makes it possible
// to search for a bracket.
TEST(ScanState, CharKinds) {
  tNonNestedScanStruct scan;
  kit::Ref s = Str("x");
  kit::Ref find = Eval("('(', ',')");
  ASSERT_EQ(InitNonNestedScan(&scan, s.get(), 0, 1, find.get()), 0);
  EXPECT_EQ(NonNestedScanCharKind(&scan, '('), 1);  // a stop char first
  EXPECT_EQ(NonNestedScanCharKind(&scan, ','), 1);
  EXPECT_EQ(NonNestedScanCharKind(&scan, '"'), 2);
  EXPECT_EQ(NonNestedScanCharKind(&scan, ']'), 3);
  EXPECT_EQ(NonNestedScanCharKind(&scan, 'x'), 0);
  ClearNonNestedScan(&scan);
  // A cleared scan refuses to advance and gives -2 with an error set. The expected text has no
  // colon because the ValueError carries no message.
  EXPECT_EQ(NonNestedScanAdvanceToNextNestingOrStopChar(&scan), -2);
  EXPECT_EQ(TakeError(), "ValueError");
}

// --- CNonNestedScanner -------------------------------------------------------------------

NonNestedScannerObject* Scanner(PyObject* o) { return reinterpret_cast<NonNestedScannerObject*>(o); }

TEST(NonNestedScanner, StepsToEachStopThenIsDone) {
  kit::Ref text = Str("a,b");
  kit::Ref comma = Str(",");
  kit::Ref obj = kit::Ref::steal(AcquireNonNestedScanner(text.get(), comma.get(), 0, kLargestIndex));
  ASSERT_TRUE(obj);
  NonNestedScannerObject* s = Scanner(obj.get());
  // -1 marks a scanner that has not stepped yet, since 0 is a possible stop.
  EXPECT_EQ(s->fCurrIndex, -1);
  EXPECT_FALSE(s->vtab->Done(s));
  EXPECT_EQ(s->vtab->Next(s), 1);
  EXPECT_EQ(s->fCurrIndex, 1);
  EXPECT_EQ(s->fCurrChar, static_cast<std::uint32_t>(','));
  // The end of the text is a stop in its own right: Next still returns 1, with the index at the
  // length and the char 0. The step after it is the one that returns 0, so a loop sees the last
  // item before it ends.
  EXPECT_EQ(s->vtab->Next(s), 1);
  EXPECT_EQ(s->fCurrIndex, 3);
  EXPECT_EQ(s->fCurrChar, 0u);
  EXPECT_EQ(s->vtab->Next(s), 0);
  EXPECT_TRUE(s->vtab->Done(s));
  // Release gives the scanner back for reuse but does not drop the reference held by obj.
  EXPECT_EQ(s->vtab->Release(s), 0);
}

// With 7 characters, -5 becomes 2, so the range is [2, 5). The comma at 3 is a stop. Index 5 also
// holds a comma but lies outside the range, so the second stop is there because the range ends.
TEST(NonNestedScanner, RangeIsAdjustedLikeASlice) {
  kit::Ref text = Str("a,b,c,d");
  kit::Ref comma = Str(",");
  kit::Ref obj = kit::Ref::steal(AcquireNonNestedScanner(text.get(), comma.get(), -5, 5));
  ASSERT_TRUE(obj);
  NonNestedScannerObject* s = Scanner(obj.get());
  std::vector<Py_ssize_t> stops;
  while (s->vtab->Next(s) == 1) stops.push_back(s->fCurrIndex);
  EXPECT_EQ(stops, (std::vector<Py_ssize_t>{3, 5}));
  s->vtab->Release(s);
}

TEST(NonNestedScanner, ParkHoldsOneReleasedScanner) {
  kit::Ref text = Str("x");
  kit::Ref comma = Str(",");
  kit::Ref a = kit::Ref::steal(AcquireNonNestedScanner(text.get(), comma.get(), 0, kLargestIndex));
  // Two scanners are taken before the first check because an earlier test may have left one
  // parked: the first call would use it up, and the second must then make a new object.
  kit::Ref b = kit::Ref::steal(AcquireNonNestedScanner(text.get(), comma.get(), 0, kLargestIndex));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(ParkedNonNestedScanner(), nullptr);
  Scanner(a.get())->vtab->Release(Scanner(a.get()));
  EXPECT_EQ(ParkedNonNestedScanner(), a.get());
  EXPECT_EQ(Scanner(a.get())->fToScan, Py_None);  // released scanners are cleared
  // The place is already taken by the first scanner, so releasing the second one leaves the park
  // as it was.
  Scanner(b.get())->vtab->Release(Scanner(b.get()));
  EXPECT_EQ(ParkedNonNestedScanner(), a.get());
  // Acquiring takes the parked object itself, hence the same address, and leaves the park empty
  // until the next release.
  kit::Ref c = kit::Ref::steal(AcquireNonNestedScanner(text.get(), comma.get(), 0, kLargestIndex));
  EXPECT_EQ(c.get(), a.get());
  EXPECT_EQ(ParkedNonNestedScanner(), nullptr);
  Scanner(c.get())->vtab->Release(Scanner(c.get()));
}

TEST(NonNestedScanner, FailedInitDropsTheScanner) {
  kit::Ref text = Str("x");
  kit::Ref parked = kit::Ref::borrow(ParkedNonNestedScanner());
  kit::Ref bad = Eval("(',', 'ab')");
  // Stop chars are checked after a scanner has been obtained. On failure that scanner is not put
  // back, so the park is empty afterwards even if it held one before.
  EXPECT_EQ(AcquireNonNestedScanner(text.get(), bad.get(), 0, kLargestIndex), nullptr);
  EXPECT_EQ(TakeError(), "ValueError: Length of stop char str instance is not 1: s='ab'");
  EXPECT_EQ(ParkedNonNestedScanner(), nullptr);
  kit::Ref bytes = Eval("b'x'");
  // Both arguments are wrong here; the message about bytes shows that the text's type is checked
  // before the stop chars.
  EXPECT_EQ(AcquireNonNestedScanner(bytes.get(), bad.get(), 0, kLargestIndex), nullptr);
  EXPECT_EQ(TakeError(), "TypeError: Expected str, got bytes");
}

// --- Comma-separated items ---------------------------------------------------------------

struct ItemsCase {
  const char* text;  // a Python expression
  // Besides trimming blanks around the parts, this drops an empty item at the end: "a,b," gives
  // two items with it and three without. An empty item in the middle is kept either way.
  bool strip;
  const char* items;  // repr of the list
};

// An item without separators is a plain string; one with separators becomes a list in which the
// separators are elements of their own. "x: int = 3" gives five elements.
TEST(CommaSeparatedItems, ItemsAndTheirParts) {
  // ":=" is one separator when its characters touch, but ": =" is two. Stars are paired from the
  // left, so "***" gives "**" and "*", while "==" is split into two "=". U+0000 ends an item just
  // as a comma does. The colon of a lambda at level zero also splits its item.
  const ItemsCase cases[] = {
      {"'a=b'", true, "[['a', '=', 'b']]"},
      {"'x: int = 3'", true, "[['x', ':', 'int', '=', '3']]"},
      {"'x: int = 3'", false, "[['x', ':', ' int ', '=', ' 3']]"},
      {"'a:=b'", true, "[['a', ':=', 'b']]"},
      {"'a: =b'", true, "[['a', ':', '=', 'b']]"},
      {"'**kwargs'", true, "[['**', 'kwargs']]"},
      {"'* *'", true, "[['*', '*']]"},
      {"'==, ***'", true, "[['=', '='], ['**', '*']]"},
      {"'*  *'", true, "[['*', '*']]"},
      {"' * '", true, "[['*']]"},
      {"' * '", false, "[[' ', '*', ' ']]"},
      {"'a,b,'", true, "['a', 'b']"},
      {"'a,b,'", false, "['a', 'b', '']"},
      {"'a,,b'", true, "['a', '', 'b']"},
      {"'a,,b'", false, "['a', '', 'b']"},
      {"''", true, "[]"},
      {"''", false, "['']"},
      {"'f(a, b), c'", true, "['f(a, b)', 'c']"},
      {"\"d={'k': 1}, s='a,b'\"", true, "[['d', '=', \"{'k': 1}\"], ['s', '=', \"'a,b'\"]]"},
      {"'a\\x00b'", true, "['a', 'b']"},
      {"'lambda x: x, y'", true, "[['lambda x', ':', 'x'], 'y']"},
  };
  for (const ItemsCase& c : cases) {
    kit::Ref s = Eval(c.text);
    // kLargestIndex as the end means up to the end of the text, whatever its length.
    kit::Ref items = kit::Ref::steal(GetItemListFromCommaSep(s.get(), 0, kLargestIndex, c.strip));
    EXPECT_EQ(Repr(items.get()), c.items) << c.text << " strip=" << c.strip;
  }
}

TEST(CommaSeparatedItems, EqualPositionsGiveNoItemsAtOnce) {
  // Even positions beyond the text: nothing is scanned.
  kit::Ref items = kit::Ref::steal(GetItemListFromCommaSep(Py_None, 50, 50, true));
  EXPECT_EQ(Repr(items.get()), "[]");
  kit::Ref s = Str("a,b,c");
  // The end -1 becomes 4 in this 5-character text, so the range holds "b,". The empty item after
  // its comma is dropped by stripping.
  items = kit::Ref::steal(GetItemListFromCommaSep(s.get(), 2, -1, true));
  EXPECT_EQ(Repr(items.get()), "['b']");
}

TEST(CommaSeparatedItems, BracketedSplits) {
  struct Case {
    const char* text;
    Py_UCS4 open, close;
    // Stops after the first item, so "(a, b=1, *args)" gives just "a".
    bool single;
    const char* items;
  };
  // The text must begin with the opening bracket and have its matching closing one. "x[int]" and
  // "[int" break one rule each and give an empty list, not an error, so a caller can't tell them
  // from "[]".
  const Case cases[] = {
      {"(a, b=1, *args)", '(', ')', false, "['a', ['b', '=', '1'], ['*', 'args']]"},
      {"(a, b=1, *args)", '(', ')', true, "['a']"},
      {"[int, str]", '[', ']', false, "['int', 'str']"},
      {"x[int]", '[', ']', false, "[]"},
      {"[int", '[', ']', false, "[]"},
      {"[]", '[', ']', false, "[]"},
      {"", '(', ')', false, "[]"},
  };
  for (const Case& c : cases) {
    kit::Ref s = Str(c.text);
    kit::Ref items = kit::Ref::steal(SplitBracketed(s.get(), c.open, c.close, 0, kLargestIndex, true, c.single));
    EXPECT_EQ(Repr(items.get()), c.items) << c.text;
  }
}

// The text has 7 characters, with "a b" at 2 to 5. Blanks inside it are kept, an all-blank range
// gives an empty string, and so does a start beyond the end.
TEST(CommaSeparatedItems, StrippedSlices) {
  kit::Ref s = Str("  a b  ");
  EXPECT_EQ(Repr(kit::Ref::steal(GetStrippedSlice(s.get(), 0, 7)).get()), "'a b'");
  EXPECT_EQ(Repr(kit::Ref::steal(GetStrippedSlice(s.get(), 5, 7)).get()), "''");
  EXPECT_EQ(Repr(kit::Ref::steal(GetStrippedSlice(s.get(), 4, 2)).get()), "''");
  kit::Ref wide = Eval("'\\u3000x\\u3000'");  // ideographic spaces
  EXPECT_EQ(Repr(kit::Ref::steal(GetStrippedSlice(wide.get(), 0, 3)).get()), "'x'");
  // Unlike a Python slice, this call does not clamp its end: 9 is past the length of 7 and raises.
  EXPECT_EQ(StrSlice(s.get(), 0, 9, true), nullptr);
  EXPECT_EQ(TakeError(), "IndexError: string index out of range");
}

// --- CArgTextInfo ------------------------------------------------------------------------

kit::Ref Info(const char* name, Py_ssize_t pos_index, const char* prefix = nullptr, const char* type_hint = nullptr,
              const char* value = nullptr, bool pos_only = false, bool kw_only = false) {
  // A null C string stands for None. The Refs made by these calls are temporaries that live until
  // the whole NewArgTextInfo call is over, so the raw pointers taken from them stay valid for it.
  auto text = [](const char* s) { return s ? Str(s) : kit::Ref::borrow(Py_None); };
  return kit::Ref::steal(NewArgTextInfo(text(name).get(), pos_index, text(prefix).get(), text(type_hint).get(),
                                        text(value).get(), pos_only, kw_only, Py_None, Py_None));
}

// Casts without taking a reference, so the Ref passed in must outlive the use of the pointer.
ArgTextInfoObject* AsInfo(const kit::Ref& r) { return reinterpret_cast<ArgTextInfoObject*>(r.get()); }

TEST(ArgTextInfo, EqualityAndHashCoverTheSameFields) {
  kit::Ref a = Info("x", 1, nullptr, "int", "3");
  kit::Ref b = Info("x", 1, nullptr, "int", "3");
  // Differs from the other two in the positional-only flag alone, which must change both equality
  // and hash.
  kit::Ref c = Info("x", 1, nullptr, "int", "3", true);
  EXPECT_EQ(PyObject_RichCompareBool(a.get(), b.get(), Py_EQ), 1);
  EXPECT_EQ(PyObject_Hash(a.get()), PyObject_Hash(b.get()));
  EXPECT_EQ(PyObject_RichCompareBool(a.get(), c.get(), Py_EQ), 0);
  EXPECT_NE(PyObject_Hash(a.get()), PyObject_Hash(c.get()));
  // Comparing with an object of another type answers "not equal" and does not raise.
  EXPECT_EQ(PyObject_RichCompareBool(a.get(), Py_None, Py_EQ), 0);
  EXPECT_EQ(PyObject_RichCompareBool(a.get(), Py_None, Py_NE), 1);
  // The hash is cached until a native writer resets it.
  EXPECT_NE(AsInfo(a)->_hash_value, -1);
  // -1 can serve as the "not computed" mark because a Python hash is not allowed to be -1 on
  // success. Native code that changes a field must reset the cache, or the object would keep the
  // hash of its old contents.
  AsInfo(a)->vtab->ResetHashValue(AsInfo(a));
  EXPECT_EQ(AsInfo(a)->_hash_value, -1);
  EXPECT_EQ(AsInfo(a)->vtab->CalcHashValue(AsInfo(a)), PyObject_Hash(b.get()));
}

TEST(ArgTextInfo, ReplaceCopiesOrReturnsItself) {
  kit::Ref a = Info("x", 2, nullptr, nullptr, "1");
  ArgTextInfoObject* info = AsInfo(a);
  // When the field already has the wanted value, the object itself comes back, but as a new
  // reference, so it must still be released like a copy.
  kit::Ref same_pos = kit::Ref::steal(info->vtab->_replace_pos_index(info, 2));
  EXPECT_EQ(same_pos.get(), a.get());
  kit::Ref same_flag = kit::Ref::steal(info->vtab->_replace_pos_only(info, 0));
  EXPECT_EQ(same_flag.get(), a.get());
  kit::Ref moved = kit::Ref::steal(info->vtab->_replace_pos_index(info, 5));
  EXPECT_EQ(Repr(moved.get()), "CArgTextInfo('x', pos_index=5, value='1')");
  kit::Ref pos_only = kit::Ref::steal(info->vtab->_replace_pos_only(info, 1));
  EXPECT_EQ(Repr(pos_only.get()), "CArgTextInfo('x', pos_index=2, value='1', pos_only=True)");
  // A null argument means "keep this field". With nothing to change, _replace still makes a new
  // object, unlike the two single-field calls above.
  kit::Ref copy = kit::Ref::steal(
      info->vtab->_replace(info, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_NE(copy.get(), a.get());
  EXPECT_EQ(PyObject_RichCompareBool(copy.get(), a.get(), Py_EQ), 1);
  // Py_None differs from null: it sets the field to None. The fifth argument is the value, so "1"
  // disappears while the position stays 2.
  kit::Ref cleared = kit::Ref::steal(
      info->vtab->_replace(info, nullptr, nullptr, nullptr, nullptr, Py_None, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(Repr(cleared.get()), "CArgTextInfo('x', pos_index=2)");
  kit::Ref number = kit::Ref::steal(PyLong_FromLong(3));
  EXPECT_EQ(
      info->vtab->_replace(info, number.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      nullptr);
  EXPECT_EQ(TakeError(), "TypeError: Expected str, got int");
}

// The repr leaves out fields at their defaults; a position of -1 counts as "no position" and is
// not shown, whereas 0 is. The declaration text is None when there is neither a name nor a prefix,
// and a bare "*" or "/" is its own declaration.
TEST(ArgTextInfo, ReprAndDeclarationText) {
  struct Case {
    kit::Ref info;
    const char* repr;
    const char* decl;
  };
  Case cases[] = {
      {Info("c", -1, nullptr, "int", "3", false, true), "CArgTextInfo('c', type_hint='int', value='3', kw_only=True)",
       "'c: int=3'"},
      {Info(nullptr, 0, nullptr, nullptr, "1"), "CArgTextInfo(None, pos_index=0, value='1')", "None"},
      {Info(nullptr, -1, "*"), "CArgTextInfo(None, prefix='*')", "'*'"},
      {Info(nullptr, -1, "/"), "CArgTextInfo(None, prefix='/')", "'/'"},
      {Info("kw", -1, "**"), "CArgTextInfo('kw', prefix='**')", "'**kw'"},
      {Info("y", 1, nullptr, nullptr, "4", true), "CArgTextInfo('y', pos_index=1, value='4', pos_only=True)", "'y=4'"},
  };
  for (Case& c : cases) {
    // The records are made while the array is initialised, so a failed construction shows up here
    // as an empty Ref and must stop the test before it is dereferenced.
    ASSERT_TRUE(c.info);
    EXPECT_EQ(Repr(c.info.get()), c.repr);
    EXPECT_EQ(Repr(kit::Ref::steal(AsInfo(c.info)->vtab->ToDeclString(AsInfo(c.info))).get()), c.decl) << c.repr;
  }
}

TEST(ArgTextInfo, InitWithChecksItsArguments) {
  kit::Ref a = Info("x", 0);
  ArgTextInfoObject* info = AsInfo(a);
  kit::Ref bytes = Eval("b'x'");
  // InitWith reports failure with -2 and a Python error. Each argument's type is checked, and the
  // message names the argument at fault.
  EXPECT_EQ(info->vtab->InitWith(info, Py_None, 0, bytes.get(), Py_None, Py_None, 0, 0, Py_None, Py_None), -2);
  EXPECT_EQ(TakeError(), "TypeError: Argument 'prefix' has incorrect type (expected str, got bytes)");
  kit::Ref star = Str("*y");
  // A value that begins with "*" is refused, because the star belongs in the prefix field. The
  // parser tests below reach the same assertion with "(x=*y)".
  EXPECT_EQ(info->vtab->InitWith(info, Py_None, 0, Py_None, Py_None, star.get(), 0, 0, Py_None, Py_None), -2);
  EXPECT_EQ(TakeError(), "AssertionError: value='*y'");
}

// --- Parsing -----------------------------------------------------------------------------------

enum class Parser { kDef, kDefPyi, kDefAllPosOnly, kInvoke, kSubscripts };

struct ParseCase {
  Parser parser;
  const char* text;
  const char* records;
};

// Gives a new reference that the caller must release, or null with the error pending. The ranges
// cover the whole text, so its first character must be the opening bracket.
PyObject* Parse(Parser parser, PyObject* text) {
  switch (parser) {
    // Positions count up from 0 until a star. After it, parameters are keyword-only and have no
    // position. A "/" gets a record of its own without using a position and marks those before it
    // positional-only: in "(a, b, /, c, *, d)" c has position 2. A "/" placed after the star marks
    // nothing.
    case Parser::kDef:
      return ParseDefArgs(text, 0, kLargestIndex, false, false);
    // With the first flag set, a leading double underscore means positional-only and is cut from
    // the name: "__a" becomes "a". Without the flag the name is kept whole and the parameter stays
    // ordinary.
    case Parser::kDefPyi:
      return ParseDefArgs(text, 0, kLargestIndex, true, false);
    // The second flag marks parameters before the star positional-only without a "/" in the text;
    // those after the star stay keyword-only.
    case Parser::kDefAllPosOnly:
      return ParseDefArgs(text, 0, kLargestIndex, false, true);
    // In a call each item takes a position, starred and keyword ones included, and the text after
    // a star is the value, not a name. A colon at level zero sends the text to slice_value, so
    // "key=lambda v: -v" has no value, while the colon in "a[1:2]" is nested and has no effect.
    case Parser::kInvoke:
      return ParseInvokeArgs(text, 0, kLargestIndex);
    // Type parameters must be in square brackets, so "(T)" gives an empty list. Unlike in a
    // parameter list, starred entries keep a position and do not make the following ones
    // keyword-only.
    case Parser::kSubscripts:
      return ParseDefSubscripts(text, 0, kLargestIndex);
  }
  // Not reached for the enumerators above. With no default label in the switch, a compiler can
  // warn when a new one is not handled.
  return nullptr;
}

TEST(Parsing, ParseResults) {
  // An "=" that belongs to "==", "<=", ">=" or "!=" does not start a value: "a=b<=c" has the value
  // "b<=c". An empty item in the middle still makes a record and takes a position, so in "(a,,b)"
  // b has position 2, but a trailing comma adds none. Missing or mismatched brackets give an empty
  // list without an error.
  const ParseCase cases[] = {
      {Parser::kDef, "(a, b: int = 1, *args, c, d=2, **kw)",
       "CArgTextInfo('a', pos_index=0); CArgTextInfo('b', pos_index=1, type_hint='int', value='1'); "
       "CArgTextInfo('args', prefix='*'); CArgTextInfo('c', kw_only=True); "
       "CArgTextInfo('d', value='2', kw_only=True); CArgTextInfo('kw', prefix='**')"},
      {Parser::kDef, "(a, b, /, c, *, d)",
       "CArgTextInfo('a', pos_index=0, pos_only=True); CArgTextInfo('b', pos_index=1, pos_only=True); "
       "CArgTextInfo(None, prefix='/'); CArgTextInfo('c', pos_index=2); CArgTextInfo(None, prefix='*'); "
       "CArgTextInfo('d', kw_only=True)"},
      {Parser::kDefPyi, "(__a, b)", "CArgTextInfo('a', pos_index=0, pos_only=True); CArgTextInfo('b', pos_index=1)"},
      {Parser::kDef, "(__a, b)", "CArgTextInfo('__a', pos_index=0); CArgTextInfo('b', pos_index=1)"},
      {Parser::kDef, "(self, x: Dict[str, int]={}, y=(1, 2))",
       "CArgTextInfo('self', pos_index=0); CArgTextInfo('x', pos_index=1, type_hint='Dict[str, int]', value='{}'); "
       "CArgTextInfo('y', pos_index=2, value='(1, 2)')"},
      {Parser::kDefAllPosOnly, "(a, b=1, *, c)",
       "CArgTextInfo('a', pos_index=0, pos_only=True); CArgTextInfo('b', pos_index=1, value='1', pos_only=True); "
       "CArgTextInfo(None, prefix='*'); CArgTextInfo('c', kw_only=True)"},
      {Parser::kDef, "(a, *, b, /)",
       "CArgTextInfo('a', pos_index=0); CArgTextInfo(None, prefix='*'); CArgTextInfo('b', kw_only=True); "
       "CArgTextInfo(None, prefix='/')"},
      {Parser::kDef, "(s='a, b', t=\"x: y\", u=a==b, v=a//b)",
       "CArgTextInfo('s', pos_index=0, value=\"'a, b'\"); CArgTextInfo('t', pos_index=1, value='\"x: y\"'); "
       "CArgTextInfo('u', pos_index=2, value='a==b'); CArgTextInfo('v', pos_index=3, value='a//b')"},
      {Parser::kDef, "(f=lambda x: x, g=1)",
       "CArgTextInfo('f', pos_index=0, value='lambda x: x'); CArgTextInfo('g', pos_index=1, value='1')"},
      {Parser::kDef, "(a,,b)",
       "CArgTextInfo('a', pos_index=0); CArgTextInfo(None, pos_index=1); "
       "CArgTextInfo('b', pos_index=2)"},
      {Parser::kDef, "(a, b,)", "CArgTextInfo('a', pos_index=0); CArgTextInfo('b', pos_index=1)"},
      {Parser::kDef, "()", ""},
      {Parser::kDef, "( )", ""},
      {Parser::kDef, "a, b", ""},
      {Parser::kDef, "(a, b]", ""},
      {Parser::kInvoke, "(1, x=2, *rest, **kw)",
       "CArgTextInfo(None, pos_index=0, value='1'); CArgTextInfo('x', pos_index=1, value='2'); "
       "CArgTextInfo(None, pos_index=2, prefix='*', value='rest'); "
       "CArgTextInfo(None, pos_index=3, prefix='**', value='kw')"},
      {Parser::kInvoke, "(a[1:2], y:=3, k=v)",
       "CArgTextInfo(None, pos_index=0, value='a[1:2]'); CArgTextInfo(None, pos_index=1, value='3', "
       "pre_walrus='y'); CArgTextInfo('k', pos_index=2, value='v')"},
      {Parser::kInvoke, "(a/b, f(x, y))",
       "CArgTextInfo(None, pos_index=0, value='a/b'); CArgTextInfo(None, pos_index=1, value='f(x, y)')"},
      {Parser::kInvoke, "(a, , b)",
       "CArgTextInfo(None, pos_index=0, value='a'); CArgTextInfo(None, pos_index=1, value=''); "
       "CArgTextInfo(None, pos_index=2, value='b')"},
      {Parser::kInvoke, "(key=lambda v: -v, x)",
       "CArgTextInfo('key', pos_index=0, slice_value='lambda v: -v'); CArgTextInfo(None, pos_index=1, value='x')"},
      {Parser::kInvoke, "(a <= b, c != d, e == f)",
       "CArgTextInfo(None, pos_index=0, value='a <= b'); CArgTextInfo(None, pos_index=1, value='c != d'); "
       "CArgTextInfo(None, pos_index=2, value='e == f')"},
      {Parser::kDef, "(a=b<=c, d:int>=e)",
       "CArgTextInfo('a', pos_index=0, value='b<=c'); CArgTextInfo('d', pos_index=1, type_hint='int>=e')"},
      {Parser::kSubscripts, "[T, U: int, *Ts, **P, V=str]",
       "CArgTextInfo('T', pos_index=0); CArgTextInfo('U', pos_index=1, type_hint='int'); "
       "CArgTextInfo('Ts', pos_index=2, prefix='*'); CArgTextInfo('P', pos_index=3, prefix='**'); "
       "CArgTextInfo('V', pos_index=4, value='str')"},
      {Parser::kSubscripts, "[T: (str, bytes) = str]",
       "CArgTextInfo('T', pos_index=0, type_hint='(str, bytes)', value='str')"},
      {Parser::kSubscripts, "(T)", ""},
  };
  for (const ParseCase& c : cases) {
    kit::Ref text = Str(c.text);
    // The temporary Ref lives until the end of this statement, so the list is still there while
    // its records are turned into text.
    EXPECT_EQ(Records(kit::Ref::steal(Parse(c.parser, text.get())).get()), c.records) << c.text;
  }
}

TEST(Parsing, InvalidTextRaisesOnlyItsAssertion) {
  kit::Ref text = Str("(x=*y)");
  // The value would begin with a star, which the record refuses. The parser passes that error on
  // unchanged and returns no partial list.
  EXPECT_EQ(ParseInvokeArgs(text.get(), 0, kLargestIndex), nullptr);
  EXPECT_EQ(TakeError(), "AssertionError: value='*y'");
  // The scanner was dropped, not parked; the next parse still works.
  kit::Ref ok = Str("(a)");
  EXPECT_EQ(Records(kit::Ref::steal(ParseInvokeArgs(ok.get(), 0, kLargestIndex)).get()),
            "CArgTextInfo(None, pos_index=0, value='a')");
}

TEST(Parsing, CommonParserChecksItsRange) {
  kit::Ref text = Str("(a)");
  // This parser takes the range between the brackets, not the brackets themselves: in "(a)" the
  // content starts at 1 and ends at 2. Its start must be an index inside the text, so 3, the
  // length, is refused.
  EXPECT_EQ(ParseArgOrSubscriptItems(true, text.get(), 3, 2, false, false, false), nullptr);
  EXPECT_EQ(TakeError(), "ValueError: The start argument is not a valid index start=3 args_text='(a)'");
  // The end has to be an index inside the text as well. A Python slice would accept 3 here; this
  // call does not.
  EXPECT_EQ(ParseArgOrSubscriptItems(true, text.get(), 1, 3, false, false, false), nullptr);
  EXPECT_EQ(TakeError(), "ValueError: The end argument is not a valid index end=3 args_text='(a)'");
  EXPECT_EQ(Records(kit::Ref::steal(ParseArgOrSubscriptItems(true, text.get(), 1, 1, false, false, false)).get()), "");
  EXPECT_EQ(ParseArgOrSubscriptItems(true, Py_None, 0, 0, false, false, false), nullptr);
  EXPECT_EQ(TakeError(), "TypeError: object of type 'NoneType' has no len()");
}

// Whether a character separates depends on its neighbours. A star counts with nothing but blanks
// before it, a slash when it is not part of "//" or "/=". In ":=" the colon is recorded as a
// walrus and the "=" is ignored.
TEST(Parsing, SeparatorRules) {
  struct Case {
    const char* text;
    Py_UCS4 ch;
    Py_ssize_t i;
    Py_ssize_t tArgOffsets::*field;  // the position expected to be recorded, or null for none
  };
  const Case cases[] = {
      {" *a", '*', 1, &tArgOffsets::star_pos},
      {"a * b", '*', 2, nullptr},
      {"/", '/', 0, &tArgOffsets::slash_pos},
      {"a//b", '/', 1, nullptr},
      {"/=", '/', 0, nullptr},
      {"a:=b", ':', 1, &tArgOffsets::walrus_pos},
      {"a:b", ':', 1, &tArgOffsets::colon_pos},
      {"a:=b", '=', 2, nullptr},
      {"a==b", '=', 1, nullptr},
      {"a<=b", '=', 2, nullptr},
      {"a!=b", '=', 2, nullptr},
      {"a>=b", '=', 2, nullptr},
      {"a=b", '=', 1, &tArgOffsets::equal_pos},
  };
  for (const Case& c : cases) {
    kit::Ref text = Str(c.text);
    tArgOffsets offsets;
    // Offsets are reset for each row, so at most one position can be recorded and the count below
    // is 0 or 1.
    InitArgOffsets(&offsets, 0, 0, false, false);
    UpdateArgOffsets(&offsets, text.get(), c.ch, c.i);
    // The count also catches a separator recorded in the wrong field where none was expected; the
    // field check below covers the rows that do expect one.
    EXPECT_EQ(ArgPartSepCount(&offsets), c.field ? 1 : 0) << c.text;
    if (c.field) {
      EXPECT_EQ(offsets.*c.field, c.i) << c.text;
    }
  }
}

TEST(Parsing, SingleInvokeArg) {
  kit::Ref text = Str("(1, x=2)");
  kit::Ref x = Str("x");
  auto single = [&](PyObject* t, Py_ssize_t pos, PyObject* name, bool allow_prefix = false) {
    // None means that no argument fits, while a failed call would show as "<null>", so the two
    // outcomes can't be mixed up in the checks.
    return Repr(
        kit::Ref::steal(ParseSingleInvokeArg(t, pos, name, 0, kLargestIndex, allow_prefix, false, false)).get());
  };
  EXPECT_EQ(single(text.get(), 0, Py_None), "CArgTextInfo(None, pos_index=0, value='1')");
  // Item 1 is "x=2", a keyword argument, so it is not found by position alone. Asking for the name
  // finds it, and the record still tells its position.
  EXPECT_EQ(single(text.get(), 1, Py_None), "None");
  EXPECT_EQ(single(text.get(), -1, x.get()), "CArgTextInfo('x', pos_index=1, value='2')");
  kit::Ref starred = Str("(*a)");
  // A starred item hides which values stand at that position, so it is not returned unless
  // prefixes are allowed.
  EXPECT_EQ(single(starred.get(), 0, Py_None), "None");
  EXPECT_EQ(single(starred.get(), 0, Py_None, true), "CArgTextInfo(None, pos_index=0, prefix='*', value='a')");
  kit::Ref sliced = Str("(a:b)");
  EXPECT_EQ(single(sliced.get(), 0, Py_None), "None");
  EXPECT_EQ(
      Repr(kit::Ref::steal(ParseSingleInvokeArg(sliced.get(), 0, Py_None, 0, kLargestIndex, false, true, false)).get()),
      "CArgTextInfo(None, pos_index=0, slice_value='a:b')");
  kit::Ref invalid = Str("(x=*y)");
  // Invalid text counts as "not found" by default and leaves no error pending. With the last flag
  // set, the same text returns null and keeps the assertion.
  EXPECT_EQ(single(invalid.get(), 0, Py_None), "None");
  EXPECT_FALSE(PyErr_Occurred());
  EXPECT_EQ(ParseSingleInvokeArg(invalid.get(), 0, Py_None, 0, kLargestIndex, false, false, true), nullptr);
  EXPECT_EQ(TakeError(), "AssertionError: value='*y'");
}

// The text is one argument without brackets, and the position is taken from the caller, hence 2
// throughout the table. An "=" in a nested call or in a literal does not split. For "*rest" in a
// call the text after the star is a value; for "**kw" in a definition it is the name.
TEST(Parsing, OneArgOnItsOwn) {
  struct Case {
    const char* text;
    bool defining;
    const char* record;
  };
  const Case cases[] = {
      {"x: int = 3", true, "CArgTextInfo('x', pos_index=2, type_hint='int', value='3')"},
      {"x: Dict[str, int]", true, "CArgTextInfo('x', pos_index=2, type_hint='Dict[str, int]')"},
      {"**kw", true, "CArgTextInfo('kw', pos_index=2, prefix='**')"},
      {"y = f(a=1)", true, "CArgTextInfo('y', pos_index=2, value='f(a=1)')"},
      {"k = 'a=b'", false, "CArgTextInfo('k', pos_index=2, value=\"'a=b'\")"},
      {"*rest", false, "CArgTextInfo(None, pos_index=2, prefix='*', value='rest')"},
  };
  for (const Case& c : cases) {
    kit::Ref text = Str(c.text);
    EXPECT_EQ(Repr(kit::Ref::steal(ParseOneArg(text.get(), 2, c.defining)).get()), c.record) << c.text;
  }
  // Bytes are accepted too and decoded as UTF-8.
  kit::Ref bytes = Eval("'é = 1'.encode()");
  EXPECT_EQ(Repr(kit::Ref::steal(ParseOneArg(bytes.get(), 0, true)).get()),
            "CArgTextInfo('é', pos_index=0, value='1')");
}

// --- String-literal prefixes -----------------------------------------------------------------

TEST(StringPrefixes, PrefixAndNonRawLetter) {
  struct Case {
    const char* text;
    Py_ssize_t start;
    int is_string;
    const char* prefix;
    // The prefix letter other than r or R. U+0000 stands for "none", which is also the answer when
    // no literal starts there.
    const char* non_raw;
  };
  // The literal has to begin exactly at the start position: "x = u'a'" matches from 4 but not from
  // 0. Just the opening is examined, so an unterminated literal counts. An empty prefix doesn't
  // prove that there is a literal, as "abc" shows.
  const Case cases[] = {
      {"rb'x'", 0, 1, "'rb'", "'b'"},           {"'x'", 0, 1, "''", "'\\x00'"},
      {"R'x'", 0, 1, "'R'", "'\\x00'"},         {"Rb'x'", 0, 1, "'Rb'", "'b'"},
      {"f'{a}'", 0, 1, "'f'", "'f'"},           {"abc", 0, 0, "''", "'\\x00'"},
      {"x = u'a'", 4, 1, "'u'", "'u'"},         {"x = u'a'", 0, 0, "''", "'\\x00'"},
      {"'unterminated", 0, 1, "''", "'\\x00'"}, {"\"\"\"doc\"\"\"", 0, 1, "''", "'\\x00'"},
  };
  for (const Case& c : cases) {
    kit::Ref s = Str(c.text);
    EXPECT_EQ(IsStringStart(s.get(), c.start, kLargestIndex), c.is_string) << c.text;
    EXPECT_EQ(Repr(kit::Ref::steal(GetStringPrefix(s.get(), c.start, kLargestIndex)).get()), c.prefix) << c.text;
    EXPECT_EQ(Repr(kit::Ref::steal(GetStringNonRawPrefixChar(s.get(), c.start, kLargestIndex)).get()), c.non_raw)
        << c.text;
  }
  // Errors give -2, which keeps them apart from the answers 0 and 1.
  EXPECT_EQ(IsStringStart(Py_None, 0, kLargestIndex), -2);
  EXPECT_EQ(TakeError(), "TypeError: object of type 'NoneType' has no len()");
}

// --- Shared inline helpers ----------------------------------------------------------------------

TEST(Helpers, ByteTests) {
  kit::Ref empty = Eval("b''");
  kit::Ref b = Eval("b'b'");
  kit::Ref a_nul_b = Eval("b'a\\x00b'");
  kit::Ref abc = Eval("b'abc'");
  kit::Ref text = Str("b");
  EXPECT_EQ(StrInStr(empty.get(), abc.get()), 1);
  EXPECT_EQ(StrInStr(b.get(), abc.get()), 1);
  // The search treats the bytes as a C string, so it ends at the zero byte and the "b" behind it
  // is not found.
  EXPECT_EQ(StrInStr(b.get(), a_nul_b.get()), 0);
  EXPECT_EQ(StrInStr(text.get(), abc.get()), -1);
  EXPECT_EQ(TakeError(), "TypeError: Both sub and whole must be strings");
  // Every signed byte, the negative ones included, classifies as ASCII.
  for (int v = -128; v < 128; ++v) {
    // The loop runs over int because a char counter could not reach 128 to end it. Negative values
    // matter: the standard isdigit and isalnum are undefined for them, while these helpers must
    // simply answer no.
    const char c = static_cast<char>(v);
    const bool digit = v >= '0' && v <= '9';
    const bool alpha = (v >= 'a' && v <= 'z') || (v >= 'A' && v <= 'Z');
    EXPECT_EQ(IsDigit(c), digit) << v;
    EXPECT_EQ(IsAlnum(c), digit || alpha) << v;
  }
}

TEST(Helpers, FloatBits) {
  // The number is 0x3FF0000000000000: sign 0, biased exponent 1023 and fraction 0, which is 1.0 in
  // IEEE 754.
  EXPECT_EQ(ULongLongValueForDoubleBits(1.0), 4607182418800017408ull);
  EXPECT_EQ(DoubleValueForULongLongBits(4607182418800017408ull), 1.0);
  kit::Ref minus_one = kit::Ref::steal(PyLong_FromLong(-1));
  // -1 gives 64 set bits, which is a NaN; that is why the next line compares the value with
  // itself.
  const double nan = DoubleValueForPyIntBits(minus_one.get());
  EXPECT_NE(nan, nan);
  // The exact pattern must survive the trip through a double, so NaN payload bits may not be
  // normalised.
  EXPECT_EQ(ULongLongValueForDoubleBits(nan), ~0ull);
  // An int wider than 64 bits is cut to its low 64 bits instead of raising: (1 << 64) + 5 leaves
  // 5.
  kit::Ref big = Eval("(1 << 64) + 5");
  EXPECT_EQ(ULongLongValueForDoubleBits(DoubleValueForPyIntBits(big.get())), 5ull);
}

TEST(Helpers, TimeBudgetReadsTheClockVariable) {
  // The clock slot is swapped as a raw pointer with no reference counting, so the Refs put there
  // must stay alive while they are installed. The checks are EXPECT, not ASSERT, because an early
  // return would leave the slot pointing at a freed object.
  PyObject* saved = *gQuickpath.TimeFunc;
  kit::Ref fixed = Eval("lambda: 100.0");
  *gQuickpath.TimeFunc = fixed.get();
  EXPECT_EQ(GetNowTime(), 100.0);
  // Reaching the limit counts as being out of time: at 100.0 the limits 100.0 and 99.5 have passed
  // and 100.5 has not.
  EXPECT_EQ(OutOfTime(100.0), 1);
  EXPECT_EQ(OutOfTime(99.5), 1);
  EXPECT_EQ(OutOfTime(100.5), 0);
  kit::Ref failing = Eval("lambda: 'no time'");
  *gQuickpath.TimeFunc = failing.get();
  // -1.0 is the error result, but it could in principle be a clock value too, so the pending error
  // is what decides.
  EXPECT_EQ(GetNowTime(), -1.0);
  EXPECT_EQ(TakeError(), "TypeError: must be real number, not str");
  EXPECT_EQ(OutOfTime(1.0), -1);
  EXPECT_EQ(TakeError(), "TypeError: must be real number, not str");
  *gQuickpath.TimeFunc = saved;
  // With the original function back in place, the result is in seconds since the epoch; a clock
  // set to a date after 2001 exceeds one billion.
  EXPECT_GT(GetNowTime(), 1.0e9);
}

std::vector<Py_ssize_t> SearchAll(const char* text, const char* find, Py_ssize_t start, Py_ssize_t end) {
  tNonNestedStruct state{};
  std::vector<Py_ssize_t> found;
  if (InitNonNestedStruct(&state, text, find, static_cast<Py_ssize_t>(std::strlen(find)), start, end) < 0) {
    ADD_FAILURE() << TakeError();
    return found;
  }
  for (int guard = 0; guard < 100; ++guard) {
    const Py_ssize_t r = FindNextNonNestedStruct(&state);
    // -1 means there are no more matches and -2 means an error. Both end the loop, but just the
    // second fails the test.
    if (r == -2) ADD_FAILURE() << TakeError();
    if (r < 0) break;
    found.push_back(r);
  }
  return found;
}

TEST(Helpers, NonNestedByteSearch) {
  struct Case {
    const char* text;
    const char* find;
    Py_ssize_t start, end;
    std::vector<Py_ssize_t> found;
  };
  // Starting inside a bracket finds its partner: from 2 in "f(a, (b)) + c", the ")" at 7 closes
  // the inner pair and the one at 8 is the match. Quotes and brackets can be searched for
  // themselves. A match has to fit in the range: "b," begins at 1 but would end at 3, past the end
  // 2. An empty search string finds nothing.
  const Case cases[] = {
      {"f(a, b), c", ",", 0, 10, {7}},    {"f(a, b), c", "", 0, 10, {}},
      {"x = ',', z", ",", 0, 10, {7}},    {"x = ',', z", "'", 0, 10, {4, 6}},
      {"f(a, (b)) + c", ")", 2, 13, {8}}, {"a), b", ",", 0, 5, {}},
      {"a.b.c", ".", 0, 5, {1, 3}},       {"a::b::c", "::", 0, 7, {1, 4}},
      {"(x)::y", "(", 0, 6, {0}},         {"a, b", ",", 0, 1, {}},
      {"ab, b", "b,", 0, 2, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SearchAll(c.text, c.find, c.start, c.end), c.found) << c.text << " / " << c.find;
  tNonNestedStruct state{};
  // The end 4 is past the 3 characters of the text. This is caught by an assertion, so the result
  // depends on whether assertions are turned on.
  EXPECT_EQ(InitNonNestedStruct(&state, "abc", ",", 1, 0, 4), kit::gAssertions ? -1 : 0);
  if (kit::gAssertions) {
    EXPECT_EQ(TakeError(), "AssertionError");
  }
}

TEST(Helpers, NonNestedSearchObject) {
  kit::Ref search = kit::Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(gNonNestedSearchClass.type)));
  ASSERT_TRUE(search);
  auto* s = reinterpret_cast<NonNestedSearchObject*>(search.get());
  kit::Ref text = Str("f(a, b), c");
  kit::Ref comma = Eval("b','");
  ASSERT_EQ(NonNestedSearchInitWith(s, text.get(), comma.get(), 0, 10), 0);
  EXPECT_EQ(s->fStr, text.get());
  EXPECT_EQ(NonNestedSearchFindNext(s), 7);
  // Running out of matches also clears the object, and asking again gives -1 without an error. It
  // must be initialised again before it can search another text.
  EXPECT_EQ(NonNestedSearchFindNext(s), -1);
  EXPECT_EQ(s->fStr, Py_None);  // a finished search is cleared
  EXPECT_EQ(s->fState.text, nullptr);
  EXPECT_EQ(NonNestedSearchFindNext(s), -1);
  EXPECT_EQ(NonNestedSearchInitWith(s, text.get(), Py_None, 0, 0), -1);
  EXPECT_EQ(TakeError(), "TypeError: expected bytes, NoneType found");
  // The check is for exactly bytes; an instance of a subclass is refused.
  kit::Ref sub = Eval("type('B', (bytes,), {})(b'x')");
  EXPECT_EQ(NonNestedSearchInitWith(s, sub.get(), comma.get(), 0, 0), -1);
  EXPECT_EQ(TakeError(), "TypeError: Expected bytes, got B");
  // None is accepted as the text and acts as an empty one: there are no matches, even with an end
  // of 5.
  ASSERT_EQ(NonNestedSearchInitWith(s, Py_None, comma.get(), 0, 5), 0);
  EXPECT_EQ(NonNestedSearchFindNext(s), -1);
}

TEST(Helpers, NestingLevel) {
  kit::Ref open = Str("(");
  kit::Ref close = Str("]");
  kit::Ref both = Str("()");
  kit::Ref other = Str("x");
  EXPECT_EQ(UpdateNestingLevel(0, open.get(), true), 1);
  // Going backwards swaps the roles: an opening bracket lowers the level and a closing one raises
  // it.
  EXPECT_EQ(UpdateNestingLevel(0, open.get(), false), -1);
  EXPECT_EQ(UpdateNestingLevel(2, close.get(), true), 1);
  EXPECT_EQ(UpdateNestingLevel(2, close.get(), false), 3);
  // A string of two characters is not a bracket, so the level stays the same.
  EXPECT_EQ(UpdateNestingLevel(3, both.get(), true), 3);
  EXPECT_EQ(UpdateNestingLevel(3, other.get(), true), 3);
  // -1000 marks an error, because small negative levels such as the -1 above are ordinary results.
  EXPECT_EQ(UpdateNestingLevel(3, Py_None, true), -1000);
  EXPECT_EQ(TakeError(), "TypeError: object of type 'NoneType' has no len()");
  EXPECT_TRUE(LocationsEqual(open.get(), open.get()));
  kit::Ref loc1 = Eval("float('1.5')");
  kit::Ref loc2 = Eval("float('1.5')");
  // Locations are compared by identity, not by value: both floats are 1.5 but were made by
  // separate evaluations.
  EXPECT_FALSE(LocationsEqual(loc1.get(), loc2.get()));
}

// --- The published table, as other modules bind it -----------------------------------------

TEST(PublishedTable, BindsAndTakesOptionalArguments) {
  Imports imports;
  ASSERT_TRUE(imports.Import<ApiTable>(kit::Binder::ForEmbedding())) << TakeError();
  const Api& api = imports.api;
  kit::Ref text = Str("x = f(__a, b)");
  // The leading number says how many optional arguments are given; those past it take their
  // defaults. Here all four are set, and 5 is the index of the opening bracket in "x = f(__a, b)".
  const DefArgsOptions def_opt{4, {5, kLargestIndex, true, false}};
  EXPECT_EQ(Records(kit::Ref::steal(api.ParseDefArgs(text.get(), &def_opt)).get()),
            "CArgTextInfo('a', pos_index=0, pos_only=True); CArgTextInfo('b', pos_index=1)");
  // Without options the range starts at 0, where there is an "x" and no bracket, so the list is
  // empty.
  EXPECT_EQ(Records(kit::Ref::steal(api.ParseDefArgs(text.get(), nullptr)).get()), "");
  // With a count of 1 just the start is taken. The 0 behind it is not used as the end, or the
  // range would be empty.
  const ScanRange range{1, {5, 0}};
  EXPECT_EQ(Records(kit::Ref::steal(api.ParseInvokeArgs(text.get(), &range)).get()),
            "CArgTextInfo(None, pos_index=0, value='__a'); CArgTextInfo(None, pos_index=1, value='b')");
  kit::Ref x = Str("b");
  const SingleArgOptions single{3, {x.get(), 5, kLargestIndex, false, false, false}};
  // In this call "b" is a positional expression, not a keyword, so looking it up by name finds
  // nothing.
  EXPECT_EQ(Repr(kit::Ref::steal(api.ParseSingleInvokeArg(text.get(), -1, &single)).get()), "None");
  const SingleArgOptions by_pos{0, {}};
  EXPECT_EQ(Repr(kit::Ref::steal(api.ParseSingleInvokeArg(text.get(), 0, &by_pos)).get()), "None");
  const CommaSepOptions no_strip{3, {0, kLargestIndex, false}};
  kit::Ref items = Str("a, b,");
  EXPECT_EQ(Repr(kit::Ref::steal(api.GetItemListFromCommaSep(items.get(), &no_strip)).get()), "['a', ' b', '']");
  kit::Ref literal = Str("x = rb'1'");
  const ScanRange from4{1, {4, 0}};
  EXPECT_EQ(api.IsStringStart(literal.get(), &from4), 1);
  EXPECT_EQ(Repr(kit::Ref::steal(api.GetStringPrefix(literal.get(), &from4)).get()), "'rb'");
}

TEST(PublishedTable, ImportsPicksByMemberAndCallsThroughTheTables) {
  Imports imports;
  using Used = ApiTable::Pick<&Api::ParseDefArgs, &Api::AcquireNonNestedScanner>;
  ASSERT_TRUE(imports.Import<Used>(kit::Binder::ForEmbedding())) << TakeError();
  // Functions that were not picked stay null and must not be called. The two class tables checked
  // below are filled all the same.
  EXPECT_EQ(imports.api.ParseInvokeArgs, nullptr);  // not picked
  EXPECT_STREQ(imports.nonNestedScanner.type->tp_name, "duderuro.srctools.CNonNestedScanner");
  EXPECT_STREQ(imports.argTextInfo.type->tp_name, "duderuro.srctools.CArgTextInfo");

  kit::Ref params = Str("(a, *b: int)");
  kit::Ref records = kit::Ref::steal(imports.ParseDefArgs(params.get()));  // the table's defaults
  // This has to be an ASSERT: PyList_GET_ITEM does no bounds check, so reading item 1 of a shorter
  // list would be undefined.
  ASSERT_EQ(Records(records.get()), "CArgTextInfo('a', pos_index=0); CArgTextInfo('b', prefix='*', type_hint='int')");
  EXPECT_EQ(Repr(kit::Ref::steal(Imports::ToDeclString(PyList_GET_ITEM(records.get(), 1))).get()), "'*b: int'");

  kit::Ref items = Str("f(a, b), c");
  kit::Ref comma = Str(",");
  // No range is given, so the wrapper's defaults cover the whole text: one stop at the comma at 7,
  // then one at the end.
  kit::Ref scanner = kit::Ref::steal(imports.AcquireNonNestedScanner(items.get(), comma.get()));
  ASSERT_TRUE(scanner) << TakeError();
  EXPECT_EQ(Imports::Next(scanner.get()), 1);
  EXPECT_EQ(Imports::AsScanner(scanner.get())->fCurrIndex, 7);
  EXPECT_EQ(Imports::Next(scanner.get()), 1);
  EXPECT_EQ(Imports::AsScanner(scanner.get())->fCurrChar, 0u);
  EXPECT_EQ(Imports::Next(scanner.get()), 0);
  EXPECT_EQ(Imports::Release(scanner.get()), 0);
  // Reading the released scanner is allowed because the Ref still holds it. Its text has been
  // replaced by None, so a parked scanner does not keep the caller's str alive.
  EXPECT_EQ(Imports::AsScanner(scanner.get())->fToScan, Py_None);
}

}  // namespace
}  // namespace srctools
