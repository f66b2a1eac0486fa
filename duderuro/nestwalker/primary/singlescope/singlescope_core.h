// The parts of the single-scope primary scan that read text only: the
// dotted name of a decorator line, the signature form of a type comment and
// the shape of a simple condition. No Python here.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nestwalker::singlescope {

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view StripLeading(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

// A comment token of the form "# type: (...": a hash sign, then after any
// blanks "type:", then after any blanks an opening parenthesis.
inline bool IsSignatureComment(std::string_view tok) {
  if (tok.empty() || tok.front() != '#') return false;
  std::string_view rest = StripLeading(tok.substr(1));
  constexpr std::string_view kType = "type:";
  if (rest.substr(0, kType.size()) != kType) return false;
  rest = StripLeading(rest.substr(kType.size()));
  return !rest.empty() && rest.front() == '(';
}

// One token of a decorator line as the dotted-name reader sees it.
struct DecoratorToken {
  std::string_view text;
  bool starts_with_letter;  // its first character is alphabetic or "_"
};

// The dotted name a decorator line applies: the name and dot tokens from the
// start, at signs skipped, up to the first other token; nullopt when empty.
inline std::optional<std::string> DecoratorDottedName(std::span<const DecoratorToken> toks) {
  std::string name;
  bool any = false;
  for (const DecoratorToken& t : toks) {
    if (t.starts_with_letter || t.text == ".") {
      name += t.text;
      any = true;
    } else if (t.text != "@") {
      break;
    }
  }
  if (!any) return std::nullopt;
  return name;
}

// The shape of the condition tokens of an `if`: whether they compare
// sys.version_info (subscripted or not) with a bracketed sequence, compare
// sys.platform for (in)equality with a string literal, or test hasattr of
// a name and a string literal. The caller still has them parsed.
// `types[i]` is the tokenizer's type of toks[i] (1 name, 3 string literal).
inline bool HasSimpleConditionShape(std::span<const std::string_view> toks, std::span<const int> types) {
  const std::size_t n = toks.size();
  if (n == 0) return false;
  if (n >= 3 && toks[0] == "sys" && toks[1] == "." && toks[2] == "version_info") {
    std::size_t op = 3;
    if (n > 3 && toks[3] == "[") {
      std::size_t close = 0;
      while (close < n && toks[close] != "]") ++close;
      if (close == n) return false;
      op = close + 1;
    }
    if (op >= n) return false;
    const std::string_view o = toks[op];
    if (o != ">" && o != ">=" && o != "<" && o != "<=" && o != "==" && o != "!=") return false;
    const std::size_t rhs = op + 1;
    if (n - rhs <= 2) return false;
    const std::string_view first = toks[rhs];
    const std::string_view last = toks[n - 1];
    return (first == "(" || first == "[") && (last == ")" || last == "]");
  }
  if (n >= 3 && toks[0] == "sys" && toks[1] == "." && toks[2] == "platform") {
    return n == 5 && (toks[3] == "==" || toks[3] == "!=") && types.size() == 5 && types[4] == 3;
  }
  if (toks[0] == "hasattr") {
    return n > 4 && toks[1] == "(" && toks[n - 1] == ")" && types.size() > 4 && types[2] == 1 && types[4] == 3;
  }
  return false;
}

}  // namespace nestwalker::singlescope
