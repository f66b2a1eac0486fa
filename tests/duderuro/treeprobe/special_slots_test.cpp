// The parser front's special-case operations that have no Python face,
// through its table: star-prefix removal (bracket stack limits, mismatched
// closers), the two star tests, slices parsed at their own indices, the parse
// error of one token, and the match and case entry points of the header
// parser, whose token fields are empty again after every call.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "duderuro/treeprobe/treeprobe.h"
#include "tests/duderuro/treeprobe/token_tuples.hpp"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;
using treeprobe::MatchCaseParserObject;
using treeprobe::ParserImplObject;
using treeprobe::ParserImplVTable;

using treeprobe_test::Tok;
using treeprobe_test::Toks;

// Holds one parser for the whole suite, built once from the Python class and then driven through
// its native table, so the tests share whatever state a call leaves in it. Text goes through Split
// and Toks into a tuple, a slot is called on it, and the result is wrapped at once in a Ref that
// owns it. A test that expects a failure has to consume the exception itself, through pyerr::Take
// or ParseErrorContext.
class SpecialSlots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    module = Ref::steal(PyImport_ImportModule("duderuro.treeprobe"));
    ASSERT_TRUE(module) << pyerr::Take();
    // The doubled parentheses matter: the outer pair is the argument list and the inner one makes
    // a single tuple argument, (3, 12, 1). With "(iii)" the call would receive three separate
    // integers.
    front = Ref::steal(PyObject_CallMethod(module.get(), "CPGenParserImpl", "((iii))", 3, 12, 1));
    ASSERT_TRUE(front) << pyerr::Take();
  }
  // Clears both references at the end of the suite instead of leaving them to the destructors of
  // static objects at process exit.
  static void TearDownTestSuite() { front = module = nullptr; }
  // A leftover exception would leak into the next test's Python calls, so each test must end with
  // none pending.
  void TearDown() override { EXPECT_FALSE(PyErr_Occurred()) << pyerr::Take(); }

  // The cast relies on front holding the instance made in SetUpTestSuite; the pointer is borrowed
  // and lasts only as long as front does.
  static ParserImplObject* P() { return reinterpret_cast<ParserImplObject*>(front.get()); }
  static const ParserImplVTable* V() { return P()->vtab; }

  // Gives token i the pair (0, i), so every position differs from the others and the tuple is as
  // long as the token tuple it goes with.
  static Ref Positions(std::size_t n) {
    Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(n)));
    for (std::size_t i = 0; i < n; ++i)
      PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), Py_BuildValue("(in)", 0, i));
    return t;
  }
  // Reads the tests' shorthand: words are cut at blanks, doubled blanks add nothing, and "~"
  // stands for a removed token. "a ~ b" gives "a", nullopt, "b", and an empty text gives no
  // tokens.
  static std::vector<Tok> Split(const std::string& text) {
    std::vector<Tok> out;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find(' ', at);
      const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (word == "~") {
        out.emplace_back(std::nullopt);
      } else if (!word.empty()) {
        out.emplace_back(word);
      }
      // The last word has no blank after it. Without this exit npos + 1 would wrap to 0 and the
      // scan would start over.
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }
  // The tokens of a tuple joined by blanks, "~" for None.
  static std::string Joined(PyObject* toks) {
    std::string out;
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(toks); ++k) {
      PyObject* t = PyTuple_GET_ITEM(toks, k);
      out += (k ? " " : "") + std::string(t == Py_None ? "~" : PyUnicode_AsUTF8(t));
    }
    return out;
  }
  // Runs one line through the removal and back into text. A failing call comes back as an error
  // string with the exception taken, so a comparison shows the message and the next row starts
  // without a pending error.
  static std::string Stripped(const std::string& text) {
    Ref toks = Toks(Split(text));
    Ref r = Ref::steal(V()->RemoveSpecialCasedStarPrefixes(P(), toks.get()));
    if (!r) return "<error: " + pyerr::Take() + ">";
    return Joined(r.get());
  }
  // The context of the pending ParseError (cleared), or a note.
  static std::string ParseErrorContext() {
    if (!PyErr_Occurred()) return "<no error>";
    // This hands over an owned reference and clears the error indicator; error keeps the exception
    // alive while e is still read below.
    PyObject* e = PyErr_GetRaisedException();
    Ref error = Ref::steal(e);
    Ref context = Ref::steal(PyObject_GetAttrString(e, "context"));
    if (!context) return "<no context: " + pyerr::Take() + ">";
    // The repr keeps the type visible: the integer 5 reads as "5", while a string would carry
    // quotes.
    Ref text = Ref::steal(PyObject_Repr(context.get()));
    return PyUnicode_AsUTF8(text.get());
  }

  static inline Ref module;
  static inline Ref front;
};

TEST_F(SpecialSlots, StarPrefixes) {
  // A star that opens an item of a subscript or list turns into "~", as does one that opens the
  // annotation of "* args" in a def. A multiplication, a bare "*", a lambda's star and the call
  // without def keep theirs. One wrong closer leaves the entire line as it was, even after a
  // subscript that closed properly, whereas a bracket that is never closed does not stop the
  // removal.
  const std::pair<const char*, const char*> rows[] = {
      {"x [ * a ]", "x [ ~ a ]"},
      {"x [ a , * b ]", "x [ a , ~ b ]"},
      {"x [ * ( a ) ]", "x [ ~ ( a ) ]"},
      {"x [ * [ a ] ]", "x [ ~ [ a ] ]"},
      {"x [ a * b ]", "x [ a * b ]"},
      {"[ * a , * b ]", "[ ~ a , ~ b ]"},
      {"x [ * # c a ]", "x [ ~ # c a ]"},
      {"def f ( * args : * Ts ) : pass", "def f ( * args : ~ Ts ) : pass"},
      {"async def f ( * args : * Ts ) : pass", "async def f ( * args : ~ Ts ) : pass"},
      {"f ( * args : * Ts )", "f ( * args : * Ts )"},
      {"def f ( a , * , b ) : pass", "def f ( a , * , b ) : pass"},
      {"lambda * a : 0", "lambda * a : 0"},
      {"x [ * a ] )", "x [ * a ] )"},
      {"x [ * a }", "x [ * a }"},
      {"( x [ * a } )", "( x [ * a } )"},
      {"{ x [ * a ) }", "{ x [ * a ) }"},
      {"x [ * a", "x [ ~ a"},
  };
  for (auto [in, out] : rows) EXPECT_EQ(Stripped(in), out) << in;
}

TEST_F(SpecialSlots, BracketStackLimit) {
  // Both sides of the limit: depth counts all open brackets, the final "[" included. For 1024 that
  // is 1023 "(" plus the "[", and the star is still removed; one more and the line comes back
  // unchanged.
  for (int depth : {1024, 1025}) {
    std::string text;
    for (int k = 0; k < depth - 1; ++k) text += "( ";
    text += "x [ * a ]";
    // The last 7 characters are "[ * a ]", which the expected text swaps for the form with the
    // star removed.
    const std::string want = depth == 1024 ? text.substr(0, text.size() - 7) + "[ ~ a ]" : text;
    EXPECT_EQ(Stripped(text), want) << depth;
  }
}

TEST_F(SpecialSlots, UnchangedTupleIsTheSameObject) {
  Ref toks = Toks(Split("x = 1"));
  Ref r = Ref::steal(V()->RemoveSpecialCasedStarPrefixes(P(), toks.get()));
  // Compares pointers, not contents: a line with nothing to remove must come back as the very
  // tuple passed in, not as an equal copy.
  EXPECT_EQ(r.get(), toks.get());
  // The second item is an int, which the call must reject with a null result and a TypeError-style
  // message instead of reading it as text.
  Ref bad = Ref::steal(Py_BuildValue("(si)", "x", 3));
  EXPECT_FALSE(Ref::steal(V()->RemoveSpecialCasedStarPrefixes(P(), bad.get())));
  EXPECT_NE(pyerr::Take().find("Expected str, got int"), std::string::npos);
}

TEST_F(SpecialSlots, SlicesAtTheirOwnIndices) {
  // Token indices here: "[" is 2, "T" 3, ":" 4, "int" 5, "=" 6, "str" 7. Slice bounds are
  // half-open, so 5 to 6 is just "int".
  Ref toks = Toks(Split("def f [ T : int = str ] ( ) : pass"));
  Ref positions = Positions(PyTuple_GET_SIZE(toks.get()));
  Ref bound = Ref::steal(V()->ParseSliceOfToksToNode(P(), toks.get(), 0, positions.get(), 5, 6, 1));
  ASSERT_TRUE(bound) << pyerr::Take();
  auto* leaf = reinterpret_cast<treeprobe::NodeObject*>(bound.get());
  EXPECT_EQ(std::string(PyUnicode_AsUTF8(leaf->fText)), "int");
  // The leaf carries its index in the full tuple, 5, not 0 as it would if the slice were counted
  // from its own start.
  EXPECT_EQ(PyLong_AsLong(leaf->fContext), 5);
  // The last argument decides how a failure is reported: with 0 an empty slice gives None, with 1
  // the same slice gives null and a ParseError whose context is the slice's start.
  Ref none = Ref::steal(V()->ParseSliceOfToksToNode(P(), toks.get(), 0, positions.get(), 5, 5, 0));
  EXPECT_EQ(none.get(), Py_None);
  EXPECT_FALSE(Ref::steal(V()->ParseSliceOfToksToNode(P(), toks.get(), 0, positions.get(), 5, 5, 1)));
  EXPECT_EQ(ParseErrorContext(), "5");
  // A slice that does not parse by itself.
  Ref bad = Ref::steal(V()->ParseSliceOfToksToNode(P(), toks.get(), 0, positions.get(), 4, 7, 0));
  EXPECT_EQ(bad.get(), Py_None) << pyerr::Take();
  // Tokens 4 to 7 are ": int =", which is no expression; the context names the slice's first
  // token, 4, not the one where parsing stopped.
  EXPECT_FALSE(Ref::steal(V()->ParseSliceOfToksToNode(P(), toks.get(), 0, positions.get(), 4, 7, 1)));
  EXPECT_EQ(ParseErrorContext(), "4");
  // The index is passed on unchecked against any line, so even -1 arrives in the exception as
  // given.
  EXPECT_FALSE(Ref::steal(V()->RaiseParseError(P(), -1)));
  EXPECT_EQ(ParseErrorContext(), "-1");
}

TEST_F(SpecialSlots, SpecialCasesOfEmptyLines) {
  for (const char* text : {"", "# c", "~ ~"}) {
    Ref toks = Toks(Split(text));
    // The temporary positions tuple lives until the end of this full expression, so it outlasts
    // the call that borrows it.
    Ref r = Ref::steal(
        V()->ParseSpecialCases(P(), toks.get(), 0, Positions(PyTuple_GET_SIZE(toks.get())).get(), toks.get()));
    EXPECT_EQ(r.get(), Py_None) << text << pyerr::Take();
  }
}

TEST_F(SpecialSlots, HeaderFieldsEmptyAfterEveryCall) {
  // The header parser is reached through the front's own field and stays borrowed from it.
  auto* mc = reinterpret_cast<MatchCaseParserObject*>(P()->_fMatchCaseStatementParser);
  // Mixes well-formed and broken headers, because the fields have to be emptied on the error path
  // as well as on success.
  for (const char* text : {"match x :", "case 1 2 :", "case x if y + :", "match = 1", "case [ a , ~ b ] :"}) {
    Ref toks = Toks(Split(text));
    Ref positions = Positions(PyTuple_GET_SIZE(toks.get()));
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test; "match = 1" therefore goes to the match entry point too.
    const bool match = std::string(text).rfind("match", 0) == 0;
    Ref r = Ref::steal(match ? mc->vtab->ParseMatchStmt(mc, toks.get(), positions.get())
                             : mc->vtab->ParseCaseStmt(mc, toks.get(), positions.get()));
    // The outcome itself is not under test; the exception is dropped so that the next call starts
    // without one.
    if (!r) PyErr_Clear();
    EXPECT_EQ(mc->_fToks, Py_None) << text;
    EXPECT_EQ(mc->_fPositions, Py_None) << text;
  }
}

}  // namespace
