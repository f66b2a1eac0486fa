/*
 * Next pulls tokens from the lexer until a line break that ends the logical line, filling a
 * LogicalLine the caller may reuse. StartLine resets that record and measures the indent, and
 * CountBreaks accounts for breaks inside tokens. lineNo_ and lineStart_ must advance together,
 * since rows and columns are computed as differences from them. A Splitter makes one pass: done_
 * is set once the lexer runs out and is not cleared.
 */
#include "syntaxkit/splitter.hpp"

namespace syntaxkit {

using quickpath::Token;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A count as one of the line's 32-bit fields: counts past their range (only
// in a text of gigabytes) stay at the largest value.
inline std::int32_t Saturate32(std::size_t n) {
  return n > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(n);
}

// Tokens of these types can span physical lines without a kNewline token for each break, so Next
// has to count their breaks itself.
inline bool MayHoldLineBreaks(int type) {
  return type == quickpath::kString || type == quickpath::kFstringMiddle || type == quickpath::kErrorToken;
}

}  // namespace

// The byte order mark is dropped before lexing, so offsets count from the byte after it and must
// be applied to text(), not to the caller's string. Only a view is held: the caller's bytes must
// outlive the splitter.
Splitter::Splitter(std::string_view text, SplitOptions options) : text_(text), options_(options) {
  if (text_.substr(0, kBom.size()) == kBom) text_.remove_prefix(kBom.size());
  lexer_.Reset(text_, true);
}

void Splitter::StartLine(LogicalLine& line) {
  line.firstLine = lineNo_;
  line.lineCount = 0;
  line.textStart = lineStart_;
  line.textEnd = lineStart_;
  line.incomplete = false;
  line.endRow = 0;
  line.endCol = 0;
  line.tokens.clear();
  std::size_t col = 0;
  bool spaces = false;
  bool tabs = false;
  for (std::size_t p = lineStart_; p < text_.size(); ++p) {
    const char c = text_[p];
    if (c == ' ') {
      ++col;
      spaces = true;
    } else if (c == '\t') {
      // Moves to the next multiple of 8: column 3 becomes 8, and column 8 becomes 16.
      col = (col / 8 + 1) * 8;
      tabs = true;
    } else if (c == '\f') {
      // A form feed restarts the column but leaves the space and tab flags set.
      col = 0;
    } else {
      break;
    }
  }
  line.indent = Saturate32(col);
  line.spacesInIndent = spaces;
  line.tabsInIndent = tabs;
}

void Splitter::CountBreaks(std::size_t start, std::size_t end) {
  for (std::size_t i = start; i < end; ++i) {
    const char c = text_[i];
    if (c == '\n') {
      ++lineNo_;
      lineStart_ = i + 1;
    } else if (c == '\r') {
      // Steps over the "\n" of a "\r\n" pair so that it counts as one break.
      if (i + 1 < text_.size() && text_[i + 1] == '\n') ++i;
      ++lineNo_;
      lineStart_ = i + 1;
    }
  }
}

bool Splitter::Next(LogicalLine& line) {
  const std::size_t n = text_.size();
  while (!done_) {
    StartLine(line);
    bool continued = false;
    bool unterminatedAtEnd = false;
    bool ended = false;
    Token tok;
    while (lexer_.Next(tok)) {
      if (tok.type == quickpath::kNewline) {
        ++lineNo_;
        lineStart_ = tok.end;
        // A break is absorbed only if the line already has tokens and is continued, bracketed or
        // inside an f-string.
        if (!line.tokens.empty() && (continued || lexer_.nesting() > 0 || lexer_.InFstring())) {
          continued = false;
          continue;
        }
        line.textEnd = tok.end;
        line.lineCount = lineNo_ - line.firstLine;
        lexer_.ClampNesting();
        ended = true;
        break;
      }
      continued = tok.type == quickpath::kContinuation;
      // Taken before CountBreaks, so a token gets the row it starts on. A string opening on row 0
      // and holding two breaks has row 0, while endRow becomes 2.
      const std::int32_t row = Saturate32(lineNo_ - line.firstLine);
      if (tok.type != quickpath::kComment || !options_.removeComments) {
        line.tokens.push_back(LineToken{tok.type, tok.start, tok.end, row, tok.start - lineStart_});
      }
      line.endRow = row;
      if (MayHoldLineBreaks(tok.type)) {
        CountBreaks(tok.start, tok.end);
        line.endRow = Saturate32(lineNo_ - line.firstLine);
      }
      line.endCol = tok.end - lineStart_;
      unterminatedAtEnd = tok.unterminatedString && tok.end == n;
    }
    if (!ended) {
      done_ = true;
      // Text ending in a line break leaves nothing after it, so "a\n" gives one line and no
      // trailing blank one.
      if (line.tokens.empty() && lineStart_ >= n && !continued) return false;
      line.textEnd = n;
      // Adds the last physical line when no break closed it: "x" alone gives 0 + 1.
      line.lineCount = lineNo_ - line.firstLine + (lineStart_ < n ? 1 : 0);
      if (line.lineCount == 0) line.lineCount = 1;
      line.incomplete = continued || unterminatedAtEnd || lexer_.nesting() > 0 || lexer_.InFstring();
    }
    // Stays true for an empty token list, so the skip option below covers blank lines as well as
    // comment-only ones.
    bool onlyComments = true;
    for (const LineToken& t : line.tokens) {
      if (t.type != quickpath::kComment) {
        onlyComments = false;
        break;
      }
    }
    if (line.tokens.empty()) {
      // A blank line belongs to the block of the line before it.
      line.indent = lastIndent_;
    } else if (!onlyComments) {
      lastIndent_ = line.indent;
    }
    if (options_.skipWhitespaceLines && onlyComments) continue;
    return true;
  }
  return false;
}

// A final break adds a start equal to the text's size: "a\r\n" gives 0 and 3. Empty text gives
// just 0.
std::vector<std::size_t> LineStarts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (c == '\n' || c == '\r') starts.push_back(i + 1);
  }
  return starts;
}

}  // namespace syntaxkit
