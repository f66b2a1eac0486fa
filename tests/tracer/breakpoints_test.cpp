/*
 * Runs the breakpoint table's hit test without a real frame: resolving the file, matching it,
 * evaluating conditions and reporting are all answered by lambdas over the fixture's fields. A
 * test adds records through the fixture, checks a line, then reads the record's counters, the
 * line's chain and the changed list. The changed list carries over from one hit to the next, so it
 * has to be emptied with take_changed_done or reset where a test needs a fresh one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tracer/breakpoints.h"

namespace tsteptrap {
namespace {

// A table with hooks: every record of file "f.py" matches, conditions are
// answered from a map (missing: error).
class BpTableTest : public ::testing::Test {
 protected:
  BpTableTest() {
    // Calls are counted so that a test can prove the lookup was skipped.
    hooks_.resolve_file = [this]() -> std::optional<std::string> {
      ++resolves_;
      return frame_file_;
    };
    hooks_.files_match = [](const bp_record& r, const std::string& file) { return r.user_filename == file; };
    // Answers 1 for true, 0 for false and -1 for an error.
    hooks_.eval_cond = [this](const std::string& cond) {
      ++evals_;
      auto it = conds_.find(cond);
      return it == conds_.end() ? -1 : it->second;
    };
    hooks_.report = [this](int category, const std::string& text) { reports_.emplace_back(category, text); };
  }

  // The table owns the returned record. The pointer is good only as long as the table keeps the
  // record.
  bp_record* add(int line, std::optional<std::string_view> cond = std::nullopt, int ignore = 0, int temporary = 0,
                 std::string_view file = "f.py") {
    return table_.add(file, "", line, 1, temporary, cond, ignore);
  }
  // With no file given, the check has to ask resolve_file for it.
  bool hit(int line) { return table_.check(line, std::nullopt, hooks_); }
  std::vector<int> ids(const std::vector<bp_record*>& records) {
    std::vector<int> out;
    for (auto* r : records) out.push_back(r->id);
    return out;
  }

  BpTable table_;
  // The hooks capture the fixture and read its fields when called, so a test may change conds_ or
  // frame_file_ after construction.
  BpCheckHooks hooks_;
  std::optional<std::string> frame_file_ = "f.py";
  std::map<std::string, int> conds_;
  int evals_ = 0, resolves_ = 0;
  std::vector<std::pair<int, std::string>> reports_;
};

TEST_F(BpTableTest, SameLineRecordsGetConsecutiveIdsAndClearTogether) {
  bp_record* a = add(10);
  bp_record* b = add(10);
  // Shares the line number but not the file. Ids come from one counter for all files, so this one
  // gets 3.
  bp_record* other = add(10, std::nullopt, 0, 0, "g.py");
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ(a->id, 1);
  EXPECT_EQ(b->id, 2);
  EXPECT_EQ(ids(table_.breaks("f.py", 10)), (std::vector<int>{2, 1}));  // newest first
  EXPECT_EQ(ids(table_.breaks("g.py", 10)), (std::vector<int>{3}));
  EXPECT_EQ(table_.clear("f.py", 10), 2);
  EXPECT_TRUE(table_.breaks("f.py", 10).empty());
  EXPECT_EQ(ids(table_.breaks("g.py", 10)), (std::vector<int>{3}));
  EXPECT_EQ(table_.clear("g.py", 10), 1);
  EXPECT_EQ(table_.line_head(10), nullptr);  // empty line entry deleted
  EXPECT_TRUE(table_.empty());
  EXPECT_EQ(add(10)->id, 4);  // ids are not reused
}

TEST_F(BpTableTest, IgnoreCountConsumedThenStops) {
  // Each ignored hit takes one off: 2 to 1, 1 to 0, and the third hit stops. The hit count
  // includes the ignored hits.
  bp_record* r = add(5, std::nullopt, 2);
  EXPECT_FALSE(hit(5));
  EXPECT_EQ(r->ignore_count, 1);
  EXPECT_FALSE(hit(5));
  EXPECT_EQ(r->ignore_count, 0);
  EXPECT_TRUE(hit(5));
  EXPECT_EQ(r->hit_count, 3u);
  EXPECT_EQ(ids(table_.changed()), (std::vector<int>{1}));  // once on the list
}

TEST_F(BpTableTest, ConditionsCountHitsAndGateIgnoreCounts) {
  struct Case {
    const char* cond;
    int ignore;
    bool stops;
    int ignore_after;
  };
  // "boom" and the empty condition are left out, so the hook answers -1 for them.
  conds_ = {{"yes", 1}, {"no", 0}};
  const Case cases[] = {
      {"no", 1, false, 1},                         // false: hit counted, ignore count kept
      {"yes", 1, false, 0},                        // true: ignore count consumed
      {"yes", 0, true, 0},  {"boom", 1, true, 1},  // error: stop, ignore count kept
      {"", 0, true, 0},                            // an empty condition fails to evaluate
  };
  int line = 100;
  for (const Case& c : cases) {
    // Each case gets its own line, from 101 up, so that no earlier record is tested again and the
    // hit count must be exactly 1.
    bp_record* r = add(++line, std::string_view(c.cond), c.ignore);
    EXPECT_EQ(hit(line), c.stops) << c.cond;
    EXPECT_EQ(r->hit_count, 1u) << c.cond;
    EXPECT_EQ(r->ignore_count, c.ignore_after) << c.cond;
    EXPECT_TRUE(r->in_changed_list) << c.cond;
  }
}

TEST_F(BpTableTest, TemporaryExpiresOnceAndIsReportedOnce) {
  bp_record* t = add(7, std::nullopt, 0, 1);
  int id = t->id;
  EXPECT_TRUE(hit(7));
  EXPECT_TRUE(table_.breaks("f.py", 7).empty());
  EXPECT_EQ(table_.line_head(7), nullptr);
  // The record is off its line but must stay readable here, marked as removed, so that its expiry
  // can still be reported.
  auto changed = table_.changed();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]->id, id);
  EXPECT_TRUE(changed[0]->removed);
  table_.take_changed_done();
  EXPECT_TRUE(table_.changed().empty());
  EXPECT_FALSE(hit(7));
}

TEST_F(BpTableTest, TemporaryWithFailingConditionNeverExpires) {
  add(8, std::string_view(""), 0, 1);
  // An error stops each time but does not use up the temporary record, so it is still on its line
  // with three hits.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(hit(8));
  EXPECT_EQ(table_.breaks("f.py", 8).size(), 1u);
  EXPECT_EQ(table_.breaks("f.py", 8)[0]->hit_count, 3u);
}

TEST_F(BpTableTest, DisabledAndOtherFileRecordsNeitherStopNorCount) {
  bp_record* off = add(9);
  // Disabling is a plain write to the record, which the next check must honour. The other record
  // is enabled but belongs to another file.
  off->enabled = 0;
  bp_record* other = add(9, std::nullopt, 0, 0, "g.py");
  EXPECT_FALSE(hit(9));
  EXPECT_EQ(off->hit_count, 0u);
  EXPECT_EQ(other->hit_count, 0u);
  EXPECT_TRUE(table_.changed().empty());
}

TEST_F(BpTableTest, LinesWithoutRecordsDoNotResolveTheFile) {
  add(3);
  EXPECT_FALSE(hit(4));
  EXPECT_EQ(resolves_, 0);
  frame_file_.reset();  // the frame's file cannot be found
  EXPECT_FALSE(hit(3));
  EXPECT_EQ(resolves_, 1);
  // A translated file skips the resolution.
  EXPECT_TRUE(table_.check(3, std::string("f.py"), hooks_));
  EXPECT_EQ(resolves_, 1);
}

TEST_F(BpTableTest, ClearingRemovesChangedRecordsUnreported) {
  add(11);
  add(12, std::nullopt, 0, 1);
  hit(11);
  hit(12);
  ASSERT_EQ(table_.changed().size(), 2u);
  // Clearing a record that is still on its line also takes it off the changed list, 2 to 1.
  // clear_all likewise leaves the expired one, while reset drops that too and restarts the ids at
  // 1.
  table_.clear("f.py", 11);
  EXPECT_EQ(table_.changed().size(), 1u);  // the expired one stays to be reported
  table_.clear_all();
  EXPECT_TRUE(table_.empty());
  EXPECT_EQ(table_.changed().size(), 1u);
  table_.reset();
  EXPECT_TRUE(table_.changed().empty());
  EXPECT_EQ(table_.next_id(), 1);
}

TEST_F(BpTableTest, ResetKeepsChecksumSettingAndEmptiesModuleFiles) {
  table_.checksums_enabled = 0;
  int is_new = 0;
  hash_entry* e = hash_create(table_.module_files.get(), "/m.py", &is_new);
  e->value = new std::string("/m.py");
  table_.registered_module_count = 1;
  add(1);
  table_.reset();
  EXPECT_EQ(table_.checksums_enabled, 0);
  EXPECT_EQ(table_.registered_module_count, 0u);
  EXPECT_EQ(table_.module_files->entry_count, 0u);
  EXPECT_TRUE(table_.empty());
}

TEST_F(BpTableTest, FileBreaksListEveryLineOfTheFile) {
  add(1);
  add(2);
  add(2, std::nullopt, 0, 0, "g.py");
  add(300);
  auto records = table_.file_breaks("f.py");
  std::vector<int> lines;
  for (auto* r : records) lines.push_back(r->lineno);
  // Sorted because the test does not rely on the order in which file_breaks walks the lines.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<int>{1, 2, 300}));
}

TEST_F(BpTableTest, ConditionsMayEditTheTableDuringTheTest) {
  // A condition runs the program's code, which may call the debugger's
  // table functions; the test must not touch freed records.
  struct Case {
    const char* what;
    std::function<void(BpTable&)> edit;
  };
  const Case cases[] = {
      {"clear all", [](BpTable& t) { t.clear_all(); }},
      {"clear the line", [](BpTable& t) { t.clear("f.py", 30); }},
      {"report changes", [](BpTable& t) { t.take_changed_done(); }},
      {"reset", [](BpTable& t) { t.reset(); }},
  };
  for (const Case& c : cases) {
    table_.reset();
    add(30, std::nullopt, 0, 1);  // temporary, expires in this test
    // Placed between two other records, so that the edit can strike neighbours on both sides of it
    // in the line's chain.
    add(30, std::string_view("edit"));
    add(30);
    bool edited = false;
    hooks_.eval_cond = [&](const std::string&) {
      // The edit runs at the first evaluation only, so the second hit below works on whatever the
      // edit left.
      if (!edited) c.edit(table_);
      edited = true;
      return 1;
    };
    // The result is not checked, since it may depend on the edit. What counts is that the walk
    // survives it.
    hit(30);
    EXPECT_TRUE(edited) << c.what;
    table_.take_changed_done();
    hit(30);  // whatever is left still works
  }
}

TEST_F(BpTableTest, HitTestReportsItsSteps) {
  add(20);
  hit(20);
  // Looks for an exact pair of category and text. Order and repeats are not checked.
  auto has = [&](int cat, const std::string& text) {
    for (auto& [c, t] : reports_)
      if (c == cat && t == text) return true;
    return false;
  };
  EXPECT_TRUE(has(0x08, "Found bp table entry for lineno 20\n"));
  EXPECT_TRUE(has(0x08, "files_match = 1\n"));
}

}  // namespace
}  // namespace tsteptrap
