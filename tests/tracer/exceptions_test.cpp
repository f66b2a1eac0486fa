/*
 * Checks the list of ignored exception lines, the decision whether to stop at an exception, and
 * the sub-language lookups. Both containers that keep object references get callbacks backed by a
 * count per address, so a test can see whether each reference is given back. The decision tests
 * are tables of facts with the expected answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tracer/ascii.h"
#include "tracer/exceptions.h"
#include "tracer/sublang.h"

namespace tsteptrap {
namespace {

// Line objects are counted references: the fake holds a count per object.
struct RefCounts {
  // An address leaves the map only when a release brings its count to 0. One release too many
  // leaves -1 behind, so an empty map proves that holds and releases balance.
  std::map<void*, int> counts;
  void hold(void* p) { ++counts[p]; }
  void release(void* p) {
    if (--counts[p] == 0) counts.erase(p);
  }
};

TEST(ExcIgnores, SameFileUnderTwoNamesAddsOneRecordAndOnlyTheFirstNameRemovesIt) {
  RefCounts refs;
  // Only a release callback is passed: add takes over a reference the caller already holds, which
  // is why the test calls hold before each add.
  ExcIgnores ignores([&](void* p) { refs.release(p); });
  auto samefile = [](std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b) ? 1 : 0; };
  int line_a = 0, line_b = 0;
  refs.hold(&line_a);
  refs.hold(&line_b);
  EXPECT_TRUE(ignores.add(12, "/x/Mod.py", &line_a, samefile));
  EXPECT_TRUE(ignores.add(12, "/x/mod.py", &line_b, samefile));  // already ignored
  EXPECT_EQ(refs.counts.count(&line_b), 0u);                     // its reference was dropped
  EXPECT_NE(ignores.find(12, "/X/MOD.PY", samefile), nullptr);
  EXPECT_EQ(ignores.find(13, "/x/mod.py", samefile), nullptr);
  // remove takes no samefile function and goes by the name as it was first added. The other
  // spelling fails here, although find accepts it.
  EXPECT_FALSE(ignores.remove(12, "/x/mod.py"));
  EXPECT_NE(ignores.find(12, "/x/mod.py", samefile), nullptr);
  EXPECT_TRUE(ignores.remove(12, "/x/Mod.py"));
  EXPECT_EQ(ignores.find(12, "/x/mod.py", samefile), nullptr);
  // Removing the last record for the key drops the key as well.
  EXPECT_EQ(ignores.key_count(), 0u);
  EXPECT_TRUE(refs.counts.empty());
}

TEST(ExcIgnores, ClearReleasesEveryLineReference) {
  RefCounts refs;
  // Only the addresses are used, the values are never read.
  int lines[5];
  {
    ExcIgnores ignores([&](void* p) { refs.release(p); });
    auto never = [](std::string_view, std::string_view) { return 0; };
    for (int i = 0; i < 3; ++i) {
      refs.hold(&lines[i]);
      ignores.add(i % 2, "/f" + std::to_string(i), &lines[i], never);
    }
    ignores.clear();
    EXPECT_TRUE(refs.counts.empty());
    for (int i = 3; i < 5; ++i) {
      refs.hold(&lines[i]);
      // The list must still accept records after clear. Both adds use the same line and name, and
      // both references must be gone at the end.
      ignores.add(7, "/g", &lines[i], never);
    }
  }  // the destructor releases the rest
  EXPECT_TRUE(refs.counts.empty());
}

TEST(ExceptionDecision, NoFiltersOrder) {
  struct Case {
    const char* what;
    ExceptionFacts facts;
    bool stop, exiting;
  };
  // Starts from default facts and applies one edit, so each case below spells out only what
  // differs from the defaults.
  auto facts = [](auto edit) {
    ExceptionFacts f;
    edit(f);
    return f;
  };
  const Case cases[] = {
      {"mode 0 plain", facts([](auto&) {}), false, false},
      {"mode 1", facts([](auto& f) { f.mode = 1; }), true, false},
      {"mode 1 start-up exception", facts([](auto& f) {
         f.mode = 1;
         f.ignoring_top_level = true;
       }),
       false, false},
      {"never-stop holds in mode 1", facts([](auto& f) {
         f.mode = 1;
         // never_stop_match outranks mode 1 here and always_stop_match in the next case.
         f.never_stop_match = true;
       }),
       false, false},
      {"never beats always", facts([](auto& f) { f.never_stop_match = f.always_stop_match = true; }), false, false},
      {"always, mode 0", facts([](auto& f) { f.always_stop_match = true; }), true, false},
      {"bottom frame, no handler", facts([](auto& f) {
         f.is_bottom_frame = true;
         // A count of 0 means no handler is left, so the exception stops and is marked as exiting.
         // With a count of 1, or the default, the bottom frame does not stop.
         f.try_block_count = 0;
       }),
       true, true},
      {"bottom frame, handler left", facts([](auto& f) {
         f.is_bottom_frame = true;
         f.try_block_count = 1;
       }),
       false, false},
      {"bottom frame, no counts", facts([](auto& f) { f.is_bottom_frame = true; }), false, false},
      {"mode 4 no catch info", facts([](auto& f) { f.mode = 4; }), false, false},
      {"mode 4 prints", facts([](auto& f) {
         f.mode = 4;
         f.has_catch_info = true;
         // Mode 4 stops only with both the catch info and prints at 1. Without the info, or with
         // prints at -1 for failed flags, it goes on.
         f.prints = 1;
       }),
       true, false},
      {"mode 5 prints parent", facts([](auto& f) {
         f.mode = 5;
         f.has_catch_info = true;
         // The same prints value no longer stops in mode 5 once parent is set too.
         f.prints = f.parent = 1;
       }),
       false, false},
      {"mode 4 failed flags", facts([](auto& f) {
         f.mode = 4;
         f.has_catch_info = true;
         f.prints = -1;
       }),
       false, false},
      {"mode 2 catch info unused", facts([](auto& f) {
         f.mode = 2;
         f.has_catch_info = true;
         f.prints = 1;
       }),
       false, false},
  };
  for (const Case& c : cases) {
    ExceptionDecision d = stop_at_exception_no_filters(c.facts, nullptr);
    EXPECT_EQ(d.stop, c.stop) << c.what;
    EXPECT_EQ(d.exiting_on_exception, c.exiting) << c.what;
  }
}

TEST(ExceptionDecision, StartUpCodeNames) {
  struct Case {
    const char* name;
    bool has_caller, ignored;
  };
  // The first two names are ignored only without a caller, the third with or without one.
  const Case cases[] = {{"<frozen zipimport>", false, true},
                        {"<frozen zipimport>", true, false},
                        {"path_hook_for_FileFinder", false, true},
                        {"path_hook_for_FileFinder", true, false},
                        {"execusercustomize", true, true},
                        {"execusercustomize", false, true},
                        {"main", false, false}};
  for (const Case& c : cases)
    EXPECT_EQ(ignored_top_level_code(c.name, c.has_caller, nullptr), c.ignored) << c.name << c.has_caller;
}

TEST(ExceptionDecision, SreParseLinesByVersion) {
  EXPECT_EQ(sre_parse_excluded_line(2, 7), 139);
  EXPECT_EQ(sre_parse_excluded_line(2, 4), 131);
  EXPECT_EQ(sre_parse_excluded_line(3, 1), 134);
  // 0 is not a valid source line, so it cannot match one.
  EXPECT_EQ(sre_parse_excluded_line(3, 8), 0);
}

TEST(SubLanguage, PrefixValueIgnoresCaseAndTakesTheFirstMatch) {
  // Order matters: with "/lib/" first, the engine file would get 0 instead of 1, and the empty
  // prefix would hide any pair after it.
  std::vector<std::pair<std::string, int64_t>> pairs = {{"/LIB/ENGINE/", 1}, {"/lib/", 0}, {"", 7}};
  EXPECT_EQ(sub_language_prefix_value(pairs, "/lib/engine/render.py"), 1);
  // This 0 is the value stored for "/lib/". Had that pair not matched, the empty prefix would have
  // given 7.
  EXPECT_EQ(sub_language_prefix_value(pairs, "/lib/other.py"), 0);
  EXPECT_EQ(sub_language_prefix_value(pairs, "/usr/x.py"), 7);  // empty prefix matches all
  // A prefix longer than the path does not match, and no match gives 0, as does an empty list.
  EXPECT_EQ(sub_language_prefix_value({{"/a/b", 3}}, "/a"), 0);
  EXPECT_EQ(sub_language_prefix_value({}, "/a"), 0);
}

TEST(SubLanguage, ImplCacheHoldsItsObjectsUntilCleared) {
  RefCounts refs;
  int code_a = 0, code_b = 0;
  // Unlike ExcIgnores, the cache takes its own references, so it needs both callbacks.
  ImplCache cache([&](void* p) { refs.hold(p); }, [&](void* p) { refs.release(p); });
  int answer = -5;
  EXPECT_FALSE(cache.lookup(&code_a, &answer));
  ASSERT_TRUE(cache.store(&code_a, 1));
  ASSERT_TRUE(cache.store(&code_b, 0));
  // A second store replaces the answer but must not hold the object again, or clear would leave a
  // count behind.
  ASSERT_TRUE(cache.store(&code_a, 2));  // one reference per object
  EXPECT_EQ(refs.counts[&code_a], 1);
  EXPECT_EQ(refs.counts[&code_b], 1);
  ASSERT_TRUE(cache.lookup(&code_a, &answer));
  EXPECT_EQ(answer, 2);
  // While the answer is kept the object is held, so its address cannot be
  // handed to another object; once cleared nothing is answered for it.
  cache.clear();
  EXPECT_TRUE(refs.counts.empty());
  EXPECT_FALSE(cache.lookup(&code_a, &answer));
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace tsteptrap
