// The scan of compound info bytes, without the runtime: the leading terms of
// one item and the search for the ";" that ends it. Both move forward only:
// every step takes at least one byte, and a string literal's end that is not
// beyond its quote, or lies past the bytes, is an error.
#pragma once

#include <cstddef>
#include <string_view>

namespace reasonloops::core {

using Pos = std::ptrdiff_t;

// The kind bytes of the five leading terms.
struct TermKinds {
  char url = 'u';
  char scope = 's';
  char condition = 'I';
  char builtins = 'B';
  char typing = 'T';
};

inline constexpr Pos kPrefixLen = 2;

// Where the leading terms of one item lie (-1: not read); for each kind only
// the last term of the item counts.
struct LeadingTerms {
  Pos url_start = -1, url_end = -1;
  Pos scope_start = -1, scope_end = -1;
  Pos cond_start = -1, cond_end = -1;
  Pos builtins_pos = -1, typing_pos = -1;
  char kind = 0;  // the kind byte of the info after the terms
};

enum class TermsRead {
  kItem,          // the terms are read; `next` is where the info starts
  kSkipped,       // an unterminated term, or nothing left after a term
  kInvalidStart,  // a ":u" or ":s" prefix ending the bytes
  kFailed,        // the condition's end search failed (its error is set)
};

// The first blank at or after `start`, -1 when none (`start` inside the bytes).
inline Pos FindBlank(std::string_view b, Pos start) {
  const auto at = b.find(' ', static_cast<std::size_t>(start));
  return at == std::string_view::npos ? -1 : static_cast<Pos>(at);
}

// Reads the leading terms of the item at `next` (inside the bytes), moving
// `next` past each term read. `level_blank(start)` finds the blank that ends
// a condition or a scope name at nesting level 0: its position, -1 when there
// is none, below -1 when the search failed. An info not starting with ":" has
// `plain_kind`.
template <class LevelBlank>
TermsRead ReadLeadingTerms(std::string_view b, Pos& next, const TermKinds& k, char plain_kind, LeadingTerms& t,
                           LevelBlank level_blank) {
  const Pos length = static_cast<Pos>(b.size());
  Pos pos = next;
  char x = 0;
  char y = 0;
  for (;;) {
    x = b[pos];
    y = pos + 1 < length ? b[pos + 1] : 0;
    if (x != ':') break;
    Pos after = 0;
    if (y == k.url || y == k.scope) {
      const Pos start = pos + kPrefixLen;
      if (start >= length) return TermsRead::kInvalidStart;
      // A scope name's subscripts may hold prefixed terms with blanks.
      const Pos end = y == k.scope ? level_blank(start) : FindBlank(b, start);
      if (end < -1) return TermsRead::kFailed;
      if (end < 0) return TermsRead::kSkipped;
      (y == k.url ? t.url_start : t.scope_start) = start;
      (y == k.url ? t.url_end : t.scope_end) = end;
      after = end + 1;
    } else if (y == k.condition) {
      const Pos start = pos + kPrefixLen;
      const Pos end = level_blank(start);
      if (end < -1) return TermsRead::kFailed;
      if (end < start) return TermsRead::kSkipped;
      t.cond_start = start;
      t.cond_end = end;
      after = end + 1;
    } else if (y == k.builtins || y == k.typing) {
      (y == k.builtins ? t.builtins_pos : t.typing_pos) = pos;
      after = pos + kPrefixLen;
    } else {
      break;
    }
    if (after >= length) return TermsRead::kSkipped;
    next = after;
    pos = after;
  }
  t.kind = x == ':' ? y : plain_kind;
  return TermsRead::kItem;
}

// Scans from `pos` to the ";" that ends the item at nesting level 0 outside
// string literals, leaving `pos` after it; `level` is carried from item to
// item. `literal_end(quote_pos)` gives the position after the literal at a
// quote (below 0 when it failed, its error set). Returns the position of the
// ";", -1 when the bytes end first, -2 when a literal's end failed or does
// not lie in (quote, length].
template <class LiteralEnd>
Pos ScanToItemEnd(std::string_view b, Pos& pos, Pos& level, LiteralEnd literal_end) {
  const Pos length = static_cast<Pos>(b.size());
  while (pos < length) {
    const char x = b[pos++];
    switch (x) {
      case '(':
      case '[':
      case '{':
        ++level;
        break;
      case ')':
      case ']':
      case '}':
        --level;
        break;
      case '"':
      case '\'': {
        const Pos quote = pos - 1;
        const Pos end = literal_end(quote);
        if (end <= quote || end > length) return -2;
        pos = end;
        break;
      }
      case ';':
        if (level == 0) return pos - 1;
        break;
      default:
        break;
    }
  }
  return -1;
}

}  // namespace reasonloops::core
