/*
 * Splits Python source text into typed tokens with start and end offsets, for both plain code and
 * f-strings. ScanCode reads one token of code, and ScanLiteral reads the text and format-spec
 * parts of f-strings. Both share the offset pos_, the bracket depth nesting_ and the stack
 * frames_, where an f-string and its open fields each have a frame. CollapseFstring runs the split
 * scan to its end and joins the pieces into one string token. Unreadable input becomes error
 * tokens, so scanning goes on past it. The free functions at the end wrap a fresh Lexer for
 * one-off questions about a text.
 */
#include "quickpath/lexer.hpp"

#include <array>

namespace quickpath {
namespace {

enum CharClass : std::uint8_t {
  kNameStartBit = 1,
  kDigitBit = 2,
  kBlankBit = 4,
};

// Built at compile time, one entry per byte value. Bytes from 0x80 up count as name starts, so a
// UTF-8 letter such as "é" (bytes C3 A9) stays inside one name without being decoded.
constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t bits = 0;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80) bits |= kNameStartBit;
    if (c >= '0' && c <= '9') bits |= kDigitBit;
    if (c == ' ' || c == '\t' || c == '\f') bits |= kBlankBit;
    table[static_cast<std::size_t>(c)] = bits;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

// The cast matters where char is signed: byte 0xC3 would otherwise give a negative index. A mask
// of several bits asks whether at least one of them is set, as IsNameChar does.
inline bool Has(char c, std::uint8_t bit) { return (kClasses[static_cast<unsigned char>(c)] & bit) != 0; }
inline bool IsNameStart(char c) { return Has(c, kNameStartBit); }
inline bool IsNameChar(char c) { return Has(c, kNameStartBit | kDigitBit); }
inline bool IsDigit(char c) { return Has(c, kDigitBit); }
inline bool IsBlank(char c) { return Has(c, kBlankBit); }
inline bool IsQuote(char c) { return c == '\'' || c == '"'; }
inline bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

// Ignores case and accepts r, u, b or f alone, or r paired with b or f in either order. "Rb" and
// "fr" pass, while "ur", "bf" and the empty word do not, so a quote after those starts a separate
// string.
bool IsStringPrefix(std::string_view word) {
  if (word.size() == 1) {
    const char a = Lower(word[0]);
    return a == 'r' || a == 'u' || a == 'b' || a == 'f';
  }
  if (word.size() == 2) {
    const char a = Lower(word[0]);
    const char b = Lower(word[1]);
    return (a == 'r' && (b == 'b' || b == 'f')) || (b == 'r' && (a == 'b' || a == 'f'));
  }
  return false;
}

void Lexer::Reset(std::string_view text, bool splitFstrings) {
  text_ = text;
  split_ = splitFstrings;
  // Must follow the assignment of text_, because Seek clamps against the new text's size.
  Seek(0);
}

// An offset past the end is clamped to it. Depth and frames are cleared, so scanning resumes as
// plain code even when the offset lies inside an f-string.
void Lexer::Seek(std::size_t pos) {
  pos_ = pos < text_.size() ? pos : text_.size();
  nesting_ = 0;
  frames_.clear();
}

std::string Lexer::TokenText(const Token& tok) const {
  if (tok.type != kErrorToken) return std::string(Source(tok));
  std::string out;
  out.reserve(kErrorTokenPrefix.size() + tok.size());
  out.append(kErrorTokenPrefix);
  out.append(Source(tok));
  return out;
}

// Expects the f-string's own frame on top of frames_, as ScanString leaves it after the start
// token. It pulls split tokens until that frame is gone, so strings and fields nested inside are
// swallowed whole. The result runs from the start token to the closing quote, or is an error token
// if the text or the line ends first. The depth returns to the start token's value in each case.
bool Lexer::CollapseFstring(Token& out, const Token& startTok) {
  const std::size_t base = frames_.size() - 1;
  Token t;
  for (;;) {
    if (!NextSplit(t)) {
      // The text ran out with frames still open; they are removed here so that the state below
      // this f-string is as it was before it.
      frames_.resize(base);
      nesting_ = startTok.nesting;
      Make(out, kErrorToken, startTok.start, text_.size());
      out.unterminatedString = true;
      out.fstring = true;
      out.nesting = startTok.nesting;
      return true;
    }
    // A frame above base means this f-string is still open, so the token just read is one of its
    // inner pieces.
    if (frames_.size() > base) continue;
    if (t.type == kFstringEnd) {
      Make(out, kString, startTok.start, t.end);
    } else {
      // A line break ended a single-quoted f-string: the break comes next.
      pos_ = t.start;
      Make(out, kErrorToken, startTok.start, t.start);
      out.unterminatedString = true;
    }
    nesting_ = startTok.nesting;
    out.nesting = startTok.nesting;
    out.fstring = true;
    return true;
  }
}

// Cuts the stack at the outermost single-quoted frame, which also removes whatever was nested in
// it, and restores the depth from before that frame. Triple-quoted frames below it stay open,
// since a line break may occur inside them.
void Lexer::DropSingleQuotedFstrings() {
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    if (!frames_[i].triple) {
      nesting_ = frames_[i].nestingAtStart;
      frames_.resize(i);
      return;
    }
  }
}

std::size_t Lexer::ScanName(std::size_t p) const {
  const std::size_t n = text_.size();
  while (p < n && IsNameChar(text_[p])) ++p;
  return p;
}

// The caller guarantees a digit at p, or a "." followed by a digit. Only the extent is found, not
// validity: "0b12f" is taken as one number.
std::size_t Lexer::ScanNumber(std::size_t p) const {
  const std::size_t n = text_.size();
  std::size_t e = p;
  if (text_[p] == '0' && p + 1 < n) {
    const char k = Lower(text_[p + 1]);
    if (k == 'x' || k == 'o' || k == 'b') {
      // The same digit set serves all three bases, so in "0xfor" the scan takes "0xf" and leaves
      // "or" to become a name.
      e = p + 2;
      while (e < n && (IsDigit(text_[e]) || text_[e] == '_' || (Lower(text_[e]) >= 'a' && Lower(text_[e]) <= 'f'))) ++e;
      return e;
    }
  }
  while (e < n && (IsDigit(text_[e]) || text_[e] == '_')) ++e;
  if (e < n && text_[e] == '.') {
    ++e;
    while (e < n && (IsDigit(text_[e]) || text_[e] == '_')) ++e;
  }
  if (e < n && Lower(text_[e]) == 'e') {
    std::size_t x = e + 1;
    if (x < n && (text_[x] == '+' || text_[x] == '-')) ++x;
    // An "e" belongs to the number only if a digit follows it, after an optional sign. "1e-3" is
    // taken whole, but "1else" gives the number "1" and the name "else".
    if (x < n && IsDigit(text_[x])) {
      e = x;
      while (e < n && (IsDigit(text_[e]) || text_[e] == '_')) ++e;
    }
  }
  if (e < n && Lower(text_[e]) == 'j') ++e;
  return e;
}

// Tries the longest spelling first, so "**=" wins over "**" and "*". Past the end the lookahead
// bytes are NUL, which match no operator. For a byte that starts no operator it returns kNoToken
// and leaves len at 1.
int Lexer::ScanOperator(std::size_t p, std::size_t& len) const {
  const std::size_t n = text_.size();
  const char c = text_[p];
  const char d = p + 1 < n ? text_[p + 1] : '\0';
  const char e = p + 2 < n ? text_[p + 2] : '\0';
  len = 1;
  auto two = [&len](int t) {
    len = 2;
    return t;
  };
  auto three = [&len](int t) {
    len = 3;
    return t;
  };
  switch (c) {
    case '(':
      return kLPar;
    case ')':
      return kRPar;
    case '[':
      return kLSqb;
    case ']':
      return kRSqb;
    case '{':
      return kLBrace;
    case '}':
      return kRBrace;
    case ',':
      return kComma;
    case ';':
      return kSemi;
    case '~':
      return kTilde;
    case '`':
      return kBackquote;  // Python 2 only
    case ':':
      return d == '=' ? two(kColonEqual) : kColon;
    case '+':
      return d == '=' ? two(kPlusEqual) : kPlus;
    case '-':
      if (d == '=') return two(kMinEqual);
      if (d == '>') return two(kRArrow);
      return kMinus;
    case '*':
      if (d == '*') return e == '=' ? three(kDoubleStarEqual) : two(kDoubleStar);
      return d == '=' ? two(kStarEqual) : kStar;
    case '/':
      if (d == '/') return e == '=' ? three(kDoubleSlashEqual) : two(kDoubleSlash);
      return d == '=' ? two(kSlashEqual) : kSlash;
    case '|':
      return d == '=' ? two(kVBarEqual) : kVBar;
    case '&':
      return d == '=' ? two(kAmperEqual) : kAmper;
    case '<':
      if (d == '<') return e == '=' ? three(kLeftShiftEqual) : two(kLeftShift);
      if (d == '>') return two(kNotEqual);  // the Python 2 spelling
      return d == '=' ? two(kLessEqual) : kLess;
    case '>':
      if (d == '>') return e == '=' ? three(kRightShiftEqual) : two(kRightShift);
      return d == '=' ? two(kGreaterEqual) : kGreater;
    case '=':
      return d == '=' ? two(kEqEqual) : kEqual;
    case '.':
      return (d == '.' && e == '.') ? three(kEllipsis) : kDot;
    case '%':
      return d == '=' ? two(kPercentEqual) : kPercent;
    case '^':
      return d == '=' ? two(kCircumflexEqual) : kCircumflex;
    case '@':
      return d == '=' ? two(kAtEqual) : kAt;
    case '!':
      return d == '=' ? two(kNotEqual) : kExclamation;
    default:
      return kNoToken;
  }
}

// The bytes from start to quotePos are the prefix, empty for a bare quote. A plain string is read
// to its end here. For an f-string only the opening is emitted and a frame pushed; ScanLiteral
// continues from there.
void Lexer::ScanString(Token& out, std::size_t start, std::size_t quotePos) {
  const std::size_t n = text_.size();
  bool fstr = false;
  bool raw = false;
  for (std::size_t i = start; i < quotePos; ++i) {
    const char k = Lower(text_[i]);
    fstr = fstr || k == 'f';
    raw = raw || k == 'r';
  }
  const char q = text_[quotePos];
  // Two quotes alone fail this test and are then read as an empty single-quoted string.
  const bool triple = quotePos + 2 < n && text_[quotePos + 1] == q && text_[quotePos + 2] == q;
  const std::size_t qlen = triple ? 3 : 1;
  if (fstr) {
    Make(out, kFstringStart, start, quotePos + qlen);
    out.fstring = true;
    frames_.push_back(Frame{FrameKind::kLiteral, q, triple, raw, nesting_, nesting_});
    pos_ = quotePos + qlen;
    return;
  }
  std::size_t p = quotePos + qlen;
  auto unterminated = [&](std::size_t end) {
    Make(out, kErrorToken, start, end);
    out.unterminatedString = true;
    pos_ = end;
  };
  if (triple) {
    for (;;) {
      if (p >= n) return unterminated(n);
      const char c = text_[p];
      if (c == '\\') {
        // Skips the escaped byte in raw strings too, so a backslash keeps a quote from closing
        // them. This can step past the end, which is why the checks use p >= n and the error token
        // ends at n.
        p += 2;
        continue;
      }
      if (c == q && p + 2 < n && text_[p + 1] == q && text_[p + 2] == q) {
        Make(out, kString, start, p + 3);
        pos_ = p + 3;
        return;
      }
      ++p;
    }
  }
  for (;;) {
    if (p >= n) return unterminated(n);
    const char c = text_[p];
    if (c == '\\') {
      // An escaped "\r\n" must be skipped as a unit; with only two bytes skipped, the "\n" left
      // over would end the string as unterminated.
      p += (p + 2 < n && text_[p + 1] == '\r' && text_[p + 2] == '\n') ? 3 : 2;
      continue;
    }
    if (c == q) {
      Make(out, kString, start, p + 1);
      pos_ = p + 1;
      return;
    }
    // The error token stops before the line break, which is then read as a newline token of its
    // own.
    if (IsLineEnd(c)) return unterminated(p);
    ++p;
  }
}

// Skips blanks, so a token starts at its first real byte, and returns false when nothing but
// blanks is left. Each token read moves pos_ forward, even for bytes that fit no rule.
bool Lexer::ScanCode(Token& out) {
  const std::size_t n = text_.size();
  std::size_t p = pos_;
  while (p < n && IsBlank(text_[p])) ++p;
  if (p >= n) {
    pos_ = n;
    return false;
  }
  const char c = text_[p];
  // Names first, the most frequent tokens (no line end, "#" or "\\" starts one).
  if (IsNameStart(c)) {
    const std::size_t e = ScanName(p);
    if (e < n && IsQuote(text_[e]) && IsStringPrefix(text_.substr(p, e - p))) {
      ScanString(out, p, e);
      return true;
    }
    Make(out, kName, p, e);
    pos_ = e;
    return true;
  }
  if (c == '\n') {
    Make(out, kNewline, p, p + 1);
    pos_ = p + 1;
    return true;
  }
  if (c == '\r') {
    const std::size_t e = (p + 1 < n && text_[p + 1] == '\n') ? p + 2 : p + 1;
    Make(out, kNewline, p, e);
    pos_ = e;
    return true;
  }
  if (c == '#') {
    std::size_t e = p + 1;
    while (e < n && !IsLineEnd(text_[e])) ++e;
    Make(out, kComment, p, e);
    pos_ = e;
    return true;
  }
  if (c == '\\') {
    // The continuation token covers the backslash alone; the line break after it comes as a
    // separate token. A backslash at the very end of the text counts as a continuation as well.
    const bool continues = p + 1 >= n || IsLineEnd(text_[p + 1]);
    Make(out, continues ? kContinuation : kErrorToken, p, p + 1);
    pos_ = p + 1;
    return true;
  }
  if (IsDigit(c) || (c == '.' && p + 1 < n && IsDigit(text_[p + 1]))) {
    const std::size_t e = ScanNumber(p);
    Make(out, kNumber, p, e);
    pos_ = e;
    return true;
  }
  if (IsQuote(c)) {
    ScanString(out, p, p);
    return true;
  }
  // Must come before ScanOperator, which would read ":=" as one operator. In f"{x:=5}" the depth
  // equals the field's level, so ":" opens the spec "=5". In f"{(x:=5)}" the parenthesis raises
  // the depth and ":=" stays whole; the colon in f"{a[1:2]}" is likewise an ordinary one.
  if (!frames_.empty() && nesting_ == frames_.back().fieldNesting) {
    // At the top level of an f-string field: ":" opens the format spec
    // and "}" closes the field.
    if (c == ':') {
      Make(out, kColon, p, p + 1);
      frames_.back().kind = FrameKind::kSpec;
      pos_ = p + 1;
      return true;
    }
    if (c == '}') {
      Make(out, kRBrace, p, p + 1);
      nesting_ = frames_.back().nestingAtStart;
      frames_.pop_back();
      pos_ = p + 1;
      return true;
    }
  }
  std::size_t len = 1;
  const int type = ScanOperator(p, len);
  if (type == kNoToken) {
    Make(out, kErrorToken, p, p + 1);
    pos_ = p + 1;
    return true;
  }
  Make(out, type, p, p + len);
  if (type == kLPar || type == kLSqb || type == kLBrace) {
    ++nesting_;
  } else if (type == kRPar || type == kRSqb || type == kRBrace) {
    // A stray closer inside an f-string field leaves the field's level, so
    // that the field's own "}" still closes it.
    if (frames_.empty() || nesting_ > frames_.back().fieldNesting) --nesting_;
  }
  pos_ = p + len;
  return true;
}

// Reads one token of f-string text or format spec. Text gathered before a quote, brace or line end
// is returned first with pos_ left on that byte, so the next call meets it with p == start and
// handles it. Returns false at the end of the text.
bool Lexer::ScanLiteral(Token& out) {
  const std::size_t n = text_.size();
  // A copy, not a reference, because fr is still read after frames_ has been popped and while it
  // is being pushed to.
  const Frame fr = frames_.back();
  const std::size_t start = pos_;
  std::size_t p = pos_;
  auto middle = [&]() {
    Make(out, kFstringMiddle, start, p);
    pos_ = p;
    return true;
  };
  for (;;) {
    if (p >= n) {
      if (p > start) return middle();
      pos_ = n;
      return false;
    }
    const char c = text_[p];
    if (c == fr.quote) {
      const bool closes = !fr.triple || (p + 2 < n && text_[p + 1] == c && text_[p + 2] == c);
      if (!closes) {
        ++p;
        continue;
      }
      if (p > start) return middle();
      nesting_ = fr.nestingAtStart;
      frames_.pop_back();
      if (fr.kind == FrameKind::kSpec) {
        // The quote ends the f-string while a field is still open.
        pos_ = p;
        // With the spec's frame popped, the enclosing frame sees the same quote next. Nested specs
        // unwind this way one by one until the f-string's literal frame turns it into the end
        // token.
        return NextSplit(out);
      }
      const std::size_t e = p + (fr.triple ? 3 : 1);
      Make(out, kFstringEnd, p, e);
      out.nesting = nesting_;
      pos_ = e;
      return true;
    }
    if (c == '\\') {
      if (p + 1 >= n) {
        ++p;
        continue;
      }
      const char d = text_[p + 1];
      // In a raw f-string a backslash shields only a quote or another backslash, so the brace in
      // rf"\{x}" still opens a field.
      if (fr.raw) {
        p += (d == fr.quote || d == '\\') ? 2 : 1;
        continue;
      }
      // The braces of a named character are text, not a field: "\N{DASH}" is skipped as eight
      // bytes. If no "}" comes before a quote or line end, only "\N" is skipped and the brace
      // opens a field.
      if (d == 'N' && p + 2 < n && text_[p + 2] == '{') {
        std::size_t close = p + 3;
        while (close < n && text_[close] != '}' && text_[close] != fr.quote && !IsLineEnd(text_[close])) ++close;
        p = (close < n && text_[close] == '}') ? close + 1 : p + 2;
        continue;
      }
      if (d == '{' || d == '}') {
        // Steps over the backslash alone, so the brace is judged by the rules below.
        ++p;
        continue;
      }
      p += (d == '\r' && p + 2 < n && text_[p + 2] == '\n') ? 3 : 2;
      continue;
    }
    if (c == '{') {
      // Doubled braces are an escape in literal text but not in a spec, where each "{" opens a
      // nested field. The middle token keeps both braces as written.
      if (fr.kind == FrameKind::kLiteral && p + 1 < n && text_[p + 1] == '{') {
        p += 2;
        continue;
      }
      if (p > start) return middle();
      Make(out, kLBrace, p, p + 1);
      // The field's level is one above the current depth, matching the increment below, so
      // ScanCode can tell the field's own ":" and "}" from those inside brackets.
      frames_.push_back(Frame{FrameKind::kField, fr.quote, fr.triple, fr.raw, nesting_, nesting_ + 1});
      ++nesting_;
      pos_ = p + 1;
      return true;
    }
    if (c == '}') {
      if (fr.kind == FrameKind::kLiteral && p + 1 < n && text_[p + 1] == '}') {
        p += 2;
        continue;
      }
      if (p > start) return middle();
      Make(out, kRBrace, p, p + 1);
      // In a spec this brace closes the field and returns to the enclosing text. In literal text
      // it is a stray brace, and the frame stays.
      if (fr.kind == FrameKind::kSpec) {
        nesting_ = fr.nestingAtStart;
        frames_.pop_back();
      }
      pos_ = p + 1;
      return true;
    }
    if (IsLineEnd(c) && !fr.triple) {
      if (p > start) return middle();
      DropSingleQuotedFstrings();
      pos_ = p;
      return NextSplit(out);
    }
    ++p;
  }
}

// Gives the type of the first token at or after start, or kNoToken if there is none. Unterminated
// strings count as strings. With fstringAsStart, f"a" gives kFstringStart; without it, kString.
int FirstTokenType(std::string_view text, std::size_t start, bool fstringAsStart) {
  // The text of an error token, as the tokenizer reports it.
  if (start <= text.size() && text.substr(start).starts_with(kErrorTokenPrefix)) return kErrorToken;
  // A text that is one name, as most token texts are, is read without a lexer:
  // the lexer's name scan takes it all.
  if (start < text.size() && IsNameStart(text[start])) {
    std::size_t e = start + 1;
    while (e < text.size() && IsNameChar(text[e])) ++e;
    if (e == text.size()) return kName;
  }
  Lexer lexer(text, false);
  lexer.Seek(start);
  Token tok;
  if (!lexer.Next(tok)) return kNoToken;
  if (tok.fstring && fstringAsStart && (tok.type == kString || tok.unterminatedString)) return kFstringStart;
  if (tok.unterminatedString) return kString;
  return tok.type;
}

// Leading blanks are skipped, so for " ab" from 0 the result is 3. If no token is left, start
// comes back unchanged.
std::size_t TokenEnd(std::string_view text, std::size_t start) {
  Lexer lexer(text, false);
  lexer.Seek(start);
  Token tok;
  if (!lexer.Next(tok)) return start;
  return tok.end;
}

// The result is at least pos + 1, so a caller stepping through a text moves on; with pos at the
// end, it lies one past the text.
std::size_t StringLiteralEnd(std::string_view text, std::size_t pos) {
  const std::size_t end = TokenEnd(text, pos);
  return end > pos ? end : pos + 1;
}

// Line breaks are dropped, but comments and continuations stay in the list. Unterminated strings
// appear as error tokens, marked by the last field.
std::vector<TokenSpan> TokenizeAll(std::string_view text) {
  std::vector<TokenSpan> out;
  Lexer lexer(text, false);
  Token tok;
  while (lexer.Next(tok)) {
    if (tok.type == kNewline) continue;
    out.push_back(TokenSpan{tok.type, tok.start, tok.end, tok.type == kErrorToken});
  }
  return out;
}

}  // namespace quickpath
