// The leading terms of info bytes and the byte escapes, without the runtime:
// the encoded URL of a location term, the escaped text of string literals,
// popping the leading terms and deciding which terms a prefixing adds.
// Separators are found at nesting level 0 through a Search (scopename_core.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "duderuro/namefacts/scopename_core.h"

namespace namefacts::core {

// --- Encoded URLs ------------------------------------------------------------------------

inline constexpr std::string_view kFileScheme = "file:";

// The URL as it is encoded: without "file:" when nothing after it holds a ":".
inline std::string_view UrlToEncode(std::string_view url) {
  if (StartsWith(url, kFileScheme) && url.substr(kFileScheme.size()).find(':') == std::string_view::npos) {
    return url.substr(kFileScheme.size());
  }
  return url;
}

// Bytes written as themselves: ASCII letters and digits and "-./_~".
inline bool IsPlainUrlByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_' || c == '~';
}

inline bool UrlNeedsEscapes(std::string_view body) {
  for (char c : body) {
    if (!IsPlainUrlByte(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// A blank as "+", ":" as "!", other bytes that are not plain as "%" and two
// lowercase hexadecimal digits.
inline std::string EscapeUrl(std::string_view body) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(body.size() + body.size() / 4);
  for (char ch : body) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsPlainUrlByte(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else if (c == ':') {
      out.push_back('!');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// The URL back from its encoded form. `hex(two_bytes)` reads the (up to) two
// bytes after a "%" as a byte value, -1 when they are none (the caller's
// error). False when `hex` fails.
template <class HexFn>
bool UnescapeUrl(std::string_view encoded, std::string& out, HexFn&& hex) {
  std::string plain(encoded);
  for (char& c : plain) {
    if (c == '+') c = ' ';
  }
  for (char& c : plain) {
    if (c == '!') c = ':';
  }
  out.clear();
  std::size_t pct = plain.find('%');
  out.append(plain, 0, pct);
  while (pct != std::string::npos) {
    const std::size_t next = plain.find('%', pct + 1);
    const std::string_view piece =
        std::string_view(plain).substr(pct + 1, next == std::string::npos ? std::string::npos : next - pct - 1);
    const int value = hex(piece.substr(0, 2));
    if (value < 0) return false;
    out.push_back(static_cast<char>(value));
    out.append(piece.substr(std::min<std::size_t>(2, piece.size())));
    pct = next;
  }
  if (out.find(':') == std::string::npos) out.insert(0, kFileScheme);
  return true;
}

// Two hexadecimal digits as a value; -1 for anything else.
inline int PlainHexByte(std::string_view two) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (two.size() != 2) return -1;
  const int hi = digit(two[0]), lo = digit(two[1]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// --- Escaped literal text --------------------------------------------------------------------

inline constexpr std::string_view kEscapedColon = "\\x3a";
inline constexpr std::string_view kEscapedSemicolon = "\\x3b";

// Every `from` replaced by `to`, left to right.
inline std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, at)) {
    out.append(text.substr(at, hit - at));
    out.append(to);
    at = hit + from.size();
  }
  out.append(text.substr(at));
  return out;
}

inline std::string EscapeLiteral(std::string_view text) {
  return ReplaceAll(ReplaceAll(text, ":", kEscapedColon), ";", kEscapedSemicolon);
}

inline std::string UnescapeLiteral(std::string_view text) {
  return ReplaceAll(ReplaceAll(text, kEscapedColon, ":"), kEscapedSemicolon, ";");
}

// --- Leading terms ----------------------------------------------------------------------------

inline constexpr Pos kPrefixLen = 2;

// The kinds of the leading terms: conditional, scope and location terms run
// to the next blank at level 0; the builtins and typing markers are two bytes.
inline bool IsLeadingKind(char kind) { return kind == 'I' || kind == 's' || kind == 'u' || kind == 'T' || kind == 'B'; }
inline bool HasPayload(char kind) { return kind == 'I' || kind == 's' || kind == 'u'; }

inline bool StartsWithLeadingTerm(std::string_view info, Pos pos) {
  return pos + kPrefixLen <= Size(info) && info[pos] == ':' && IsLeadingKind(info[pos + 1]);
}

// The leading terms of `info` (prefix kept, the blank after a term dropped)
// and where the rest starts. False when the search fails.
template <Search S>
bool PopLeading(S& s, std::string_view info, std::vector<std::string_view>& terms, Pos& rest) {
  terms.clear();
  Pos pos = 0;
  while (StartsWithLeadingTerm(info, pos)) {
    if (HasPayload(info[pos + 1])) {
      const Pos blank = Find(s, info, " ", pos, Size(info));
      if (blank == -2) return false;
      const Pos end = blank < 0 ? Size(info) : blank;
      terms.push_back(info.substr(pos, end - pos));
      pos = blank < 0 ? Size(info) : blank + 1;
    } else {
      terms.push_back(info.substr(pos, kPrefixLen));
      pos += kPrefixLen;
    }
  }
  rest = pos;
  return true;
}

// Infos that prefixing leaves alone: builtin classes, typed literals and
// infos of the builtins or typing module are valid everywhere.
inline bool IsValidEverywhere(std::string_view info) {
  for (std::string_view kind : {":b", ":t", ":B", ":T"}) {
    if (StartsWith(info, kind)) return true;
  }
  return false;
}

// Whether prefixing needs a scope term: unless a ":s" at level 0 starts with
// the scope name's own bytes. False when the search fails.
template <Search S>
bool NeedsScopeTerm(S& s, std::string_view info, std::string_view scope_name, bool& needed) {
  const Pos at = Find(s, info, ":s");
  if (at == -2) return false;
  needed = at < 0 || !StartsWith(info.substr(at), scope_name);
  return true;
}

// Whether one of the leading terms of `info` is of `kind` (a ":u" further
// in, inside a payload, is not a leading term). False when the search fails.
template <Search S>
bool HasLeadingTerm(S& s, std::string_view info, char kind, bool& has) {
  std::vector<std::string_view> terms;
  Pos rest = 0;
  if (!PopLeading(s, info, terms, rest)) return false;
  has = false;
  for (std::string_view term : terms) has = has || term[1] == kind;
  return true;
}

}  // namespace namefacts::core
