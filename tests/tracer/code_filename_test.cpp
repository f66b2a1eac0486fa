// Choosing a code object's file name, and the idle thread's wait.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tracer/code_filename.h"
#include "tracer/idle_timing.h"

namespace tsteptrap {
namespace {

TEST(CoNamesTest, PseudoAndSpecialNames) {
  struct Case {
    const char* name;
    bool pseudo;
    bool special;
  } cases[] = {
      {"", true, true},
      {"<string>", true, true},
      {"<frozen importlib._bootstrap>", true, false},
      {"x-trelide-python-shell://shell/1", false, true},
      {"/src/mod.py", false, false},
      {"<unclosed", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_pseudo_name(c.name), c.pseudo) << c.name;
    EXPECT_EQ(is_special_co_filename(c.name), c.special) << c.name;
  }
}

TEST(CoNamesTest, SameModuleFileName) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/src/mod.py", "/src/mod.py", true},    {"/src/mod.py", "/src/mod.pyc", true},
      {"/src/MOD.PY", "/src/mod.pyo", true},   {"/src/mod.py", "/src/mod.pyx", false},
      {"/src/mod.py", "/src/mod.pycc", false}, {"ab", "abc", false},
      {"/src/mod.py", "/src/other.py", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_module_file_name(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(same_module_file_name(c.b, c.a), c.same) << c.b << " " << c.a;
  }
}

// A small file system: readable names with (mtime, size).
struct FakeFiles {
  std::map<std::string, std::pair<int64_t, int64_t>> files;
  FileQueries queries() const {
    return FileQueries{[this](const std::string& n) { return files.count(n) > 0; },
                       [this](const std::string& n) -> std::optional<std::pair<int64_t, int64_t>> {
                         auto it = files.find(n);
                         if (it == files.end()) return std::nullopt;
                         return it->second;
                       }};
  }
};

TEST(CoNamesTest, ChooseRelativePath) {
  FakeFiles fs;
  fs.files["/old/mod.py"] = {100, 10};
  fs.files["/new/mod.py"] = {100, 10};
  fs.files["/new/other.py"] = {100, 10};
  fs.files["/new/changed.py"] = {200, 10};
  fs.files["/old/changed.py"] = {100, 10};
  using O = std::optional<std::string>;
  struct Case {
    O modfile, cofile;
    std::string expected;
  } cases[] = {
      {O("/a/m.py"), O("<string>"), "<string>"},
      {std::nullopt, std::nullopt, "<string>"},
      {std::nullopt, O("/a/m.py"), "/a/m.py"},
      {O("/a/m.py"), std::nullopt, "/a/m.py"},
      {O("/lib/zipimport.py"), O("<frozen zipimport>"), "/lib/zipimport.py"},
      {O("/a/m.py"), O("x-trelide-python-shell://1"), "x-trelide-python-shell://1"},
      {O("/a/m.py"), O("<stdin>"), "<stdin>"},
      {O("/a/m.pyc"), O("/a/m.py"), "/a/m.py"},
      // a moved source that no longer exists: the compiled file's place
      {O("/new/mod.pyc"), O("/gone/mod.py"), "/new/mod.pyc"},
      // the source still exists and is the same file: the module's name
      {O("/new/mod.pyc"), O("/old/mod.py"), "/new/mod.pyc"},
      // a different file of that name: the code's own name
      {O("/new/changed.pyc"), O("/old/changed.py"), "/old/changed.py"},
      {O("/new/mod.py"), O("/old/mod.py"), "/old/mod.py"},
      {O("/new/other.pyc"), O("/old/mod.py"), "/old/mod.py"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_relative_path(c.modfile, c.cofile, fs.queries()), c.expected)
        << c.modfile.value_or("-") << " " << c.cofile.value_or("-");
  }
}

TEST(CoNamesTest, FinishCutsCompiledSuffixAndLongNames) {
  bool too_long = false;
  EXPECT_EQ(finish_relative_path("/a/m.pyc", &too_long), "/a/m.py");
  EXPECT_FALSE(too_long);
  EXPECT_EQ(finish_relative_path("/a/m.PYO", &too_long), "/a/m.PY");
  EXPECT_EQ(finish_relative_path("/a/m.py", &too_long), "/a/m.py");
  EXPECT_EQ(finish_relative_path(std::string(kMaxPathName + 1, 'x'), &too_long), "<filename too long>");
  EXPECT_TRUE(too_long);
  EXPECT_EQ(finish_relative_path(std::string(kMaxPathName, 'x'), &too_long).size(), kMaxPathName);
  EXPECT_FALSE(too_long);
}

TEST(IdleTimingTest, WaitBetweenWakeUps) {
  struct Case {
    int64_t period_ms, wait_ms;
  } cases[] = {
      {5000, 500}, {2500, 200}, {1500, 100}, {1000, 100},           // a tenth of whole seconds
      {999, 99},   {500, 50},   {100, 10},   {50, 10},    {0, 10},  // never spins
  };
  for (const auto& c : cases) EXPECT_EQ(idle_thread_wait_ms(c.period_ms), c.wait_ms) << c.period_ms;
}

// The idle check looks at the clock about once a millisecond: the event
// count between looks doubles while looks come sooner, shrinks to about a
// millisecond's worth when they come later, within its bounds.
TEST(IdleTiming, ThresholdFollowsTheEventRate) {
  struct Case {
    int threshold;
    int64_t elapsed_ms;
    int next;
  };
  const Case cases[] = {
      {10, 0, 20},
      {640, 0, 1280},
      {kMaxIdleEvents, 0, kMaxIdleEvents},  // sooner: double
      {1000, 1, 1000},                      // on time: keep
      {1000, 2, 500},
      {1000, 4, 250},
      {1000, 500, kMinIdleEvents},  // later: shrink
      {kMinIdleEvents, 3000, kMinIdleEvents},
      {40000, 0, kMaxIdleEvents},
  };
  for (const auto& c : cases)
    EXPECT_EQ(next_idle_threshold(c.threshold, c.elapsed_ms), c.next) << c.threshold << " " << c.elapsed_ms;
}

}  // namespace
}  // namespace tsteptrap
