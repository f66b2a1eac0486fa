// Tables of source snippets and the tokens the package tokenizer makes of
// them: type, text (error tokens with their prefix) and byte offsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quickpath/lexer.hpp"

namespace qp = quickpath;

namespace {

// Holds no offsets, so the table checks types and texts alone; positions and nesting have their
// own tests further down. The defaulted comparison is what lets whole token vectors be compared.
struct Tok {
  int type;
  std::string text;
  bool operator==(const Tok&) const = default;
};

// The text is printed unescaped, so a line break token shows as a real break in a failure message.
void PrintTo(const Tok& t, std::ostream* os) { *os << "{" << t.type << ", \"" << t.text << "\"}"; }

// Runs the lexer until Next returns false. The text comes from TokenText and not from a plain cut
// of the source, because error tokens carry the prefix "<errortoken> " there.
std::vector<Tok> Lex(std::string_view src, bool split) {
  qp::Lexer lexer(src, split);
  std::vector<Tok> out;
  qp::Token tok;
  while (lexer.Next(tok)) out.push_back(Tok{tok.type, lexer.TokenText(tok)});
  return out;
}

struct Case {
  const char* name;
  std::string src;
  // False keeps an f-string as one token of type 3, like other strings. True cuts it into an
  // opening part 61 with prefix and quotes, literal parts 62, ordinary tokens for the fields, and
  // closing quotes 63.
  bool split;
  // Unterminated strings differ by mode. Whole, a single-quoted one becomes an error token that
  // stops before the line break, and a triple-quoted one runs to the end of the text. Split, no
  // error token appears: f'ab\nc gives 61, 62, then the break and c as ordinary tokens.
  std::vector<Tok> want;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TokenTable : public ::testing::TestWithParam<Case> {};

TEST_P(TokenTable, TypesAndTexts) {
  const Case& c = GetParam();
  EXPECT_EQ(Lex(c.src, c.split), c.want) << "source: " << c.src;
}

// Blanks, tabs and form feeds give no token, and the longest operator wins, so **= is one token
// and not ** and =. A backslash is 203 right before a line break, which still follows as its own
// token, and an error token elsewhere. In split mode a colon starts a format spec only at the
// field's own level: in {a!r:>{w}} the > after it is literal text, while in {x[1:2]} the lexer
// goes on with ordinary tokens. Doubled braces stay doubled inside the literal part.
const std::vector<Case> kCases = {
    {"names_and_ops",
     "x = a.b(c, d)\n",
     false,
     {{1, "x"},
      {22, "="},
      {1, "a"},
      {23, "."},
      {1, "b"},
      {7, "("},
      {1, "c"},
      {12, ","},
      {1, "d"},
      {8, ")"},
      {4, "\n"}}},
    {"keywords_are_names",
     "async def f(): await g\n",
     false,
     {{1, "async"}, {1, "def"}, {1, "f"}, {7, "("}, {8, ")"}, {11, ":"}, {1, "await"}, {1, "g"}, {4, "\n"}}},
    {"long_operators",
     "a **= b //= c >>= d <<= e ... -> := != == <= >= @= @ ~ ^= |= &= %=",
     false,
     {{1, "a"},   {47, "**="}, {1, "b"},   {49, "//="}, {1, "c"},   {46, ">>="}, {1, "d"},   {45, "<<="},
      {1, "e"},   {52, "..."}, {51, "->"}, {53, ":="},  {29, "!="}, {28, "=="},  {30, "<="}, {31, ">="},
      {54, "@="}, {50, "@"},   {32, "~"},  {44, "^="},  {43, "|="}, {42, "&="},  {41, "%="}}},
    {"short_operators",
     "+-*/|&< > =.%{}[]();,:** //<< >>",
     false,
     {{14, "+"}, {15, "-"}, {16, "*"}, {17, "/"}, {18, "|"},  {19, "&"},  {20, "<"},  {21, ">"},
      {22, "="}, {23, "."}, {24, "%"}, {26, "{"}, {27, "}"},  {9, "["},   {10, "]"},  {7, "("},
      {8, ")"},  {13, ";"}, {12, ","}, {11, ":"}, {36, "**"}, {48, "//"}, {34, "<<"}, {35, ">>"}}},
    {"numbers",
     "0 12 1_000 0x1F 0o17 0b101 1.5 .5 1. 1e10 1.5E-3 2j 1.5j 1if x",
     false,
     {{2, "0"},
      {2, "12"},
      {2, "1_000"},
      {2, "0x1F"},
      {2, "0o17"},
      {2, "0b101"},
      {2, "1.5"},
      {2, ".5"},
      {2, "1."},
      {2, "1e10"},
      {2, "1.5E-3"},
      {2, "2j"},
      {2, "1.5j"},
      {2, "1"},
      {1, "if"},
      {1, "x"}}},
    {"string_prefixes",
     "'a' \"b\" r'\\d' b'x' u'y' Rb'z' bR\"w\" f'v' rf'q' FR'p' br'' ",
     false,
     {{3, "'a'"},
      {3, "\"b\""},
      {3, "r'\\d'"},
      {3, "b'x'"},
      {3, "u'y'"},
      {3, "Rb'z'"},
      {3, "bR\"w\""},
      {3, "f'v'"},
      {3, "rf'q'"},
      {3, "FR'p'"},
      {3, "br''"}}},
    {"not_a_prefix", "ub'x' bu'y'", false, {{1, "ub"}, {3, "'x'"}, {1, "bu"}, {3, "'y'"}}},
    {"escaped_quotes",
     R"('it\'s' "say \"hi\"" r'\'')",
     false,
     {{3, R"('it\'s')"}, {3, R"("say \"hi\"")"}, {3, R"(r'\'')"}}},
    {"triple_quoted", "'''a\n'b''\n''' \"\"\"x\"\"\"", false, {{3, "'''a\n'b''\n'''"}, {3, "\"\"\"x\"\"\""}}},
    {"string_backslash_newline", "'a\\\nb' c", false, {{3, "'a\\\nb'"}, {1, "c"}}},
    {"unterminated_single",
     "x = 'abc\ny",
     false,
     {{1, "x"}, {22, "="}, {201, "<errortoken> 'abc"}, {4, "\n"}, {1, "y"}}},
    {"unterminated_triple", "x = '''abc\ny", false, {{1, "x"}, {22, "="}, {201, "<errortoken> '''abc\ny"}}},
    {"comment_and_crlf",
     "a # note\r\nb\rc\n",
     false,
     {{1, "a"}, {202, "# note"}, {4, "\r\n"}, {1, "b"}, {4, "\r"}, {1, "c"}, {4, "\n"}}},
    {"continuation",
     "a = 1 + \\\n    2\n",
     false,
     {{1, "a"}, {22, "="}, {2, "1"}, {14, "+"}, {203, "\\"}, {4, "\n"}, {2, "2"}, {4, "\n"}}},
    {"stray_backslash_and_chars",
     "a \\ b $ ?",
     false,
     {{1, "a"}, {201, "<errortoken> \\"}, {1, "b"}, {201, "<errortoken> $"}, {201, "<errortoken> ?"}}},
    {"python2_operators", "a <> `b`", false, {{1, "a"}, {29, "<>"}, {25, "`"}, {1, "b"}, {25, "`"}}},
    {"tabs_and_formfeed",
     "\tif x:\n\t\ty\f= 1",
     false,
     {{1, "if"}, {1, "x"}, {11, ":"}, {4, "\n"}, {1, "y"}, {22, "="}, {2, "1"}}},
    {"non_ascii_names",
     "\xc3\xa9t\xc3\xa9 = \xe5\x90\x8d\xe5\x89\x8d",
     false,
     {{1, "\xc3\xa9t\xc3\xa9"}, {22, "="}, {1, "\xe5\x90\x8d\xe5\x89\x8d"}}},
    {"fstring_whole",
     "x = f'a{b!r:>{w}}c' + 1",
     false,
     {{1, "x"}, {22, "="}, {3, "f'a{b!r:>{w}}c'"}, {14, "+"}, {2, "1"}}},
    {"fstring_same_quotes_nested", "f'{x['k']}' y", false, {{3, "f'{x['k']}'"}, {1, "y"}}},
    {"fstring_split_simple",
     "x = f'{a}'",
     true,
     {{1, "x"}, {22, "="}, {61, "f'"}, {26, "{"}, {1, "a"}, {27, "}"}, {63, "'"}}},
    {"fstring_split_conversion_spec",
     "f'{a!r:>{w}}'",
     true,
     {{61, "f'"},
      {26, "{"},
      {1, "a"},
      {59, "!"},
      {1, "r"},
      {11, ":"},
      {62, ">"},
      {26, "{"},
      {1, "w"},
      {27, "}"},
      {27, "}"},
      {63, "'"}}},
    {"fstring_split_literals_and_doubled_braces",
     "f'a{{b}}c{d}e'",
     true,
     {{61, "f'"}, {62, "a{{b}}c"}, {26, "{"}, {1, "d"}, {27, "}"}, {62, "e"}, {63, "'"}}},
    {"fstring_split_debug_and_notequal",
     "f'{a=}{b != c}'",
     true,
     {{61, "f'"},
      {26, "{"},
      {1, "a"},
      {22, "="},
      {27, "}"},
      {26, "{"},
      {1, "b"},
      {29, "!="},
      {1, "c"},
      {27, "}"},
      {63, "'"}}},
    {"fstring_split_colon_in_brackets",
     "f'{x[1:2]}{ {1: 2}[1] }'",
     true,
     {{61, "f'"}, {26, "{"}, {1, "x"},  {9, "["}, {2, "1"},  {11, ":"}, {2, "2"}, {10, "]"}, {27, "}"}, {26, "{"},
      {26, "{"},  {2, "1"},  {11, ":"}, {2, "2"}, {27, "}"}, {9, "["},  {2, "1"}, {10, "]"}, {27, "}"}, {63, "'"}}},
    {"fstring_split_nested_same_quotes",
     "f'{f'{x}'}'",
     true,
     {{61, "f'"}, {26, "{"}, {61, "f'"}, {26, "{"}, {1, "x"}, {27, "}"}, {63, "'"}, {27, "}"}, {63, "'"}}},
    {"fstring_split_nested_spec",
     "f'{a:{b:{c}}}'",
     true,
     {{61, "f'"},
      {26, "{"},
      {1, "a"},
      {11, ":"},
      {26, "{"},
      {1, "b"},
      {11, ":"},
      {26, "{"},
      {1, "c"},
      {27, "}"},
      {27, "}"},
      {27, "}"},
      {63, "'"}}},
    {"fstring_split_triple_multiline",
     "f'''a\n{b\n+ c}\n'''",
     true,
     {{61, "f'''"},
      {62, "a\n"},
      {26, "{"},
      {1, "b"},
      {4, "\n"},
      {14, "+"},
      {1, "c"},
      {27, "}"},
      {62, "\n"},
      {63, "'''"}}},
    {"fstring_split_raw_and_escapes",
     "rf'\\d{x}' f'\\N{DASH}\\{y}'",
     true,
     {{61, "rf'"},
      {62, "\\d"},
      {26, "{"},
      {1, "x"},
      {27, "}"},
      {63, "'"},
      {61, "f'"},
      {62, "\\N{DASH}\\"},
      {26, "{"},
      {1, "y"},
      {27, "}"},
      {63, "'"}}},
    {"fstring_split_unterminated", "f'{a\nb", true, {{61, "f'"}, {26, "{"}, {1, "a"}, {4, "\n"}, {1, "b"}}},
    {"fstring_split_unterminated_literal", "f'ab\nc", true, {{61, "f'"}, {62, "ab"}, {4, "\n"}, {1, "c"}}},
    {"fstring_split_stray_brace", "f'}{a}'", true, {{61, "f'"}, {27, "}"}, {26, "{"}, {1, "a"}, {27, "}"}, {63, "'"}}},
    {"fstring_split_stray_closer_in_field",
     "f'{)}' x",
     true,
     {{61, "f'"}, {26, "{"}, {8, ")"}, {27, "}"}, {63, "'"}, {1, "x"}}},
    {"fstring_whole_unterminated",
     "x = f'ab\ny",
     false,
     {{1, "x"}, {22, "="}, {201, "<errortoken> f'ab"}, {4, "\n"}, {1, "y"}}},
    {"fstring_whole_unterminated_at_end", "f'''{a}", false, {{201, "<errortoken> f'''{a}"}}},
    {"empty_and_blank", "   \n", false, {{4, "\n"}}},
};

// Case names end up in the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Snippets, TokenTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A token carries the nesting level in force before it takes effect. An opener therefore has the
// outer level and its closer the inner one: [ at offset 3 has 1, the digit inside 2, and ] at 5
// still 2.
TEST(Tokenizer, OffsetsAndNestingLevels) {
  const std::string src = "f(a[1], {b})";
  qp::Lexer lexer(src, false);
  struct Want {
    std::size_t start, end;
    int nesting;
  };
  // No entry starts at offset 7, because the blank after the comma gives no token.
  const std::vector<Want> want = {{0, 1, 0}, {1, 2, 0}, {2, 3, 1},  {3, 4, 1},   {4, 5, 2},  {5, 6, 2},
                                  {6, 7, 1}, {8, 9, 1}, {9, 10, 2}, {10, 11, 2}, {11, 12, 1}};
  qp::Token tok;
  for (const Want& w : want) {
    ASSERT_TRUE(lexer.Next(tok));
    EXPECT_EQ(tok.start, w.start);
    EXPECT_EQ(tok.end, w.end);
    EXPECT_EQ(tok.nesting, w.nesting) << "token at " << w.start;
  }
  // Without a line break in the source, the closing parenthesis is the last token; a surplus one
  // would fail here.
  EXPECT_FALSE(lexer.Next(tok));
}

// The braces of a field raise the level like brackets do, but the quotes of the f-string do not:
// both quote tokens have level 1, from the outer parenthesis, and a has 2.
TEST(Tokenizer, FstringFieldsKeepNestingOfTheirBraces) {
  const std::string src = "(f'{a}')";
  qp::Lexer lexer(src, true);
  std::vector<int> nest;
  qp::Token tok;
  while (lexer.Next(tok)) nest.push_back(tok.nesting);
  // ( f' { a } ' )
  EXPECT_EQ(nest, (std::vector<int>{0, 1, 1, 2, 2, 1, 1}));
  // Once the text is used up, the lexer must have left both the brackets and the f-string.
  EXPECT_EQ(lexer.nesting(), 0);
  EXPECT_FALSE(lexer.InFstring());
}

// Looks at the type of the first token from an offset on. Blanks before it are skipped, and -1
// stands for text with no token left.
TEST(Tokenizer, FirstTokenType) {
  struct Row {
    std::string text;
    std::size_t start;
    bool fstr;
    int want;
  };
  // An opening quote is enough here: "'abc" counts as a string, 3, although the lexer makes an
  // error token of it. The marker "<errortoken>" is recognised as 201 when complete; without its >
  // the text starts with the operator <, type 20.
  const std::vector<Row> rows = {
      {"name", 0, false, 1},
      {"  name", 0, false, 1},
      {"'abc", 0, false, 3},
      {"rb'x'", 0, false, 3},
      {"f'x'", 0, false, 3},
      {"f'x'", 0, true, 61},
      {"'x'", 0, true, 3},
      {"f'unterminated", 0, true, 61},
      {"", 0, false, -1},
      {"   ", 0, false, -1},
      {"# c", 0, false, 202},
      {"\\", 0, false, 203},
      {"\n", 0, false, 4},
      {"...", 0, false, 52},
      {"->", 0, false, 51},
      {":=", 0, false, 53},
      {"@", 0, false, 50},
      {"@=", 0, false, 54},
      {"@=x", 0, false, 54},
      {"a.b", 1, false, 23},
      {"a.b", 2, false, 1},
      {"$", 0, false, 201},
      {"<errortoken> x", 0, false, 201},
      {"a <errortoken> x", 2, false, 201},
      {"<errortoken", 0, false, 20},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(qp::FirstTokenType(r.text, r.start, r.fstr), r.want) << r.text << " at " << r.start;
  }
}

// Both functions return the offset just past the token or literal, and an unterminated string ends
// at the line break or at the end of the text.
TEST(Tokenizer, TokenEndAndStringEnds) {
  struct Row {
    std::string text;
    std::size_t start;
    std::size_t want;
  };
  // From offset 3 of "abc + d" the blank is skipped and + ends at 5. Text of blanks alone gives
  // the start back, so a caller that loops on the result must expect no progress. Quotes nested in
  // an f-string field do not end it: f'{x['a']}' is 11 bytes long.
  const std::vector<Row> rows = {
      {"abc + d", 0, 3}, {"abc + d", 3, 5},  {"x = 'a' 'b'", 4, 7}, {"f'{x['a']}' rest", 0, 11}, {"'''a'b'''x", 0, 9},
      {"'abc", 0, 4},    {"'ab\ncd'", 0, 3}, {"   ", 0, 0},         {"rf'{a}'", 1, 7},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(qp::TokenEnd(r.text, r.start), r.want) << r.text << " at " << r.start;
  }
  // The comma at offset 5 lies inside the quotes, so the literal runs from 4 to 7 and the comma
  // after it is left out.
  EXPECT_EQ(qp::StringLiteralEnd("x = ',', z", 4), 7u);
  // A lone quote ends at the text size, not beyond it.
  EXPECT_EQ(qp::StringLiteralEnd("'", 0), 1u);
}

// Drops the line break tokens, inside brackets as well as at the line end, but keeps comments.
// Text of blanks and breaks therefore gives an empty list.
TEST(Tokenizer, TokenizeAllLeavesOutLineBreaks) {
  const auto toks = qp::TokenizeAll("a(\n b)  # c\n");
  std::vector<int> types;
  for (const auto& t : toks) types.push_back(t.type);
  EXPECT_EQ(types, (std::vector<int>{1, 7, 1, 8, 202}));
  EXPECT_TRUE(qp::TokenizeAll("  \n\n").empty());
}

// Case does not matter, and r combines with b or f in either order, while u stands alone. The
// empty string is not a prefix, so code that accepts bare quotes has to handle that case itself.
TEST(Tokenizer, StringPrefixes) {
  for (const char* good : {"r", "u", "b", "f", "R", "U", "B", "F", "rb", "Br", "fR", "RF", "bR"}) {
    EXPECT_TRUE(qp::IsStringPrefix(good)) << good;
  }
  for (const char* bad : {"", "ub", "bu", "uf", "fb", "rr", "x", "rbf"}) {
    EXPECT_FALSE(qp::IsStringPrefix(bad)) << bad;
  }
}

}  // namespace
