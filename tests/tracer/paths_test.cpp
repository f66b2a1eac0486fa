#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tracer/paths.h"

namespace tsteptrap {
namespace {

namespace fs = std::filesystem;

// A path state over a scratch folder, with a clock the test moves and a
// count of file-system lookups per name.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tracer_paths_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    PathServices s;
    // The services capture the fixture and read its fields at call time, so a test can change cwd_
    // or now_ after the state has been built.
    s.getcwd = [this]() -> std::optional<std::string> { return cwd_; };
    s.identify = [this](const std::string& name) {
      // Counted before stat runs, so failed lookups count as well.
      ++lookups_[name];
      FileIdentity id;
      struct stat st {};
      if (::stat(name.c_str(), &st) != 0) return id;
      id.status = FileIdentity::kFound;
      id.dev = st.st_dev;
      id.ino = st.st_ino;
      return id;
    };
    s.now_seconds = [this]() { return now_; };
    s.report = [this](int, const std::string& text) { reports_.push_back(text); };
    paths_ = std::make_unique<PathState>(std::move(s));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string touch(const std::string& name) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p) << "x = 1\n";
    return p;
  }
  // Searching backwards from position 0 can match only at the start of the text, which makes this
  // a prefix test.
  bool reported(const std::string& prefix) const {
    for (const auto& r : reports_)
      if (r.rfind(prefix, 0) == 0) return true;
    return false;
  }

  std::string dir_;
  std::string cwd_ = "/home/u";
  int64_t now_ = 1000;
  std::map<std::string, int> lookups_;
  std::vector<std::string> reports_;
  std::unique_ptr<PathState> paths_;
};

TEST_F(PathsTest, AbsoluteNames) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Names are resolved as text, without the files having to exist. From /home/u, "a/./b/../c"
  // drops the dot, cancels b and gives /home/u/a/c; a ".." beyond the root stays at the root.
  const Case cases[] = {{"a/./b/../c", "/home/u/a/c"}, {"/x//y/./z", "/x/y/z"},  {"../..", "/"},
                        {"/a/b/../../..", "/"},        {"f.py", "/home/u/f.py"}, {".", "/home/u"}};
  for (const auto& c : cases) EXPECT_EQ(paths_->absname(c.in).value_or("<none>"), c.out) << c.in;
  EXPECT_TRUE(reported("resolved a/./b/../c to /home/u/a/c"));
  cwd_ = "/elsewhere";  // answers are cached
  EXPECT_EQ(paths_->absname("f.py").value_or(""), "/home/u/f.py");
}

TEST_F(PathsTest, NoCurrentDirectoryMeansNoName) {
  // The fixture's state is not needed: this test builds one whose current folder is unknown. A
  // relative name then has nothing to be joined to, while an absolute one still resolves.
  paths_ = nullptr;
  PathServices s;
  s.getcwd = []() { return std::optional<std::string>(); };
  PathState p(std::move(s));
  EXPECT_FALSE(p.absname("rel").has_value());
  EXPECT_EQ(p.absname("/abs").value_or(""), "/abs");
}

TEST_F(PathsTest, SameFileCases) {
  std::string py = touch("foo.py");
  std::string pyw = touch("foo.pyw");
  std::string other = touch("bar.py");
  // A hard link has the same device and inode as the original, so only the file identity can show
  // that the two names are one file.
  ASSERT_EQ(::link(py.c_str(), (dir_ + "/hard.py").c_str()), 0);
  struct Case {
    std::string a, b;
    int same;
  };
  const Case cases[] = {
      {py, py, 1},        // equal names
      {py, py + "c", 1},  // its compiled twin, existing or not
      {py, py + "o", 1},
      {py + "c", py, 1},
      {py, pyw, 0},                    // a longer name it prefixes is another file
      {"/p/foo.py", "/p/foo.pyw", 0},  // neither exists
      {"/p/foo.py", "/p/foo.py.bak", 0},
      {py, other, 0},
      {py, dir_ + "/hard.py", 1},  // one file under two names
      {py, dir_ + "/./foo.py", 1},
      {"", py, 0},  // the empty name matches nothing
      {py, "", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_->samefile(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST_F(PathsTest, FailedLookupsWaitThreeSeconds) {
  std::string missing = dir_ + "/nope.py";
  FileNumber n{};
  // Starts as true so that the check below proves the call wrote false. The return value is 0 for
  // a missing file too; only this flag tells the two apart.
  bool found = true;
  EXPECT_EQ(paths_->file_number(missing, &n, &found), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(paths_->file_number(missing, &n, &found), 0);
  now_ += 2;
  EXPECT_EQ(paths_->file_number(missing, &n, &found), 0);
  // The failure was recorded at 1000; the calls at 1000 and 1002 were answered from that record.
  EXPECT_EQ(lookups_[missing], 1);
  touch("nope.py");
  now_ += 1;  // three seconds after the failure: asked again
  EXPECT_EQ(paths_->file_number(missing, &n, &found), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(lookups_[missing], 2);
  EXPECT_EQ(paths_->file_number(missing, &n, &found), 0);  // cached
  EXPECT_EQ(lookups_[missing], 2);
  now_ -= 100;  // a clock that went back is handled the same way
  EXPECT_EQ(paths_->file_number(dir_ + "/gone.py", &n, &found), 0);
  // The failure was recorded at 903 and it is now 905, still inside the wait, so the count stays
  // at one.
  now_ += 2;
  EXPECT_EQ(paths_->file_number(dir_ + "/gone.py", &n, &found), 0);
  EXPECT_EQ(lookups_[dir_ + "/gone.py"], 1);
}

TEST_F(PathsTest, CanonicalRegistry) {
  std::string py = touch("mod.py");
  ASSERT_EQ(::link(py.c_str(), (dir_ + "/alias.py").c_str()), 0);
  bool is_new = false;
  auto first = paths_->register_canonical(py, "", &is_new);
  EXPECT_EQ(first.value_or(""), py);
  EXPECT_TRUE(is_new);
  auto again = paths_->register_canonical(py + "c", "", &is_new);  // compiled name maps to the source
  EXPECT_EQ(again.value_or(""), py);
  EXPECT_FALSE(is_new);
  // The flag speaks of the name, not the file: alias.py is a new name, yet its canonical name is
  // the mod.py registered before it.
  auto linked = paths_->register_canonical(dir_ + "/alias.py", "", &is_new);  // same file number
  EXPECT_EQ(linked.value_or(""), py);
  EXPECT_TRUE(is_new);
  EXPECT_EQ(paths_->lookup_canonical(dir_ + "/alias.py", "").value_or(""), py);
  EXPECT_EQ(paths_->lookup_canonical(dir_ + "/./mod.pyo", "").value_or(""), py);
  EXPECT_FALSE(paths_->lookup_canonical(dir_ + "/unknown.py", "").has_value());
}

TEST_F(PathsTest, ChecksumsFindTheFirstFile) {
  std::string a = touch("a.py");
  std::string b = touch("b.py");
  bool is_new = false;
  paths_->register_canonical(a, "sum1", &is_new);
  paths_->register_canonical(b, "sum1", &is_new);
  EXPECT_TRUE(reported("Duplicate files for checksum: canonical = '" + a + "'; other = '" + b + "'"));
  // This name was never registered and no such file exists, so only the checksum can lead to a.py,
  // the first file registered with it.
  EXPECT_EQ(paths_->lookup_canonical(dir_ + "/elsewhere.py", "sum1").value_or(""), a);
  EXPECT_FALSE(paths_->lookup_canonical(dir_ + "/elsewhere.py", "sum2").has_value());
  EXPECT_FALSE(paths_->lookup_canonical(dir_ + "/elsewhere.py", "").has_value());
}

TEST_F(PathsTest, RelativeNamesRegisterUnderTheirAbsoluteKey) {
  cwd_ = dir_;
  touch("rel.py");
  bool is_new = false;
  // The name is joined to the current folder, "sub/.." cancels out although no sub folder exists,
  // and the compiled suffix is cut, leaving rel.py in the scratch folder.
  auto c = paths_->register_canonical("sub/../rel.pyc", "", &is_new);
  EXPECT_EQ(c.value_or(""), dir_ + "/rel.py");
  EXPECT_TRUE(is_new);
  EXPECT_EQ(paths_->lookup_canonical(dir_ + "/rel.py", "").value_or(""), dir_ + "/rel.py");
}

TEST(PathNames, StripCompiledSuffix) {
  // Only the last letter goes and the case of the rest stays, so .PYO becomes .PY. A bare "pyc"
  // has no dot and is left as it is.
  EXPECT_EQ(strip_compiled_suffix("/a/b.pyc"), "/a/b.py");
  EXPECT_EQ(strip_compiled_suffix("/a/b.PYO"), "/a/b.PY");
  EXPECT_EQ(strip_compiled_suffix("/a/b.py"), "/a/b.py");
  EXPECT_EQ(strip_compiled_suffix("/a/b.pyw"), "/a/b.pyw");
  EXPECT_EQ(strip_compiled_suffix("pyc"), "pyc");
}

}  // namespace
}  // namespace tsteptrap
