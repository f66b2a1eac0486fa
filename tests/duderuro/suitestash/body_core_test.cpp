// The body rule without the runtime: lines given as (indentation, blank or
// comment, class or def) and the indexes the rule keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duderuro/suitestash/body_core.h"

namespace {

struct FakeLine {
  long indent;
  bool blank = false;
  bool opens = false;
};

// Works as a cursor: Load picks the line, and the other calls answer for that line, so none of
// them may come before the first Load, while at is still -1. The lines are held by reference and
// must outlive this object.
struct FakeLines {
  const std::vector<FakeLine>& lines;
  std::vector<std::ptrdiff_t> body;
  std::ptrdiff_t at = -1;
  // The default -1 matches no line index, so by itself no Load fails.
  std::ptrdiff_t fail_at = -1;  // Load fails there

  bool Load(std::ptrdiff_t i) {
    at = i;
    return i != fail_at;
  }
  int Whitespace() const { return lines[at].blank ? 1 : 0; }
  long Indent() const { return lines[at].indent; }
  int ScopeStart() const { return lines[at].opens ? 1 : 0; }
  bool Append() {
    body.push_back(at);
    return true;
  }
};

FakeLine Code(long indent) { return {indent}; }
FakeLine Def(long indent) { return {indent, false, true}; }
FakeLine Blank(long indent = 0) { return {indent, true, false}; }

// start is the first line looked at, and def_indent the indentation of the class or def that owns
// the body. A module uses -1, so that lines at indentation 0 still count as deeper than their
// owner.
struct Case {
  std::string what;
  std::vector<FakeLine> lines;
  std::ptrdiff_t start;
  long def_indent;
  bool comments;
  std::vector<std::ptrdiff_t> want;
};

TEST(BodyCore, Table) {
  const std::vector<Case> cases = {
      {"module body leaves nested bodies out", {Def(0), Code(4), Code(0), Def(0), Code(4)}, 0, -1, false, {0, 2, 3}},
      {"empty list", {}, 0, -1, true, {}},
      {"class followed by a line at its indentation", {Def(0), Code(0)}, 1, 0, false, {}},
      {"nested def then more statements",
       {Def(0), Code(4), Def(4), Code(8), Code(8), Code(4), Code(0)},
       1,
       0,
       false,
       {1, 2, 5}},
      {"comment at the margin does not end the body",
       {Def(0), Code(4), Blank(0), Code(4), Code(0)},
       1,
       0,
       false,
       {1, 3}},
      {"comments kept, inside nested bodies too",
       {Def(0), Def(4), Blank(8), Code(8), Blank(0), Code(4), Blank(0), Code(0)},
       1,
       0,
       true,
       {1, 2, 4, 5, 6}},
      {"trailing blank lines belong to the body only with comments",
       {Def(0), Code(4), Blank(), Blank(), Code(0)},
       1,
       0,
       true,
       {1, 2, 3}},
      {"last scope runs to the end", {Code(0), Def(0), Code(4), Code(4)}, 2, 0, false, {2, 3}},
      {"decorated nested function", {Def(0), Code(4), Def(4), Code(8), Code(4)}, 1, 0, false, {1, 2, 4}},
      {"deeper nesting stays out", {Def(0), Def(4), Def(8), Code(12), Code(8), Code(4)}, 1, 0, false, {1, 5}},
  };
  for (const Case& c : cases) {
    FakeLines lines{c.lines, {}};
    ASSERT_TRUE(
        suitestash::CollectBody(lines, c.start, static_cast<std::ptrdiff_t>(c.lines.size()), c.def_indent, c.comments))
        << c.what;
    EXPECT_EQ(lines.body, c.want) << c.what;
  }
}

TEST(BodyCore, FailedLoadStopsTheWalk) {
  const std::vector<FakeLine> src = {Code(4), Code(4), Code(4)};
  FakeLines lines{src, {}};
  lines.fail_at = 1;
  EXPECT_FALSE(suitestash::CollectBody(lines, 0, 3, 0, false));
  EXPECT_EQ(lines.body, (std::vector<std::ptrdiff_t>{0}));
}

}  // namespace
