// The scope-name core of duderuro.namefacts without the runtime: run over a
// search of the test's own (brackets nest, literals end where the package
// lexer says) and over the package lexer's tokens.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duderuro/namefacts/infobytes_core.h"
#include "duderuro/namefacts/scopename_core.h"
#include "quickpath/lexer.hpp"

namespace namefacts::core {
namespace {

// The non-nested search the module gets from srctools and _quickpath,
// written out plainly.
struct RefSearch {
  // Both views point into the caller's strings, so those must stay alive until the last Next() of
  // a run.
  std::string_view text, find;
  Pos pos = 0, end = 0;
  int level = 0;

  // Resets every field, so one search object can serve several runs in a row, as
  // FindAndSplitRanges does with its single `s`. Depth counts from `start`, not from the beginning
  // of the text: a range that begins inside a bracket begins at level 0.
  bool Start(std::string_view t, std::string_view f, Pos start, Pos stop) {
    text = t;
    find = f;
    pos = start;
    // An empty `find` would match at each position without moving `pos`, so the same offset would
    // come back forever. With `end` at 0 the loop in Next() isn't entered and the answer is -1.
    end = f.empty() ? 0 : stop;
    level = 0;
    return true;
  }
  // Brackets are counted without pairing their kinds, and the level may go below 0. In "a), b" the
  // stray closer makes it -1, so the comma after it isn't at level 0 and the search finds nothing.
  void Apply(char c) {
    if (c == '(' || c == '[' || c == '{') ++level;
    if (c == ')' || c == ']' || c == '}') --level;
  }
  // Gives the offset of the next match at level 0, or -1 once `end` is reached. The state stays in
  // the object between calls, so the following call goes on behind the match just returned.
  Pos Next() {
    while (pos < end) {
      const Pos p = pos++;
      const char c = text[p];
      // The match is tried before the byte is treated as a bracket or quote, so `find` may itself
      // be one. In "f(a, (b)) + c" searched for ")" from 2, the closer at 7 is at level 1 and is
      // passed over, and the one at 8 is found at level 0.
      if (level == 0 && p + Size(find) <= end && text.substr(p, find.size()) == find) {
        // Brackets inside the match count too: after a match of "[" the level is 1, which keeps
        // the group's contents from matching.
        for (char k : find) Apply(k);
        pos = p + Size(find);
        return p;
      }
      if (c == '"' || c == '\'') {
        // The text is cut at `end` so that a literal can't carry the search past the range.
        // Brackets and separators inside the literal are jumped over: in "x = 'a,b', c" the comma
        // at 6 is skipped and the one at 9 is found.
        const auto e = static_cast<Pos>(quickpath::StringLiteralEnd(text.substr(0, end), p));
        // Moves at least one byte on, whatever end the lexer reports, so the loop can't stall on a
        // quote.
        pos = e > p + 1 ? e : p + 1;
      } else {
        Apply(c);
      }
    }
    return -1;
  }
};

// A search that fails at once.
struct BrokenSearch {
  bool Start(std::string_view, std::string_view, Pos, Pos) { return false; }
  // The value differs from the -1 of a finished search, so that a failure can't pass for "no more
  // matches".
  Pos Next() { return -2; }
};

// Copies the parts into strings of their own, since Parts() hands out views. The check is
// EXPECT_TRUE because gtest's ASSERT macros need a function that returns void.
std::vector<std::string> PartsOf(std::string_view name) {
  RefSearch s;
  std::vector<std::string_view> parts;
  EXPECT_TRUE(Parts(s, name, parts));
  return {parts.begin(), parts.end()};
}

// Dots inside brackets or literals don't split. A trailing dot adds no part ("a." gives just "a"),
// while a leading or doubled dot leaves an empty one, and the empty name still has one empty part.
TEST(ScopeNameCore, Parts) {
  struct Case {
    std::string_view name;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"", {""}},
      {"f", {"f"}},
      {"C|0|.f|0|", {"C|0|", "f|0|"}},
      {"List|0|[int].pop", {"List|0|[int]", "pop"}},
      {"a.b[x.y]", {"a", "b[x.y]"}},
      {"m.C|0|:", {"m", "C|0|:"}},
      {"a.f.<def>", {"a", "f", "<def>"}},
      {"a.", {"a"}},
      {"a..b", {"a", "", "b"}},
      {".a", {"", "a"}},
      {"Dict[str, Literal['a.b']]", {"Dict[str, Literal['a.b']]"}},
      {"x.Dict[str, int|None]", {"x", "Dict[str, int|None]"}},
  };
  for (const Case& c : cases) EXPECT_EQ(PartsOf(c.name), c.parts) << c.name;
}

TEST(ScopeNameCore, FindAndSplitRanges) {
  RefSearch s;
  EXPECT_EQ(Find(s, "f(a, b), c", ","), 7);
  EXPECT_EQ(Find(s, "f(a, (b)) + c", ")", 2, 100), 8);
  EXPECT_EQ(Find(s, "x = 'a,b', c", ","), 9);
  EXPECT_EQ(Find(s, "a), b", ","), -1);
  // The last argument asks for the last match instead of the first: the dots are at 1 and 3, and 3
  // is expected.
  EXPECT_EQ(Find(s, "a.b.c", ".", 0, 5, true), 3);
  EXPECT_EQ(Find(s, "a.b", ""), -1);
  std::vector<Range> ranges;
  // An empty range gives no pieces at all, not one empty piece.
  ASSERT_TRUE(SplitRanges(s, "a,b", ",", 3, 3, ranges));
  EXPECT_TRUE(ranges.empty());
  // The comma at the end opens no further piece: the ranges are [0, 1) and [2, 3).
  ASSERT_TRUE(SplitRanges(s, "a,b,", ",", 0, 4, ranges));
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[1].begin, 2);
  EXPECT_EQ(ranges[1].end, 3);
}

// A bare "<def>" as last part is special. With checks on it yields kCheck; with checks off it is
// dropped together with the part before it, so "a.f.<def>" has the parent "a". With an index, as
// in "a.f.<def>|0|", it counts as an ordinary part and the parent is "a.f".
TEST(ScopeNameCore, ParentName) {
  struct Case {
    std::string_view name;
    bool checks;
    Status status;
    // Tells "no parent" from "the parent is the empty name": the empty name has none, while "f"
    // has the parent "".
    bool none;
    std::string_view parent;
  };
  const Case cases[] = {
      {"", true, Status::kOk, true, ""},
      {"f", true, Status::kOk, false, ""},
      {"C|0|.f|0|", true, Status::kOk, false, "C|0|"},
      {"a.b[x.y]", true, Status::kOk, false, "a"},
      {"a.", true, Status::kOk, false, "a"},
      {"m.C|0|:", true, Status::kOk, false, "m"},
      {"a.<def-line-f>|0|", true, Status::kOk, false, "a"},
      {"a.f.<def>|0|", true, Status::kOk, false, "a.f"},
      {"a.f.<def>", true, Status::kCheck, false, ""},
      {"a.f.<def>", false, Status::kOk, false, "a"},
      {"f.<def>", false, Status::kOk, false, ""},
  };
  for (const Case& c : cases) {
    RefSearch s;
    const Parent p = ParentName(s, c.name, c.checks);
    EXPECT_EQ(p.status, c.status) << c.name;
    // After a status other than kOk the remaining fields of the result aren't compared.
    if (c.status != Status::kOk) continue;
    EXPECT_EQ(p.none, c.none) << c.name;
    EXPECT_EQ(p.name, c.parent) << c.name;
  }
}

// Here "<def>" gets no special treatment, unlike in ParentName: "a.f.<def>" splits into "a.f" and
// "<def>". A trailing dot is ignored, so "a.b." gives "a" and "b".
TEST(ScopeNameCore, ParentAndLeaf) {
  struct Case {
    std::string_view name, parent, leaf;
  };
  const Case cases[] = {{"f", "", "f"},     {"C|0|.f|0|", "C|0|", "f|0|"}, {"a.", "", "a"},
                        {"a.b.", "a", "b"}, {"a.f.<def>", "a.f", "<def>"}, {"a.b[x.y]", "a", "b[x.y]"}};
  for (const Case& c : cases) {
    RefSearch s;
    ParentAndLeaf out;
    ASSERT_TRUE(SplitParentAndLeaf(s, c.name, out));
    EXPECT_FALSE(out.none);
    EXPECT_EQ(out.parent, c.parent) << c.name;
    EXPECT_EQ(out.leaf, c.leaf) << c.name;
  }
  RefSearch s;
  ParentAndLeaf out;
  // The empty name is a success with `none` set, not a failure.
  ASSERT_TRUE(SplitParentAndLeaf(s, "", out));
  EXPECT_TRUE(out.none);
}

// The suffixes come off the last part alone, and the instance colon stays with the head:
// "List|3|[int]:" gives "List:", "3" and "[int]". The index text needn't be a number, as "f|x|"
// shows. A lone bar or a closer without its opener is left in the head.
TEST(ScopeNameCore, SplitSuffixes) {
  struct Case {
    std::string_view name;
    std::string head;  // with the instance suffix
    std::optional<std::string_view> index, subscripts;
  };
  const Case cases[] = {
      {"a|0|.List|3|[int]", "a|0|.List", "3", "[int]"},
      {"List|3|[int]:", "List:", "3", "[int]"},
      {"f|12|", "f", "12", std::nullopt},
      {"x", "x", std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
      {"Dict[str, Literal['a.b']]", "Dict", std::nullopt, "[str, Literal['a.b']]"},
      {"a|0|.b|", "a|0|.b|", std::nullopt, std::nullopt},
      {"f|x|", "f", "x", std::nullopt},
      {"f]", "f]", std::nullopt, std::nullopt},
      {"|", "|", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    RefSearch s;
    Suffixes out;
    ASSERT_TRUE(SplitSuffixes(s, c.name, out));
    EXPECT_EQ(out.Name(), c.head) << c.name;
    EXPECT_EQ(out.index_text, c.index) << c.name;
    EXPECT_EQ(out.subscripts, c.subscripts) << c.name;
  }
}

// Parts without an index get "|0|", placed before subscripts and before the instance colon. An
// empty part gets none ("a..b"), nor does a part with a bar anywhere in it, even inside brackets:
// "Dict[str, int|None]" stays as it is. The form ":iC" is rewritten to "C|0|:".
TEST(ScopeNameCore, EnsureIndices) {
  struct Case {
    std::string_view name;
    std::optional<std::string> out;  // nullopt: unchanged
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"C|0|.f|0|", std::nullopt},
      {"a.b", "a|0|.b|0|"},
      {"a.List[int]", "a|0|.List|0|[int]"},
      {"a.C:", "a|0|.C|0|:"},
      {"C|3|.f", "C|3|.f|0|"},
      {"x.Dict[str, int|None]", "x|0|.Dict[str, int|None]"},
      {":iC", "C|0|:"},
      {"a..b", "a|0|..b|0|"},
      {"a.<def>", "a|0|.<def>"},  // checks off: the "<def>" part stays
  };
  for (const Case& c : cases) {
    RefSearch s;
    std::optional<std::string> out;
    ASSERT_EQ(EnsureIndices(s, c.name, false, out), Status::kOk) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
  RefSearch s;
  std::optional<std::string> out;
  EXPECT_EQ(EnsureIndices(s, "a.<def>", true, out), Status::kCheck);
  BrokenSearch broken;
  // A failed search comes back as kError, distinct from the kCheck of a name that breaks a rule.
  EXPECT_EQ(EnsureIndices(broken, "a.b", true, out), Status::kError);
}

// The given index goes to the last part, while earlier parts without one get "|0|": "a.b" with "2"
// and "[int]" becomes "a|0|.b|2|[int]". An instance colon moves behind the new suffixes, and the
// empty name stays empty.
TEST(ScopeNameCore, AppendSuffixes) {
  struct Case {
    std::string_view name, index;
    std::optional<std::string_view> subscripts;
    std::string out;
  };
  const Case cases[] = {
      {"a.b", "2", "[int]", "a|0|.b|2|[int]"},
      {"a.b:", "2", std::nullopt, "a|0|.b|2|:"},
      {"", "5", std::nullopt, ""},
      {"List", "0", "[int]", "List|0|[int]"},
  };
  for (const Case& c : cases) {
    RefSearch s;
    std::string out;
    ASSERT_EQ(AppendSuffixes(s, c.name, c.index, c.subscripts, true, out), Status::kOk) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
  RefSearch s;
  std::string out;
  // A last part that already has an index is refused with checks on. With checks off the new index
  // is simply added behind the old one.
  EXPECT_EQ(AppendSuffixes(s, "f|1|", "2", std::nullopt, true, out), Status::kCheck);
  ASSERT_EQ(AppendSuffixes(s, "f|1|", "2", std::nullopt, false, out), Status::kOk);
  EXPECT_EQ(out, "f|1||2|");
}

TEST(ScopeNameCore, InstanceForms) {
  EXPECT_TRUE(IsInstanceScope("C:"));
  EXPECT_TRUE(IsInstanceScope(":iC"));
  EXPECT_FALSE(IsInstanceScope("C"));
  EXPECT_EQ(ClassForInstance("List|0|:"), "List|0|");
  EXPECT_EQ(ClassForInstance(":iList|0|"), "List|0|");
  // Whether the name is an instance form isn't checked: without the ":i" prefix the last character
  // goes, here the closing bar.
  EXPECT_EQ(ClassForInstance("List|0|"), "List|0");
  EXPECT_EQ(ClassForInstance("ab\xc3\xa9"), "ab");  // a whole character is dropped
  EXPECT_EQ(ClassForInstance(""), "");
}

// With ignore_index, differing indices match in an earlier part too, but a missing one is forgiven
// just on the last: "a.b|0|" matches "a.b", "a|0|.b" doesn't. An unclosed index such as "f|0" then
// doesn't match even itself.
TEST(ScopeNameCore, NamesMatch) {
  struct Case {
    std::string_view a, b;
    bool ignore_index, ignore_subscripts, match;
  };
  const Case cases[] = {
      {"a|0|.b", "a|1|.b", true, false, true},
      {"a|0|.b", "a|1|.b", false, false, false},
      {"a|0|.b", "a.b", true, false, false},
      {"a.b|0|", "a.b", true, false, true},
      {"a.b", "a.b|0|[int]", true, true, true},
      {"a.b[int]", "a.b|0|", true, true, false},
      {"List|0|[int]", "List|0|[str]", false, true, true},
      {"f|0", "f|1", true, false, false},
      {"f|0", "f|0", true, false, false},
      {"a.b", "a.b", false, false, true},
      {"", "", false, false, true},
      {"List|0|[Dict[a, b]]", "List|5|[x]", true, true, true},
  };
  for (const Case& c : cases) {
    RefSearch s;
    // Starts as the opposite of the expected answer, so a call that returns kOk without setting it
    // fails the test. The later tests with a bool result do the same.
    bool match = !c.match;
    ASSERT_EQ(NamesMatch(s, c.a, c.b, c.ignore_index, c.ignore_subscripts, match), Status::kOk);
    EXPECT_EQ(match, c.match) << c.a << " / " << c.b;
  }
}

// The opening alone isn't enough: "<type-" and "a.<type-X" lack the closing ">" and are ordinary
// leaves.
TEST(ScopeNameCore, LeafIsPseudo) {
  struct Case {
    std::string_view name, opening;
    bool pseudo;
  };
  const Case cases[] = {{"m|0|.<type-Alias>|0|", "<type-", true},
                        {"m|0|.Alias|0|", "<type-", false},
                        {"C|0|.<def-line-f>|3|", "<def-line-", true},
                        {"<type-", "<type-", false},
                        {"a.<type-X", "<type-", false}};
  for (const Case& c : cases) {
    RefSearch s;
    bool pseudo = !c.pseudo;
    ASSERT_EQ(LeafIsPseudo(s, c.name, c.opening, pseudo), Status::kOk);
    EXPECT_EQ(pseudo, c.pseudo) << c.name;
  }
}

// Tokens of the package lexer, as CStringTokenizer reports them.
struct LexerSource {
  quickpath::Lexer lexer;
  explicit LexerSource(std::string_view text) : lexer(text) {}
  // Returns 1 with a token filled in, or 0 at the end of the text; this source reports no errors.
  // The token holds offsets rather than text, so the core must be given the same text the lexer
  // was built on.
  int Next(Token& out) {
    quickpath::Token tok;
    if (!lexer.Next(tok)) return 0;
    out = {tok.type, static_cast<Pos>(tok.start), static_cast<Pos>(tok.end), tok.nesting};
    return 1;
  }
};

// A blank is accepted before the name but not between the name and its index. The index must be
// plain digits, leading zeros included ("|00|"), and nothing may follow the subscripts, not even a
// second group. The empty text counts as single.
TEST(ScopeNameCore, IsSingleScopeName) {
  struct Case {
    std::string_view text;
    bool single;
  };
  const Case cases[] = {
      {"f", true},
      {"f|0|", true},
      {"List|0|[int]", true},
      {"List[dict[str, int]]", true},
      {" f", true},
      {"", true},
      {"f |0|", false},
      {"f|x|", false},
      {"f|0|x", false},
      {"a.b", false},
      {"C:", false},
      {"List[int]x", false},
      {"List[int][str]", false},
      {"<def>", false},
      {"f|0", false},
      {"f[", false},
      {"f|0x1|", false},
      {"f|00|[a|b]", true},
  };
  for (const Case& c : cases) {
    // The lexer moves forward through its text, so each case needs a new source.
    LexerSource src(c.text);
    bool single = !c.single;
    ASSERT_EQ(IsSingleScopeName(src, c.text, single), Status::kOk);
    EXPECT_EQ(single, c.single) << c.text;
  }
}

// --- Leading terms of info bytes and the escapes -----------------------------------------

TEST(InfoBytesCore, EncodedUrls) {
  struct Case {
    std::string_view url, encoded;
  };
  // "+" stands for a blank and "!" for a colon, so these two characters are themselves escaped
  // when a URL holds them, as %2b and %21. The "file:" prefix is dropped from "file:/a b/c.py" but
  // kept in "file:/C:/x.py", whose path has a colon of its own.
  const Case cases[] = {
      {"file:", ""},
      {"file:/a b/c.py", "/a+b/c.py"},
      {"file:/C:/x.py", "file!/C!/x.py"},
      {"file:/a\n\x7f\xff;%+!", "/a%0a%7f%ff%3b%25%2b%21"},
      {"http://h/~u/a-b_c.d", "http!//h/~u/a-b_c.d"},
  };
  for (const Case& c : cases) {
    const std::string_view body = UrlToEncode(c.url);
    const std::string encoded = UrlNeedsEscapes(body) ? EscapeUrl(body) : std::string(body);
    EXPECT_EQ(encoded, c.encoded) << c.url;
    std::string back;
    ASSERT_TRUE(UnescapeUrl(encoded, back, PlainHexByte));
    // Decoding puts "file:" before a text without a colon. The URLs listed here all have one, so
    // each must come back unchanged.
    const std::string expected =
        std::string(c.url).find(':') == std::string::npos ? "file:" + std::string(c.url) : std::string(c.url);
    EXPECT_EQ(back, expected) << c.url;
  }
  EXPECT_FALSE(UrlNeedsEscapes("/plain/A-9_.~"));
  std::string out;
  EXPECT_TRUE(UnescapeUrl("no-colon", out, PlainHexByte));
  EXPECT_EQ(out, "file:no-colon");
  EXPECT_FALSE(UnescapeUrl("/a%zz", out, PlainHexByte));
  // "%4" ends after one digit. The callback is handed what is left, "4", and its answer decides: a
  // byte value is taken, a negative one makes the call fail.
  EXPECT_TRUE(UnescapeUrl("/a%4", out, [](std::string_view two) { return two == "4" ? 4 : -1; }));
  EXPECT_EQ(out, std::string("file:/a\x04", 8));
}

TEST(InfoBytesCore, EscapedLiterals) {
  EXPECT_EQ(EscapeLiteral("a:b;c:"), "a\\x3ab\\x3bc\\x3a");
  EXPECT_EQ(UnescapeLiteral("a\\x3ab\\x3bc\\x3a"), "a:b;c:");
  // "\x3" followed by a backslash isn't a whole escape and stays as it is; the "\x3a" after it
  // becomes a colon.
  EXPECT_EQ(UnescapeLiteral("\\x3\\x3a"), "\\x3:");
  EXPECT_EQ(EscapeLiteral(""), "");
}

// Terms are taken from the front until one that isn't a prefix term, such as ":d" or ":c". Blanks
// inside brackets or literals don't end a term (":sA[x y]"), and ":B" ends without needing a
// blank. `rest` is the offset where the remainder begins.
TEST(InfoBytesCore, PopLeading) {
  struct Case {
    std::string_view info;
    std::vector<std::string_view> terms;
    std::string_view rest;
  };
  const Case cases[] = {
      {":I(a and b) :u/x.py :sFoo :dfoo", {":I(a and b)", ":u/x.py", ":sFoo"}, ":dfoo"},
      {":B:cC()", {":B"}, ":cC()"},
      {":sA[x y] z", {":sA[x y]"}, "z"},
      {":I(' ') :T", {":I(' ')", ":T"}, ""},
      {":dfoo", {}, ":dfoo"},
      {"", {}, ""},
      {":", {}, ":"},
  };
  for (const Case& c : cases) {
    RefSearch search;
    std::vector<std::string_view> terms;
    // If PopLeading left this unset, the cast below would make it a huge offset and substr would
    // throw.
    Pos rest = -1;
    ASSERT_TRUE(PopLeading(search, c.info, terms, rest)) << c.info;
    EXPECT_EQ(terms, c.terms) << c.info;
    EXPECT_EQ(c.info.substr(static_cast<std::size_t>(rest)), c.rest) << c.info;
  }
  BrokenSearch broken;
  std::vector<std::string_view> terms;
  Pos rest = 0;
  EXPECT_FALSE(PopLeading(broken, ":sA x", terms, rest));
  EXPECT_TRUE(PopLeading(broken, ":B:cC()", terms, rest));  // no search needed
}

TEST(InfoBytesCore, PrefixTerms) {
  EXPECT_TRUE(IsValidEverywhere(":tint|0|: 3"));
  EXPECT_TRUE(IsValidEverywhere(":B:cC()"));
  EXPECT_FALSE(IsValidEverywhere(":cC()"));
  struct ScopeCase {
    std::string_view info, scope;
    bool needed;
  };
  // A scope term counts just when it is among the leading ones: the ":s" inside "f(x:s)" doesn't,
  // so a term is still needed. A scope that itself begins with ":s" needs none.
  const ScopeCase scope_cases[] = {
      {":cC()", "A", true},  {":sA :cC()", "A", true}, {":sA :cC()", ":sA", false},
      {"f(x:s)", "A", true}, {"x:sB", ":sB", false},
  };
  for (const ScopeCase& c : scope_cases) {
    RefSearch search;
    bool needed = !c.needed;
    ASSERT_TRUE(NeedsScopeTerm(search, c.info, c.scope, needed));
    EXPECT_EQ(needed, c.needed) << c.info << " / " << c.scope;
  }
  struct LocationCase {
    std::string_view info;
    bool has;
  };
  // ":u" must be a leading term. Inside a subscript, behind other text or in the literal of an
  // ":I" term it doesn't count, but directly after ":B" it does.
  const LocationCase location_cases[] = {
      {":u/x.py :cC()", true}, {":sA :u/x.py :cC()", true}, {"data[i:upper]", false},
      {"x :u/x.py", false},    {":I(':u') :cC()", false},   {":B:u/x.py x", true},
  };
  for (const LocationCase& c : location_cases) {
    RefSearch search;
    bool has = !c.has;
    ASSERT_TRUE(HasLeadingTerm(search, c.info, 'u', has));
    EXPECT_EQ(has, c.has) << c.info;
  }
  BrokenSearch broken;
  bool flag = false;
  // Failure shows in the return value; the flag isn't looked at.
  EXPECT_FALSE(NeedsScopeTerm(broken, ":cC()", "A", flag));
  EXPECT_FALSE(HasLeadingTerm(broken, ":sA x", 'u', flag));
}

}  // namespace
}  // namespace namefacts::core
