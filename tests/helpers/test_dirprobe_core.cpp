// dirprobe's values and directory walk, without Python.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "helpers/dirprobe_core.h"
#include "tests/support/scratch.hpp"

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

namespace {

using scratch::ReadFile;
using scratch::ScopedEnv;
using scratch::TempDir;

// The index set is sparse: 0, 6 and 8 name fields, and -2 is the one negative index accepted here.
// Its neighbour -1 and the gaps 1, 2 and 7 must give an empty result, so a plain range check could
// not replace the lookup.
TEST(DirprobeValues, FieldsOfIndices) {
  EXPECT_EQ(dirprobe::FieldOfIndex(0), dirprobe::Field::kMode);
  EXPECT_EQ(dirprobe::FieldOfIndex(6), dirprobe::Field::kSize);
  EXPECT_EQ(dirprobe::FieldOfIndex(8), dirprobe::Field::kMtime);
  EXPECT_EQ(dirprobe::FieldOfIndex(-2), dirprobe::Field::kHidden);
  for (long bad : {1L, 2L, 7L, 9L, -1L, 100L}) EXPECT_FALSE(dirprobe::FieldOfIndex(bad)) << bad;
}

// Modes combine the type bits with permissions derived from the read-only flag alone. In octal the
// rows are 040555, 0100444, 040777 and 0100666: a directory keeps its execute bits, a file gets
// none, and read-only drops the write bits for everyone.
TEST(DirprobeValues, Modes) {
  struct Case {
    bool dir, read_only;
    int mode;
  } cases[] = {{true, true, 16749}, {false, true, 33060}, {true, false, 16895}, {false, false, 33206}};
  for (const Case& c : cases) {
    oslayer::FileStatus status;
    status.is_directory = c.dir;
    status.read_only = c.read_only;
    EXPECT_EQ(dirprobe::ModeOf(status), c.mode);
  }
}

// Seconds are reduced to a signed 32-bit value first, and the 100 ns units are added as a fraction
// afterwards. So 2208988800 becomes 2208988800 - 4294967296 = -2085978496, and one unit then adds
// 1e-7. The fraction counts upwards for negative times too: -1 with 9999999 units is just below
// zero.
TEST(DirprobeValues, ModificationTimeWrapsAt32Bits) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t units;
    double expected;
  } cases[] = {
      {0, 0, 0.0},
      {1700000000, 5000000, 1700000000.5},
      {2147483647, 0, 2147483647.0},
      {2147483648, 0, -2147483648.0},       // 2038-01-19 03:14:08 UTC
      {2208988800, 1, -2085978496 + 1e-7},  // 2040-01-01
      {-1, 9999999, -1 + 0.9999999},
  };
  for (const Case& c : cases) {
    oslayer::FileStatus status;
    status.mtime_seconds = c.seconds;
    status.mtime_100ns = c.units;
    EXPECT_DOUBLE_EQ(dirprobe::MtimeOf(status), c.expected) << c.seconds;
  }
}

// The tree has a hidden file at the top and a plain file inside a hidden folder. The name d.txt is
// not hidden itself, so its absence from the deep walk shows that hidden folders are not entered.
TEST(DirprobeWalk, ListsDepthFirstAndSkipsHidden) {
  TempDir dir;
  dir.Touch("a.txt");
  dir.Touch(".hidden.txt");
  dir.Touch("sub/b.txt");
  dir.Touch("sub/deeper/c.txt");
  dir.Touch(".hiddendir/d.txt");
  fs::create_directories(dir.path().string() + "/other");

  struct Seen {
    std::vector<std::string> files, dirs;
  };
  const auto walk = [&](bool recurse, bool hidden) {
    Seen seen;
    bool stopped = false;
    const int err = dirprobe::WalkDirectory(
        dir.path().string(), recurse, hidden, false,
        [&](const dirprobe::WalkEntry& e) {
          (e.is_directory ? seen.dirs : seen.files).push_back(e.path.substr(dir.path().string().size() + 1));
          return true;
        },
        stopped);
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(stopped);
    return seen;
  };
  Seen flat = walk(false, false);
  EXPECT_THAT(flat.files, UnorderedElementsAre("a.txt"));
  EXPECT_THAT(flat.dirs, UnorderedElementsAre("sub", "other"));

  Seen deep = walk(true, false);
  EXPECT_THAT(deep.files, UnorderedElementsAre("a.txt", "sub/b.txt", "sub/deeper/c.txt"));
  EXPECT_THAT(deep.dirs, UnorderedElementsAre("sub", "sub/deeper", "other"));
  // Directory order is unspecified, so "other" may come before or after "sub". Only the entry
  // right after "sub" is fixed, because a folder's contents follow it at once.
  const auto sub = std::find(deep.dirs.begin(), deep.dirs.end(), "sub");
  ASSERT_NE(sub + 1, deep.dirs.end());
  EXPECT_EQ(*(sub + 1), "sub/deeper");  // before any later entry of the top folder

  Seen all = walk(true, true);
  EXPECT_THAT(all.files,
              UnorderedElementsAre("a.txt", ".hidden.txt", "sub/b.txt", "sub/deeper/c.txt", ".hiddendir/d.txt"));
}

TEST(DirprobeWalk, LinkCycleIsListedButNotFollowed) {
  TempDir dir;
  dir.Touch("sub/f.txt");
  // The link target is relative to the folder holding the link, so sub/up leads back to the root.
  // A walk that followed it would report sub/up/sub and so on; exactly two folders are expected.
  fs::create_directory_symlink("..", dir.path().string() + "/sub/up");
  std::vector<std::string> dirs;
  bool stopped = false;
  EXPECT_EQ(dirprobe::WalkDirectory(
                dir.path().string(), true, false, false,
                [&](const dirprobe::WalkEntry& e) {
                  if (e.is_directory) dirs.push_back(e.path);
                  return true;
                },
                stopped),
            0);
  EXPECT_THAT(dirs, UnorderedElementsAre(dir.path().string() + "/sub", dir.path().string() + "/sub/up"));
}

TEST(DirprobeWalk, StatusOfEntriesAndFailures) {
  TempDir dir;
  dir.Touch("five.txt", "12345");
  chmod((dir.path().string() + "/five.txt").c_str(), 0444);
  std::optional<oslayer::FileStatus> status;
  bool stopped = false;
  // The fourth argument is true here, and the entry must carry a status. The folder holds a single
  // file, so the captured status can only be that of five.txt.
  dirprobe::WalkDirectory(
      dir.path().string(), false, false, true,
      [&](const dirprobe::WalkEntry& e) {
        status = e.status;
        return true;
      },
      stopped);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->size, 5u);
  EXPECT_TRUE(status->read_only);
  EXPECT_EQ(dirprobe::ModeOf(*status), 33060);

  int visits = 0;
  dir.Touch("six.txt");
  // The callback returns false on its first call, since 1 < 1 fails. With two files present, one
  // visit proves that the walk ended early; a requested stop is reported through the flag while
  // the result stays 0.
  EXPECT_EQ(
      dirprobe::WalkDirectory(
          dir.path().string(), false, false, false, [&](const dirprobe::WalkEntry&) { return ++visits < 1; }, stopped),
      0);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(visits, 1);

  // Failures to open the root come back as errno values, with a missing path kept distinct from a
  // path that is a file.
  EXPECT_EQ(dirprobe::WalkDirectory(
                dir.path().string() + "/missing", false, false, false, [](const dirprobe::WalkEntry&) { return true; },
                stopped),
            ENOENT);
  EXPECT_EQ(dirprobe::WalkDirectory(
                dir.path().string() + "/six.txt", false, false, false, [](const dirprobe::WalkEntry&) { return true; },
                stopped),
            ENOTDIR);
}

// Only the last component decides, after a trailing slash is ignored: /a/.x/ is hidden, /.a/b is
// not. The names "." and ".." are exempt although they start with a dot.
TEST(DirprobeStatus, HiddenNames) {
  struct Case {
    const char* path;
    bool hidden;
  } cases[] = {{".x", true},  {"/a/.x", true},  {"/a/.x/", true}, {"/a/x", false}, {".", false},
               {"..", false}, {"/a/..", false}, {"x.y", false},   {"/.a/b", false}};
  for (const Case& c : cases) EXPECT_EQ(oslayer::IsHiddenPath(c.path), c.hidden) << c.path;
}

}  // namespace
