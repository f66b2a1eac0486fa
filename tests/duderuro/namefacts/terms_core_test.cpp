// The layouts of packed, definition and class terms without the runtime:
// the logical-index suffix, kinds, type-parameter and alias terms, def and
// class info, over a search written for these tests.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duderuro/namefacts/terms_core.h"
#include "quickpath/lexer.hpp"

namespace namefacts::core::layout {
namespace {

// Matches at bracket level 0, found one by one from the start; a string
// literal (ended where the package lexer ends it) is stepped over whole.
class StepSearch {
 public:
  // Only the tail past end is cut off, so positions found stay offsets into the whole text. An end
  // beyond the text is clamped, and depth counts from start, whatever brackets were opened before
  // it.
  bool Start(std::string_view text, std::string_view find, Pos start, Pos end) {
    text_ = text.substr(0, static_cast<std::size_t>(std::min(end, Size(text))));
    find_ = find;
    pos_ = start;
    depth_ = 0;
    return true;
  }
  // Gives the next match or -1 when there are no more. Looking for "=" in "f(a=1)=x", the "("
  // raises the depth to 1, the "=" at offset 3 is passed over, the ")" lowers it again and 6 is
  // returned.
  Pos Next() {
    // An empty needle would match at the same place forever, so it ends the search at once.
    while (!find_.empty() && pos_ < Size(text_)) {
      const Pos p = pos_;
      const char c = text_[p];
      // The match is tried before the character is counted, so a needle that is itself an opening
      // bracket is found at level 0.
      if (depth_ == 0 && text_.substr(p).starts_with(find_)) {
        // The brackets inside the needle still count: after a found "(" the search is one level
        // down until its partner closes.
        for (char k : find_) Track(k);
        pos_ = p + Size(find_);
        return p;
      }
      if (c == '\'' || c == '"') {
        // Taking at least p + 1 makes the loop move on whatever end the lexer gives for the
        // literal.
        pos_ = std::max<Pos>(p + 1, static_cast<Pos>(quickpath::StringLiteralEnd(text_, p)));
        continue;
      }
      Track(c);
      ++pos_;
    }
    return -1;
  }

 private:
  // The comparisons add up to +1 for an opening bracket, -1 for a closing one and 0 for other
  // characters; the three kinds are not told apart.
  void Track(char c) { depth_ += (c == '(' || c == '[' || c == '{') - (c == ')' || c == ']' || c == '}'); }
  std::string_view text_, find_;
  Pos pos_ = 0;
  int depth_ = 0;
};

// A search that fails at once, so that the tests can see the parsers report failure instead of
// taking it for "no match", which is -1.
struct NoSearch {
  bool Start(std::string_view, std::string_view, Pos, Pos) { return false; }
  Pos Next() { return -2; }
};

// The text of an optional range, or "<none>".
std::string Text(std::string_view b, const OptRange& r) { return r ? std::string(Cut(b, *r)) : "<none>"; }

TEST(TermsCore, LogicalIndexSuffix) {
  struct Case {
    std::string_view bytes;
    // Offset of the blank that starts the suffix, or -1 without one. In "ab :L12" it is 2, and the
    // digits begin three bytes later, at 5.
    Pos start;
    // Equals start when there is a suffix, else the full size. A suffix without digits is still
    // cut off: "a :L" ends at 1.
    Pos non_suffix_end;
    std::optional<std::string_view> digits;
  } cases[] = {
      {"", -1, 0, {}},
      {"1", -1, 1, {}},
      {"12", -1, 2, {}},
      {"ab :L12", 2, 2, "12"},
      {"ab :L0012", 2, 2, "0012"},
      {" :L5", 0, 0, {}},        // a suffix at offset 0 has no index
      {"a :L", 1, 1, {}},        // no digits
      {":L12", -1, 4, {}},       // no blank before ":L"
      {"a  :L1", 2, 2, "1"},     // the second blank starts it
      {"x :L1 :L2", 5, 5, "2"},  // only the last counts
      {"x :L-1", -1, 6, {}},     // a negative index is not found again
      {":gx :Lx1", -1, 8, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogicalIndexSuffixStart(c.bytes), c.start) << c.bytes;
    EXPECT_EQ(NonSuffixEnd(c.bytes), c.non_suffix_end) << c.bytes;
    // Rows without a suffix pass -1 on, so a missing suffix must give no digits too.
    const OptRange digits = LogicalIndexDigits(c.bytes, c.start);
    EXPECT_EQ(digits.has_value(), c.digits.has_value()) << c.bytes;
    // A mismatch in presence is already reported above; the guard keeps an empty optional from
    // being read.
    if (digits && c.digits) {
      EXPECT_EQ(Cut(c.bytes, *digits), *c.digits) << c.bytes;
    }
  }
  // A given start is taken as it is.
  EXPECT_FALSE(LogicalIndexDigits("ab :L12", 0));
  // The three bytes from the given start are skipped without a look at them: from 1 that passes "b
  // :" and lands on the "L".
  EXPECT_EQ(Cut("ab :L12", *LogicalIndexDigits("ab :L12", 1)), "L12");
}

TEST(TermsCore, KindOfATerm) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view bytes;
    Pos start;
    char kind;
  } cases[] = {
      {"", 0, '!'},     {":", 0, '!'},    {"a.b", 0, '!'},      {":!x", 0, '!'},    {":n12", 0, 'n'},
      {":n12", 1, '!'}, {":n12", 9, '!'}, {"x :W+= 1", 2, 'W'}, {":\0x"sv, 0, '!'},
  };
  // '!' answers for all that has no kind: empty bytes, a lone colon, no colon at start, a start
  // past the end, or a zero byte as kind. The zero-byte row needs the sv literal, because a length
  // taken from a plain C string would stop at the zero.
  for (const Case& c : cases) EXPECT_EQ(KindAt(c.bytes, c.start), c.kind) << c.bytes << " at " << c.start;
}

TEST(TermsCore, TypeParameterTerms) {
  struct Case {
    std::string_view term;
    std::string prefix, expr, dflt;
  } cases[] = {
      {":P", "<none>", "<none>", "<none>"},
      {":P*", "*", "<none>", "<none>"},
      {":P**", "**", "<none>", "<none>"},
      {":Pint", "<none>", "int", "<none>"},
      {":P* int", "*", "int", "<none>"},
      {":P* =x", "*", "<none>", "x"},
      {":P=x", "<none>", "<none>", "x"},
      {":Pint=", "<none>", "int", "<none>"},
      {":P** tuple[int, str]=tuple[()]", "**", "tuple[int, str]", "tuple[()]"},
      {":Pdict[str, int]=f(a=1)", "<none>", "dict[str, int]", "f(a=1)"},
      // Text before the first blank is a prefix only when it is a star.
      {":P(str, bytes)", "<none>", "(str, bytes)", "<none>"},
      {":Pint | str", "<none>", "int | str", "<none>"},
      {":Pint | str=int", "<none>", "int | str", "int"},
      {":P* int | str", "*", "int | str", "<none>"},
  };
  for (const Case& c : cases) {
    // Search and term are made anew for each row, so no range of an earlier row can pass for a
    // result.
    StepSearch s;
    TypeParamTerm t;
    ASSERT_TRUE(ParseTypeParam(s, c.term, t)) << c.term;
    EXPECT_EQ(Text(c.term, t.prefix), c.prefix) << c.term;
    EXPECT_EQ(Text(c.term, t.expr), c.expr) << c.term;
    EXPECT_EQ(Text(c.term, t.dflt), c.dflt) << c.term;
  }
  NoSearch broken;
  TypeParamTerm t;
  // False means that the search failed; a term without the looked-for parts returns true with
  // absent ranges.
  EXPECT_FALSE(ParseTypeParam(broken, ":Pint=str", t));
}

TEST(TermsCore, TypeAliasTerms) {
  struct Case {
    std::string_view term;
    // Offset of the ":E" within the term; the last row has another info in front of it, so its
    // alias starts at 2.
    Pos start;
    bool found;
    std::string name, params, definition;
  } cases[] = {
      {":EA=int", 0, true, "A", "<none>", "int"},
      {":EA[T]=list[T]", 0, true, "A", "[T]", "list[T]"},
      {":EA[T: (int, str) = int, *Ts]=tuple[T, *Ts]", 0, true, "A", "[T: (int, str) = int, *Ts]", "tuple[T, *Ts]"},
      {":EA=dict[str, 'x=1']", 0, true, "A", "<none>", "dict[str, 'x=1']"},
      {":E", 0, false, "", "", ""},
      {":EA", 0, false, "", "", ""},  // no "="
      {"x;:EB[K]=set[K]", 2, true, "B", "[K]", "set[K]"},
  };
  for (const Case& c : cases) {
    StepSearch s;
    TypeAliasTerm t;
    // True says only that the search worked. Whether there is an alias is told by found, and the
    // ranges are read just in that case.
    ASSERT_TRUE(ParseTypeAlias(s, c.term, c.start, Size(c.term), t)) << c.term;
    EXPECT_EQ(t.found, c.found) << c.term;
    if (!t.found) continue;
    EXPECT_EQ(Cut(c.term, t.name), c.name) << c.term;
    // The "=" of a parameter's default lies inside the brackets, at depth 1, so the split falls on
    // the "=" after the closing "]".
    EXPECT_EQ(Text(c.term, t.params), c.params) << c.term;
    EXPECT_EQ(Cut(c.term, t.definition), c.definition) << c.term;
  }
  // The payload may end before the bytes do (a suffix).
  StepSearch s;
  TypeAliasTerm t;
  const std::string_view term = ":EA=int :L3";
  // NonSuffixEnd gives 7 here, the blank before ":L3", so the definition runs from 4 to 7.
  ASSERT_TRUE(ParseTypeAlias(s, term, 0, NonSuffixEnd(term), t));
  EXPECT_EQ(Cut(term, t.definition), "int");
}

TEST(TermsCore, DefInfoLayout) {
  struct Case {
    std::string_view info;
    // The value of Ok(), not of the parse: a malformed info still parses with true and may have
    // its scope name filled, as ":df|0|(a" does.
    bool ok;
    // The signature keeps its block of type parameters and its return hint; only the decorators
    // are split off.
    std::string scope, signature;
    std::vector<std::string> decorators;  // {"<tuple>"}: the empty tuple
  } cases[] = {
      {":df|0|(a, b=1)->int @deco", true, "f|0|", "(a, b=1)->int", {"deco"}},
      {":df|0|([T],x: T)", true, "f|0|", "([T],x: T)", {"<tuple>"}},
      {":df|0|([T],)", true, "f|0|", "([T],)", {"<tuple>"}},
      {":mC|0|.f|0|(self) @a.b @c(1)", true, "C|0|.f|0|", "(self)", {"a.b", "c(1)"}},
      {":df|0|() @c(x @ y) @d", true, "f|0|", "()", {"c(x @ y)", "d"}},
      {":df|0|(a='@', b=(1, 2))->'x@y' @d", true, "f|0|", "(a='@', b=(1, 2))->'x@y'", {"d"}},
      {":Uf|0|(a=')')", true, "f|0|", "(a=')')", {"<tuple>"}},
      {":df|0|", false, "f|0|", "<none>", {"<tuple>"}},    // no parenthesis
      {":d(a)", false, "(a)", "<none>", {"<tuple>"}},      // no scope name
      {":df|0|(a", false, "f|0|", "<none>", {"<tuple>"}},  // unclosed
      {":d", false, "", "<none>", {"<tuple>"}},
  };
  for (const Case& c : cases) {
    StepSearch s;
    DefInfoLayout l;
    ASSERT_TRUE(ParseDefInfo(s, c.info, l)) << c.info;
    EXPECT_EQ(l.Ok(), c.ok) << c.info;
    EXPECT_EQ(Cut(c.info, l.scope_name), c.scope) << c.info;
    EXPECT_EQ(Text(c.info, l.signature), c.signature) << c.info;
    std::vector<std::string> decorators;
    // Separates a cleared has_decorators from a set flag with an empty list, which would leave the
    // vector empty.
    if (!l.has_decorators) decorators.push_back("<tuple>");
    // Each range leaves out the "@". One inside brackets or a string starts no decorator, so "()
    // @c(x @ y) @d" gives two, not three.
    for (Range r : l.decorators) decorators.emplace_back(Cut(c.info, r));
    EXPECT_EQ(decorators, c.decorators) << c.info;
  }
  NoSearch broken;
  DefInfoLayout l;
  EXPECT_FALSE(ParseDefInfo(broken, ":df|0|()", l));
}

TEST(TermsCore, DeclaredTypeParameterBlockOfASignature) {
  struct Case {
    std::string_view sig;
    std::string block;
    std::string args;  // "(" + the rest, or the signature itself
  } cases[] = {
      {"([T],x: T)", "[T]", "(x: T)"},
      {"([T],)", "[T]", "()"},
      {"([K: str, V=int],k: K, v: V)->V", "[K: str, V=int]", "(k: K, v: V)->V"},
      {"(a, b)", "<none>", "(a, b)"},
      {"()", "<none>", "()"},
  };
  for (const Case& c : cases) {
    StepSearch s;
    DeclBlock d;
    ASSERT_TRUE(FindDeclBlock(s, c.sig, {0, Size(c.sig)}, d)) << c.sig;
    EXPECT_EQ(Text(c.sig, d.block), c.block) << c.sig;
    // rest is the offset just past the block's comma. In "([T],x: T)" it is 5, and putting "(" in
    // front of what follows makes "(x: T)". Without a block the signature stands as it is.
    const std::string args = d.rest ? "(" + std::string(Cut(c.sig, {*d.rest, Size(c.sig)})) : std::string(c.sig);
    EXPECT_EQ(args, c.args) << c.sig;
  }
}

TEST(TermsCore, ClassInfoLayout) {
  using Bases = ClassInfoLayout::Bases;
  struct Case {
    std::string_view info;
    std::string scope, params;
    // kRange covers both parentheses, even for "()". kAfterBlock starts past the block and its
    // comma, so it has the closing parenthesis but no opening one. kUnit is a block with no bases
    // after it, and kEmpty is an info without a closed pair of parentheses.
    Bases bases;
    std::string bases_text;
  } cases[] = {
      {":cC", "C", "<none>", Bases::kEmpty, ""},
      {":cC(A, B)", "C", "<none>", Bases::kRange, "(A, B)"},
      {":cC()", "C", "<none>", Bases::kRange, "()"},
      {":cC([T],A, B)", "C", "[T]", Bases::kAfterBlock, "A, B)"},
      {":cC([T])", "C", "[T]", Bases::kUnit, ""},
      {":cC(A", "C(A", "<none>", Bases::kEmpty, ""},
      {":cC(Base[int], metaclass=M)", "C", "<none>", Bases::kRange, "(Base[int], metaclass=M)"},
      {":cOuter|0|.C|0|([K, V],Mapping[K, V])", "Outer|0|.C|0|", "[K, V]", Bases::kAfterBlock, "Mapping[K, V])"},
  };
  for (const Case& c : cases) {
    StepSearch s;
    ClassInfoLayout l;
    ASSERT_TRUE(ParseClassInfo(s, c.info, l)) << c.info;
    // An unclosed parenthesis is not split off: ":cC(A" has the scope name "C(A".
    EXPECT_EQ(Cut(c.info, l.scope_name), c.scope) << c.info;
    EXPECT_EQ(Text(c.info, l.decl_type_params), c.params) << c.info;
    EXPECT_EQ(l.bases, c.bases) << c.info;
    // For the other two kinds the range carries no text to compare, and the empty string in the
    // row only fills the field.
    if (l.bases == Bases::kRange || l.bases == Bases::kAfterBlock) {
      EXPECT_EQ(Cut(c.info, l.bases_range), c.bases_text) << c.info;
    }
  }
}

}  // namespace
}  // namespace namefacts::core::layout
