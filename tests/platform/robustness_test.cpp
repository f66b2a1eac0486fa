// Any bytes at all: the lexer ends, its tokens lie in order inside the text,
// and the splitter's lines cover the text without gaps, with each token's
// (row, column) pointing at its bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "quickpath/lexer.hpp"
#include "syntaxkit/splitter.hpp"

namespace {

// Random text drawn mostly from the characters that steer the lexer.
std::string RandomSource(std::mt19937& rng, std::size_t len) {
  // Drawn byte by byte, so the two-byte UTF-8 sequence is often split, and the lone continuation
  // byte \x80 is invalid by itself.
  static const std::string kAlphabet = "abfrFRbu_09.e+-*/()[]{}:;,=!<>@#'\"\\\n\r\t \f$`\xc3\xa9\x80";
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < len; ++i) out.push_back(kAlphabet[pick(rng)]);
  return out;
}

TEST(Robustness, LexerTokensStayInOrderInsideTheText) {
  // The fixed seed repeats the same texts on each run, so a reported round number is enough to
  // find a failing text again.
  std::mt19937 rng(20261217);
  for (int round = 0; round < 3000; ++round) {
    const std::string src = RandomSource(rng, 1 + round % 120);
    for (bool split : {false, true}) {
      quickpath::Lexer lexer(src, split);
      quickpath::Token tok;
      std::size_t last_end = 0;
      std::size_t count = 0;
      while (lexer.Next(tok)) {
        // Gaps between tokens are allowed here, overlaps are not.
        ASSERT_LE(last_end, tok.start) << "round " << round;
        ASSERT_LE(tok.start, tok.end);
        ASSERT_LE(tok.end, src.size());
        ASSERT_TRUE(tok.end > tok.start || tok.type == quickpath::kFstringMiddle) << "empty token, round " << round;
        last_end = tok.end;
        // Empty middle tokens at one spot would pass the order checks forever; this bound turns
        // such an endless loop into a failure.
        ASSERT_LE(++count, src.size() + 1) << "lexer does not end, round " << round;
      }
    }
  }
}

TEST(Robustness, SplitterLinesCoverTheText) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    const std::string src = RandomSource(rng, 1 + round % 150);
    // Computed apart from the splitter, as the reference for its row numbers and offsets.
    const std::vector<std::size_t> starts = syntaxkit::LineStarts(src);
    syntaxkit::Splitter splitter(src);
    syntaxkit::LogicalLine line;
    std::size_t covered = 0;
    while (splitter.Next(line)) {
      // Equality catches both a gap and an overlap with the previous line.
      ASSERT_EQ(line.textStart, covered) << "round " << round;
      ASSERT_GE(line.textEnd, line.textStart);
      ASSERT_GE(line.lineCount, 1u);
      ASSERT_EQ(starts[line.firstLine], line.textStart) << "round " << round;
      for (const syntaxkit::LineToken& t : line.tokens) {
        // A token's row counts from its logical line's first row: row 1 in a line with firstLine 4
        // is row 5 of the text.
        const std::size_t row = line.firstLine + static_cast<std::size_t>(t.row);
        ASSERT_LT(row, starts.size());
        ASSERT_EQ(starts[row] + t.col, t.start) << "round " << round;
        ASSERT_LE(t.end, line.textEnd);
      }
      covered = line.textEnd;
    }
    // Text dropped after the last line shows up only here, as does a splitter that gives no lines.
    EXPECT_EQ(covered, src.size()) << "round " << round;
  }
}

}  // namespace
