// The expression-text core of duderuro.namefacts without the runtime: run
// over a search written for these tests (all matches at level 0 listed up
// front; literals end where the package lexer says) and over the package
// lexer's tokens.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duderuro/namefacts/exprtext_core.h"
#include "quickpath/lexer.hpp"
#include "tests/duderuro/namefacts/forkeyword_cases.hpp"

namespace namefacts::core {
namespace {

// Every match of `find` at bracket level 0 in text[start:end], literals
// skipped whole; Next() hands them out in order.
class ListedSearch {
 public:
  // Does the whole search at once and keeps just offsets, so the text needn't outlive this call.
  // The old results are cleared first, which lets a test use one object for many searches.
  bool Start(std::string_view text, std::string_view find, Pos start, Pos end) {
    found_.clear();
    next_ = 0;
    int level = 0;
    // The header has no step, so each branch must move `p` itself. An empty `find` would add
    // nothing to `p` and loop forever, hence the test for it here.
    for (Pos p = start; p < end && !find.empty();) {
      // Cutting the text at `end` keeps a match from reaching past the range. This test comes
      // before those for quotes and brackets, so that `find` may be a bracket.
      if (level == 0 && text.substr(0, end).substr(p).starts_with(find)) {
        found_.push_back(p);
        // A matched "[" raises the level, so the group's contents don't match until its closer
        // brings the level back to 0.
        for (char c : find) level += BracketDelta(static_cast<unsigned char>(c));
        p += Size(find);
      } else if (text[p] == '\'' || text[p] == '"') {
        // Brackets in a literal aren't counted, because it is skipped whole. Taking at least p + 1
        // guarantees progress even if the lexer reports no later end.
        p = std::max<Pos>(p + 1, static_cast<Pos>(quickpath::StringLiteralEnd(text.substr(0, end), p)));
      } else {
        level += BracketDelta(static_cast<unsigned char>(text[p++]));
      }
    }
    return true;
  }
  // Once the list is used up, further calls keep returning -1.
  Pos Next() { return next_ < found_.size() ? found_[next_++] : -1; }

 private:
  // Offsets count from the start of the whole text, not from the `start` of the search.
  std::vector<Pos> found_;
  std::size_t next_ = 0;
};

struct FailingSearch {
  bool Start(std::string_view, std::string_view, Pos, Pos) { return false; }
  // -2 stands for an error, as opposed to the -1 of an exhausted search; the core functions that
  // return a number are expected to pass the same value on.
  Pos Next() { return -2; }
};

// The package lexer's tokens as the core reads them.
struct LexerTokens {
  explicit LexerTokens(std::string_view text) : lexer(text) {}
  quickpath::Lexer lexer;
  // Returns 1 with a token or 0 at the end; this source has no failure of its own.
  int Next(Token& out) {
    quickpath::Token tok;
    if (!lexer.Next(tok)) return 0;
    out = {tok.type, static_cast<Pos>(tok.start), static_cast<Pos>(tok.end), tok.nesting};
    return 1;
  }
};

bool AsciiSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\n'; }
// U+3000 takes three bytes in UTF-8, so tests with this predicate notice code that strips by bytes
// instead of characters.
bool WideSpace(char32_t c) { return AsciiSpace(c) || c == 0x3000; }

// Walks the stretches of `spec` outside its subscript groups and compares each with `unspec`. In
// the callback `i` is the offset in `spec`, `run` the length of the stretch and `replace` the
// offset reached in `unspec`. An answer of 1 goes on, 0 ends in -1 for a mismatch.
Pos Replace(std::string_view spec, std::string_view unspec) {
  ListedSearch s;
  return ReplaceLen(
      s, spec, [&](Pos i, Pos run, Pos replace) { return PartsEqual(spec, i, run, unspec, replace, run) ? 1 : 0; });
}

TEST(ExprTextCore, ReplaceLengthCoversTheRunsOfTheSpecialisedName) {
  struct Case {
    std::string_view spec, unspec;
    // The number of bytes of `unspec` that the stretches cover, or -1. For
    // "a.Outer|0|[int].Inner|0|[str]" they are "a.Outer|0|" with 10 bytes and ".Inner|0|" with 9,
    // which makes 19.
    Pos expected;
  } cases[] = {
      {"List|0|[int]", "List|0|.pop", 7},
      {"List|0|[Dict[str, int]]", "List|0|.pop", 7},  // the nested group is skipped whole
      {"a.Outer|0|[int].Inner|0|[str]", "a.Outer|0|.Inner|0|.m", 19},
      {"List|0|[int]", "Dict|0|.get", -1},
      {"List|0|[int", "List|0|.pop", -1},  // no closing bracket
      {"List|0|", "List|0|.pop", 7},       // no group: the one run
      {"X[a][b]", "X.y", 1},               // an empty run between two groups
      {"", "abc", 0},
      {"A|0|[T].B", "A|0|.C", -1},  // the final run differs
      {"A[x].B", "A.B.c", 3},
      {"A[x].Bcd", "A.B", -1},  // the final run reaches past the name
      {"C['a]'].m", "C.m", 3},  // a bracket inside a literal does not close
      {"é[int]", "é.x", 2},     // bytes, not characters
  };
  for (const Case& c : cases) EXPECT_EQ(Replace(c.spec, c.unspec), c.expected) << c.spec << " over " << c.unspec;
}

TEST(ExprTextCore, ReplaceLengthReportsFailures) {
  FailingSearch broken;
  EXPECT_EQ(ReplaceLen(broken, "A[x]", [](Pos, Pos, Pos) { return 1; }), -2);
  ListedSearch s;
  // A negative answer from the callback is an error and gives -2, while the 0 below is a plain
  // mismatch and gives -1.
  EXPECT_EQ(ReplaceLen(s, "A[x]", [](Pos, Pos, Pos) { return -1; }), -2);
  int calls = 0;
  // The stretches are "A" and "B". The first is accepted and the second refused, so the count also
  // shows that the callback runs once per stretch.
  EXPECT_EQ(ReplaceLen(s, "A[x]B[y]", [&](Pos, Pos, Pos) { return ++calls < 2 ? 1 : 0; }), -1);
  EXPECT_EQ(calls, 2);
}

// Lengths must agree and both stretches must lie inside their strings. Offset 3 with length 0 in
// "abc" is still inside, at its very end; offset 2 with length 2 runs over, and a negative offset
// is refused.
TEST(ExprTextCore, PartsEqualChecksLengthsAndBounds) {
  struct Case {
    std::string_view s1;
    Pos off1, len1;
    std::string_view s2;
    Pos off2, len2;
    bool expected;
  } cases[] = {
      {"abc", 0, 2, "xab", 1, 2, true},   {"abc", 0, 2, "xab", 1, 1, false}, {"abc", 2, 2, "abcd", 0, 2, false},
      {"abc", 0, 0, "", 0, 0, true},      {"abc", 3, 0, "", 0, 0, true},     {"abc", 0, 1, "b", 0, 1, false},
      {"abc", -1, 1, "abc", 0, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PartsEqual(c.s1, c.off1, c.len1, c.s2, c.off2, c.len2), c.expected) << c.s1 << " " << c.off1;
  }
}

// The class name runs up to and including the first part with subscripts, so "a.C|0|[T].D|0|[U].m"
// gives "a.C|0|[T]"; without subscripts there is none. Removing subscripts takes out each group
// and also a trailing instance colon.
TEST(ExprTextCore, SpecializedClassNameAndSubscriptRemoval) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> cls;
    std::string_view plain;
  } cases[] = {
      {"List|0|[int].pop", "List|0|[int]", "List|0|.pop"},
      {"a.C|0|[T]:", "a.C|0|[T]", "a.C|0|"},
      {"a.C|0|[T].D|0|[U].m", "a.C|0|[T]", "a.C|0|.D|0|.m"},
      {"List|0|.pop", std::nullopt, "List|0|.pop"},
      {"List|0|[int]:", "List|0|[int]", "List|0|"},
      {"D|0|[Dict[a.b, c]].x", "D|0|[Dict[a.b, c]]", "D|0|.x"},  // the dots inside stay in the part
  };
  for (const Case& c : cases) {
    ListedSearch s;
    std::optional<std::string_view> cls;
    ASSERT_TRUE(SpecializedClassName(s, c.name, cls));
    EXPECT_EQ(cls, c.cls) << c.name;
    std::string plain;
    ASSERT_TRUE(RemoveSubscripts(s, c.name, plain));
    EXPECT_EQ(plain, c.plain) << c.name;
  }
  ListedSearch s;
  std::optional<std::string_view> none;
  // An empty name is a success without a class, unlike the failed search below, which returns
  // false.
  EXPECT_TRUE(SpecializedClassName(s, "", none));
  EXPECT_FALSE(none);
  FailingSearch broken;
  EXPECT_FALSE(SpecializedClassName(broken, "a.b", none));
}

TEST(ExprTextCore, UnicodeCharactersAndStripping) {
  // Byte layout: U+3000 at 0 to 2, a blank at 3, the two-byte letter at 4, the four-byte character
  // at 6, then a blank at 10 and U+3000 at 11 to 13. The offsets checked below follow from this.
  const std::string_view text = "\u3000 é\xf0\x9f\x98\x80 \u3000";
  EXPECT_EQ(CharAt(text, 0).code, 0x3000u);
  EXPECT_EQ(CharAt(text, 0).size, 3);
  EXPECT_EQ(CharAt(text, 4).code, 0xE9u);
  EXPECT_EQ(CharAt(text, 6).code, 0x1F600u);
  EXPECT_EQ(CharAt("\x80", 0).code, 0x80u);  // not a lead byte: itself
  const Range r = Strip(text, {0, Size(text)}, WideSpace);
  EXPECT_EQ(text.substr(r.begin, r.end - r.begin), "é\xf0\x9f\x98\x80");
  // With the last argument false just the front is stripped, so the end stays at the full size.
  const Range front = Strip(text, {0, Size(text)}, WideSpace, false);
  EXPECT_EQ(front.begin, 4);
  EXPECT_EQ(front.end, Size(text));
}

// The pieces SplitTrailers makes of a text, or nullopt when one is not valid.
std::optional<std::vector<std::string>> Trailers(std::string_view text) {
  LexerTokens tokens(text);
  std::vector<std::string> out;
  // A piece is a name when its first character passes the small test here and the lexer's token
  // ends where the piece does. Upper-case letters don't pass, so the texts of this test keep to
  // lower-case names.
  auto is_name = [&text](Pos b, Pos e) {
    return IsSingleName(
        text, b, e, [](char32_t c) { return c == '_' || c >= 'a'; },
        [&text](Pos s, Pos) { return static_cast<Pos>(quickpath::TokenEnd(text, s)); });
  };
  bool valid = false;
  // CutTrailers finds the cuts from the tokens and calls back with the bounds of each piece. An
  // answer above 0 accepts the piece and 0 makes the text invalid. That shows in `valid`, not in
  // the status, which stays kOk.
  const Status st = CutTrailers(
      tokens, Size(text),
      [&](Pos a, Pos b) {
        TrailerCut cut;
        const int r = TrailerPiece(text, a, b, AsciiSpace, is_name, cut);
        if (r > 0) {
          // The lead is the ".", "(" or "[" of a trailer, negative when the piece has none. It is
          // kept apart from the body because blanks between them are dropped: "a . b" gives ".b".
          std::string piece = cut.lead < 0 ? "" : std::string(1, text[cut.lead]);
          out.push_back(piece.append(text.substr(cut.body.begin, cut.body.end - cut.body.begin)));
        }
        return r;
      },
      valid);
  EXPECT_EQ(st, Status::kOk);
  if (!valid) return std::nullopt;
  return out;
}

// The first piece may be any expression, so "a+b" stays whole. Blanks go after an opener but not
// before its closer: "f( x, y )" gives "(x, y )". The empty text is valid with no pieces, whereas
// one of blanks alone isn't valid.
TEST(ExprTextCore, TrailersOfAnExpression) {
  using V = std::vector<std::string>;
  struct Case {
    std::string_view text;
    std::optional<V> expected;
  } cases[] = {
      {"a.b(c)[d]", V{"a", ".b", "(c)", "[d]"}},
      {"a . b", V{"a", ".b"}},
      {"f( x, y )", V{"f", "(x, y )"}},
      {"(a+b).c", V{"(a+b)", ".c"}},
      {".a", V{".a"}},
      {"a+b", V{"a+b"}},
      {"", V{}},
      {" a.b", V{"a", ".b"}},
      {"'s'.join(x)", V{"'s'", ".join", "(x)"}},
      {"d[ 'k.x' ].v", V{"d", "['k.x' ]", ".v"}},
      {"{1: 2}.get", V{"{1: 2}", ".get"}},
      {"a.", std::nullopt},
      {"a..b", std::nullopt},
      {"a.b c", std::nullopt},
      {"a.b(", std::nullopt},
      {"  ", std::nullopt},
      {" (a).b", std::nullopt},
      {"a[1)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Trailers(c.text), c.expected) << c.text;
}

TEST(ExprTextCore, TrailerPieceTrimsWideSpaceAndNeedsItsCloser) {
  const std::string_view text = "x\u3000( x )\u3000";
  TrailerCut cut;
  auto no_name = [](Pos, Pos) { return 0; };
  // The piece starts at byte 1 with U+3000, which takes bytes 1 to 3, so the lead is found at 4.
  // The wide blank after the closer has to be stripped as well, or the piece wouldn't end in ")".
  ASSERT_EQ(TrailerPiece(text, 1, Size(text), WideSpace, no_name, cut), 1);  // not at 0: must be a trailer
  EXPECT_EQ(text[cut.lead], '(');
  EXPECT_EQ(text.substr(cut.body.begin, cut.body.end - cut.body.begin), "x )");
  EXPECT_EQ(TrailerPiece(text, 1, Size(text), AsciiSpace, no_name, cut), 0);  // U+3000 is no ASCII space
  // A failure of the name callback is passed on as -1, separate from the 0 of a piece that isn't
  // valid.
  EXPECT_EQ(TrailerPiece(
                ".b", 0, 2, AsciiSpace, [](Pos, Pos) { return -1; }, cut),
            -1);
  // At offset 0 a piece needs no lead and isn't held to be a name. The same "x" at offset 1 in the
  // next check is neither a trailer nor a first piece, so it is refused.
  EXPECT_EQ(TrailerPiece("x", 0, 1, AsciiSpace, no_name, cut), 1);
  EXPECT_EQ(TrailerPiece("ax", 1, 2, AsciiSpace, no_name, cut), 0);
}

// A sign is accepted directly before a number, but not with a blank between them or before a name.
// The judgement is made on tokens rather than on grammar, so "1 2" and "a.1" count as atoms too.
TEST(ExprTextCore, AtomExpressions) {
  struct Case {
    std::string_view text;
    bool atom;
  } cases[] = {
      {"a.b[0](x)", true}, {"-1", true},        {"'s'.join", true}, {"[1, 2]", true}, {"", true},
      {"+2.5e3", true},    {"(a + b).c", true}, {"- 1", false},     {"-a", false},    {"a b", false},
      {"a + b", false},    {"a(b)c", false},    {"-", false},       {"1 2", true},    {"a.1", true},
  };
  for (const Case& c : cases) {
    LexerTokens tokens(c.text);
    bool atom = !c.atom;
    ASSERT_EQ(IsAtom(tokens, atom), Status::kOk);
    EXPECT_EQ(atom, c.atom) << c.text;
  }
}

// Comments, empty tokens and error tokens are dropped, but a dropped token can still decide the
// spacing: "a" and "b" get a blank after "<errortoken> x", which ends in a name byte, and none
// after "<errortoken> $". A colon is followed by a blank unless it is the first token kept.
TEST(ExprTextCore, TokenJoining) {
  using V = std::vector<std::string_view>;
  struct Case {
    V toks;
    std::string_view joined;
  } cases[] = {
      {{"a", "=", "b"}, "a=b"},
      {{"def", "f", "(", "x", ")", ":"}, "def f(x): "},
      {{"x", ":", "int"}, "x: int"},
      {{"a", "# c", "b"}, "a b"},
      {{"\xc3\xa9", "x"}, "\xc3\xa9 x"},
      {{":", "a"}, ":a"},  // the first token kept gets no blank after it
      {{"# c", ":", "a"}, ":a"},
      {{"a", "", "<errortoken> x", "b"}, "a b"},  // error tokens are dropped too, and empty ones
      {{"a", "<errortoken> $", "b"}, "ab"},
      {{"return", "1"}, "return 1"},
      {{"1", ".", "real"}, "1.real"},
  };
  for (const Case& c : cases) {
    TokenJoiner j;
    for (std::string_view t : c.toks) j.Add(t);
    EXPECT_EQ(j.text(), c.joined);
  }
  EXPECT_TRUE(IsNameByte('_'));
  // Bytes from 0x80 up belong to names, so that words with letters outside ASCII are kept apart by
  // a blank as well.
  EXPECT_TRUE(IsNameByte('\x80'));
  EXPECT_FALSE(IsNameByte('$'));
  EXPECT_FALSE(IsNameByte(':'));
}

// The name may be the scope itself or the scope plus one closed index of digits; a colon behind
// the index or an index on an earlier part rules it out.
TEST(ExprTextCore, NamePredicates) {
  struct Match {
    std::string_view maybe, scope;
    bool expected;
  } matches[] = {
      {"a.b", "a.b", true},    {"a.b|3|", "a.b", true}, {"a.b|12|", "a.b", true},  {"a.b|x|", "a.b", false},
      {"a.b||", "a.b", false}, {"a.b|3", "a.b", false}, {"a.b|3|:", "a.b", false}, {"a|0|.b", "a.b", false},
      {"a.bc", "a.b", false},  {"a", "a.b", false},
  };
  for (const Match& m : matches) EXPECT_EQ(ScopeNameMatches(m.maybe, m.scope), m.expected) << m.maybe;
  // Two leading underscores make a name private unless it also ends in two and is longer than four
  // characters: "____" is private, "_____" and "__x__" aren't.
  for (std::string_view name : {"__x", "__x_", "__", "___", "____"}) EXPECT_TRUE(IsPrivateName(name)) << name;
  for (std::string_view name : {"__x__", "_____", "_x", "x", ""}) EXPECT_FALSE(IsPrivateName(name)) << name;
}

bool NameWithSuffixes(std::string_view text, Pos start) {
  ListedSearch s;
  // Reports where the leading name ends, counted from the start of the view it is given, or -1
  // when the first token isn't a name, as in "(x)".
  auto first_name_end = [](std::string_view t) -> Pos {
    if (quickpath::FirstTokenType(t) != quickpath::kName) return -1;
    return static_cast<Pos>(quickpath::TokenEnd(t, 0));
  };
  bool result = false;
  EXPECT_EQ(SingleNameWithSuffixes(s, text, start, first_name_end, result), Status::kOk);
  return result;
}

// The suffixes are optional but have a fixed order: index, subscripts, colon. "List[int]|0|"
// therefore fails, and so do an empty index and a second colon.
TEST(ExprTextCore, SingleNameWithSuffixes) {
  for (std::string_view yes : {"List", "List|0|", "List|0|[int]", "List|0|[int]:", "x:", "x[']']", "a[b[c]]:"}) {
    EXPECT_TRUE(NameWithSuffixes(yes, 0)) << yes;
  }
  for (std::string_view no : {"List||", "List|0", "List|a|", "List[int]|0|", "List[int", "a.b", "(x)", "x::", ""}) {
    EXPECT_FALSE(NameWithSuffixes(no, 0)) << no;
  }
  // The check starts at the given offset, here behind the dot; from 0 the dot itself comes first
  // and the answer is no.
  EXPECT_TRUE(NameWithSuffixes(".List|0|[int]", 1));
  EXPECT_FALSE(NameWithSuffixes(".List|0|[int]", 0));
}

// The two parts may overlap. For ".mod" the dot is the whole module and also opens the attribute,
// since a relative module needs its leading dots; "..mod" likewise gives ".." and ".mod". Without
// any dot the whole name is the module.
TEST(ExprTextCore, ImportNamesCutAtTheLastDot) {
  struct Case {
    std::string_view name, module, attr;
    bool has_dot;
  } cases[] = {
      {"os.path.join", "os.path", ".join", true},
      {"os", "os", "", false},
      {".mod", ".", ".mod", true},
      {"..mod", "..", ".mod", true},
      {"..pkg.mod", "..pkg", ".mod", true},
      {"pkg.", "pkg", ".", true},
      {"...", "...", ".", true},
  };
  for (const Case& c : cases) {
    const ImportSplit split = SplitImportName(c.name);
    EXPECT_EQ(split.has_dot, c.has_dot) << c.name;
    EXPECT_EQ(c.name.substr(0, split.module_end), c.module) << c.name;
    // The attribute keeps its dot. For a name without a dot `attr_start` must be the size of the
    // name, which makes this substr empty.
    EXPECT_EQ(c.name.substr(split.attr_start), c.attr) << c.name;
  }
}

// This shortcut handles plain literals alone. No result doesn't mean the text is no literal: "'a'"
// and "''" are valid ones that it declines, as it does escapes, prefixes and triple quotes.
TEST(ExprTextCore, QuickStringLiterals) {
  EXPECT_EQ(QuickLiteralBody("'abc'"), "abc");
  EXPECT_EQ(QuickLiteralBody("\"a'c\""), "a'c");
  for (std::string_view slow : {"'a'", "''", "'a\\'b'", "'''abc'''", "'a' 'b'", "b'ab'", "'ab\"", "'abc"}) {
    EXPECT_FALSE(QuickLiteralBody(slow)) << slow;
  }
}

// The text must be exactly one literal, with nothing before or after it, not even a blank or
// carriage return. Prefixes may be in either case and order ("Rb", "bR"), but mixes such as "ur"
// and "bf" are refused.
TEST(ExprTextCore, WholeLiteralsAndTheirForms) {
  struct Case {
    std::string_view text;
    bool whole;
    std::string_view body{};
    // `escapes` says that the body holds a backslash, even in a raw literal where it has no
    // effect, as in "Rb'\d'". `ascii` turns false as soon as the body has a byte outside ASCII.
    bool bytes = false, raw = false, formatted = false, escapes = false, ascii = false;
  } cases[] = {
      {"''", true, "", false, false, false, false, true},
      {"'a'", true, "a", false, false, false, false, true},
      {"'''a'b'''", true, "a'b", false, false, false, false, true},
      {"\"\"\"\n\"\"\"", true, "\n", false, false, false, false, true},
      {"''''''", true, "", false, false, false, false, true},
      {"u'x'", true, "x", false, false, false, false, true},
      {"Rb'\\d'", true, "\\d", true, true, false, true, true},
      {"bR'x'", true, "x", true, true, false, false, true},
      {"f'{x}'", true, "{x}", false, false, true, false, true},
      {"'it\\'s'", true, "it\\'s", false, false, false, true, true},
      {"'\\\n'", true, "\\\n", false, false, false, true, true},
      {"'\xc3\xa9'", true, "\xc3\xa9", false, false, false, false, false},
      {"'a' 'b'", false},
      {"''''", false},
      {"'''a''''", false},
      {"'a\n'", false},
      {"'a\\'", false},
      {"ur'x'", false},
      {"bf'x'", false},
      {"rbf'x'", false},
      {"x'a'", false},
      {"'a'\r", false},
      {std::string_view("'a\0'", 4), false},
      {" 'a'", false},
      {"'a'.b", false},
      {"'''a''", false},
  };
  for (const Case& c : cases) {
    const auto lit = WholeLiteral(c.text);
    ASSERT_EQ(lit.has_value(), c.whole) << c.text;
    // A refused text has no parts to compare, and reading through the empty optional would be
    // undefined.
    if (!lit) continue;
    EXPECT_EQ(lit->body, c.body) << c.text;
    EXPECT_EQ(lit->bytes, c.bytes) << c.text;
    EXPECT_EQ(lit->raw, c.raw) << c.text;
    EXPECT_EQ(lit->formatted, c.formatted) << c.text;
    EXPECT_EQ(lit->escapes, c.escapes) << c.text;
    EXPECT_EQ(lit->ascii, c.ascii) << c.text;
  }
}

TEST(ExprTextCore, TuplesParenthesesAndDicts) {
  ListedSearch s;
  // What makes a tuple is a comma directly inside the outer parentheses, or nothing but blanks
  // there. Commas in a nested call, in an inner tuple or in a literal don't count, so "((1, 2))"
  // gives 0.
  struct Tuple {
    std::string_view text;
    int expected;
  } tuples[] = {{"()", 1},  {"( )", 1},      {"(\t)", 1},      {"(1,)", 1}, {"(1, 2)", 1}, {"(a, [b, c])", 1},
                {"(1)", 0}, {"((1, 2))", 0}, {"(f(a, b))", 0}, {"1, 2", 0}, {"(", 0},      {"('a,b')", 0}};
  for (const Tuple& t : tuples) EXPECT_EQ(IsTupleLiteral(s, t.text), t.expected) << t.text;

  // Pairs are peeled off, with the blanks inside them, until what remains isn't wrapped as a whole
  // or is a tuple. "((1, 2))" loses one pair and keeps the other, and "(a)(b)" stays because its
  // first pair closes early.
  struct Parens {
    std::string_view text, inner;
  } parens[] = {{"(a)", "a"},
                {"((a))", "a"},
                {"( (a + b) )", "a + b"},
                {"(a)(b)", "(a)(b)"},
                {"(1, 2)", "(1, 2)"},
                {"((1, 2))", "(1, 2)"},
                {"()", "()"},
                {"(a", "(a"},
                {"a", "a"},
                {"(\u3000a\u3000)", "a"},
                {"(')')", "')'"}};
  for (const Parens& p : parens) {
    Range r{};
    ASSERT_TRUE(DropParens(s, p.text, WideSpace, r));
    EXPECT_EQ(p.text.substr(r.begin, r.end - r.begin), p.inner) << p.text;
  }

  // Decided by a colon directly inside the braces, or by braces with nothing but blanks between
  // them. That makes "{lambda x: x}" count as a dict, while "{**d}" without a colon doesn't.
  struct Dict {
    std::string_view text;
    int expected;
  } dicts[] = {{"{}", 1},
               {"{ }", 1},
               {"{\u3000}", 1},
               {"{'a': 1}", 1},
               {"{k: v for k, v in x}", 1},
               {"{lambda x: x}", 1},
               {"{1, 2}", 0},
               {"{a[1:2]}", 0},
               {"{'a:b'}", 0},
               {"{**d}", 0},
               {"{", 0},
               {"}", 0}};
  for (const Dict& d : dicts) EXPECT_EQ(IsDictLiteral(s, d.text, WideSpace), d.expected) << d.text;

  FailingSearch broken;
  // The answer has three values, so a test for non-zero would take the -2 of a failed search for a
  // yes.
  EXPECT_EQ(IsTupleLiteral(broken, "(a, b)"), -2);
  Range r{};
  EXPECT_FALSE(DropParens(broken, "(a)", WideSpace, r));
}

TEST(ExprTextCore, ForKeywordAtLevelZero) {
  ListedSearch s;
  // The cases come from a shared header and carry their own range, so `from` and `end` are part of
  // what is tested, not just the text.
  for (const nftest::ForKeywordCase& c : nftest::kForKeywordCases) {
    EXPECT_EQ(HoldsForKeyword(s, c.text, c.from, c.end), c.holds ? 1 : 0)
        << "'" << c.text << "' [" << c.from << ", " << c.end << ")";
  }
  FailingSearch broken;
  EXPECT_EQ(HoldsForKeyword(broken, "x for x in y", 0, -1), -2);
}

}  // namespace
}  // namespace namefacts::core
