// Expression text without a parse tree and without the runtime: the
// specialisation of scope names, the cutting of an expression into its
// trailers, the atom test, token joining, string-literal forms and the small
// text and name predicates. Everything works on UTF-8 bytes; searches are the
// core's non-nested Search (scopename_core.h) and token streams give
// int Next(Token&) (1 with a token, 0 at the end, -1 on failure).
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "duderuro/namefacts/scopename_core.h"

namespace namefacts::core {

// Token types of the outside tokenizer that these functions compare (beside
// those of scopename_core.h).
inline constexpr int kStringToken = 3;
inline constexpr int kLParToken = 7;
inline constexpr int kRParToken = 8;
inline constexpr int kPlusToken = 14;
inline constexpr int kMinusToken = 15;
inline constexpr int kDotToken = 23;
inline constexpr int kLBraceToken = 26;
inline constexpr int kRBraceToken = 27;

inline bool IsOpenToken(int t) { return t == kLParToken || t == kLSqbToken || t == kLBraceToken; }
inline bool IsCloseToken(int t) { return t == kRParToken || t == kRSqbToken || t == kRBraceToken; }

// +1 for a text that begins with an opening bracket, -1 for a closing one.
inline int BracketDelta(char32_t first) {
  if (first == '(' || first == '[' || first == '{') return 1;
  if (first == ')' || first == ']' || first == '}') return -1;
  return 0;
}

inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// --- UTF-8 ------------------------------------------------------------------------------

inline bool IsContinuationByte(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

// The code point whose sequence starts at byte i of s, and the sequence's
// length; a byte that starts no valid sequence stands for itself.
struct Char {
  char32_t code;
  Pos size;
};

inline Char CharAt(std::string_view s, Pos i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  const Pos n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (n == 1 || i + n > Size(s)) return {b, 1};
  char32_t code = b & (0x7F >> n);
  for (Pos k = 1; k < n; ++k) {
    if (!IsContinuationByte(s[i + k])) return {b, 1};
    code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  return {code, n};
}

// The first byte of the character that ends just before byte `end`.
inline Pos CharStartBefore(std::string_view s, Pos end, Pos floor) {
  Pos p = end - 1;
  while (p > floor && end - p < 4 && IsContinuationByte(s[p])) --p;
  return p;
}

// s[r] without the characters for which is_space(code) holds, at the start
// (and with `both`, at the end).
template <class IsSpace>
Range Strip(std::string_view s, Range r, IsSpace&& is_space, bool both = true) {
  const std::string_view upto = s.substr(0, r.end);
  while (r.begin < r.end) {
    const Char c = CharAt(upto, r.begin);
    if (!is_space(c.code)) break;
    r.begin += c.size;
  }
  while (both && r.end > r.begin) {
    const Pos p = CharStartBefore(s, r.end, r.begin);
    if (!is_space(CharAt(s.substr(0, r.end), p).code)) break;
    r.end = p;
  }
  return r;
}

// --- Specialisation ------------------------------------------------------------------------

// Whether s1[off1:off1+len1] equals s2[off2:off2+len2]: false for lengths
// that differ or reach past either text, true for two empty parts.
inline bool PartsEqual(std::string_view s1, Pos off1, Pos len1, std::string_view s2, Pos off2, Pos len2) {
  if (len1 != len2 || off1 < 0 || off2 < 0 || len1 < 0) return false;
  if (off1 > Size(s1) - len1 || off2 > Size(s2) - len2) return false;
  return len1 == 0 || std::memcmp(s1.data() + off1, s2.data() + off2, static_cast<std::size_t>(len1)) == 0;
}

// The replace length of the specialised name `spec` over an unspecialised
// one: the summed length of spec's runs (the text between its subscript
// groups at level 0) when the unspecialised name begins with them, each one
// where the previous ended. `equal(offset, run, replace)` compares
// spec[offset:offset+run] with unspec[replace:replace+run]: 1, 0, or -1 on
// failure. -1 when there is no replace length, -2 on failure.
template <Search S, class Equal>
Pos ReplaceLen(S& s, std::string_view spec, Equal&& equal) {
  const Pos n = Size(spec);
  Pos replace = 0;
  Pos i = 0;
  for (;;) {
    const Pos open = i < n ? Find(s, spec, "[", i, n) : -1;
    if (open == -2) return -2;
    const Pos run = (open < 0 ? n : open) - i;
    if (open >= 0 || run > 0) {
      const int eq = equal(i, run, replace);
      if (eq <= 0) return eq < 0 ? -2 : -1;
      replace += run;
    }
    if (open < 0) return replace;
    const Pos close = Find(s, spec, "]", open + 1, n);
    if (close < 0) return close == -2 ? -2 : -1;
    i = close + 1;
  }
}

// The specialised class name of a scope name: the name up to and including
// its first part holding "[", without a final ":"; nullopt when no part does.
// False when the search fails.
template <Search S>
bool SpecializedClassName(S& s, std::string_view name, std::optional<std::string_view>& out) {
  out.reset();
  if (name.empty()) return true;
  const bool ok = ForEachRange(s, name, ".", 0, Size(name), [&](Range r) {
    if (name.substr(r.begin, r.end - r.begin).find('[') == std::string_view::npos) return true;
    std::string_view cls = name.substr(0, r.end);
    if (EndsWith(cls, ":")) cls.remove_suffix(1);
    out = cls;
    return false;  // found: stop
  });
  return ok || out.has_value();
}

// The parts of a scope name, each cut at its first "[", joined again.
template <Search S>
bool RemoveSubscripts(S& s, std::string_view name, std::string& out) {
  out.clear();
  bool first = true;
  return ForEachRange(s, name, ".", 0, Size(name), [&](Range r) {
    const std::string_view part = name.substr(r.begin, r.end - r.begin);
    if (!first) out.push_back('.');
    first = false;
    out.append(part.substr(0, part.find('[')));
    return true;
  });
}

// --- Trailers ------------------------------------------------------------------------------

// A valid piece of an expression: an initial part (lead -1) is text[body];
// a trailer is the byte at `lead` followed by text[body].
struct TrailerCut {
  Pos lead = -1;
  Range body{0, 0};
};

inline char CloserOf(char open) { return open == '(' ? ')' : open == '[' ? ']' : '}'; }

// Whether text[start:end] is exactly one name: its first character starts a
// name (is_start(code)) and the token that token_end(start, end) finds there
// ends at `end` (-2 on failure). 1, 0, or -1 on failure.
template <class IsStart, class TokenEnd>
int IsSingleName(std::string_view text, Pos start, Pos end, IsStart&& is_start, TokenEnd&& token_end) {
  if (start < 0 || start >= end) return 0;
  if (!is_start(CharAt(text.substr(0, end), start).code)) return 0;
  const Pos e = token_end(start, end);
  if (e == -2) return -1;
  return e == end ? 1 : 0;
}

// One piece of SplitTrailers, text[start:end] with white space trimmed at
// both ends: an initial part (any text, only where start is 0), or "."
// and one name (is_name(begin, end): 1, 0, -1), or an opening bracket and
// text that ends with its closer, white space after the first byte dropped.
// 1 valid (out set), 0 not valid, -1 on failure.
template <class IsSpace, class IsName>
int TrailerPiece(std::string_view text, Pos start, Pos end, IsSpace&& is_space, IsName&& is_name, TrailerCut& out) {
  const Range r = Strip(text, {start, end}, is_space);
  if (r.begin >= r.end) return 0;
  const char c = text[r.begin];
  if (c != '.' && c != '(' && c != '[' && c != '{') {
    if (start != 0) return 0;
    out = {-1, r};
    return 1;
  }
  const Range rest = Strip(text, {r.begin + 1, r.end}, is_space, false);
  if (rest.begin >= rest.end) return 0;
  if (c == '.') {
    const int single = is_name(rest.begin, rest.end);
    if (single <= 0) return single;
  } else if (text[r.end - 1] != CloserOf(c)) {
    return 0;
  }
  out = {r.begin, rest};
  return 1;
}

// Cuts a tokenized expression of `length` bytes before every "." and every
// opening bracket at level 0 (never at 0), handing each piece to
// piece(start, end) (1 valid, 0 not, -1 failure). `valid` false as soon as a
// piece is not valid.
template <class Src, class Piece>
Status CutTrailers(Src& src, Pos length, Piece&& piece, bool& valid) {
  valid = true;
  Pos current = 0;
  int level = 0;
  Token tok{};
  for (;;) {
    const int got = src.Next(tok);
    if (got < 0) return Status::kError;
    if (got == 0) break;
    if (level == 0 && tok.start > current && (tok.type == kDotToken || IsOpenToken(tok.type))) {
      const int r = piece(current, tok.start);
      if (r <= 0) {
        valid = false;
        return r < 0 ? Status::kError : Status::kOk;
      }
      current = tok.start;
    }
    if (IsOpenToken(tok.type)) {
      ++level;
    } else if (IsCloseToken(tok.type)) {
      --level;
    }
  }
  if (current < length) {
    const int r = piece(current, length);
    if (r < 0) return Status::kError;
    valid = r > 0;
  }
  return Status::kOk;
}

// Whether the tokens form an atom followed by trailers: at level 0 only
// brackets, dots, strings, numbers (one sign directly before a first
// number), and names first or after a dot.
template <class Src>
Status IsAtom(Src& src, bool& result) {
  result = false;
  Token tok{};
  int prev = -1;
  int got = src.Next(tok);
  while (got > 0) {
    if (tok.nesting == 0) {
      if (prev < 0 && (tok.type == kPlusToken || tok.type == kMinusToken)) {
        const Pos sign_end = tok.end;
        prev = tok.type;
        got = src.Next(tok);
        if (got < 0) return Status::kError;
        if (got == 0 || tok.type != kNumberToken || tok.start != sign_end) return Status::kOk;
        continue;  // the number itself is taken below
      }
      switch (tok.type) {
        case kLParToken:
        case kLSqbToken:
        case kLBraceToken:
        case kDotToken:
        case kStringToken:
        case kNumberToken:
          break;
        case kNameToken:
          if (prev >= 0 && prev != kDotToken) return Status::kOk;
          break;
        default:
          return Status::kOk;
      }
    }
    prev = tok.type;
    got = src.Next(tok);
  }
  if (got < 0) return Status::kError;
  result = true;
  return Status::kOk;
}

// --- Token joining ------------------------------------------------------------------------------

// A byte that belongs to a name: ASCII letters and digits, "_", and every
// byte of a multi-byte character.
inline bool IsNameByte(char b) {
  const auto u = static_cast<unsigned char>(b);
  return u >= 0x80 || u == '_' || IsAsciiDigit(b) || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
}

// Joins tokens into compact text: comments and error tokens dropped, one
// blank between two tokens that would otherwise run into one name, one
// blank after every ":" but a first one. The text goes to `Out`, which has
// push_back(char) and append(std::string_view); at most two bytes are added
// to each token.
template <class Out>
class TokenJoinerTo {
 public:
  TokenJoinerTo() = default;
  explicit TokenJoinerTo(Out out) : out_(std::move(out)) {}
  void Add(std::string_view tok) {
    if (tok.empty()) return;
    const char c = tok[0];
    if (c != '#' && !StartsWith(tok, "<errortoken>")) {
      if (kept_ && after_name_ && IsNameByte(c)) out_.push_back(' ');
      out_.append(tok);
      if (c == ':' && kept_) out_.push_back(' ');
      kept_ = true;
    }
    after_name_ = IsNameByte(tok.back());
  }
  const Out& out() const { return out_; }

 private:
  Out out_{};
  bool kept_ = false;
  bool after_name_ = false;
};

class TokenJoiner : public TokenJoinerTo<std::string> {
 public:
  const std::string& text() const { return out(); }
};

// --- Name predicates ----------------------------------------------------------------------------

// `maybe` is `scope` itself or `scope` with an index ("|" digits "|") after it.
inline bool ScopeNameMatches(std::string_view maybe, std::string_view scope) {
  if (!StartsWith(maybe, scope)) return false;
  if (maybe.size() == scope.size()) return true;
  const std::string_view rest = maybe.substr(scope.size());
  if (rest[0] != '|') return false;
  std::size_t i = 1;
  while (i < rest.size() && IsAsciiDigit(rest[i])) ++i;
  return i > 1 && i + 1 == rest.size() && rest[i] == '|';
}

// "__x" but not "__x__"; "__" to "____" count as private.
inline bool IsPrivateName(std::string_view name) {
  if (!StartsWith(name, "__")) return false;
  return !EndsWith(name, "__") || name.size() < 5;
}

// A name token followed by an index, subscripts and the instance suffix,
// each optional, in that order, and nothing else: `whole` from byte `start`.
// first_name_end(t) gives the end of t's first token when it is a name, -1
// when it is not, -2 on failure; the subscripts close at the first "]" at
// level 0 after their "[" (none found: they are not taken).
template <Search S, class FirstNameEnd>
Status SingleNameWithSuffixes(S& s, std::string_view whole, Pos start, FirstNameEnd&& first_name_end, bool& result) {
  result = false;
  const std::string_view t = whole.substr(static_cast<std::size_t>(start));
  const Pos n = Size(t);
  Pos e = first_name_end(t);
  if (e == -2) return Status::kError;
  if (e < 0) return Status::kOk;
  if (e < n && t[e] == '|') {
    Pos d = e + 1;
    while (d < n && IsAsciiDigit(t[d])) ++d;
    if (d == e + 1 || d >= n || t[d] != '|') return Status::kOk;
    e = d + 1;
  }
  if (e < n && t[e] == '[') {
    const Pos close = Find(s, whole, "]", start + e + 1, Size(whole));
    if (close == -2) return Status::kError;
    if (close >= 0) e = close - start + 1;
  }
  if (e < n && t[e] == ':') ++e;
  result = e == n;
  return Status::kOk;
}

// --- Import names ----------------------------------------------------------------------------------

// A dotted import name cut at its last dot: the module part ends at
// module_end (after the dot when everything before it is dots), the
// attribute part starts at the dot. No dot: has_dot false.
struct ImportSplit {
  bool has_dot = false;
  Pos module_end = 0;
  Pos attr_start = 0;
};

inline ImportSplit SplitImportName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {false, Size(name), Size(name)};
  const std::size_t not_dot = name.find_first_not_of('.');
  const bool all_dots = not_dot == std::string_view::npos || not_dot > dot;
  return {true, static_cast<Pos>(all_dots ? dot + 1 : dot), static_cast<Pos>(dot)};
}

// --- Literals ---------------------------------------------------------------------------------------

// The quick form of a string literal: at least 4 bytes, a quote at both ends
// and nowhere else, no backslash. Its body, else nullopt.
inline std::optional<std::string_view> QuickLiteralBody(std::string_view b) {
  if (b.size() < 4) return std::nullopt;
  const char q = b[0];
  if ((q != '\'' && q != '"') || b.back() != q) return std::nullopt;
  const std::string_view body = b.substr(1, b.size() - 2);
  if (body.find(q) != std::string_view::npos || b.find('\\') != std::string_view::npos) return std::nullopt;
  return body;
}

// A text that is exactly one string literal: prefix, quotes and body. The
// forms whose value the runtime's parser would give without surprises only:
// no carriage return (line ends are normalised by the parser) and no NUL
// byte anywhere, a terminated literal and nothing after it.
struct LiteralToken {
  bool bytes = false;
  bool raw = false;
  bool formatted = false;
  bool escapes = false;  // a backslash in the body
  bool ascii = true;     // a body of ASCII bytes only
  std::string_view body;
};

inline std::optional<LiteralToken> WholeLiteral(std::string_view b) {
  if (b.find('\r') != std::string_view::npos || b.find('\0') != std::string_view::npos) return std::nullopt;
  LiteralToken lit;
  std::size_t p = 0;
  bool unicode = false;
  for (; p < b.size() && p < 3; ++p) {
    const char c = static_cast<char>(b[p] | 0x20);
    if (b[p] == '\'' || b[p] == '"') break;
    bool& flag = c == 'b' ? lit.bytes : c == 'r' ? lit.raw : c == 'f' ? lit.formatted : unicode;
    if ((c != 'b' && c != 'r' && c != 'f' && c != 'u') || flag) return std::nullopt;
    flag = true;
  }
  if (p >= b.size() || (b[p] != '\'' && b[p] != '"')) return std::nullopt;
  if ((unicode && p > 1) || (lit.bytes && lit.formatted)) return std::nullopt;
  const char q = b[p];
  const bool triple = b.size() >= p + 6 && b[p + 1] == q && b[p + 2] == q;
  const std::size_t quotes = triple ? 3 : 1;
  const std::size_t body_start = p + quotes;
  const std::string closing(quotes, q);
  for (std::size_t i = body_start; i < b.size(); ++i) {
    const char c = b[i];
    if (c == '\\') {
      lit.escapes = true;
      ++i;  // the escaped byte, whatever it is
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80) lit.ascii = false;
    if (c == '\n' && !triple) return std::nullopt;
    if (c != q || b.substr(i, quotes) != closing) continue;
    if (i + quotes != b.size()) return std::nullopt;  // something follows the literal
    lit.body = b.substr(body_start, i - body_start);
    return lit;
  }
  return std::nullopt;  // not terminated
}

// --- Parentheses, tuples and dicts -------------------------------------------------------------------

// Whether t[from:end] holds the keyword "for" at bracket level 0 (counted
// from `from`) outside string literals: a generator expression whose
// parentheses were taken off, or whose commas are its targets'. The keyword
// is a word of its own, with text of the range on both sides and no name
// byte beside it; it needs no blank, for line records join tokens tightly
// (`len(x)for(a,b)in y`). `from` lies within the text; an end outside it is
// its end. 1, 0, or -2 on failure.
template <Search S>
int HoldsForKeyword(S& s, std::string_view t, Pos from, Pos end) {
  if (end < 0 || end > Size(t)) end = Size(t);
  if (!s.Start(t, "for", from, end)) return -2;
  for (;;) {
    const Pos k = s.Next();
    if (k < 0) return k == -2 ? -2 : 0;
    if (k > from && k + 3 < end && !IsNameByte(t[k - 1]) && !IsNameByte(t[k + 3])) return 1;
  }
}

// A tuple display: "(" ... ")" holding only blanks and tabs, or a comma at
// level 0 counted from after the "(", unless it is a generator expression
// (`(k for k, v in d)`). 1, 0, or -2 on failure.
template <Search S>
int IsTupleLiteral(S& s, std::string_view t) {
  if (t.size() < 2 || t.front() != '(' || t.back() != ')') return 0;
  if (t.find_first_not_of(" \t", 1) >= t.size() - 1) return 1;
  const Pos comma = Find(s, t, ",", 1, Size(t));
  if (comma < 0) return comma == -2 ? -2 : 0;
  const int generator = HoldsForKeyword(s, t, 1, Size(t));
  return generator < 0 ? -2 : (generator ? 0 : 1);
}

// The text without the parentheses that enclose all of it (not those of a
// tuple), as often as they do, stripped inside: the range of `t` left.
template <Search S, class IsSpace>
bool DropParens(S& s, std::string_view t, IsSpace&& is_space, Range& out) {
  Range r{0, Size(t)};
  while (r.end > r.begin && t[r.begin] == '(') {
    const std::string_view cur = t.substr(r.begin, r.end - r.begin);
    const Pos close = Find(s, cur, ")", 1, Size(cur));
    if (close == -2) return false;
    if (close != Size(cur) - 1) break;
    const int tuple = IsTupleLiteral(s, cur);
    if (tuple < 0) return false;
    if (tuple) break;
    r = Strip(t, {r.begin + 1, r.end - 1}, is_space);
  }
  out = r;
  return true;
}

// "{...}" that is empty (white space only) or holds a ":" at level 0 between
// its braces. 1, 0, or -2 on failure.
template <Search S, class IsSpace>
int IsDictLiteral(S& s, std::string_view t, IsSpace&& is_space) {
  if (t.size() < 2 || t.front() != '{' || t.back() != '}') return 0;
  const Range inner = Strip(t, {1, Size(t) - 1}, is_space, false);
  if (inner.begin >= inner.end) return 1;
  const Pos colon = Find(s, t, ":", 1, Size(t) - 1);
  return colon == -2 ? -2 : (colon >= 0 ? 1 : 0);
}

}  // namespace namefacts::core
