// The plain C++ core of the line records: the first-word table, the searches
// over a line's token list, the match/case test, kind detection and quote
// stripping.
//
// Everything here works on a token list seen through an adapter, so the same
// code serves the module (tuples and lists of str) and the tests (vectors of
// std::string). An adapter provides
//
//   std::ptrdiff_t size() const;
//   bool get(std::ptrdiff_t i, TokView& out);   // false: error already raised
//
// and the searches report a failure of the adapter as kFailed (-2).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "duderuro/stmtspan/kinds.h"
#include "quickpath/token_types.hpp"

namespace stmtspan {

struct FirstWord {
  std::string_view word;
  Kind kind;
};

// kFirstNameLookup, in the order its entries are made.
inline constexpr std::array<FirstWord, 21> kFirstWords = {{
    {"class", KindNamed("kClassDef")},
    {"def", KindNamed("kFunctionDef")},
    {"if", KindNamed("kIfBeginning")},
    {"else", KindNamed("kElseBeginning")},
    {"while", KindNamed("kWhileBeginning")},
    {"for", KindNamed("kForBeginning")},
    {"pass", KindNamed("kPass")},
    {"raise", KindNamed("kRaise")},
    {"break", KindNamed("kBreak")},
    {"try", KindNamed("kTry")},
    {"except", KindNamed("kExcept")},
    {"finally", KindNamed("kFinally")},
    {"return", KindNamed("kReturn")},
    {"import", KindNamed("kImport")},
    {"assert", KindNamed("kAssert")},
    {"from", KindNamed("kFromImport")},
    {"print", KindNamed("kPrint")},
    {"del", KindNamed("kDelete")},
    {"elif", KindNamed("kElifBeginning")},
    {"continue", KindNamed("kContinue")},
    {"with", KindNamed("kWith")},
}};

// Result of a search whose adapter failed (the error is already raised).
inline constexpr std::ptrdiff_t kFailed = -2;

// A view of one token's text in the runtime's compact form: `width` bytes per
// character (1, 2 or 4), or no text at all (a None token).
struct TokView {
  const void* data = nullptr;
  std::ptrdiff_t len = 0;
  int width = 0;  // 0: no text

  static TokView None() { return {}; }
  static TokView Latin1(std::string_view s) { return {s.data(), static_cast<std::ptrdiff_t>(s.size()), 1}; }

  bool none() const { return width == 0; }

  char32_t at(std::ptrdiff_t i) const {
    switch (width) {
      case 1:
        return static_cast<const std::uint8_t*>(data)[i];
      case 2:
        return static_cast<const std::uint16_t*>(data)[i];
      default:
        return static_cast<const std::uint32_t*>(data)[i];
    }
  }

  // Equal to an ASCII text.
  bool Is(std::string_view ascii) const {
    if (none() || len != static_cast<std::ptrdiff_t>(ascii.size())) return false;
    if (width == 1) return std::memcmp(data, ascii.data(), ascii.size()) == 0;
    for (std::ptrdiff_t i = 0; i < len; ++i) {
      if (at(i) != static_cast<unsigned char>(ascii[i])) return false;
    }
    return true;
  }

  bool Is(char c) const { return len == 1 && !none() && at(0) == static_cast<unsigned char>(c); }

  bool StartsWith(char c) const { return !none() && len > 0 && at(0) == static_cast<unsigned char>(c); }

  // Text equality with another view (compact texts of equal content have
  // equal widths).
  bool Equals(const TokView& o) const {
    if (none() || o.none() || len != o.len || width != o.width) return false;
    return std::memcmp(data, o.data, static_cast<std::size_t>(len) * static_cast<std::size_t>(width)) == 0;
  }

  // +1 for an opening bracket token, -1 for a closing one, else 0.
  int BracketStep() const {
    if (len != 1 || none()) return 0;
    switch (at(0)) {
      case '(':
      case '[':
      case '{':
        return 1;
      case ')':
      case ']':
      case '}':
        return -1;
      default:
        return 0;
    }
  }
};

inline bool IsContinuation(const TokView& t) { return t.Is('\\'); }
inline bool IsComment(const TokView& t) { return t.StartsWith('#'); }

// --- Searches ----------------------------------------------------------------

// The first index in [start_i, end_i) (end_i lowered to the token count)
// whose token equals `search` at bracket depth 0; -1 when none.
template <class Toks, class Search>
std::ptrdiff_t NonNestedFindTokenIndex(Toks& toks, const Search& search, std::ptrdiff_t start_i, std::ptrdiff_t end_i) {
  const std::ptrdiff_t n = toks.size();
  if (n < 0) return kFailed;
  if (end_i > n) end_i = n;
  int depth = 0;
  TokView t;
  for (std::ptrdiff_t i = start_i; i < end_i; ++i) {
    if (!toks.get(i, t)) return kFailed;
    if (depth == 0 && t.Equals(search)) return i;
    depth += t.BracketStep();
  }
  return -1;
}

// A predicate over one token: 1 when `extra_ignored` holds it, 0 when not,
// -1 on error. NoExtra is the predicate of an absent set.
struct NoExtra {
  static constexpr bool kGiven = false;
  int Holds(std::ptrdiff_t, const TokView&) const { return 0; }
  bool HoldsHash() const { return false; }
};

// The first index from start_i below end_i (lowered to the token count)
// whose token is not a continuation, not a comment when ignore_comments (or
// "#" in the extra set) and not in the extra set; end_i when none.
template <class Toks, class Extra>
std::ptrdiff_t NextNonIgnoredIndex(Toks& toks, std::ptrdiff_t start_i, std::ptrdiff_t end_i, const Extra& extra,
                                   bool ignore_comments) {
  const std::ptrdiff_t n = toks.size();
  if (n < 0) return kFailed;
  if (end_i > n) end_i = n;
  const bool skip_comments = ignore_comments || (Extra::kGiven && extra.HoldsHash());
  TokView t;
  for (std::ptrdiff_t i = start_i; i < end_i; ++i) {
    if (!toks.get(i, t)) return kFailed;
    if (IsContinuation(t)) continue;
    if (skip_comments && IsComment(t)) continue;
    if constexpr (Extra::kGiven) {
      int held = extra.Holds(i, t);
      if (held < 0) return kFailed;
      if (held) continue;
    }
    return i;
  }
  return end_i;
}

// The last index j with stop_before_i < j < tok_i whose token is not a
// continuation, not a comment when ignore_comments and not in the extra set;
// no_prev_i when none.
template <class Toks, class Extra>
std::ptrdiff_t PrevNonIgnoredIndex(Toks& toks, std::ptrdiff_t tok_i, std::ptrdiff_t stop_before_i,
                                   std::ptrdiff_t no_prev_i, bool ignore_comments, const Extra& extra) {
  if (stop_before_i < -1) stop_before_i = -1;
  if (tok_i <= stop_before_i) return no_prev_i;  // tok_i - 1 cannot overflow below
  TokView t;
  for (std::ptrdiff_t i = tok_i - 1; i > stop_before_i; --i) {
    if (!toks.get(i, t)) return kFailed;
    if (IsContinuation(t)) continue;
    if (ignore_comments && IsComment(t)) continue;
    if constexpr (Extra::kGiven) {
      int held = extra.Holds(i, t);
      if (held < 0) return kFailed;
      if (held) continue;
    }
    return i;
  }
  return no_prev_i;
}

// The words that may precede a line's first word ("async").
struct AsyncOnly {
  static constexpr bool kGiven = true;
  int Holds(std::ptrdiff_t, const TokView& t) const { return t.Is("async") ? 1 : 0; }
  bool HoldsHash() const { return false; }
};

// Result of the match/case test.
enum class MatchCase : int { kFailed = -2, kNone = 0, kMatch = 1, kCase = 2 };

// Whether the token at start_i opens a match statement or a case clause. The
// caller checks that start_i indexes a token.
template <class Toks>
MatchCase FindMatchOrCaseType(Toks& toks, std::ptrdiff_t start_i, std::ptrdiff_t end_i) {
  const std::ptrdiff_t n = toks.size();
  if (n < 0) return MatchCase::kFailed;
  if (end_i > n) end_i = n;
  TokView t;
  if (!toks.get(start_i, t)) return MatchCase::kFailed;
  MatchCase kind;
  if (t.Is("match")) {
    kind = MatchCase::kMatch;
  } else if (t.Is("case")) {
    kind = MatchCase::kCase;
  } else {
    return MatchCase::kNone;
  }
  const std::ptrdiff_t colon = NonNestedFindTokenIndex(toks, TokView::Latin1(":"), start_i + 1, end_i);
  if (colon == kFailed) return MatchCase::kFailed;
  if (colon < 0) return MatchCase::kNone;
  const std::ptrdiff_t first = NextNonIgnoredIndex(toks, start_i + 1, end_i, NoExtra{}, false);
  if (first == kFailed) return MatchCase::kFailed;
  return first == colon ? MatchCase::kNone : kind;
}

// --- Kind detection ----------------------------------------------------------

// What the first-word table says of a token.
enum class TableHit : int { kFailed = -1, kAbsent = 0, kScopeOpener = 1, kOther = 2 };

// Result of kind detection: a kind, or the first-word table's entry for the
// first token (from_table), with the index of the local scope name token (-1
// for none). failed: an error was raised.
struct KindResult {
  Kind kind = KindNamed("kUnknown");
  bool from_table = false;
  std::ptrdiff_t name_i = -1;
  bool failed = false;
};

// Finds the kind of a line from its tokens. The line adapter adds to the
// token adapter:
//   TableHit LookUp(std::ptrdiff_t i, const TokView& t);  // first-word table
//   int TokenType(const TokView& t);      // the tokenizer's type of the text;
//                                         // -2 with or without an error
//   bool ErrorRaised();                   // after TokenType gave -2
//   int StoredTypeIsName(std::ptrdiff_t i);  // 1/0, -1 on error
template <class Line>
KindResult DetectKind(Line& line) {
  KindResult r;
  auto fail = [&r] {
    r.failed = true;
    return r;
  };
  const std::ptrdiff_t n = line.size();
  if (n < 0) return fail();
  const std::ptrdiff_t first = NextNonIgnoredIndex(line, 0, n, AsyncOnly{}, false);
  if (first == kFailed) return fail();
  if (first < 0 || first >= n) {
    r.kind = KindNamed("kBlankLine");
    return r;
  }
  TokView t;
  if (!line.get(first, t)) return fail();
  const TableHit hit = line.LookUp(first, t);
  if (hit == TableHit::kFailed) return fail();
  if (hit == TableHit::kScopeOpener) {
    const std::ptrdiff_t name_i = NextNonIgnoredIndex(line, first + 1, n, AsyncOnly{}, false);
    if (name_i == kFailed) return fail();
    if (name_i < n) {
      TokView name;
      if (!line.get(name_i, name)) return fail();
      const int type = line.TokenType(name);
      if (type == -2 && line.ErrorRaised()) return fail();
      if (type == quickpath::kName) {
        r.from_table = true;
        r.name_i = name_i;
        return r;
      }
    }
    r.kind = KindNamed("kUnknown");
    return r;
  }
  if (hit == TableHit::kOther) {
    r.from_table = true;
    return r;
  }
  if (IsComment(t)) {
    r.kind = KindNamed("kComment");
    return r;
  }
  if (t.Is("type")) {
    const std::ptrdiff_t next = NextNonIgnoredIndex(line, first + 1, n, NoExtra{}, false);
    if (next == kFailed) return fail();
    if (next >= 0 && next < n) {
      const int is_name = line.StoredTypeIsName(next);
      if (is_name < 0) return fail();
      if (is_name) {
        r.kind = KindNamed("kTypeStatement");
        return r;
      }
    }
  } else if (t.Is("match") || t.Is("case")) {
    const MatchCase mc = FindMatchOrCaseType(line, first, n);
    if (mc == MatchCase::kFailed) return fail();
    if (mc != MatchCase::kNone) {
      r.kind = mc == MatchCase::kMatch ? KindNamed("kMatch") : KindNamed("kCase");
      return r;
    }
  }
  // Scan: an "=" at depth 0 makes an assignment; only string literals (and
  // continuations) make a string expression. Once a token that is no string
  // is seen, its type is not asked again.
  int depth = 0;
  bool strings_only = true;
  for (std::ptrdiff_t i = first; i < n; ++i) {
    if (!line.get(i, t)) return fail();
    if (depth == 0 && t.Is('=')) {
      r.kind = KindNamed("kAssignment");
      return r;
    }
    if (IsContinuation(t)) continue;
    depth += t.BracketStep();
    if (strings_only) {
      const int type = line.TokenType(t);
      if (type == -2 && line.ErrorRaised()) return fail();
      if (type != quickpath::kString) strings_only = false;
    }
  }
  r.kind = strings_only ? KindNamed("kStringExpression") : KindNamed("kUnknown");
  return r;
}

// --- Quote stripping ---------------------------------------------------------

// How a string literal's text splits: [0, prefix_end) prefix letters and
// opening quotes, [prefix_end, suffix_start) the body, [suffix_start, len)
// the closing quotes. whole: no literal, the text comes back unchanged.
struct QuoteSplit {
  bool whole = true;
  std::ptrdiff_t prefix_end = 0;
  std::ptrdiff_t suffix_start = 0;
};

inline bool IsStringPrefixLetter(char32_t c) {
  switch (c) {
    case 'r':
    case 'R':
    case 'b':
    case 'B':
    case 'u':
    case 'U':
    case 'f':
    case 'F':
      return true;
    default:
      return false;
  }
}

inline bool IsQuoteChar(char32_t c) { return c == '"' || c == '\''; }

// `Text` has size() and at(i) giving code points.
template <class Text>
QuoteSplit SplitPyQuotes(const Text& txt, bool unterminated_ok) {
  const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(txt.size());
  std::ptrdiff_t s = 0;  // start of the text after the prefix letters
  while (s < len && IsStringPrefixLetter(txt.at(s))) ++s;
  const std::ptrdiff_t rest = len - s;
  QuoteSplit out;
  if (rest < 2 || !IsQuoteChar(txt.at(s))) return out;
  const char32_t q = txt.at(s);
  const bool triple = rest >= 3 && txt.at(s + 1) == q && txt.at(s + 2) == q;
  if (!triple) {
    if (txt.at(len - 1) == q) return {false, s + 1, len - 1};
    if (unterminated_ok) return {false, s + 1, len};
    return out;
  }
  if (rest >= 6 && txt.at(len - 1) == q && txt.at(len - 2) == q && txt.at(len - 3) == q) {
    return {false, s + 3, len - 3};
  }
  if (unterminated_ok) return {false, s + 3, len};
  return out;
}

// A TokView as a Text for SplitPyQuotes.
struct TokText {
  TokView v;
  std::size_t size() const { return static_cast<std::size_t>(v.len); }
  char32_t at(std::ptrdiff_t i) const { return v.at(i); }
};

}  // namespace stmtspan
