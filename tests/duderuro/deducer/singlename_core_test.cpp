// The shapes of names that can be looked up in one scope step.
#include <gtest/gtest.h>

#include <string_view>

#include "duderuro/deducer/singlename_core.h"

namespace {

using deducer::lookup::AsciiIdentChar;
using deducer::lookup::IsSingleName;

struct Case {
  std::u32string_view name;
  bool single;
};

// A name may have one leading dot and one trailing group of digits between bars, so ".x|3|" passes
// while "x|1|2|" does not. The colon form takes an "a" followed by digits alone: ":a12" would fit,
// ":a12x" does not.
constexpr Case kCases[] = {
    {U"", true},       {U":a", true},      {U":a0", true},  {U":a123", true}, {U":a12x", false},  {U":ab", false},
    {U"x", true},      {U"_x9", true},     {U".x", true},   {U".", false},    {U"..x", false},    {U"x|0|", true},
    {U"x|12|", true},  {U".x|3|", true},   {U"x|", false},  {U"x||", false},  {U"x|a|", false},   {U"x|1", false},
    {U"x|1a|", false}, {U"x|1|2|", false}, {U"a.b", false}, {U"f(x)", false}, {U"a[b.c]", false}, {U"1x", false},
    {U"x y", false},   {U"x|0|y", false},  {U"|0|", false}, {U"x.", false},   {U":", false},      {U"a:", false},
};

TEST(SingleName, ShapesTable) {
  for (const Case& c : kCases) {
    // Each char32_t is narrowed to a char for the failure message, which loses nothing as the
    // table is pure ASCII.
    std::string shown(c.name.begin(), c.name.end());
    EXPECT_EQ(IsSingleName(c.name, AsciiIdentChar), c.single) << shown;
  }
}

TEST(SingleName, TheCallerDecidesWhatMakesAName) {
  // Accepts sigma in any position and leaves other characters to the ASCII rule.
  auto with_sigma = [](char32_t c, bool initial) { return c == U'\u03c3' || AsciiIdentChar(c, initial); };
  EXPECT_FALSE(IsSingleName(U"\u03c3x", AsciiIdentChar));
  EXPECT_TRUE(IsSingleName(U"\u03c3x", with_sigma));
  EXPECT_TRUE(IsSingleName(U"x\u03c3|4|", with_sigma));
}

// Evaluated at compile time, so the function must also stay usable in constant expressions.
static_assert(IsSingleName(U"abc|7|", AsciiIdentChar));
static_assert(!IsSingleName(U"abc|7", AsciiIdentChar));

}  // namespace
