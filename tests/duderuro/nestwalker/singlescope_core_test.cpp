// The text-only parts of the single-scope primary scan: signature type
// comments, the dotted names of decorator lines and the shapes of simple
// conditions.
#include "duderuro/nestwalker/primary/singlescope/singlescope_core.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nestwalker::singlescope::DecoratorDottedName;
using nestwalker::singlescope::DecoratorToken;
using nestwalker::singlescope::HasSimpleConditionShape;
using nestwalker::singlescope::IsSignatureComment;

// Pins down, by tables of accepted and refused inputs, three functions that decide on tokens
// alone, without a scanner or a module import. The small helpers Dotted and Shape turn brace lists
// into the vectors the functions take. Conditions come in three forms, on the version, the
// platform and hasattr; the last two also depend on the token types passed beside the texts.
TEST(SignatureComment, Forms) {
  // Blanks around "type" and the colon are optional, but the colon and an opening parenthesis
  // after it are required. "#  type:\t(" passes, so the parenthesis need not be closed.
  const struct {
    std::string_view tok;
    bool signature;
  } cases[] = {
      {"# type: (int) -> str", true},
      {"#type:(int)", true},
      {"#  type:\t(", true},
      {"# type: int", false},
      {"# types: (int)", false},
      {"# type (int)", false},
      {"type: (int)", false},
      {"#", false},
      {"", false},
      {"# type:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSignatureComment(c.tok), c.signature) << c.tok;
}

// Each token pairs its text with a flag, which is true for the word tokens in the cases below,
// "lambda" included.
std::optional<std::string> Dotted(std::vector<DecoratorToken> toks) { return DecoratorDottedName(toks); }

TEST(DecoratorName, DottedNamesUpToTheFirstOtherToken) {
  // The at sign is skipped, "functools", "." and "wraps" are joined, and "(" ends the name, so "f"
  // is never reached.
  EXPECT_EQ(Dotted({{"@", false}, {"functools", true}, {".", false}, {"wraps", true}, {"(", false}, {"f", true}}),
            "functools.wraps");
  EXPECT_EQ(Dotted({{"@", false}, {"x", true}, {".", false}, {"setter", true}}), "x.setter");
  // The parenthesis ends the search before a name was found, so the later word does not count and
  // there is no result.
  EXPECT_EQ(Dotted({{"@", false}, {"(", false}, {"lambda", true}}), std::nullopt);
  EXPECT_EQ(Dotted({{"@", false}, {"'s'", false}, {"name", true}}), std::nullopt);
  EXPECT_EQ(Dotted({{"@", false}, {"a", true}, {"@", false}, {"b", true}}), "ab");  // an at sign is skipped anywhere
  EXPECT_EQ(Dotted({}), std::nullopt);
}

// Without types every token gets 0. The version forms still pass that way, so their outcome does
// not rest on token types.
bool Shape(std::vector<std::string_view> toks, std::vector<int> types = {}) {
  if (types.empty()) types.assign(toks.size(), 0);
  return HasSimpleConditionShape(toks, types);
}

TEST(SimpleCondition, VersionForms) {
  const std::vector<std::string_view> base = {"sys", ".", "version_info"};
  // Copies base on each call, so no case sees the tokens of another.
  auto with = [&](std::vector<std::string_view> rest) {
    std::vector<std::string_view> all = base;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  EXPECT_TRUE(Shape(with({">=", "(", "3", ",", "8", ")"})));
  // Reads sys.version_info[:2] < [3]: a subscript may precede the operator, and the right side may
  // be in square brackets.
  EXPECT_TRUE(Shape(with({"[", ":", "2", "]", "<", "[", "3", "]"})));
  for (std::string_view op : {">", ">=", "<", "<=", "==", "!="}) EXPECT_TRUE(Shape(with({op, "(", "3", ")"}))) << op;
  EXPECT_FALSE(Shape(with({"is", "(", "3", ")"})));
  // The refusals from here on are a bare number, empty brackets, an unclosed right side, an
  // unclosed subscript, a subscript with no comparison, and no comparison at all.
  EXPECT_FALSE(Shape(with({">=", "3"})));
  EXPECT_FALSE(Shape(with({">=", "(", ")"})));
  EXPECT_FALSE(Shape(with({">=", "(", "3", "x"})));
  EXPECT_FALSE(Shape(with({"[", "0"})));
  EXPECT_FALSE(Shape(with({"[", "0", "]"})));
  EXPECT_FALSE(Shape(base));
  EXPECT_FALSE(Shape({"sys", ".", "platform", "==", "(", "3", ")"}));
  EXPECT_FALSE(Shape({}));
}

TEST(SimpleCondition, PlatformForm) {
  // In these type lists 1 goes with words, 53 with punctuation and 3 with quoted strings.
  EXPECT_TRUE(Shape({"sys", ".", "platform", "==", "'linux'"}, {1, 53, 1, 53, 3}));
  EXPECT_TRUE(Shape({"sys", ".", "platform", "!=", "\"win32\""}, {1, 53, 1, 53, 3}));
  // Ordering operators are accepted for the version but not for the platform, where only == and !=
  // pass.
  EXPECT_FALSE(Shape({"sys", ".", "platform", "<", "'linux'"}, {1, 53, 1, 53, 3}));
  EXPECT_FALSE(Shape({"sys", ".", "platform", "==", "name"}, {1, 53, 1, 53, 1}));
  // The condition must end after the literal; a trailing "and x" makes it no longer simple.
  EXPECT_FALSE(Shape({"sys", ".", "platform", "==", "'a'", "and", "x"}, {1, 53, 1, 53, 3, 1, 1}));
  EXPECT_FALSE(Shape({"sys", ".", "platform", ".", "startswith", "(", "'linux'", ")"}, {1, 53, 1, 53, 1, 53, 3, 53}));
  EXPECT_FALSE(Shape({"sys", ".", "platform"}, {1, 53, 1}));
}

TEST(SimpleCondition, HasattrForm) {
  const std::vector<std::string_view> toks = {"hasattr", "(", "os", ",", "'x'", ")"};
  EXPECT_TRUE(Shape(toks, {1, 53, 1, 53, 3, 53}));
  // The texts are the same as in the passing case and only one type differs, so the type decides,
  // not the quotes.
  EXPECT_FALSE(Shape(toks, {1, 53, 1, 53, 1, 53}));  // the second argument is no string literal
  // The first argument must be a single name; a dotted one is refused.
  EXPECT_FALSE(Shape({"hasattr", "(", "os", ".", "path", ",", "'x'", ")"}, {1, 53, 1, 53, 1, 53, 3, 53}));
  EXPECT_FALSE(Shape({"hasattr", "(", "os", ")"}, {1, 53, 1, 53}));
  EXPECT_FALSE(Shape({"hasattr", "[", "os", ",", "'x'", "]"}, {1, 53, 1, 53, 3, 53}));
}

}  // namespace
