// The layouts of packed, definition and class terms over UTF-8 bytes, without
// the runtime: where a term's kind, payload, parts and logical-index suffix
// lie. Searches at bracket level 0 go through a core::Search (see
// scopename_core.h); positions are byte offsets into the whole term, whose
// bytes a search may require to be NUL-terminated.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "duderuro/namefacts/scopename_core.h"

namespace namefacts::core::layout {

inline constexpr Pos kPrefixLen = 2;
inline constexpr char kPlainEquivKind = '!';
inline constexpr Pos kUnknownLogicalIndex = -10;

// A part of a term that may be absent.
using OptRange = std::optional<Range>;

inline std::string_view Cut(std::string_view b, Range r) {
  return r.end > r.begin ? b.substr(static_cast<std::size_t>(r.begin), static_cast<std::size_t>(r.end - r.begin))
                         : std::string_view();
}

inline bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }

// The kind of the term at `start` (a position within the bytes): its second
// byte after a ":" when there is one and it is not NUL, else "!".
inline char KindAt(std::string_view b, Pos start) {
  if (start < 0 || Size(b) - start < 2 || b[start] != ':' || b[start + 1] == '\0') return kPlainEquivKind;
  return b[start + 1];
}

// --- The logical-index suffix: " :L" and digits at the very end ----------------------

// The offset of the suffix's blank, or -1. Looks only at the trailing digits
// and the three bytes before them.
inline Pos LogicalIndexSuffixStart(std::string_view b) {
  Pos i = Size(b) - 1;
  while (i >= 0 && IsDigitByte(b[i])) --i;
  if (i < 2) return -1;
  return b[i - 2] == ' ' && b[i - 1] == ':' && b[i] == 'L' ? i - 2 : -1;
}

// Where a payload ends: the suffix's start, or the end of the bytes.
inline Pos NonSuffixEnd(std::string_view b) {
  const Pos s = LogicalIndexSuffixStart(b);
  return s < 0 ? Size(b) : s;
}

// Where the digits of the logical index lie for a suffix starting at
// `suffix_start`; nullopt for no index (no suffix, no digits, or a suffix
// at offset 0).
inline OptRange LogicalIndexDigits(std::string_view b, Pos suffix_start) {
  if (suffix_start <= 0 || suffix_start >= Size(b) - 3) return std::nullopt;
  return Range{suffix_start + 3, Size(b)};
}

// The first byte `c` in [start, end), by a plain search; -1 when none.
inline Pos FindByte(std::string_view b, char c, Pos start, Pos end) {
  for (Pos i = start; i < end && i < Size(b); ++i) {
    if (b[i] == c) return i;
  }
  return -1;
}

// --- Type-parameter terms: ":P", [prefix " "] [expr] ["=" default] --------------------

struct TypeParamTerm {
  OptRange prefix;
  OptRange expr;
  OptRange dflt;
};

inline bool IsStarPrefix(std::string_view s) { return s == "*" || s == "**"; }

// A term of kind "P". The text before the first blank is the prefix only
// when it is "*" or "**"; otherwise the expression starts after ":P".
template <Search S>
bool ParseTypeParam(S& s, std::string_view b, TypeParamTerm& out) {
  out = {};
  const Pos n = Size(b);
  if (n == kPrefixLen) return true;
  Pos expr_start = kPrefixLen;
  const Pos blank = FindByte(b, ' ', 0, n);
  if (blank < 0) {
    if (IsStarPrefix(b.substr(kPrefixLen))) {
      out.prefix = Range{kPrefixLen, n};
      return true;
    }
  } else if (IsStarPrefix(Cut(b, {kPrefixLen, blank}))) {
    out.prefix = Range{kPrefixLen, blank};
    expr_start = blank + 1;
  }
  const Pos eq = Find(s, b, "=", expr_start, n);
  if (eq == -2) return false;
  if (eq < 0) {
    out.expr = Range{expr_start, n};
    return true;
  }
  if (eq > expr_start) out.expr = Range{expr_start, eq};
  if (eq + 1 < n) out.dflt = Range{eq + 1, n};
  return true;
}

// --- Generic type aliases: ":E" name [params] "=" definition ------------------------------

struct TypeAliasTerm {
  bool found = false;  // false: (None, None, '')
  Range name;
  OptRange params;  // the bracketed list with both brackets
  Range definition;
};

// The alias term at `start` (kind "E" there), its payload ending at `end`.
template <Search S>
bool ParseTypeAlias(S& s, std::string_view b, Pos start, Pos end, TypeAliasTerm& out) {
  out = {};
  if (end - start <= kPrefixLen) return true;
  const Pos eq = Find(s, b, "=", start + kPrefixLen, Size(b));
  if (eq == -2) return false;
  if (eq < 0) return true;
  const Pos open = Find(s, b, "[", start + kPrefixLen, eq, true);
  if (open == -2) return false;
  out.found = true;
  if (open >= 0) {
    out.name = {start + kPrefixLen, open};
    out.params = Range{open, eq};
  } else {
    out.name = {start + kPrefixLen, eq};
  }
  out.definition = {eq + 1, end};
  return true;
}

// --- Two-part payloads ------------------------------------------------------------------

// The payload [start, end) cut at `sep` (not part of either side); nullopt
// when there is none.
struct TwoParts {
  Range first;
  Range second;
};

inline TwoParts CutAt(Range payload, Pos sep, Pos sep_len = 1) {
  return {{payload.begin, sep}, {sep + sep_len, payload.end}};
}

// --- Definition info: kind, scope name, "(" [type params ","] params ")" ["->" hint] (" @" decorator)* -----

struct DefInfoLayout {
  Pos paren = -1;
  Pos close = -1;
  Range scope_name;
  OptRange signature;           // nullopt: no parameter parenthesis ("()")
  bool has_decorators = false;  // else the empty tuple
  std::vector<Range> decorators;

  bool Ok() const { return paren > kPrefixLen && close > paren; }
};

template <Search S>
bool ParseDefInfo(S& s, std::string_view info, DefInfoLayout& out) {
  out = {};
  const Pos n = Size(info);
  out.paren = Find(s, info, "(", kPrefixLen, n);
  if (out.paren == -2) return false;
  if (out.paren >= 0) {
    out.close = Find(s, info, ")", out.paren + 1, n);
    if (out.close == -2) return false;
  }
  const Pos body = n < kPrefixLen ? n : kPrefixLen;
  out.scope_name = out.paren > kPrefixLen ? Range{kPrefixLen, out.paren} : Range{body, n};
  if (!out.Ok()) return true;
  Pos end = out.close + 1;
  if (end < n) {
    const Pos at = Find(s, info, "@", end, n);
    if (at == -2) return false;
    end = at >= 0 ? at - 1 : n;
  }
  out.signature = Range{out.paren, end};
  if (end >= n) return true;
  out.has_decorators = true;
  Pos at = Find(s, info, "@", end, n);
  while (at >= 0) {
    const Pos start = at + 1;
    const Pos next = Find(s, info, "@", start, n);
    if (next == -2) return false;
    out.decorators.push_back({start, next >= 0 ? next - 1 : n});
    at = next;
  }
  return at != -2;
}

// The declared type-parameter block at the head of a signature
// ("([T],x)"): the block with both brackets, and where the parameters after
// its "," start. `rest` is where "(" + sig[rest:] continues the parameter
// text; nullopt when the signature declares no block.
struct DeclBlock {
  OptRange block;
  std::optional<Pos> rest;
};

template <Search S>
bool FindDeclBlock(S& s, std::string_view b, Range sig, DeclBlock& out) {
  out = {};
  if (sig.end - sig.begin < 2 || b[sig.begin + 1] != '[') return true;
  const Pos e = Find(s, b, "]", sig.begin + 2, sig.end);
  if (e == -2) return false;
  if (e >= 0 && e + 1 < sig.end && b[e + 1] == ',') out.block = Range{sig.begin + 1, e + 1};
  // The text after the block (its "," dropped) follows a new "(".
  out.rest = (e < 0 ? sig.begin - 1 : e) + 2;
  return true;
}

// --- Class info: ":c" scope name [ "(" bases ")" | "(" "[" params "]" ["," bases] ")" ] ---------------------

struct ClassInfoLayout {
  Range scope_name;
  OptRange decl_type_params;  // with both brackets
  enum class Bases { kEmpty, kUnit, kRange, kAfterBlock } bases = Bases::kEmpty;
  Range bases_range;  // kRange: "(" .. end; kAfterBlock: the bases after the block's ","
};

template <Search S>
bool ParseClassInfo(S& s, std::string_view b, ClassInfoLayout& out) {
  out = {};
  const Pos n = Size(b);
  const Pos body = n < kPrefixLen ? n : kPrefixLen;
  const Pos paren = Find(s, b, "(", kPrefixLen, n);
  if (paren == -2) return false;
  if (paren < 0 || !EndsWith(b, ")")) {
    out.scope_name = {body, n};
    return true;
  }
  out.scope_name = {kPrefixLen, paren};
  Pos e = -1;
  if (paren + 1 < n && b[paren + 1] == '[') {
    e = Find(s, b, "]", paren + 2, n);
    if (e == -2) return false;
  }
  if (e >= 0 && e + 1 < n) {
    out.decl_type_params = Range{paren + 1, e + 1};
    if (b[e + 1] == ')') {
      out.bases = ClassInfoLayout::Bases::kUnit;
    } else {
      out.bases = ClassInfoLayout::Bases::kAfterBlock;
      out.bases_range = {e + 2, n};
    }
    return true;
  }
  out.bases = ClassInfoLayout::Bases::kRange;
  out.bases_range = {paren, n};
  return true;
}

}  // namespace namefacts::core::layout
