// The values a comprehension's target adds to an entry that also binds the
// name ordinarily are dropped (its within-expression item stays); an entry bound only inside an expression keeps
// them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "duderuro/deducer/comptargets_core.h"

namespace {

using deducer::comptargets::DropComprehensionValues;

// The entry after the drop; the entry itself when nothing is dropped.
std::string After(std::string_view compound) {
  std::string out = "unchanged";
  return DropComprehensionValues(compound, out) ? out : std::string(compound);
}

struct Case {
  std::string_view compound;
  std::string_view kept;
  const char* why;
};

TEST(CompTargets, ValuesOfAComprehensionLineGoWhereTheNameIsBoundOrdinarily) {
  const Case cases[] = {
      {":h5 :L1;range(2)[] :L1;sorted([3,1]) :L0;:n0;:g1", ":h5 :L1;sorted([3,1]) :L0;:n0;:g1", "an assignment"},
      {":h5 :L1;:tstr|0|: 'a' :L0;ws[] :L1;:n0;:g1", ":h5 :L1;:tstr|0|: 'a' :L0;:n0;:g1", "in a function"},
      {":a0;:n-1;:h5 :L2;ws[] :L2;:g2", ":a0;:n-1;:h5 :L2;:g2", "a parameter"},
      {":h6 :L3;:tlist|0|: :L3;:pos;:n0", ":h6 :L3;:pos;:n0", "an import; a starred target's list"},
      {":h5 :L1;ys[] :L1;:df|0|();:n4", ":h5 :L1;:df|0|();:n4", "a definition"},
      {":G;:h5 :L1;ys[] :L1", ":G;:h5 :L1", "a global statement"},
      {":h5 :L1;:I(PY2) ys[] :L1;:n0", ":h5 :L1;:n0", "a conditional value"},
      {":h5 :L1;ys[] :L1;:W+ 1 :L4", ":h5 :L1;:W+ 1 :L4", "an augmented assignment"},
      {":H2;:h5 :L1;ys[] :L1", ":H2;:h5 :L1", "an annotation"},
  };
  for (const Case& c : cases) EXPECT_EQ(After(c.compound), c.kept) << c.why;
}

TEST(CompTargets, OtherEntriesAreLeftAlone) {
  const std::string_view cases[] = {
      ":h5 :L1;ys[] :L1;:g1",         // bound inside an expression only
      ":h5 :L1;:g1;:n0;x :L0",        // a lambda's parameter: no value there
      ":h5 :L1;ys[] :L1;:n1",         // bound ordinarily on the line too
      "ys[] :L1;:n0;:g1",             // no within-expression item
      ":h5;ys[];:n0",                 // no lines to tell them by
      ":n0;';:h5 :L1' :L0;ys[] :L2",  // ":h" inside a literal
      "",
  };
  for (std::string_view c : cases) {
    std::string out = "unchanged";
    EXPECT_FALSE(DropComprehensionValues(c, out)) << c;
    EXPECT_EQ(out, "unchanged") << c;
  }
}

}  // namespace
