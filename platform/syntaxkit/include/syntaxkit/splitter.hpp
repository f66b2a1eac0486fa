// The logical-line splitter: cuts Python source (UTF-8 bytes) into logical
// lines on the package tokenizer, one line at a time.
//
// A logical line ends at a line break outside brackets, f-strings and
// backslash continuations. Blank lines and comment-only lines are lines of
// their own (unless skipped). Comments and continuation backslashes are
// tokens of their line; line breaks are not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quickpath/lexer.hpp"

namespace syntaxkit {

struct SplitOptions {
  bool skipWhitespaceLines = false;  // no blank or comment-only lines
  bool removeComments = false;       // no comment tokens
};

struct LineToken {
  int type;
  std::size_t start;  // byte offsets into the text
  std::size_t end;
  std::int32_t row;  // physical line, counted from the logical line's first
  std::size_t col;   // UTF-8 byte column in that physical line
};

struct LogicalLine {
  std::size_t firstLine = 0;  // index of the first physical line in the text
  std::size_t lineCount = 0;
  std::int32_t indent = 0;  // column of the first token, tabs to multiples of 8
  bool spacesInIndent = false;
  bool tabsInIndent = false;
  bool incomplete = false;    // cut off by the end of the text
  std::size_t textStart = 0;  // the physical lines with their line ends
  std::size_t textEnd = 0;
  std::int32_t endRow = 0;  // position just after the last token
  std::size_t endCol = 0;
  std::vector<LineToken> tokens;

  bool IsBlank() const { return tokens.empty(); }
};

class Splitter {
 public:
  explicit Splitter(std::string_view text, SplitOptions options = {});

  // The next logical line; false at the end of the text.
  bool Next(LogicalLine& line);

  std::string_view text() const { return text_; }
  const quickpath::Lexer& lexer() const { return lexer_; }

 private:
  void StartLine(LogicalLine& line);
  void CountBreaks(std::size_t start, std::size_t end);
  bool Emit(LogicalLine& line);

  std::string_view text_;
  SplitOptions options_;
  quickpath::Lexer lexer_;
  std::size_t lineNo_ = 0;       // current physical line
  std::size_t lineStart_ = 0;    // its first byte
  std::int32_t lastIndent_ = 0;  // indent of the last line with tokens
  bool done_ = false;
};

// How many physical lines the text holds, and the byte offset where each
// starts ("\n", "\r\n" and a lone "\r" end a line).
std::vector<std::size_t> LineStarts(std::string_view text);

}  // namespace syntaxkit
