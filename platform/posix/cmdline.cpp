/*
 * Quoting and splitting are inverses because both use EscapedInDoubleQuotes: what one puts a
 * backslash before, the other takes it off. The splitter walks the line once with an index,
 * collecting pieces into a word that a blank or the end of the line completes. Pieces that touch
 * join, so a'b c'd is the single word ab cd.
 */
#include "platform/posix/cmdline.h"

namespace oslayer {

namespace {

bool EscapedInDoubleQuotes(char c) { return c == '$' || c == '`' || c == '"' || c == '\\'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::string QuoteArgument(std::string_view arg) {
  std::string quoted;
  quoted.reserve(arg.size() + 2);
  quoted += '"';
  for (const char c : arg) {
    if (EscapedInDoubleQuotes(c)) quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::optional<std::vector<std::string>> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word.empty(), so that a bare pair of quotes still yields an empty argument.
  bool in_word = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (IsBlank(c)) {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word.
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '\\') {
      // A backslash that ends the line has nothing to escape and stands for itself.
      if (i + 1 == line.size()) {
        word += c;
        in_word = true;
        ++i;
      } else if (line[i + 1] == '\n') {
        i += 2;  // line continuation
      } else {
        word += line[i + 1];
        in_word = true;
        i += 2;
      }
    } else if (c == '\'') {
      const std::size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(line.substr(i + 1, end - i - 1));
      in_word = true;
      i = end + 1;
    } else if (c == '"') {
      in_word = true;
      ++i;
      for (;;) {
        if (i >= line.size()) return std::nullopt;
        const char d = line[i];
        if (d == '"') {
          ++i;
          break;
        }
        // Before any other character the backslash is kept as text, so "\n" typed as two
        // characters stays two.
        if (d == '\\' && i + 1 < line.size() && (EscapedInDoubleQuotes(line[i + 1]) || line[i + 1] == '\n')) {
          if (line[i + 1] != '\n') word += line[i + 1];
          i += 2;
        } else {
          word += d;
          ++i;
        }
      }
    } else {
      word += c;
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace oslayer
