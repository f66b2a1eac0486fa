// syntaxkit.stmtspan's native table as a module binds it: the native form of
// a creator function takes the lines while that very function is the
// registered creator, and the shared positions.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "syntaxkit/stmtspan.h"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;
// Called wherever a check fails, so that the pending Python exception's text lands in the test
// output.
constexpr auto TakeError = pyerr::TakeMessage;

// What the native form saw of each line.
struct Seen {
  // Numbered from the caller's first_lineno: with 10 given, the second logical line of a text
  // whose first takes one row starts at 11.
  long long startLine;
  std::vector<std::string> tokens;
  std::string text;
  // Counted from the logical line's own first row, so a line on a single row has 0 here.
  int endRow;
  std::size_t endCol;
};
// Record is handed over as a bare function pointer with no argument for test state, so what it
// sees goes into this global; SetUp empties it for each test.
std::vector<Seen> gSeen;

// Copies the text and tokens into owned strings, so the checks can read them after the run is
// over. The running count it returns becomes the line's entry in the result list, which is why two
// lines give "[1, 2]".
PyObject* Record(const syntaxkit::NativeLine* in) {
  const syntaxkit::LogicalLine& line = *in->line;
  Seen s{in->startLine,
         {},
         std::string(in->source.substr(line.textStart, line.textEnd - line.textStart)),
         line.endRow,
         line.endCol};
  // Token offsets index the whole source, as textStart does, and are not relative to the line.
  for (const syntaxkit::LineToken& t : line.tokens) s.tokens.emplace_back(in->source.substr(t.start, t.end - t.start));
  gSeen.push_back(s);
  return PyLong_FromSize_t(gSeen.size());
}

// Follows the C API's convention for failure: an exception is set and null returned.
PyObject* Fail(const syntaxkit::NativeLine*) {
  PyErr_SetString(PyExc_KeyError, "from the native form");
  return nullptr;
}

class NativeCreator : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen.clear();
    ASSERT_TRUE(kit::Binder::ForEmbedding().Table<syntaxkit::ApiTable>(syntaxkit::kModuleName, api)) << TakeError();
    module = Ref::steal(PyImport_ImportModule(syntaxkit::kModuleName));
    ASSERT_TRUE(module) << TakeError();
    // The leading string tells which of the two functions ran, and a[3], the fourth positional
    // argument, is the list of token strings.
    func = Eval("lambda *a, **k: ('called', a[3])");
    other = Eval("lambda *a, **k: ('other', a[3])");
    ASSERT_TRUE(func && other) << TakeError();
  }

  // The imported module outlives the fixture, so both the native form and the registered creator
  // are undone here, while func still holds its function.
  void TearDown() override {
    api.SetNativeCreator(func.get(), nullptr);
    Register(Py_None);
  }

  // Py_eval_input accepts a single expression, which a lambda is. On failure the Ref is null and
  // the exception stays pending for the caller to report.
  static Ref Eval(const char* code) {
    Ref globals = Ref::steal(PyDict_New());
    return Ref::steal(PyRun_String(code, Py_eval_input, globals.get(), globals.get()));
  }

  void Register(PyObject* creator) {
    Ref r = Ref::steal(PyObject_CallMethod(module.get(), "SetLogicalCreateFunction", "O", creator));
    ASSERT_TRUE(r) << TakeError();
  }

  // repr of GetStmtSpanList over `text`, or the error.
  std::string Run(const char* text, long long first_lineno) {
    // Each step runs only if the one before gave an object, so the first failure's exception is
    // still pending at the check of result. The "y" format reads text up to its first NUL.
    Ref io = Ref::steal(PyImport_ImportModule("io"));
    Ref stream = Ref::steal(io ? PyObject_CallMethod(io.get(), "BytesIO", "y", text) : nullptr);
    Ref readline = Ref::steal(stream ? PyObject_GetAttrString(stream.get(), "readline") : nullptr);
    Ref result = Ref::steal(
        readline ? PyObject_CallMethod(module.get(), "GetStmtSpanList", "OL", readline.get(), first_lineno) : nullptr);
    if (!result) return "error: " + pyerr::Take();
    Ref repr = Ref::steal(PyObject_Repr(result.get()));
    return PyUnicode_AsUTF8(repr.get());
  }

  syntaxkit::Api api{};
  Ref module, func, other;
};

TEST_F(NativeCreator, NativeFormTakesTheLinesOfItsFunction) {
  Register(func.get());
  ASSERT_EQ(api.SetNativeCreator(func.get(), Record), 0);
  EXPECT_EQ(Run("a = 1\n  b(\n  c)\n", 10), "[1, 2]");
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[0].startLine, 10);
  EXPECT_EQ(gSeen[0].tokens, (std::vector<std::string>{"a", "=", "1"}));
  EXPECT_EQ(gSeen[0].text, "a = 1\n");
  EXPECT_EQ(gSeen[1].startLine, 11);
  EXPECT_EQ(gSeen[1].tokens, (std::vector<std::string>{"b", "(", "c", ")"}));
  // The indentation belongs to the line's text though no token covers it. The open bracket joins
  // two rows into one logical line, ending in row 1 after the four bytes of "  c)".
  EXPECT_EQ(gSeen[1].text, "  b(\n  c)\n");
  EXPECT_EQ(gSeen[1].endRow, 1);
  EXPECT_EQ(gSeen[1].endCol, 4u);
}

TEST_F(NativeCreator, AnyOtherCreatorIsCalled) {
  ASSERT_EQ(api.SetNativeCreator(func.get(), Record), 0);
  Register(other.get());
  EXPECT_EQ(Run("a\n", 1), "[('other', ['a'])]");
  // Still empty, so Record was passed over although it stayed bound to func.
  EXPECT_TRUE(gSeen.empty());
  // The function registered again: its native form again.
  Register(func.get());
  // SetNativeCreator is not called again: the binding outlasts the registration of another
  // creator.
  EXPECT_EQ(Run("a\n", 1), "[1]");
  // Taken away: the function is called.
  ASSERT_EQ(api.SetNativeCreator(func.get(), nullptr), 0);
  EXPECT_EQ(Run("a\n", 1), "[('called', ['a'])]");
  EXPECT_EQ(gSeen.size(), 1u);
}

TEST_F(NativeCreator, FailuresPassToTheCaller) {
  Register(func.get());
  ASSERT_EQ(api.SetNativeCreator(func.get(), Fail), 0);
  EXPECT_EQ(Run("a\n", 1), "error: KeyError: 'from the native form'");
  // The line number is checked before the native form runs.
  ASSERT_EQ(api.SetNativeCreator(func.get(), Record), 0);
  // The start is the largest long long, so "a" still has a valid number and "b" would need one
  // more. Record therefore sees exactly one line before the error.
  EXPECT_EQ(Run("a\nb\n", 0x7fffffffffffffffLL), "error: OverflowError: line number out of range");
  EXPECT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(api.SetNativeCreator(nullptr, Record), -1);
  EXPECT_NE(TakeError(), "");
}

TEST_F(NativeCreator, SharedPositions) {
  // Both references are held during the comparison, so equal addresses mean one shared object and
  // not memory reused after a release.
  Ref a = Ref::steal(api.PositionPair(1, 200));
  Ref b = Ref::steal(api.PositionPair(1, 200));
  Ref far1 = Ref::steal(api.PositionPair(3, 100000));
  Ref far2 = Ref::steal(api.PositionPair(3, 100000));
  ASSERT_TRUE(a && b && far1 && far2) << TakeError();
  EXPECT_EQ(a.get(), b.get());
  // A pair past the shared rows and columns is kept while no other pair takes
  // its place.
  EXPECT_EQ(far1.get(), far2.get());
  Ref late1 = Ref::steal(api.PositionPair(40000, 7));
  // Asked for between the two calls for row 40000, this neighbouring pair must not push that one
  // out.
  Ref other = Ref::steal(api.PositionPair(40001, 7));
  Ref late2 = Ref::steal(api.PositionPair(40000, 7));
  ASSERT_TRUE(late1 && other && late2) << TakeError();
  EXPECT_EQ(late1.get(), late2.get());
  Ref late_repr = Ref::steal(PyObject_Repr(other.get()));
  EXPECT_STREQ(PyUnicode_AsUTF8(late_repr.get()), "(40001, 7)");
  // A tuple of two ints can't be part of a reference cycle, so the collector has no need to track
  // it.
  EXPECT_FALSE(PyObject_GC_IsTracked(other.get()));
  Ref repr = Ref::steal(PyObject_Repr(far1.get()));
  EXPECT_STREQ(PyUnicode_AsUTF8(repr.get()), "(3, 100000)");
  EXPECT_FALSE(PyObject_GC_IsTracked(a.get()));
  EXPECT_FALSE(PyObject_GC_IsTracked(far1.get()));
}

TEST_F(NativeCreator, SharedPositionsReadInPlaceAreTheTablesPairs) {
  using syntaxkit::Imports;
  using syntaxkit::kSharedPairCols;
  using syntaxkit::kSharedPairRows;
  // Every shared pair, made by the table's call or first asked for through
  // the reader, is the one the table holds and gives.
  for (long long row = 0; row < kSharedPairRows; ++row) {
    for (long long col : {0LL, 1LL, 77LL, kSharedPairCols - 1}) {
      // The reader goes before the table's call, so a slot not yet filled is first met by the
      // reader.
      Ref read = Ref::steal(Imports::PositionPair(api, row, col));
      ASSERT_TRUE(read) << TakeError();
      // The table is laid out row by row: row 2, column 77 is at 2 * kSharedPairCols + 77.
      EXPECT_EQ(api.SharedPairs[row * kSharedPairCols + col], read.get());
      Ref called = Ref::steal(api.PositionPair(row, col));
      EXPECT_EQ(read.get(), called.get());
      Ref again = Ref::steal(Imports::PositionPair(api, row, col));
      EXPECT_EQ(read.get(), again.get());
      Ref repr = Ref::steal(PyObject_Repr(read.get()));
      EXPECT_EQ(PyUnicode_AsUTF8(repr.get()), "(" + std::to_string(row) + ", " + std::to_string(col) + ")");
    }
  }
  // Past the shared rows and columns, and below them, the reader gives what
  // the call gives.
  for (auto [row, col] : {std::pair{kSharedPairRows, 0LL}, std::pair{0LL, kSharedPairCols}, std::pair{-1LL, 3LL},
                          std::pair{2LL, -1LL}, std::pair{1000LL, 1000LL}}) {
    // Unchecked, these would index wrongly: (0, kSharedPairCols) falls on the slot of (1, 0), and
    // (-1, 3) lies before the array.
    Ref read = Ref::steal(Imports::PositionPair(api, row, col));
    Ref called = Ref::steal(api.PositionPair(row, col));
    ASSERT_TRUE(read && called) << TakeError();
    EXPECT_EQ(read.get(), called.get());
    Ref repr = Ref::steal(PyObject_Repr(read.get()));
    EXPECT_EQ(PyUnicode_AsUTF8(repr.get()), "(" + std::to_string(row) + ", " + std::to_string(col) + ")");
  }
}

}  // namespace
