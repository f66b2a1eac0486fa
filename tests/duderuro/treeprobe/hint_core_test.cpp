// Tables for the text work of the type-hint walker without the runtime: the
// hint cut out of a type comment, the dotted-name test, and the rewrite of a
// function comment into def-header tokens, fed by the package lexer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "duderuro/treeprobe/hint_core.h"
#include "quickpath/lexer.hpp"

namespace hints = treeprobe::hints;

namespace {

TEST(HintCore, HintFromComment) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"# type: int", std::string(7, ' ') + " int"},
      {"#type:int", std::string(6, ' ') + "int"},
      {"# note # type: int", std::string(14, ' ') + " int"},
      {"# the type: int", std::nullopt},
      {"# type : int", std::nullopt},
      {"# Type: int", std::nullopt},
      {"# type: ignore", std::nullopt},
      {"# type: ignore[misc]", std::nullopt},
      {"# type: int  # why", std::string(7, ' ') + " int"},
      {"# type:", std::string()},
      {"# type: \t ", std::string()},
      {"no marker", std::nullopt},
      // Non-breaking and ideographic spaces are white space as the runtime strips it.
      {"\xc2\xa0# type: int\xe3\x80\x80", std::string(9, ' ') + " int"},
      {"# \xc3\xa9 # type: int", std::string(12, ' ') + " int"},
  };
  for (const auto& [comment, hint] : cases) {
    EXPECT_EQ(hints::HintFromComment(comment), hint) << comment;
  }
}

TEST(HintCore, IsDottedName) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", true},     {"a.b.c", true}, {"_x1.y_2", true}, {"", true},     {"a.", true},   {"1a", false},
      {"a..b", false}, {".a", false},   {"a-b", false},    {"a.1", false}, {"a b", false}, {"\xc3\xa9", false},
  };
  for (const auto& [text, dotted] : cases) {
    EXPECT_EQ(hints::IsDottedName(text), dotted) << text;
  }
}

hints::Rewritten Rewrite(const std::string& hint) {
  const std::string text = std::string(hints::kDefPrefix) + hint + ":";
  quickpath::Lexer lexer(text);
  std::vector<hints::SourceToken> source;
  for (quickpath::Token tok; lexer.Next(tok);) {
    source.push_back({std::string(lexer.Source(tok)), static_cast<std::ptrdiff_t>(tok.start), tok.nesting});
  }
  return hints::RewriteFuncdefComment(source);
}

TEST(HintCore, RewriteFuncdefComment) {
  const hints::Rewritten r = Rewrite("(int, List[str]) -> bool");
  const std::vector<std::string> toks = {"def",  "function", "(",   "a", ":", "int", ",",    "a", ":",
                                         "List", "[",        "str", "]", ")", "->",  "bool", ":"};
  const std::vector<std::ptrdiff_t> offsets = {-13, -9, 0, 1, 1, 1, 4, 6, 6, 6, 10, 11, 14, 15, 17, 20, 24};
  EXPECT_EQ(r.toks, toks);
  EXPECT_EQ(r.offsets, offsets);
  EXPECT_EQ(Rewrite("(...) -> int").toks, (std::vector<std::string>{"def", "function", "(", ")", "->", "int", ":"}));
  // "..." elsewhere is a type like any other; brackets inside a type add nothing.
  EXPECT_EQ(Rewrite("(int, ...) -> x").toks, (std::vector<std::string>{"def", "function", "(", "a", ":", "int", ",",
                                                                       "a", ":", "...", ")", "->", "x", ":"}));
  EXPECT_EQ(Rewrite("(Dict[a, b], str) -> x").toks,
            (std::vector<std::string>{"def", "function", "(", "a", ":", "Dict", "[", "a", ",", "b", "]", ",", "a", ":",
                                      "str", ")", "->", "x", ":"}));
  // A parenthesis opens a level of its own: nothing is put before it.
  EXPECT_EQ(Rewrite("(int, (c, d)) -> x").toks,
            (std::vector<std::string>{"def", "function", "(", "a", ":", "int", ",", "(", "c", ",", "d", ")", ")", "->",
                                      "x", ":"}));
  // Leading blanks of the hint move every offset.
  EXPECT_EQ(Rewrite("   (int) -> x").offsets[3], 4);
}

}  // namespace
