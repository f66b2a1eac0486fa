// Tables of source snippets and the logical lines the splitter cuts them
// into: tokens with (row, column) positions, line ranges, indents, flags.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "syntaxkit/splitter.hpp"

namespace sk = syntaxkit;

namespace {

// A line rendered as one string: "first+count i<indent> [flags] |text|"
// followed by one "type:text@row,col" per token.
std::vector<std::string> Render(std::string_view src, sk::SplitOptions options = {}) {
  // Token offsets refer to splitter.text(), so the token text is cut from there and not from src.
  // With a leading byte order mark, column 0 is the i of import and not the first byte of the
  // mark.
  sk::Splitter splitter(src, options);
  // The same LogicalLine goes into successive Next calls, so tokens or flags left over from the
  // line before would show in the rendered string and fail the comparison.
  sk::LogicalLine line;
  std::vector<std::string> out;
  while (splitter.Next(line)) {
    std::ostringstream os;
    os << line.firstLine << "+" << line.lineCount << " i" << line.indent;
    if (line.spacesInIndent) os << " S";
    if (line.tabsInIndent) os << " T";
    if (line.incomplete) os << " INC";
    // The end position stands between the flags and the tokens, its row counted from the first row
    // of the logical line. For "f(a,\n  b)  # tail" it is end1,12, where column 12 lies just past
    // the comment.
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
  // Holds one rendered string per logical line; an empty list means that the first Next already
  // returns false, as for empty text.
  std::vector<std::string> want;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Case. Without it a failing parameter would print as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SplitTable : public ::testing::TestWithParam<Case> {};

TEST_P(SplitTable, Lines) {
  const Case& c = GetParam();
  EXPECT_EQ(Render(c.src), c.want) << "source: " << c.src;
}

// Rows restart at 0 in each logical line and columns count bytes: in utf8_columns the two-byte
// first letter puts = at column 3. Open brackets, a backslash at the line end and triple quotes
// join physical lines, and INC marks text that ends inside such a construct. A stray closer must
// not offset the bracket opened after it, so f(1,\n 2) still comes out whole as 1+2. A blank line
// takes over the indent number of the line before but not its S flag.
const std::vector<Case> kCases = {
    {"simple_statements",
     "x = 1\ny = 2\n",
     {"0+1 i0 end0,5 1:x@0,0 22:=@0,2 2:1@0,4", "1+1 i0 end0,5 1:y@0,0 22:=@0,2 2:2@0,4"}},
    {"no_final_newline", "x", {"0+1 i0 end0,1 1:x@0,0"}},
    {"empty_text", "", {}},
    {"blank_and_comment_lines",
     "a\n\n  # c\n",
     {"0+1 i0 end0,1 1:a@0,0", "1+1 i0 end0,0", "2+1 i2 S end0,5 202:# c@0,2"}},
    {"brackets_span_lines",
     "f(a,\n  b)  # tail\nz\n",
     {"0+2 i0 end1,12 1:f@0,0 7:(@0,1 1:a@0,2 12:,@0,3 1:b@1,2 8:)@1,3 202:# tail@1,6", "2+1 i0 end0,1 1:z@0,0"}},
    {"comment_inside_brackets",
     "x = [  # first\n  1,\n]\n",
     {"0+3 i0 end2,1 1:x@0,0 22:=@0,2 9:[@0,4 202:# first@0,7 2:1@1,2 12:,@1,3 10:]@2,0"}},
    {"continuation",
     "a = 1 + \\\n    2\nb\n",
     {"0+2 i0 end1,5 1:a@0,0 22:=@0,2 2:1@0,4 14:+@0,6 203:\\@0,8 2:2@1,4", "2+1 i0 end0,1 1:b@0,0"}},
    {"triple_quoted_string_rows",
     "s = '''a\nb''' + c\nd\n",
     {"0+2 i0 end1,8 1:s@0,0 22:=@0,2 3:'''a\nb'''@0,4 14:+@1,5 1:c@1,7", "2+1 i0 end0,1 1:d@0,0"}},
    {"indent_with_tabs",
     "if x:\n\tpass\n    \tq\n",
     {"0+1 i0 end0,5 1:if@0,0 1:x@0,3 11::@0,4", "1+1 i8 T end0,5 1:pass@0,1", "2+1 i8 S T end0,6 1:q@0,5"}},
    {"blank_line_takes_indent_of_line_before",
     "def f():\n    a\n\n    b\n",
     {"0+1 i0 end0,8 1:def@0,0 1:f@0,4 7:(@0,5 8:)@0,6 11::@0,7", "1+1 i4 S end0,5 1:a@0,4", "2+1 i4 end0,0",
      "3+1 i4 S end0,5 1:b@0,4"}},
    {"crlf_and_lone_cr",
     "a = (1,\r\n 2)\rb\r\n",
     {"0+2 i0 end1,3 1:a@0,0 22:=@0,2 7:(@0,4 2:1@0,5 12:,@0,6 2:2@1,1 8:)@1,2", "2+1 i0 end0,1 1:b@0,0"}},
    {"utf8_columns",
     "\xc3\xa9 = '\xe2\x82\xac' + x\n",
     {"0+1 i0 end0,14 1:\xc3\xa9@0,0 22:=@0,3 3:'\xe2\x82\xac'@0,5 14:+@0,11 1:x@0,13"}},
    {"fstring_split_in_line",
     "x = f'{a}'\n",
     {"0+1 i0 end0,10 1:x@0,0 22:=@0,2 61:f'@0,4 26:{@0,6 1:a@0,7 27:}@0,8 63:'@0,9"}},
    {"multiline_fstring_field",
     "f'''{\na}'''\nz\n",
     {"0+2 i0 end1,5 61:f'''@0,0 26:{@0,4 1:a@1,0 27:}@1,1 63:'''@1,2", "2+1 i0 end0,1 1:z@0,0"}},
    {"unterminated_fstring_ends_at_line_end",
     "x = f'ab\ny\n",
     {"0+1 i0 end0,8 1:x@0,0 22:=@0,2 61:f'@0,4 62:ab@0,6", "1+1 i0 end0,1 1:y@0,0"}},
    {"unterminated_string_is_error_token",
     "s = 'abc\nt\n",
     {"0+1 i0 end0,8 1:s@0,0 22:=@0,2 201:'abc@0,4", "1+1 i0 end0,1 1:t@0,0"}},
    {"open_bracket_at_end_is_incomplete",
     "f(a,\n  b\n",
     {"0+2 i0 INC end1,3 1:f@0,0 7:(@0,1 1:a@0,2 12:,@0,3 1:b@1,2"}},
    {"unterminated_triple_at_end_is_incomplete",
     "s = '''abc\n",
     {"0+1 i0 INC end1,0 1:s@0,0 22:=@0,2 201:'''abc\n@0,4"}},
    {"continuation_at_end_is_incomplete", "a = \\", {"0+1 i0 INC end0,5 1:a@0,0 22:=@0,2 203:\\@0,4"}},
    {"stray_closer_does_not_swallow_lines",
     ")\nf(1,\n 2)\n",
     {"0+1 i0 end0,1 8:)@0,0", "1+2 i0 end1,3 1:f@0,0 7:(@0,1 2:1@0,2 12:,@0,3 2:2@1,1 8:)@1,2"}},
    {"semicolons_stay_in_one_line", "a; b\n", {"0+1 i0 end0,4 1:a@0,0 13:;@0,1 1:b@0,3"}},
    {"bom_is_skipped", "\xEF\xBB\xBFimport x\n", {"0+1 i0 end0,8 1:import@0,0 1:x@0,7"}},
    {"trailing_blanks_at_end", "a\n   ", {"0+1 i0 end0,1 1:a@0,0", "1+1 i0 S end0,0"}},
};

// The case name becomes the end of the test name. GoogleTest wants these unique and without spaces
// or punctuation, so a new case needs its own name of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Snippets, SplitTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Splitter, LineTextCoversPhysicalLinesWithTheirEnds) {
  const std::string src = "a = (1,\r\n 2)\n\nb";
  sk::Splitter splitter(src);
  sk::LogicalLine line;
  std::vector<std::string> texts;
  while (splitter.Next(line)) texts.emplace_back(src.substr(line.textStart, line.textEnd - line.textStart));
  // The ranges leave no gap: joined in order, the three texts give the source again, with the \r\n
  // inside the brackets and the last line without a break.
  EXPECT_EQ(texts, (std::vector<std::string>{"a = (1,\r\n 2)\n", "\n", "b"}));
}

TEST(Splitter, Options) {
  const std::string src = "# lead\n\nx = 1  # tail\n";
  EXPECT_EQ(Render(src, {.skipWhitespaceLines = true}),
            (std::vector<std::string>{"2+1 i0 end0,13 1:x@0,0 22:=@0,2 2:1@0,4 202:# tail@0,7"}));
  // Removing comments drops their tokens but not the lines or the end positions: "# lead" leaves a
  // line without tokens that still ends at column 6, and the tail comment still ends at 13.
  EXPECT_EQ(Render(src, {.skipWhitespaceLines = false, .removeComments = true}),
            (std::vector<std::string>{"0+1 i0 end0,6", "1+1 i0 end0,0", "2+1 i0 end0,13 1:x@0,0 22:=@0,2 2:1@0,4"}));
}

TEST(Splitter, LineStarts) {
  // \r\n counts as one break, and a lone \r or \n ends a line too. The breaks at offsets 1, 4 and
  // 6 give the starts 3, 5 and 7.
  EXPECT_EQ(sk::LineStarts("a\r\nb\rc\nd"), (std::vector<std::size_t>{0, 3, 5, 7}));
  EXPECT_EQ(sk::LineStarts(""), (std::vector<std::size_t>{0}));
}

// A read-only text of head + `count` copies of `fill` + tail, gigabytes long
// but backed by little memory: one block of fill bytes mapped over and over.
class RepeatedText {
 public:
  static constexpr std::size_t kBlock = 1 << 20;

  // The head must fit in one page, and the fill remainder and the tail must not both be empty,
  // since mmap refuses a zero length. For 268435457 tabs, count splits into 256 blocks and a
  // remainder of 1, so last holds a tab, x and a line break.
  RepeatedText(std::string_view head, char fill, std::size_t count, std::string_view tail) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t blocks = count / kBlock;
    std::string first(page, fill);  // ends with the head
    first.replace(page - head.size(), head.size(), head);
    std::string last(count % kBlock, fill);  // starts with the rest of the fill
    last.append(tail);
    size_ = page + blocks * kBlock + ((last.size() + page - 1) / page) * page;
    // Reserves one contiguous address range without access or memory behind it; the fixed mappings
    // made next replace it piece by piece, so they cannot land on other memory of the process.
    base_ = static_cast<char*>(mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    if (base_ == MAP_FAILED) return;
    const std::string block(kBlock, fill);
    // Fixed mappings need page-aligned addresses, so kBlock has to stay a multiple of the page
    // size.
    ok_ = Map(first, 0, page) && (blocks == 0 || Map(block, page, blocks)) && Map(last, page + blocks * kBlock, 1);
    text_ = std::string_view(base_ + page - head.size(), head.size() + count + tail.size());
  }
  ~RepeatedText() {
    if (base_ != MAP_FAILED) munmap(base_, size_);
  }
  RepeatedText(const RepeatedText&) = delete;
  RepeatedText& operator=(const RepeatedText&) = delete;

  // Check this before reading text(): the view is set even when a mapping failed, and it may then
  // cover pages that cannot be read.
  bool ok() const { return ok_; }
  std::string_view text() const { return text_; }

 private:
  // `copies` mappings of `data` side by side from `offset`.
  bool Map(const std::string& data, std::size_t offset, std::size_t copies) {
    const int fd = memfd_create("splitter-test", 0);
    if (fd < 0) return false;
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    // The copies share the pages of one memory file, so 2048 blocks cost address space and 1 MiB
    // of data rather than 2 GiB.
    for (std::size_t k = 0; ok && k < copies; ++k) {
      ok = mmap(base_ + offset + k * data.size(), data.size(), PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
    }
    // The mappings keep the memory file alive after its descriptor is closed.
    close(fd);
    return ok;
  }

  char* base_ = static_cast<char*>(MAP_FAILED);
  std::size_t size_ = 0;
  bool ok_ = false;
  std::string_view text_;
};

// Indents and rows past 32 bits stay at the largest value instead of wrapping.
constexpr std::size_t kPast32Bits = std::size_t{INT32_MAX} + 9;

// kPast32Bits is 2147483656, so kTabs is 268435457 and the true indent, 8 * kTabs, is 9 above
// INT32_MAX. The column counts one byte per tab and stays exact.
TEST(Splitter, IndentPast32BitsSaturates) {
  // Each tab moves the indent to the next multiple of 8.
  constexpr std::size_t kTabs = kPast32Bits / 8;
  RepeatedText src("", '\t', kTabs, "x\n");
  ASSERT_TRUE(src.ok());
  sk::Splitter splitter(src.text());
  sk::LogicalLine line;
  ASSERT_TRUE(splitter.Next(line));
  EXPECT_EQ(line.indent, INT32_MAX);
  EXPECT_TRUE(line.tabsInIndent);
  ASSERT_EQ(line.tokens.size(), 1u);
  EXPECT_EQ(line.tokens[0].col, kTabs);
}

// The string starts in row 0 and holds kPast32Bits line breaks, so what follows it has a row
// beyond INT32_MAX, while lineCount is expected exact, one more than the breaks. End column 7 is
// the length of the closing quotes plus " + y".
TEST(Splitter, RowsPast32BitsSaturate) {
  RepeatedText src("s = \"\"\"", '\n', kPast32Bits, "\"\"\" + y\n");
  ASSERT_TRUE(src.ok());
  sk::Splitter splitter(src.text());
  sk::LogicalLine line;
  ASSERT_TRUE(splitter.Next(line));
  EXPECT_EQ(line.lineCount, kPast32Bits + 1);
  ASSERT_EQ(line.tokens.size(), 5u);
  EXPECT_EQ(line.tokens[2].row, 0);
  EXPECT_EQ(line.tokens[3].row, INT32_MAX);
  EXPECT_EQ(line.tokens[4].row, INT32_MAX);
  EXPECT_EQ(line.endRow, INT32_MAX);
  EXPECT_EQ(line.endCol, 7u);
}

}  // namespace
