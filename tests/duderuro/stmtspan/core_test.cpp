// Tables for the C++ core of the line records: kind detection from source
// lines (tokenized by the package tokenizer), the token-list searches, the
// match/case test and quote stripping.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "duderuro/stmtspan/tokens.h"
#include "quickpath/lexer.hpp"

namespace ss = stmtspan;
namespace qp = quickpath;

namespace {

// A token list over std::string, with None tokens and a first-word table.
struct VecLine {
  // A nullopt entry stands for a None token. The entries of types run parallel to toks, so any
  // code that adds a token must push to both.
  std::vector<std::optional<std::string>> toks;
  std::vector<int> types;
  bool failed = false;  // an out-of-range read was attempted
  ss::Kind table_kind = ss::KindNamed("kUnknown");

  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(toks.size()); }
  // The bounds check records the bad read in failed before it refuses it. A test can then catch a
  // search that strays outside the list even when the index it returns happens to be right.
  bool get(std::ptrdiff_t i, ss::TokView& out) {
    if (i < 0 || i >= size()) {
      failed = true;
      return false;
    }
    out = toks[i] ? ss::TokView::Latin1(*toks[i]) : ss::TokView::None();
    return true;
  }
  // Scans kFirstWords in order and stops at the first equal word, leaving its kind in table_kind
  // because the return value only says what sort of hit it was. For "def" it stores kFunctionDef
  // and returns kScopeOpener, and for "pass" it returns kOther. A miss leaves table_kind as it
  // was, so a reader must check from_table first.
  ss::TableHit LookUp(std::ptrdiff_t, const ss::TokView& t) {
    for (const ss::FirstWord& w : ss::kFirstWords) {
      if (t.Is(w.word)) {
        table_kind = w.kind;
        const bool opener = w.kind == ss::KindNamed("kClassDef") || w.kind == ss::KindNamed("kFunctionDef");
        return opener ? ss::TableHit::kScopeOpener : ss::TableHit::kOther;
      }
    }
    return ss::TableHit::kAbsent;
  }
  // Lexes the token text again instead of using the stored type. The cast reads one byte per
  // character, which fits the Latin1 views that get() hands out.
  int TokenType(const ss::TokView& t) {
    return qp::FirstTokenType(std::string_view(static_cast<const char*>(t.data), t.len));
  }
  // This adapter holds plain C++ strings and makes no Python calls, so there is never a pending
  // exception to report.
  bool ErrorRaised() { return false; }
  // Unlike get(), at() throws on a bad index instead of setting failed.
  int StoredTypeIsName(std::ptrdiff_t i) { return types.at(i) == qp::kName; }
};

// The tokens of one source line as the splitter delivers them (no line
// breaks).
VecLine FromSource(std::string_view src) {
  VecLine line;
  qp::Lexer lexer(src, true);
  qp::Token tok;
  while (lexer.Next(tok)) {
    // Newline tokens are dropped before either list is touched, so the remaining tokens keep equal
    // indices in toks and types.
    if (tok.type == qp::kNewline) continue;
    line.toks.emplace_back(lexer.TokenText(tok));
    line.types.push_back(tok.type);
  }
  return line;
}

// Tokens written with spaces between them; "~" stands for a None token.
VecLine FromWords(std::string_view words) {
  VecLine line;
  // Extraction with >> splits on whitespace, so no token written this way can contain a space. The
  // tables therefore write a comment as "#c" and a continuation as a lone backslash.
  std::istringstream in{std::string(words)};
  std::string w;
  while (in >> w) {
    if (w == "~") {
      line.toks.emplace_back(std::nullopt);
    } else {
      line.toks.emplace_back(w);
    }
    // The 0 is only filler that keeps types as long as toks. Lines built here suit the searches
    // that go by token text, not checks of the stored type.
    line.types.push_back(0);
  }
  return line;
}

// Turns a kind into its exported text, so the tables can state kinds as strings and a mismatch
// prints readable words.
std::string KindText(ss::Kind k) { return std::string(ss::StringOf(k).value); }

// --- The exported strings ----------------------------------------------------

TEST(ExportedStrings, EachNameOnceAndKindsByPosition) {
  std::set<std::string_view> names;
  for (const ss::ExportedString& s : ss::kExportedStrings) {
    // insert() returns false in second when the name is already in the set, which is how a
    // duplicate shows up.
    EXPECT_TRUE(names.insert(s.name).second) << s.name;
    EXPECT_FALSE(s.value.empty()) << s.name;
  }
  // These three are checked at compile time, so adding or removing an exported string stops the
  // build until the count here is changed too.
  static_assert(ss::kExportedStringCount == 33);
  static_assert(ss::IndexOf(ss::KindNamed("kUnknown")) == 0);
  static_assert(ss::StringOf(ss::KindNamed("kTypeStatement")).value == "type");
  EXPECT_EQ(ss::StringOf(ss::kErrorTokenPrefixKind).value, qp::kErrorTokenPrefix);
  for (const ss::FirstWord& w : ss::kFirstWords) {
    // The kind of a first word may not be the last exported string. With 33 strings the last index
    // is 32, so the highest index allowed here is 31.
    EXPECT_LT(ss::IndexOf(w.kind), ss::kExportedStringCount - 1) << w.word;
  }
}

// --- Kind detection -----------------------------------------------------------

struct KindCase {
  // Raw source for the lexer, so a continuation is written as a backslash followed by a real line
  // break.
  std::string src;
  // The exported string value of the kind, such as "function definition", not the name of its
  // constant.
  std::string kind;
  std::string name;  // the local scope name, empty for none
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter in failure messages.
void PrintTo(const KindCase& c, std::ostream* os) { *os << "\"" << c.src << "\""; }

class KindTable : public ::testing::TestWithParam<KindCase> {};

// A kind reaches the test by two routes: from the result itself, or from table_kind when
// from_table says that LookUp decided it. The lone word "def" must come out as "unknown", so a
// table hit alone does not settle the kind.
TEST_P(KindTable, Detects) {
  const KindCase& c = GetParam();
  VecLine line = FromSource(c.src);
  ss::KindResult r = ss::DetectKind(line);
  // This has to be a fatal check, because the lines below use the other result fields, which mean
  // nothing after a failed read.
  ASSERT_FALSE(r.failed);
  const std::string kind = r.from_table ? KindText(line.table_kind) : KindText(r.kind);
  EXPECT_EQ(kind, c.kind);
  // A negative name_i means the line opens no named scope. For "async def f(x):" the tokens are
  // async, def, f and so on, so name_i is 2. Dereferencing the optional is valid because
  // FromSource never stores a nullopt.
  EXPECT_EQ(r.name_i >= 0 ? *line.toks[r.name_i] : std::string(), c.name);
}

// Several rows differ only in what follows the first word. "type Alias = int" is a type statement
// while "type = 3" is an assignment, and "print = 5" stays "print" despite its equals sign. An
// equals sign inside brackets does not make an assignment, so "f(a=1)" is unknown, while "a[i] =
// b" has one outside them and counts.
INSTANTIATE_TEST_SUITE_P(
    Lines, KindTable,
    ::testing::Values(
        KindCase{"", "blank line", ""}, KindCase{"\\\n", "blank line", ""}, KindCase{"async", "blank line", ""},
        KindCase{"async \\\n async", "blank line", ""}, KindCase{"async def f(x):", "function definition", "f"},
        KindCase{"def \\\n g():", "function definition", "g"}, KindCase{"class C(B):", "class definition", "C"},
        KindCase{"async with a:", "with block start", ""}, KindCase{"async for x in y:", "for statement start", ""},
        KindCase{"def", "unknown", ""}, KindCase{"class 3:", "unknown", ""}, KindCase{"class (A):", "unknown", ""},
        KindCase{"print = 5", "print", ""}, KindCase{"# note", "comment", ""}, KindCase{"'doc'  # note", "unknown", ""},
        KindCase{"type Alias = int", "type", ""}, KindCase{"type = 3", "assignment", ""},
        KindCase{"type(x)", "unknown", ""}, KindCase{"type \\\n X = int", "type", ""},
        KindCase{"match x:", "match", ""}, KindCase{"case 1:", "case", ""}, KindCase{"match = 1", "assignment", ""},
        KindCase{"match(x)", "unknown", ""}, KindCase{"x = 1", "assignment", ""},
        KindCase{"x: int = 0", "assignment", ""}, KindCase{"a[i] = b", "assignment", ""},
        KindCase{"(a, b) = t", "assignment", ""}, KindCase{"x += 1", "unknown", ""}, KindCase{"x == 1", "unknown", ""},
        KindCase{"f(a=1)", "unknown", ""}, KindCase{"@deco(key=1)", "unknown", ""},
        KindCase{"'a' 'b'", "string expression", ""}, KindCase{"'a' \\\n 'b'", "string expression", ""},
        KindCase{"f'{x}'", "unknown", ""}, KindCase{"if x:", "if statement start", ""},
        KindCase{"elif y:", "elif block start", ""}, KindCase{"else:", "else statement start", ""},
        KindCase{"while 1:", "while statement start", ""}, KindCase{"try:", "try block start", ""},
        KindCase{"except E as e:", "except block start", ""}, KindCase{"finally:", "finally block start", ""},
        KindCase{"pass", "pass", ""}, KindCase{"break", "break", ""}, KindCase{"continue", "continue", ""},
        KindCase{"return x", "return", ""}, KindCase{"raise E", "raise", ""}, KindCase{"import os", "import", ""},
        KindCase{"from a import b", "from import", ""}, KindCase{"assert x, 'm'", "assert", ""},
        KindCase{"del a[0]", "delete", ""}, KindCase{"with open(p) as f:", "with block start", ""},
        KindCase{"global g", "unknown", ""}, KindCase{"lambda: 0", "unknown", ""}, KindCase{"x := 1", "unknown", ""},
        KindCase{"d = {k: v for k, v in it}", "assignment", ""}, KindCase{"g(x, y=[1, 2])", "unknown", ""}));

TEST(KindDetection, BadReadFails) {
  // A line whose adapter cannot read tokens reports the failure.
  struct Broken : VecLine {
    // VecLine has no virtual methods, so this get() hides the base one and is picked by the static
    // type of line. It refuses every read, even at a valid index.
    bool get(std::ptrdiff_t, ss::TokView&) { return false; }
  } line;
  // One token is needed so that there is something to read. An empty list is a valid blank line,
  // as the first row of the kind table shows.
  line.toks.emplace_back("x");
  EXPECT_TRUE(ss::DetectKind(line).failed);
}

// --- Searches -----------------------------------------------------------------

enum class Op { kNonNested, kNext, kNextComments, kNextHash, kPrev, kPrevKeepComments, kPrevHash };

// An extra-ignored set over plain strings.
struct WordSet {
  static constexpr bool kGiven = true;
  std::vector<std::string> words;
  // Compares whole tokens, so a set holding "#" does not hold the comment "#c".
  int Holds(std::ptrdiff_t, const ss::TokView& t) const {
    for (const std::string& w : words) {
      if (t.Is(w)) return 1;
    }
    return 0;
  }
  // Answers separately whether a bare "#" is among the words, because the forward search treats
  // that word as a request to skip all comments. In "#c # x" the search from 0 passes both comment
  // tokens and returns 2.
  bool HoldsHash() const {
    for (const std::string& w : words) {
      if (w == "#") return true;
    }
    return false;
  }
};

struct SearchCase {
  const char* name;
  Op op;
  std::string toks;
  std::string search;  // the searched token; for kPrev* the extra words
  std::ptrdiff_t a;    // start_i (searches forward) or tok_i (backward)
  std::ptrdiff_t b;    // end_i or stop_before_i
  std::ptrdiff_t want;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class SearchTable : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchTable, Finds) {
  const SearchCase& c = GetParam();
  VecLine line = FromWords(c.toks);
  // No row expects -99, so an operation without a case in the switch fails the comparison below
  // instead of passing by chance.
  std::ptrdiff_t got = -99;
  switch (c.op) {
    case Op::kNonNested:
      got = ss::NonNestedFindTokenIndex(line, ss::TokView::Latin1(c.search), c.a, c.b);
      break;
    case Op::kNext:
      // The last argument says whether comments are skipped as well. Here a comment ends the
      // search, while kNextComments passes true and goes on.
      got = ss::NextNonIgnoredIndex(line, c.a, c.b, ss::NoExtra{}, false);
      break;
    case Op::kNextComments:
      got = ss::NextNonIgnoredIndex(line, c.a, c.b, ss::NoExtra{}, true);
      break;
    case Op::kNextHash:
      got = ss::NextNonIgnoredIndex(line, c.a, c.b, WordSet{{c.search}}, false);
      break;
    case Op::kPrev:
      // Here the flag before the extra set decides about comments: true skips them, and the two
      // operations below pass false to stop at them.
      got = ss::PrevNonIgnoredIndex(line, c.a, c.b, -1, true, ss::NoExtra{});
      break;
    case Op::kPrevKeepComments:
      got = ss::PrevNonIgnoredIndex(line, c.a, c.b, -1, false, ss::NoExtra{});
      break;
    case Op::kPrevHash:
      got = ss::PrevNonIgnoredIndex(line, c.a, c.b, -1, false, WordSet{{c.search}});
      break;
  }
  EXPECT_EQ(got, c.want);
  // A correct index is not enough: the search must also have stayed inside the list, including
  // when the range given is far too large.
  EXPECT_FALSE(line.failed);
}

// Serves as an open range end. Searches must cut it down to the list size, since using it
// unchanged would trip the failed flag.
constexpr std::ptrdiff_t kBig = PTRDIFF_MAX;

INSTANTIATE_TEST_SUITE_P(
    Tokens, SearchTable,
    ::testing::Values(SearchCase{"close_paren_of_pair_not_found", Op::kNonNested, "f ( x )", ")", 0, kBig, -1},
                      SearchCase{"lone_close_paren", Op::kNonNested, ")", ")", 0, kBig, 0},
                      SearchCase{"comma_after_call", Op::kNonNested, "f ( a , b ) , c", ",", 0, kBig, 6},
                      SearchCase{"depth_back_from_negative", Op::kNonNested, "a ) , ( ,", ",", 0, kBig, 4},
                      SearchCase{"open_paren_at_depth0", Op::kNonNested, "a ( ( b", "(", 0, kBig, 1},
                      SearchCase{"quoted_bracket_is_no_bracket", Op::kNonNested, "'(' , x", ",", 0, kBig, 1},
                      SearchCase{"none_token_passed", Op::kNonNested, "~ ( ~ ) :", ":", 0, kBig, 4},
                      SearchCase{"range_end_excludes", Op::kNonNested, "a b c", "c", 0, 2, -1},
                      SearchCase{"start_past_end", Op::kNonNested, "a b c", "c", 5, kBig, -1},
                      SearchCase{"start_skips_tokens", Op::kNonNested, "c b c", "c", 1, kBig, 2},
                      SearchCase{"next_all_continuations", Op::kNext, "\\ \\ \\", "", 0, kBig, 3},
                      SearchCase{"next_end_lowered", Op::kNext, "\\ \\", "", 0, 99, 2},
                      SearchCase{"next_start_past_end", Op::kNext, "a", "", 4, 2, 1},
                      SearchCase{"next_comment_kept", Op::kNext, "\\ #c x", "", 0, kBig, 1},
                      SearchCase{"next_comment_skipped", Op::kNextComments, "\\ #c x", "", 0, kBig, 2},
                      SearchCase{"next_hash_skips_comments", Op::kNextHash, "#c # x", "#", 0, kBig, 2},
                      SearchCase{"next_extra_word", Op::kNextHash, "async \\ async def", "async", 0, kBig, 3},
                      SearchCase{"next_none_token_stops", Op::kNextHash, "async ~", "async", 0, kBig, 1},
                      SearchCase{"prev_from_zero", Op::kPrev, "a b", "", 0, -1, -1},
                      SearchCase{"prev_stop_below_minus_one", Op::kPrev, "a b c", "", 2, -7, 1},
                      SearchCase{"prev_skips_comment", Op::kPrev, "a #c \\ x", "", 3, -1, 0},
                      SearchCase{"prev_keeps_comment", Op::kPrevKeepComments, "a #c \\ x", "", 3, -1, 1},
                      SearchCase{"prev_stop_before_excluded", Op::kPrev, "a \\ b", "", 2, 0, -1},
                      SearchCase{"prev_hash_only_whole_hash", Op::kPrevHash, "a #c # x", "#", 3, -1, 1}));

// The backward search does not cut its start index to the list. Starting at 5 in a list of two
// reads outside it and fails, whereas the forward skip in next_start_past_end returns the size.
TEST(Searches, PrevPastEndFails) {
  VecLine line = FromWords("a b");
  EXPECT_EQ(ss::PrevNonIgnoredIndex(line, 5, -1, -1, true, ss::NoExtra{}), ss::kFailed);
  EXPECT_TRUE(line.failed);
}

// --- Match and case -----------------------------------------------------------

struct MatchCaseRow {
  std::string toks;
  // Index of the token to test as the keyword. It need not be 0, as the row "a : match x :" with
  // start 2 shows.
  std::ptrdiff_t start;
  ss::MatchCase want;
};

void PrintTo(const MatchCaseRow& c, std::ostream* os) { *os << "\"" << c.toks << "\" @" << c.start; }

class MatchCaseTable : public ::testing::TestWithParam<MatchCaseRow> {};

TEST_P(MatchCaseTable, Decides) {
  const MatchCaseRow& c = GetParam();
  VecLine line = FromWords(c.toks);
  EXPECT_EQ(ss::FindMatchOrCaseType(line, c.start, kBig), c.want);
}

using MC = ss::MatchCase;
INSTANTIATE_TEST_SUITE_P(
    Tokens, MatchCaseTable,
    ::testing::Values(MatchCaseRow{"match x :", 0, MC::kMatch}, MatchCaseRow{"case [ a , b ] :", 0, MC::kCase},
                      MatchCaseRow{"case _ :", 0, MC::kCase}, MatchCaseRow{"match = 1", 0, MC::kNone},
                      MatchCaseRow{"match ( x )", 0, MC::kNone}, MatchCaseRow{"match . group ( 1 )", 0, MC::kNone},
                      MatchCaseRow{"match [ 1 : 2 ]", 0, MC::kNone}, MatchCaseRow{"match : int = 3", 0, MC::kNone},
                      MatchCaseRow{"match \\ :", 0, MC::kNone}, MatchCaseRow{"match \\ x :", 0, MC::kMatch},
                      MatchCaseRow{"match = lambda v : v", 0, MC::kMatch},
                      MatchCaseRow{"match . attr : int = 3", 0, MC::kMatch}, MatchCaseRow{"Match x :", 0, MC::kNone},
                      MatchCaseRow{"matches x :", 0, MC::kNone}, MatchCaseRow{"a : match x :", 2, MC::kMatch},
                      MatchCaseRow{"x = case", 2, MC::kNone}, MatchCaseRow{"match", 0, MC::kNone}));

TEST(MatchCase, RangeEndBeforeColon) {
  VecLine line = FromWords("match x :");
  // The colon sits at index 2 and the range end is exclusive, so an end of 2 hides it and an end
  // of 3 lets it decide.
  EXPECT_EQ(ss::FindMatchOrCaseType(line, 0, 2), MC::kNone);
  EXPECT_EQ(ss::FindMatchOrCaseType(line, 0, 3), MC::kMatch);
}

// --- Quote stripping ----------------------------------------------------------

struct QuoteCase {
  std::string txt;
  // When true, a literal without its closing quote still loses its opening one; when false, such
  // text comes back whole.
  bool unterminated_ok;
  std::string stripped, prefix, suffix;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.txt << (c.unterminated_ok ? " ok" : " strict"); }

class QuoteTable : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTable, Splits) {
  const QuoteCase& c = GetParam();
  // Each byte counts as one character in this view, so the offsets in the result can be used
  // directly with substr on the std::string, even for the two-byte text in the last row.
  const ss::TokText text{ss::TokView::Latin1(c.txt)};
  const ss::QuoteSplit q = ss::SplitPyQuotes(text, c.unterminated_ok);
  std::string stripped = c.txt, prefix, suffix;
  // When whole is set nothing is split off, so the offsets are not used and the defaults above
  // stand. For "rb'abc'" prefix_end is 3 and suffix_start is 6, which yields rb', abc and the
  // closing quote.
  if (!q.whole) {
    prefix = c.txt.substr(0, q.prefix_end);
    stripped = c.txt.substr(q.prefix_end, q.suffix_start - q.prefix_end);
    suffix = c.txt.substr(q.suffix_start);
  }
  EXPECT_EQ(stripped, c.stripped);
  EXPECT_EQ(prefix, c.prefix);
  EXPECT_EQ(suffix, c.suffix);
  // Splitting must lose nothing: the three parts joined again give the input, whether or not
  // quotes were found.
  EXPECT_EQ(prefix + stripped + suffix, c.txt);
}

// Three quotes alone are an opening triple quote when unterminated text is allowed, and are left
// whole when it is not. With four single quotes the first three open the literal and the fourth is
// content, because it cannot close a triple quote. A backslash before the last quote does not stop
// that quote from closing, as the row 'a\' shows.
INSTANTIATE_TEST_SUITE_P(
    Literals, QuoteTable,
    ::testing::Values(QuoteCase{"bar", true, "bar", "", ""}, QuoteCase{"rb'abc'", true, "abc", "rb'", "'"},
                      QuoteCase{"RB'abc'", false, "abc", "RB'", "'"}, QuoteCase{"''", false, "", "'", "'"},
                      QuoteCase{"\"\"\"\"\"\"", false, "", "\"\"\"", "\"\"\""},
                      QuoteCase{"\"\"\"", true, "", "\"\"\"", ""}, QuoteCase{"\"\"\"", false, "\"\"\"", "", ""},
                      QuoteCase{"''''", true, "'", "'''", ""}, QuoteCase{"'abc", true, "abc", "'", ""},
                      QuoteCase{"'abc", false, "'abc", "", ""}, QuoteCase{"\"abc'", true, "abc'", "\"", ""},
                      QuoteCase{"\"abc'", false, "\"abc'", "", ""}, QuoteCase{"'", true, "'", "", ""},
                      QuoteCase{"'a\\'", true, "a\\", "'", "'"},
                      QuoteCase{"f\"\"\"x\"\"\"", false, "x", "f\"\"\"", "\"\"\""},
                      QuoteCase{"'''a''", true, "a''", "'''", ""}, QuoteCase{"", true, "", "", ""},
                      QuoteCase{"rf", true, "rf", "", ""}, QuoteCase{"u'\xc3\xa9'", false, "\xc3\xa9", "u'", "'"}));

}  // namespace
