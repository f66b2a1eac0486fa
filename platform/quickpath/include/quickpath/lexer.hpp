// The package tokenizer: one lexer of Python 3.12 source over UTF-8 bytes.
//
// It reports the text's own tokens in order: names, numbers, strings,
// operators, comments (202), line-continuation backslashes (203) and every
// line break (4, its text being the break characters). It makes no indent,
// dedent or end-marker token. With split_fstrings an f-string comes as its
// start token (61), its literal pieces (62), the tokens of its fields and its
// end token (63); without it the whole f-string is one string token (3).
// Text it cannot read becomes error tokens (201): an unterminated string
// (to the end of its line, or of the text for a triple-quoted one), an
// unterminated f-string (without split_fstrings) and a stray character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quickpath/token_types.hpp"

namespace quickpath {

struct Token {
  int type = kNoToken;
  // Bracket level in front of the token: an opener is at the level outside
  // it, its closer at the level inside.
  std::int32_t nesting = 0;
  std::size_t start = 0;  // byte offsets into the text
  std::size_t end = 0;
  // An error token made of an unterminated string literal (its first token
  // is still a string to GetTokenType).
  bool unterminatedString = false;
  // A string token (or unterminated one) whose prefix holds f or F.
  bool fstring = false;

  std::size_t size() const { return end - start; }
};

class Lexer {
 public:
  Lexer() = default;
  explicit Lexer(std::string_view text, bool splitFstrings = false) { Reset(text, splitFstrings); }

  // Starts over on a new text; the text must outlive the lexer's use of it.
  void Reset(std::string_view text, bool splitFstrings = false);
  // Starts reading at a byte offset of the same text, outside any f-string.
  void Seek(std::size_t pos);

  // The next token; false at the end of the text. Inline, as the splitter
  // asks for every token.
  bool Next(Token& out) {
    if (!NextSplit(out)) return false;
    if (!split_ && out.type == kFstringStart) return CollapseFstring(out, Token(out));
    return true;
  }

  std::string_view text() const { return text_; }
  std::size_t pos() const { return pos_; }
  std::int32_t nesting() const { return nesting_; }
  bool InFstring() const { return !frames_.empty(); }
  // Brings a level below 0 (stray closers) back to 0.
  void ClampNesting() {
    if (nesting_ < 0 && frames_.empty()) nesting_ = 0;
  }

  // The token's text as reported: error tokens carry kErrorTokenPrefix.
  std::string TokenText(const Token& tok) const;
  std::string_view Source(const Token& tok) const { return text_.substr(tok.start, tok.size()); }

 private:
  enum class FrameKind : std::uint8_t { kLiteral, kField, kSpec };
  struct Frame {
    FrameKind kind;
    char quote;
    bool triple;
    bool raw;
    std::int32_t nestingAtStart;  // level before the f-string or the field's "{"
    std::int32_t fieldNesting;    // level just inside the field's "{"
  };

  bool NextSplit(Token& out) {
    if (frames_.empty() || frames_.back().kind == FrameKind::kField) return ScanCode(out);
    return ScanLiteral(out);
  }
  bool ScanCode(Token& out);
  bool ScanLiteral(Token& out);
  void ScanString(Token& out, std::size_t start, std::size_t quotePos);
  bool CollapseFstring(Token& out, const Token& startTok);
  void DropSingleQuotedFstrings();
  std::size_t ScanNumber(std::size_t p) const;
  std::size_t ScanName(std::size_t p) const;
  int ScanOperator(std::size_t p, std::size_t& len) const;

  void Make(Token& out, int type, std::size_t start, std::size_t end) const {
    out.type = type;
    out.nesting = nesting_;
    out.start = start;
    out.end = end;
    out.unterminatedString = false;
    out.fstring = false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::int32_t nesting_ = 0;
  bool split_ = false;
  std::vector<Frame> frames_;
};

// Prefix letters that may start a string literal (r, u, b, f and the valid
// two-letter combinations, in any case).
bool IsStringPrefix(std::string_view word);

// The type of the first token at or after byte `start` (blanks skipped), up
// to `end`: an unterminated string still counts as a string (3), and with
// `fstringAsStart` an f-string gives 61. A text that starts with
// kErrorTokenPrefix (an error token's text) gives 201. -1 when the range holds
// no token.
int FirstTokenType(std::string_view text, std::size_t start = 0, bool fstringAsStart = false);

// The byte offset just past the token at or after `start`; `start` itself
// when no token follows. A string literal (an f-string too, from its prefix)
// is one token.
std::size_t TokenEnd(std::string_view text, std::size_t start);

// The byte offset just past the string literal whose opening quote (or
// prefix) is at `pos`; the end of the text for an unterminated one.
std::size_t StringLiteralEnd(std::string_view text, std::size_t pos);

// Every token of the text except line breaks.
struct TokenSpan {
  int type;
  std::size_t start;
  std::size_t end;
  bool error;
};
std::vector<TokenSpan> TokenizeAll(std::string_view text);

}  // namespace quickpath
