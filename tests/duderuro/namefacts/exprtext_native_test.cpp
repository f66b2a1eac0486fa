// The expression-text entries of namefacts as other modules call them:
// bound by member from the published table, with the table's conventions
// for results (truth values 1, 0 and -2, sizes with -2, objects or null,
// each failure with its exception set).
#include <gtest/gtest.h>

#include <string>

#include "duderuro/namefacts/namefacts.h"
#include "tests/duderuro/namefacts/forkeyword_cases.hpp"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;
using namefacts::Api;

using Used = namefacts::FunctionsTable::Pick<
    &Api::JoinInfoBytes, &Api::SpecializeScopeName, &Api::ScopeNameMatches, &Api::GetSpecializedClassName,
    &Api::RemoveAllScopeNameSubscripts, &Api::SplitTrailers, &Api::SplitSubscripts, &Api::SplitArguments, &Api::IsFloat,
    &Api::IsDictLiteral, &Api::IsPrivateName, &Api::IsTupleLiteral, &Api::IsSemiPrivateName,
    &Api::IsSingleNameWithSuffixes, &Api::ObjectForStringLiteral, &Api::AllDotsInSlice, &Api::IsAfterNameTok,
    &Api::FindEndOfPossibleIndexSuffix, &Api::NextMatchingTokTypeIndex, &Api::FindEndSubscript, &Api::HoldsForKeyword>;

// Each test starts with a table bound afresh into api_; a failed import or bind in SetUp is fatal,
// so the test body does not run on null entries. The arguments are temporaries such as
// Str("a.").get(), whose owner lives until the end of the full expression, long enough for the
// call that borrows the pointer. Results go through Repr for objects, are compared directly for
// truth values and sizes, and Raised takes the exception after a -2.
class ExprTextEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = Ref::steal(PyImport_ImportModule(namefacts::kModuleName));
    ASSERT_TRUE(module_) << pyerr::Take();
    ASSERT_TRUE(kit::Binder::ForEmbedding().Table<Used>(namefacts::kModuleName, api_)) << pyerr::Take();
  }
  static Ref Str(const char* s) { return Ref::steal(PyUnicode_FromString(s)); }
  static Ref Bytes(const char* s) { return Ref::steal(PyBytes_FromString(s)); }
  // The Python repr of a result (consumed), or the pending error.
  static std::string Repr(PyObject* result) {
    // Ownership passes in here, so a call's new reference can be handed over without a variable of
    // its own.
    Ref r = Ref::steal(result);
    // A null result becomes text too, so success and failure are both checked by one string
    // comparison.
    if (!r) return "error: " + pyerr::Take();
    Ref text = Ref::steal(PyObject_Repr(r.get()));
    // The UTF-8 buffer belongs to text; the returned std::string copies it before text is
    // released.
    return PyUnicode_AsUTF8(text.get());
  }
  // The pending exception's type name, cleared.
  static std::string Raised() {
    const std::string text = pyerr::Take();
    // "TypeError: object of ..." is cut at index 9 to "TypeError"; without a colon find gives npos
    // and the whole text stays.
    return text.substr(0, text.find(':'));
  }

  Ref module_;
  Api api_{};
};

TEST_F(ExprTextEntries, ObjectEntries) {
  EXPECT_EQ(Repr(api_.SplitTrailers(Str("a.b(c)[d]").get())), "['a', '.b', '(c)', '[d]']");
  // A dot with no name after it is an answer of None, with no exception set, unlike the null of a
  // failure.
  EXPECT_EQ(Repr(api_.SplitTrailers(Str("a.").get())), "None");
  // The bytes hold a backslash escape, not the letter: evaluating \x41 gives A.
  EXPECT_EQ(Repr(api_.ObjectForStringLiteral(Bytes("'a\\x41'").get())), "'aA'");
  EXPECT_EQ(Repr(api_.ObjectForStringLiteral(Str("b'x'").get())), "None");
  // The terms come out in sorted order, not argument order: :cB lands between :cA and :cC.
  EXPECT_EQ(Repr(api_.JoinInfoBytes(Bytes(":cB").get(), Bytes(":cA;:cC").get())), "b':cA;:cB;:cC'");
  EXPECT_EQ(Repr(api_.SpecializeScopeName(Str("List|0|.pop").get(), Str("List|0|[int]").get())), "'List|0|[int].pop'");
  EXPECT_EQ(Repr(api_.GetSpecializedClassName(Str("a.C|0|[T]:").get())), "'a.C|0|[T]'");
  EXPECT_EQ(Repr(api_.RemoveAllScopeNameSubscripts(Str("a.C|0|[T].D|0|[U]").get())), "'a.C|0|.D|0|'");
  EXPECT_EQ(Repr(api_.SplitSubscripts(Str("[a, b]").get(), nullptr)), "['a', 'b']");
  // The first number counts the optional arguments given, the rest are their values in order. The
  // last 0 turns stripping off, so ' b' keeps its space.
  const namefacts::SplitOptions unstripped{3, {0, PY_SSIZE_T_MAX, 0}};
  EXPECT_EQ(Repr(api_.SplitSubscripts(Str("[a, b]").get(), &unstripped)), "['a', ' b']");
  // With a count of 1 only the start is taken: index 1 is the opening bracket of f. The comma
  // inside g(y, z) is nested and does not split.
  const namefacts::SplitOptions from_one{1, {1, 0, 0}};
  EXPECT_EQ(Repr(api_.SplitArguments(Str("f(x, g(y, z))").get(), &from_one)), "['x', 'g(y, z)']");
  EXPECT_EQ(Repr(api_.SplitTrailers(Py_None)), "error: TypeError: object of type 'NoneType' has no len()");
}

TEST_F(ExprTextEntries, TruthEntries) {
  // An index on one side only does not prevent a match, but the trailing ':' of the next line
  // does.
  EXPECT_EQ(api_.ScopeNameMatches(Str("a.b|3|").get(), Str("a.b").get()), 1);
  EXPECT_EQ(api_.ScopeNameMatches(Str("a.b|3|:").get(), Str("a.b").get()), 0);
  EXPECT_EQ(api_.IsFloat(Str("1e3").get()), 1);
  EXPECT_EQ(api_.IsFloat(Bytes("12").get()), 0);
  EXPECT_EQ(api_.IsDictLiteral(Str("{'a': 1}").get()), 1);
  EXPECT_EQ(api_.IsPrivateName(Bytes("__x").get()), 1);
  EXPECT_EQ(api_.IsTupleLiteral(Str("(1,)").get()), 1);
  EXPECT_EQ(api_.IsTupleLiteral(Bytes("(1)").get()), 0);
  // Index 2 of "a._b" is the underscore, so the name judged is "_b"; with null options it is
  // judged from the 'a' and the answer is 0.
  const namefacts::SizeOption at_two{1, {2}};
  EXPECT_EQ(api_.IsSemiPrivateName(Str("a._b").get(), &at_two), 1);
  EXPECT_EQ(api_.IsSemiPrivateName(Str("a._b").get(), nullptr), 0);
  EXPECT_EQ(api_.IsSingleNameWithSuffixes(Str(".List|0|[int]:").get(), 1), 1);
  EXPECT_EQ(api_.AllDotsInSlice(Bytes("..a").get(), 0, 2), 1);
  // The end is exclusive: 0 to 2 covers the two dots, 0 to 3 takes in the 'a' as well.
  EXPECT_EQ(api_.AllDotsInSlice(Bytes("..a").get(), 0, 3), 0);
  EXPECT_EQ(api_.IsAfterNameTok(Str("abc|0|").get(), 3, 6), 1);

  // Failures give -2, which no yes or no answer uses. Raised must follow each one, as it clears
  // the exception before the next call into Python.
  EXPECT_EQ(api_.IsTupleLiteral(Py_None), -2);
  EXPECT_EQ(Raised(), "TypeError");
  EXPECT_EQ(api_.IsPrivateName(Py_None), -2);
  EXPECT_EQ(Raised(), "AttributeError");
  EXPECT_EQ(api_.IsSingleNameWithSuffixes(Str("ab").get(), 3), -2);
  EXPECT_EQ(Raised(), "IndexError");
  // Index 0 is a dot, so the check goes on to index 1, past the end of the one-character text.
  EXPECT_EQ(api_.AllDotsInSlice(Str(".").get(), 0, 2), -2);
  EXPECT_EQ(Raised(), "IndexError");
}

TEST_F(ExprTextEntries, SizeEntries) {
  // The suffix |0| takes indexes 4 to 6, and the answer is the index just after it. Without the
  // closing bar there is no suffix: -1, which is not a failure.
  EXPECT_EQ(api_.FindEndOfPossibleIndexSuffix(Str("List|0|.pop").get(), 4, 11), 7);
  EXPECT_EQ(api_.FindEndOfPossibleIndexSuffix(Str("List|0").get(), 4, 6), -1);
  // The bracket at index 3 is inside a string literal and does not count; the closing subscript
  // opens at 6.
  EXPECT_EQ(api_.FindEndSubscript(Str("f('[')[0]").get()), 6);
  EXPECT_EQ(api_.FindEndSubscript(Str("a[b].c").get()), -1);
  Ref types = Ref::steal(Py_BuildValue("[iiiiiii]", 7, 1, 12, 1, 8, 12, 1));
  EXPECT_EQ(api_.NextMatchingTokTypeIndex(types.get(), 12, nullptr), 2);
  // The 12 at index 2 lies between the 7 and the 8, which count as a bracket pair, so the
  // non-nested search goes on to index 5. An end of 5 then excludes that one too.
  const namefacts::TokTypeOptions non_nested{3, {0, PY_SSIZE_T_MAX, 1}};
  EXPECT_EQ(api_.NextMatchingTokTypeIndex(types.get(), 12, &non_nested), 5);
  const namefacts::TokTypeOptions to_five{3, {0, 5, 1}};
  EXPECT_EQ(api_.NextMatchingTokTypeIndex(types.get(), 12, &to_five), -1);

  EXPECT_EQ(api_.FindEndSubscript(Py_None), -2);
  EXPECT_EQ(Raised(), "AttributeError");
  // A tuple is refused even though it holds the type looked for.
  Ref tuple = Ref::steal(Py_BuildValue("(i)", 12));
  EXPECT_EQ(api_.NextMatchingTokTypeIndex(tuple.get(), 12, nullptr), -2);
  EXPECT_EQ(Raised(), "TypeError");
}

// The entry asks the whole text: each range of the cases as a text of its
// own, as str and as bytes.
TEST_F(ExprTextEntries, ForKeywordEntry) {
  for (const nftest::ForKeywordCase& c : nftest::kForKeywordCases) {
    // For "(x for)" the range 1 to 6 gives "x for", which ends with the keyword, and 1 to 7 gives
    // "x for)", which does not.
    const std::string_view range =
        c.text.substr(static_cast<std::size_t>(c.from),
                      c.end < 0 ? std::string_view::npos : static_cast<std::size_t>(c.end - c.from));
    // The copy ends the range with a NUL. The C API constructors read up to one, so a view's
    // pointer would run on to the end of the case's full text.
    const std::string text(range);
    EXPECT_EQ(api_.HoldsForKeyword(Str(text.c_str()).get()), c.holds ? 1 : 0) << "str '" << text << "'";
    EXPECT_EQ(api_.HoldsForKeyword(Bytes(text.c_str()).get()), c.holds ? 1 : 0) << "bytes '" << text << "'";
  }
  // Bytes are read as they are, UTF-8 or not.
  Ref odd_bytes = Bytes("\xff for x in y");
  EXPECT_EQ(api_.HoldsForKeyword(odd_bytes.get()), 1);

  for (PyObject* bad : {Py_None, Py_True}) {
    EXPECT_EQ(api_.HoldsForKeyword(bad), -2);
    EXPECT_EQ(Raised(), "TypeError");
  }
  // A lone surrogate is a valid str character with no UTF-8 form, so the failure comes from
  // encoding the text, not from its type.
  Ref surrogate = Ref::steal(PyUnicode_FromOrdinal(0xDC80));
  EXPECT_EQ(api_.HoldsForKeyword(surrogate.get()), -2);
  EXPECT_EQ(Raised(), "UnicodeEncodeError");
}

}  // namespace
