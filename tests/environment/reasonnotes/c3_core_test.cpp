// The base order of the details store: C3 on plain ids.
#include <gtest/gtest.h>

#include "environment/reasonnotes/c3_core.h"

namespace {

using reasonnotes::c3::Linearize;
using Order = std::vector<int>;

struct Case {
  const char* what;
  Order bases;
  std::vector<Order> orders;  // each base's own search order
  std::optional<Order> expected;
};

// Ids: 0 A, 1 B, 2 C, 3 D, 4 E, 5 F, 9 object.
const Case kCases[] = {
    {"no bases", {}, {}, Order{}},
    {"one base chain", {1}, {{0, 9}}, Order{1, 0, 9}},
    {"diamond", {1, 2}, {{0, 9}, {0, 9}}, Order{1, 2, 0, 9}},
    {"wikipedia K1 K2 K3", {10, 11, 12}, {{0, 1, 2, 9}, {3, 1, 4, 9}, {3, 0, 9}}, Order{10, 11, 12, 3, 0, 1, 2, 4, 9}},
    {"inconsistent X(A, B) over B(A)", {0, 1}, {{9}, {0, 9}}, std::nullopt},
    {"base repeated through two paths keeps local order", {1, 0}, {{0, 9}, {9}}, Order{1, 0, 9}},
};

TEST(C3, LinearizesTheTableOfHierarchies) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Linearize(c.bases, c.orders), c.expected);
  }
}

}  // namespace
