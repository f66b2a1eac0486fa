// Tables for the C++ core of sub-expression lines: the end of an f-string,
// the fields of an f-string and the parts of one field in token types, the
// rows of a text, the end of a token on them, the text between two positions
// and the offset of a type comment's hint.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "duderuro/stmtspan/subexp.h"

namespace ss = stmtspan;

namespace {

// Token types over a vector; a read outside it fails.
struct VecTypes {
  std::vector<int> types;
  // Goes up on the first read outside the vector and is not cleared again, so a test can tell a
  // right answer from one reached by reading too far.
  bool failed = false;
  // The index is signed, so a step below 0 is refused here and does not wrap to a huge position.
  // On refusal out keeps its old value.
  bool get(std::ptrdiff_t i, int& out) {
    if (i < 0 || i >= static_cast<std::ptrdiff_t>(types.size())) {
      failed = true;
      return false;
    }
    out = types[static_cast<std::size_t>(i)];
    return true;
  }
  std::ptrdiff_t n() const { return static_cast<std::ptrdiff_t>(types.size()); }
};

// start is the index the search begins from; want is the index of the closing token, or -1 when
// the types run out first.
struct EndCase {
  std::vector<int> types;
  std::ptrdiff_t start;
  std::ptrdiff_t want;
};

class FstringEndTable : public ::testing::TestWithParam<EndCase> {};

TEST_P(FstringEndTable, Finds) {
  const EndCase& c = GetParam();
  VecTypes t{c.types};
  // The second argument bounds the search. An unterminated f-string has to give -1 by stopping
  // there, which is why the failed flag is checked after the result.
  EXPECT_EQ(ss::FindFstringEnd(t, t.n(), c.start), c.want);
  EXPECT_FALSE(t.failed);
}

// In the first row the opener at 2 is matched by the closer at 3, so the outer f-string ends at 5.
// In the third row the single closer at 4 is used up by the inner one and nothing is left for the
// outer.
INSTANTIATE_TEST_SUITE_P(Types, FstringEndTable,
                         ::testing::Values(EndCase{{61, 26, 61, 63, 27, 63}, 0, 5},  // nested f-string counted
                                           EndCase{{61, 26, 61, 63, 27, 63}, 2, 3},  // the inner one's own end
                                           EndCase{{61, 26, 61, 27, 63}, 0, -1},     // inner unterminated: outer too
                                           EndCase{{1, 22, 61, 26, 1, 27, 63}, 2, 6}, EndCase{{61}, 0, -1},
                                           EndCase{{63, 63}, 0, 1}));  // the start's own type is not read

// The searched range is half open: start lies just past the f-string's opening token, and end is
// the index of its closing token, or the number of types if it has none. Each wanted pair runs
// from just after an opening brace up to the index where the field stops.
struct FieldCase {
  const char* what;
  std::vector<int> types;
  std::ptrdiff_t start, end;
  std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> want;
};

class FieldRangeTable : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldRangeTable, Finds) {
  const FieldCase& c = GetParam();
  VecTypes t{c.types};
  std::vector<ss::FieldRange> got;
  ASSERT_TRUE(ss::FindFieldRanges(t, c.start, c.end, got)) << c.what;
  // Pairs bring the equality and printing that gtest needs, so FieldRange itself does not have to
  // offer them.
  std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> pairs;
  for (const ss::FieldRange& f : got) pairs.emplace_back(f.start, f.end);
  EXPECT_EQ(pairs, c.want) << c.what;
}

// Braces are matched by depth: in the dict row the brace at 2 goes one deeper, the one at 6 comes
// back, and the one at 7 closes the field, giving {2, 7}. An error token at 3 stays inside its
// field, which runs to 4. Before any field, an error token or a closing brace ends the search, so
// the complete field after it is not reported.
INSTANTIATE_TEST_SUITE_P(
    Types, FieldRangeTable,
    ::testing::Values(FieldCase{"one field", {61, 26, 1, 27, 63}, 1, 4, {{2, 3}}},
                      FieldCase{"two fields", {61, 26, 1, 27, 62, 26, 1, 27, 63}, 1, 8, {{2, 3}, {6, 7}}},
                      FieldCase{"unterminated field", {61, 26, 1}, 1, 3, {{2, 3}}},
                      FieldCase{"error token closes the field", {61, 26, 1, 201, 27, 63}, 1, 5, {{2, 4}}},
                      FieldCase{"error token before any field", {61, 201, 26, 1, 27, 63}, 1, 5, {}},
                      FieldCase{"stray closing brace", {61, 27, 26, 1, 27, 63}, 1, 5, {}},
                      FieldCase{"dict display inside a field", {61, 26, 26, 2, 11, 2, 27, 27, 63}, 1, 8, {{2, 7}}},
                      FieldCase{"braces of a nested f-string", {61, 26, 61, 26, 1, 27, 63, 27, 63}, 1, 8, {{2, 7}}},
                      FieldCase{"empty braces", {61, 26, 27, 63}, 1, 3, {{2, 2}}}));

TEST(FieldRanges, ReadPastTheTypesFails) {
  // The range goes up to 4 but there are only two types, so a read at 2 or later is refused, and
  // that refusal has to come back as a false result.
  VecTypes t{{61, 26}};
  std::vector<ss::FieldRange> got;
  EXPECT_FALSE(ss::FindFieldRanges(t, 1, 4, got));
  EXPECT_TRUE(t.failed);
}

// expr_end is the index of the first token that ends the expression, spec_start that of the colon
// before the format spec; -1 means there is none. With a spec and nothing else after the
// expression the two are equal.
struct SplitCase {
  const char* what;
  std::vector<int> types;
  std::ptrdiff_t expr_end, spec_start;
};

class FieldSplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FieldSplitTable, Splits) {
  const SplitCase& c = GetParam();
  VecTypes t{c.types};
  const ss::FieldSplit s = ss::SplitField(t, 0, t.n());
  EXPECT_FALSE(s.failed);
  EXPECT_EQ(s.expr_end, c.expr_end) << c.what;
  EXPECT_EQ(s.spec_start, c.spec_start) << c.what;
}

// Colons count only outside brackets. In "{1: 2}[1]:x" the one at 2 sits inside the braces, while
// the one at 8 is at the top level, so both results are 8.
INSTANTIATE_TEST_SUITE_P(
    Types, FieldSplitTable,
    ::testing::Values(SplitCase{"a", {1}, -1, -1},                                 //
                      SplitCase{"a!r:>{w}", {1, 59, 1, 11, 62, 26, 1, 27}, 1, 3},  // conversion before spec
                      SplitCase{"a=", {1, 22}, 1, -1},                             //
                      SplitCase{"x[1:2]", {1, 9, 2, 11, 2, 10}, -1, -1},           // colon in brackets
                      SplitCase{"{1: 2}[1]:x", {26, 2, 11, 2, 27, 9, 2, 10, 11, 62}, 8, 8},
                      SplitCase{":x", {11, 62}, 0, 0}));

// A row keeps its line end, and "\r\n" is one end, not two. Text ending in a line end gets no
// empty row after it, and empty text has no rows.
TEST(Rows, SplitAfterEachLineEnd) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(ss::SplitRows("a\r\nb\rc"), (V{"a\r\n", "b\r", "c"}));
  EXPECT_EQ(ss::SplitRows("a\n\nb\n"), (V{"a\n", "\n", "b\n"}));
  EXPECT_EQ(ss::SplitRows("\r\r\n"), (V{"\r", "\r\n"}));
  EXPECT_EQ(ss::SplitRows(""), V{});
}

TEST(Rows, TokenEnd) {
  struct Case {
    std::string_view tok;
    ss::RowPos at, want;
  };
  // The column restarts after a line end inside the token: "'''a\nbc'''" from {0, 3} ends on row 1
  // at the length of "bc'''", 5. A lone "\r" starts no row here, and a newline that ends the token
  // does not move it down: "x\n" from column 2 ends at 2 + 2 = 4.
  for (const Case& c :
       {Case{"abc", {2, 4}, {2, 7}}, Case{"'''a\nbc'''", {0, 3}, {1, 5}}, Case{"'''a\r\nb\r\n'''", {1, 0}, {3, 3}},
        Case{"'a\rb'", {0, 1}, {0, 6}}, Case{"x\n", {0, 2}, {0, 4}}}) {
    const ss::RowPos got = ss::TokenEndOnRows(c.tok, c.at);
    EXPECT_EQ((std::pair{got.row, got.col}), (std::pair{c.want.row, c.want.col})) << c.tok;
  }
}

TEST(Rows, JoinBetweenPositions) {
  const std::vector<std::string_view> rows = ss::SplitRows("x = '''a\nbc''' + d\r\ne\n");
  EXPECT_EQ(ss::JoinRows(rows, {0, 4}, {1, 5}, false), "'''a\nbc'''");
  // With the last argument true the end position is ignored and the text runs to the end of the
  // rows.
  EXPECT_EQ(ss::JoinRows(rows, {0, 4}, {0, 0}, true), "'''a\nbc''' + d\r\ne\n");
  EXPECT_EQ(ss::JoinRows(rows, {0, 0}, {0, 1}, false), "x");
  EXPECT_EQ(ss::JoinRows(rows, {0, 4}, {2, 1}, false), "'''a\nbc''' + d\r\ne");
  EXPECT_EQ(ss::JoinRows(rows, {1, 7}, {1, 99}, false), " d\r\n");  // a column past the row ends it
  EXPECT_EQ(ss::JoinRows(rows, {0, 5}, {0, 3}, false), "");
}

// The least a text must offer to the offset function. at does no range check, so the caller has to
// stay below size().
struct Text32 {
  std::u32string s;
  std::size_t size() const { return s.size(); }
  char32_t at(std::ptrdiff_t i) const { return s[static_cast<std::size_t>(i)]; }
};

TEST(TypeComments, HintOffset) {
  // What counts as a space is the caller's choice; 0x3000 is in the set so that one row tests a
  // space outside ASCII.
  const auto space = [](char32_t c) { return c == ' ' || c == '\t' || c == 0x3000; };
  struct Case {
    std::u32string text;
    std::ptrdiff_t want;
  };
  // The offset points just past the colon and skips no space after it: in "#type: int" the colon
  // is at 5, so the result is 6. Only spaces may stand between "#" and "type". For "#type:" the
  // result equals the size, so the hint may be empty.
  for (const Case& c :
       {Case{U"#type: int", 6}, Case{U"#\ttype: int", 7}, Case{U"# type: ignore", 7}, Case{U"#\u3000type:x", 7},
        Case{U"# a type: int", -1}, Case{U"# Type: int", -1}, Case{U"type: int", -1}, Case{U"", -1}, Case{U"#", -1},
        Case{U"# type int", -1}, Case{U"#type:", 6}}) {
    EXPECT_EQ(ss::CommentedTypeHintOffset(Text32{c.text}, space), c.want);
  }
}

}  // namespace
