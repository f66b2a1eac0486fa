// Tables of source snippets and the logical lines the splitter cuts them
// into: tokens with (row, column) positions, line ranges, indents, flags.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "syntaxkit/splitter.hpp"

namespace sk = syntaxkit;

namespace {

// A line rendered as one string: "first+count i<indent> [flags] |text|"
// followed by one "type:text@row,col" per token.
std::vector<std::string> Render(std::string_view src, sk::SplitOptions options = {}) {
  sk::Splitter splitter(src, options);
  sk::LogicalLine line;
  std::vector<std::string> out;
  while (splitter.Next(line)) {
    std::ostringstream os;
    os << line.firstLine << "+" << line.lineCount << " i" << line.indent;
    if (line.spacesInIndent) os << " S";
    if (line.tabsInIndent) os << " T";
    if (line.incomplete) os << " INC";
    os << " end" << line.endRow << "," << line.endCol;
    for (const sk::LineToken& t : line.tokens) {
      os << " " << t.type << ":" << splitter.text().substr(t.start, t.end - t.start) << "@" << t.row << "," << t.col;
    }
    out.push_back(os.str());
  }
  return out;
}

struct Case {
  const char* name;
  std::string src;
  std::vector<std::string> want;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SplitTable : public ::testing::TestWithParam<Case> {};

TEST_P(SplitTable, Lines) {
  const Case& c = GetParam();
  EXPECT_EQ(Render(c.src), c.want) << "source: " << c.src;
}

const std::vector<Case> kCases = {
    {"simple_statements", "x = 1\ny = 2\n",
     {"0+1 i0 end0,5 1:x@0,0 22:=@0,2 2:1@0,4", "1+1 i0 end0,5 1:y@0,0 22:=@0,2 2:2@0,4"}},
    {"no_final_newline", "x", {"0+1 i0 end0,1 1:x@0,0"}},
    {"empty_text", "", {}},
    {"blank_and_comment_lines", "a\n\n  # c\n",
     {"0+1 i0 end0,1 1:a@0,0", "1+1 i0 end0,0", "2+1 i2 S end0,5 202:# c@0,2"}},
    {"brackets_span_lines", "f(a,\n  b)  # tail\nz\n",
     {"0+2 i0 end1,12 1:f@0,0 7:(@0,1 1:a@0,2 12:,@0,3 1:b@1,2 8:)@1,3 202:# tail@1,6", "2+1 i0 end0,1 1:z@0,0"}},
    {"comment_inside_brackets", "x = [  # first\n  1,\n]\n",
     {"0+3 i0 end2,1 1:x@0,0 22:=@0,2 9:[@0,4 202:# first@0,7 2:1@1,2 12:,@1,3 10:]@2,0"}},
    {"continuation", "a = 1 + \\\n    2\nb\n",
     {"0+2 i0 end1,5 1:a@0,0 22:=@0,2 2:1@0,4 14:+@0,6 203:\\@0,8 2:2@1,4", "2+1 i0 end0,1 1:b@0,0"}},
    {"triple_quoted_string_rows", "s = '''a\nb''' + c\nd\n",
     {"0+2 i0 end1,8 1:s@0,0 22:=@0,2 3:'''a\nb'''@0,4 14:+@1,5 1:c@1,7", "2+1 i0 end0,1 1:d@0,0"}},
    {"indent_with_tabs", "if x:\n\tpass\n    \tq\n",
     {"0+1 i0 end0,5 1:if@0,0 1:x@0,3 11::@0,4", "1+1 i8 T end0,5 1:pass@0,1", "2+1 i8 S T end0,6 1:q@0,5"}},
    {"blank_line_takes_indent_of_line_before", "def f():\n    a\n\n    b\n",
     {"0+1 i0 end0,8 1:def@0,0 1:f@0,4 7:(@0,5 8:)@0,6 11::@0,7", "1+1 i4 S end0,5 1:a@0,4", "2+1 i4 end0,0",
      "3+1 i4 S end0,5 1:b@0,4"}},
    {"crlf_and_lone_cr", "a = (1,\r\n 2)\rb\r\n",
     {"0+2 i0 end1,3 1:a@0,0 22:=@0,2 7:(@0,4 2:1@0,5 12:,@0,6 2:2@1,1 8:)@1,2", "2+1 i0 end0,1 1:b@0,0"}},
    {"utf8_columns", "\xc3\xa9 = '\xe2\x82\xac' + x\n",
     {"0+1 i0 end0,14 1:\xc3\xa9@0,0 22:=@0,3 3:'\xe2\x82\xac'@0,5 14:+@0,11 1:x@0,13"}},
    {"fstring_split_in_line", "x = f'{a}'\n",
     {"0+1 i0 end0,10 1:x@0,0 22:=@0,2 61:f'@0,4 26:{@0,6 1:a@0,7 27:}@0,8 63:'@0,9"}},
    {"multiline_fstring_field", "f'''{\na}'''\nz\n",
     {"0+2 i0 end1,5 61:f'''@0,0 26:{@0,4 1:a@1,0 27:}@1,1 63:'''@1,2", "2+1 i0 end0,1 1:z@0,0"}},
    {"unterminated_fstring_ends_at_line_end", "x = f'ab\ny\n",
     {"0+1 i0 end0,8 1:x@0,0 22:=@0,2 61:f'@0,4 62:ab@0,6", "1+1 i0 end0,1 1:y@0,0"}},
    {"unterminated_string_is_error_token", "s = 'abc\nt\n",
     {"0+1 i0 end0,8 1:s@0,0 22:=@0,2 201:'abc@0,4", "1+1 i0 end0,1 1:t@0,0"}},
    {"open_bracket_at_end_is_incomplete", "f(a,\n  b\n",
     {"0+2 i0 INC end1,3 1:f@0,0 7:(@0,1 1:a@0,2 12:,@0,3 1:b@1,2"}},
    {"unterminated_triple_at_end_is_incomplete", "s = '''abc\n",
     {"0+1 i0 INC end1,0 1:s@0,0 22:=@0,2 201:'''abc\n@0,4"}},
    {"continuation_at_end_is_incomplete", "a = \\", {"0+1 i0 INC end0,5 1:a@0,0 22:=@0,2 203:\\@0,4"}},
    {"stray_closer_does_not_swallow_lines", ")\nf(1,\n 2)\n",
     {"0+1 i0 end0,1 8:)@0,0", "1+2 i0 end1,3 1:f@0,0 7:(@0,1 2:1@0,2 12:,@0,3 2:2@1,1 8:)@1,2"}},
    {"semicolons_stay_in_one_line", "a; b\n", {"0+1 i0 end0,4 1:a@0,0 13:;@0,1 1:b@0,3"}},
    {"bom_is_skipped", "\xEF\xBB\xBFimport x\n", {"0+1 i0 end0,8 1:import@0,0 1:x@0,7"}},
    {"trailing_blanks_at_end", "a\n   ", {"0+1 i0 end0,1 1:a@0,0", "1+1 i0 S end0,0"}},
};

INSTANTIATE_TEST_SUITE_P(Snippets, SplitTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Splitter, LineTextCoversPhysicalLinesWithTheirEnds) {
  const std::string src = "a = (1,\r\n 2)\n\nb";
  sk::Splitter splitter(src);
  sk::LogicalLine line;
  std::vector<std::string> texts;
  while (splitter.Next(line)) texts.emplace_back(src.substr(line.textStart, line.textEnd - line.textStart));
  EXPECT_EQ(texts, (std::vector<std::string>{"a = (1,\r\n 2)\n", "\n", "b"}));
}

TEST(Splitter, Options) {
  const std::string src = "# lead\n\nx = 1  # tail\n";
  EXPECT_EQ(Render(src, {.skipWhitespaceLines = true}),
            (std::vector<std::string>{"2+1 i0 end0,13 1:x@0,0 22:=@0,2 2:1@0,4 202:# tail@0,7"}));
  EXPECT_EQ(Render(src, {.skipWhitespaceLines = false, .removeComments = true}),
            (std::vector<std::string>{"0+1 i0 end0,6", "1+1 i0 end0,0", "2+1 i0 end0,13 1:x@0,0 22:=@0,2 2:1@0,4"}));
}

TEST(Splitter, LineStarts) {
  EXPECT_EQ(sk::LineStarts("a\r\nb\rc\nd"), (std::vector<std::size_t>{0, 3, 5, 7}));
  EXPECT_EQ(sk::LineStarts(""), (std::vector<std::size_t>{0}));
}

}  // namespace
