// The compound info-bytes scan without the runtime: leading terms and item
// ends, with string literal ends that are wrong in every way.
#include "duderuro/reasonloops/infobytes_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using reasonloops::core::LeadingTerms;
using reasonloops::core::Pos;
using reasonloops::core::ReadLeadingTerms;
using reasonloops::core::ScanToItemEnd;
using reasonloops::core::TermKinds;
using reasonloops::core::TermsRead;

// The blank after a condition, ignoring nesting (enough for these cases).
Pos PlainBlank(std::string_view b, Pos start) {
  if (start >= static_cast<Pos>(b.size())) return -1;
  return reasonloops::core::FindBlank(b, start);
}

TermsRead Read(std::string_view b, Pos& next, LeadingTerms& t) {
  return ReadLeadingTerms(b, next, TermKinds{}, '!', t, [&](Pos s) { return PlainBlank(b, s); });
}

TEST(LeadingTerms, EachKindAndTheLastOneCounts) {
  struct Case {
    std::string text;
    TermsRead read;
    Pos next;
    char kind;
  } cases[] = {
      {"x", TermsRead::kItem, 0, '!'},
      {":cX", TermsRead::kItem, 0, 'c'},
      {":uAB :sC :cX", TermsRead::kItem, 9, 'c'},
      {":B:T:dX", TermsRead::kItem, 4, 'd'},
      {":I(a) y", TermsRead::kItem, 6, '!'},
      {":uAB", TermsRead::kSkipped, 0, 0},
      {":sA :sB", TermsRead::kSkipped, 4, 0},
      {":sA ", TermsRead::kSkipped, 0, 0},
      {":B", TermsRead::kSkipped, 0, 0},
      {":u", TermsRead::kInvalidStart, 0, 0},
      {":sA :s", TermsRead::kInvalidStart, 4, 0},
      {":I", TermsRead::kSkipped, 0, 0},
      {":", TermsRead::kItem, 0, 0},
  };
  for (const Case& c : cases) {
    LeadingTerms t;
    Pos next = 0;
    EXPECT_EQ(Read(c.text, next, t), c.read) << c.text;
    EXPECT_EQ(next, c.next) << c.text;
    if (c.read == TermsRead::kItem) {
      EXPECT_EQ(t.kind, c.kind) << c.text;
    }
  }
  LeadingTerms t;
  Pos next = 0;
  ASSERT_EQ(Read(":sA :uL :sB :T:B x", next, t), TermsRead::kItem);
  EXPECT_EQ(t.scope_start, 10);
  EXPECT_EQ(t.scope_end, 11);
  EXPECT_EQ(t.url_start, 6);
  EXPECT_EQ(t.url_end, 7);
  EXPECT_EQ(t.typing_pos, 12);
  EXPECT_EQ(t.builtins_pos, 14);
}

// A scope name specialised with prefixed terms holds blanks inside its
// brackets; the scope term runs to the blank at level 0, a location term to
// the first blank.
TEST(LeadingTerms, AScopeNameRunsToTheBlankAtLevelZero) {
  auto level_blank = [](std::string_view b, Pos start) -> Pos {
    int level = 0;
    for (Pos i = start; i < static_cast<Pos>(b.size()); ++i) {
      const char c = b[static_cast<std::size_t>(i)];
      if (c == '[' || c == '(') ++level;
      if (c == ']' || c == ')') --level;
      if (c == ' ' && level == 0) return i;
    }
    return -1;
  };
  struct Case {
    std::string text;
    TermsRead read;
    Pos scope_start, scope_end;
    char kind;
  } cases[] = {
      {":sC|0|[(:uU :sD|1| str)] :yint", TermsRead::kItem, 2, 24, 'y'},
      {":uU :sC|0|[(:sD|1| str)]: :y_T", TermsRead::kItem, 6, 25, 'y'},
      {":sC|0|[(:sD|1| str)]", TermsRead::kSkipped, -1, -1, 0},
      {":sC|0|[a] :yint", TermsRead::kItem, 2, 9, 'y'},
  };
  for (const Case& c : cases) {
    LeadingTerms t;
    Pos next = 0;
    const TermsRead read =
        ReadLeadingTerms(c.text, next, TermKinds{}, '!', t, [&](Pos s) { return level_blank(c.text, s); });
    EXPECT_EQ(read, c.read) << c.text;
    if (read != TermsRead::kItem) continue;
    EXPECT_EQ(t.scope_start, c.scope_start) << c.text;
    EXPECT_EQ(t.scope_end, c.scope_end) << c.text;
    EXPECT_EQ(t.kind, c.kind) << c.text;
  }
}

TEST(LeadingTerms, FailedConditionSearch) {
  LeadingTerms t;
  Pos next = 0;
  const std::string text = ":I(a) b";
  EXPECT_EQ(ReadLeadingTerms(text, next, TermKinds{}, '!', t, [](Pos) -> Pos { return -2; }), TermsRead::kFailed);
}

// (text, literal ends by quote position, ends of the items found)
TEST(ItemEnd, BracketsQuotesAndLevel) {
  struct Case {
    std::string text;
    std::vector<Pos> ends;  // -1: the last item runs to the end
  } cases[] = {
      {"a;b", {1, -1}},     {"f(a;b);c", {6, -1}}, {"x);y", {-1}},
      {"'a;b';c", {5, -1}}, {";;", {0, 1}},        {"[a;{b}];(", {7, -1}},
  };
  for (const Case& c : cases) {
    std::vector<Pos> ends;
    Pos pos = 0;
    Pos level = 0;
    auto literal = [&](Pos q) -> Pos {
      const auto close = c.text.find(c.text[q], q + 1);
      return close == std::string::npos ? static_cast<Pos>(c.text.size()) : static_cast<Pos>(close) + 1;
    };
    while (pos < static_cast<Pos>(c.text.size())) {
      const Pos end = ScanToItemEnd(c.text, pos, level, literal);
      ends.push_back(end);
      if (end < 0) break;
    }
    EXPECT_EQ(ends, c.ends) << c.text;
  }
}

// A literal end not beyond its quote, or past the bytes, stops the scan.
TEST(ItemEnd, LiteralEndsThatWouldLoopOrOverrun) {
  const std::string text = "a'b;c";
  for (Pos bad : {Pos{-1}, Pos{0}, Pos{1}, Pos{6}, Pos{1000}}) {
    Pos pos = 0;
    Pos level = 0;
    EXPECT_EQ(ScanToItemEnd(text, pos, level, [&](Pos) { return bad; }), -2) << bad;
    EXPECT_EQ(pos, 2);
  }
}

}  // namespace
