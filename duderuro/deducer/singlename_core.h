// Whether a name can be looked up in one scope step: the empty name, an
// argument reference (":a" and digits), or an identifier (optionally after
// one leading dot) with an optional scope index "|digits|". Python-free; the
// caller says which characters make an identifier.
#pragma once

#include <cstddef>
#include <string_view>

namespace deducer::lookup {

inline constexpr std::u32string_view kArgPrefix = U":a";

constexpr bool IsDecimal(char32_t c) { return c >= U'0' && c <= U'9'; }

constexpr bool AllDecimal(std::u32string_view s) {
  for (char32_t c : s)
    if (!IsDecimal(c)) return false;
  return true;
}

// `ident(c, initial)`: whether `c` may start (initial) or continue a name.
template <class IdentChar>
constexpr bool IsSingleName(std::u32string_view name, IdentChar ident) {
  if (name.empty()) return true;
  if (name.starts_with(kArgPrefix)) return AllDecimal(name.substr(kArgPrefix.size()));
  std::size_t pos = name[0] == U'.' ? 1 : 0;
  if (pos >= name.size() || !ident(name[pos], true)) return false;
  for (++pos; pos < name.size() && ident(name[pos], false);) ++pos;
  if (pos == name.size()) return true;
  if (pos + 3 > name.size() || name[pos] != U'|' || name.back() != U'|') return false;
  return AllDecimal(name.substr(pos + 1, name.size() - pos - 2));
}

// Identifier characters of the ASCII range only.
constexpr bool AsciiIdentChar(char32_t c, bool initial) {
  if (c == U'_' || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) return true;
  return !initial && IsDecimal(c);
}

}  // namespace deducer::lookup
