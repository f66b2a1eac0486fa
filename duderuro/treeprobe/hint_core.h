// The text work of the type-hint walker, without the runtime: cutting the
// hint out of a type comment, the dotted-name test, and the rewrite of a
// function comment into the tokens of a def header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace treeprobe::hints {

// The byte length of the white-space character that starts at `p` in UTF-8
// text (the characters the runtime's str.strip removes), 0 for any other.
inline std::size_t SpaceAt(std::string_view s, std::size_t p) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[p + k]); };
  const std::size_t left = s.size() - p;
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
  if (c == 0xc2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (left < 3) return 0;
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && b(1) == 0x80 && (b(2) <= 0x8a || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf)) return 3;
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// The byte length of the white-space character that ends just before `end`.
inline std::size_t SpaceBefore(std::string_view s, std::size_t end) {
  for (std::size_t n = 1; n <= 3 && n <= end; ++n) {
    if (SpaceAt(s, end - n) == n) return n;
  }
  return 0;
}

inline std::string_view StripRight(std::string_view s) {
  while (std::size_t n = s.empty() ? 0 : SpaceBefore(s, s.size())) s.remove_suffix(n);
  return s;
}

inline std::string_view StripLeft(std::string_view s) {
  while (std::size_t n = s.empty() ? 0 : SpaceAt(s, 0)) s.remove_prefix(n);
  return s;
}

inline std::string_view Strip(std::string_view s) { return StripRight(StripLeft(s)); }

// The hint of a type comment (UTF-8), or nothing when the comment carries
// none. The hint starts with one blank per byte of the comment up to and
// including "type:", so each of its bytes keeps its offset in the comment.
inline std::optional<std::string> HintFromComment(std::string_view comment) {
  constexpr std::string_view kMarker = "type:";
  const std::size_t i = comment.find(kMarker);
  if (i == std::string_view::npos) return std::nullopt;
  const std::string_view before = Strip(comment.substr(0, i));
  if (before.empty() || before.back() != '#') return std::nullopt;
  std::string_view rest = comment.substr(i + kMarker.size());
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  rest = StripRight(rest);
  if (Strip(rest).starts_with("ignore")) return std::nullopt;
  if (rest.empty()) return std::string();  // nothing after the marker: the empty hint
  std::string hint(i + kMarker.size(), ' ');
  hint.append(rest);
  return hint;
}

// Whether `text` is names joined by dots: each part starts with an ASCII
// letter or "_" and goes on with letters, digits and "_". The empty text and
// a text that ends in a dot pass.
inline bool IsDottedName(std::string_view text) {
  bool at_start = true;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (at_start) {
      if (!alpha) return false;
      at_start = false;
    } else if (c == '.') {
      at_start = true;
    } else if (!alpha && !(c >= '0' && c <= '9')) {
      return false;
    }
  }
  return true;
}

// --- The function-comment rewrite --------------------------------------------------------

// What the rewrite is told of one token of "def function <hint>:".
struct SourceToken {
  std::string text;
  std::ptrdiff_t start;  // byte offset in the rewritten text
  std::int32_t nesting;  // brackets open in front of the token
};

struct Rewritten {
  std::vector<std::string> toks;
  std::vector<std::ptrdiff_t> offsets;  // byte offsets in the hint (the two leading tokens negative)
};

// The prefix the hint is put after.
inline constexpr std::string_view kDefPrefix = "def function ";

// The tokens of a def header made of a function comment: a parameter name
// "a" and ":" before each type written directly in the outermost
// parentheses, and "(...)" turned into "()".
inline Rewritten RewriteFuncdefComment(const std::vector<SourceToken>& source) {
  Rewritten out;
  const auto shift = static_cast<std::ptrdiff_t>(kDefPrefix.size());
  int depth = 0;
  const std::string* prev = nullptr;
  std::size_t i = 0;
  for (const SourceToken& t : source) {
    const std::ptrdiff_t offset = t.start - shift;
    bool dropped = false;
    if (t.text == "(") {
      ++depth;
    } else if (t.text == ")") {
      --depth;
    } else if (depth == 1 && t.nesting == 1) {
      if (t.text == "..." && prev && *prev == "(" && i == 3) {
        dropped = true;
      } else if (prev && (*prev == "(" || *prev == ",")) {
        out.toks.emplace_back("a");
        out.toks.emplace_back(":");
        out.offsets.push_back(offset);
        out.offsets.push_back(offset);
      }
    }
    if (!dropped) {
      out.toks.push_back(t.text);
      out.offsets.push_back(offset);
    }
    prev = &t.text;
    ++i;
  }
  return out;
}

}  // namespace treeprobe::hints
