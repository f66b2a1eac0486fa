// The platform layer behind hostsundry: trash, user folders, network
// tables, volumes, the environment and system facts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/posix/environment.h"
#include "platform/posix/folders.h"
#include "platform/posix/netifaces.h"
#include "platform/posix/sysinfo.h"
#include "platform/posix/trash.h"
#include "platform/posix/userinfo.h"
#include "platform/posix/volumes.h"
#include "tests/support/scratch.hpp"

namespace fs = std::filesystem;

namespace {

using scratch::ReadFile;
using scratch::ScopedEnv;
using scratch::TempDir;

// XDG_DATA_HOME points into the scratch folder, so the trash under test is not the user's own. The
// data folder does not exist yet, which means the first move has to create the Trash tree as well.
TEST(HostTrash, MovesIntoFilesWithAnInfoRecord) {
  TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
  const fs::path file = dir.path() / "my file%.txt";
  std::ofstream(file) << "content";
  ASSERT_EQ(oslayer::MoveToTrash(file.string()), 0);
  EXPECT_FALSE(fs::exists(file));
  const fs::path trash = dir.path() / "data/Trash";
  EXPECT_EQ(ReadFile(trash / "files/my file%.txt"), "content");
  const std::string info = ReadFile(trash / "info/my file%.txt.trashinfo");
  std::string encoded = file.string();
  // Spaces are encoded first, and the second pattern matches only a percent sign directly before
  // .txt, so the new %20 is not encoded again: "my file%.txt" becomes "my%20file%.txt", then
  // "my%20file%25.txt".
  encoded = std::regex_replace(encoded, std::regex(" "), "%20");
  encoded = std::regex_replace(encoded, std::regex("%\\.txt"), "%25.txt");
  // The dots and percent signs of the expected path are escaped with a backslash because the path
  // becomes part of a pattern. The deletion time varies per run, so only its shape is checked.
  EXPECT_TRUE(std::regex_match(
      info, std::regex("\\[Trash Info\\]\nPath=" + std::regex_replace(encoded, std::regex("[.%]"), "\\$&") +
                       "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;

  // The same name again gets a name of its own; the first stays.
  std::ofstream(file) << "second";
  ASSERT_EQ(oslayer::MoveToTrash(file.string()), 0);
  EXPECT_EQ(ReadFile(trash / "files/my file%.txt"), "content");
  EXPECT_EQ(ReadFile(trash / "files/my file%.txt.2"), "second");
  EXPECT_TRUE(fs::exists(trash / "info/my file%.txt.2.trashinfo"));
}

TEST(HostTrash, FoldersAndFailures) {
  TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
  fs::create_directories(dir.path() / "folder/inner");
  // The path ends in a slash, so its last component is empty; the trashed entry must still be
  // called "folder" and keep its contents.
  EXPECT_EQ(oslayer::MoveToTrash((dir.path() / "folder/").string()), 0);
  EXPECT_TRUE(fs::is_directory(dir.path() / "data/Trash/files/folder/inner"));
  EXPECT_EQ(oslayer::MoveToTrash((dir.path() / "missing").string()), ENOENT);
  // A failed move must not leave an info record behind that describes a file the trash does not
  // hold.
  EXPECT_FALSE(fs::exists(dir.path() / "data/Trash/info/missing.trashinfo"));
}

// The create flag is combined with the folder id by OR. Without it a missing folder gives no path
// and nothing is made; with it both missing levels, cfg and cfg/deep, are created. Once the folder
// exists, the plain lookup succeeds.
TEST(HostFolders, CreatedOnlyWhenAsked) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "cfg/deep").string());
  ScopedEnv data("XDG_DATA_HOME", (dir.path() / "share").string());
  EXPECT_FALSE(oslayer::UserFolderPath(oslayer::kFolderAppData));
  EXPECT_FALSE(fs::exists(dir.path() / "cfg"));
  EXPECT_EQ(oslayer::UserFolderPath(oslayer::kFolderAppData | oslayer::kFolderCreate),
            (dir.path() / "cfg/deep").string());
  EXPECT_TRUE(fs::is_directory(dir.path() / "cfg/deep"));
  EXPECT_EQ(oslayer::UserFolderPath(oslayer::kFolderAppData), (dir.path() / "cfg/deep").string());
  fs::create_directories(dir.path() / "share");
  EXPECT_EQ(oslayer::UserFolderPath(oslayer::kFolderLocalAppData), (dir.path() / "share").string());
  // Id 5 yields no path even with the create flag, so that flag cannot turn an unsupported id into
  // a folder.
  EXPECT_FALSE(oslayer::UserFolderPath(5 | oslayer::kFolderCreate));
}

TEST(HostNetwork, OneRowPerInterfaceAndTheLoopbackAddress) {
  std::vector<oslayer::InterfaceRow> interfaces;
  ASSERT_EQ(oslayer::ReadInterfaceTable(interfaces), 0);
  std::size_t expected = 0;
  // The kernel lists interfaces under /sys/class/net, which gives a count independent of the code
  // under test.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/sys/class/net")) ++expected;
  EXPECT_EQ(interfaces.size(), expected);
  bool loopback = false;
  for (const auto& row : interfaces) loopback = loopback || row.type == oslayer::kIfLoopback;
  EXPECT_TRUE(loopback);

  std::vector<oslayer::AddressRow> addresses;
  ASSERT_EQ(oslayer::ReadAddressTable(addresses), 0);
  // Address and mask bytes are stored in written order, 127 first. The type is a set of flags, so
  // the primary bit is tested with a mask and other bits may be set.
  const auto lo = std::find_if(addresses.begin(), addresses.end(), [](const oslayer::AddressRow& r) {
    return r.address == std::array<std::uint8_t, 4>{127, 0, 0, 1};
  });
  ASSERT_NE(lo, addresses.end());
  EXPECT_EQ(lo->mask, (std::array<std::uint8_t, 4>{255, 0, 0, 0}));
  EXPECT_TRUE(lo->type & oslayer::kAddrPrimary);
  EXPECT_GT(lo->interface_index, 0u);
}

TEST(HostVolumes, KindsAndInformation) {
  const auto volumes = oslayer::MountedVolumes();
  ASSERT_TRUE(volumes);
  ASSERT_FALSE(volumes->empty());
  for (const auto& v : *volumes) EXPECT_EQ(v.root.back(), '/');
  EXPECT_EQ(oslayer::DriveKindOf("/no/such/mount"), oslayer::kDriveNoRoot);
  for (const auto& v : *volumes) {
    if (v.type == "tmpfs") {
      // The kind of the mount that is visible there, which the last entry names.
      const auto last = std::find_if(volumes->rbegin(), volumes->rend(),
                                     [&](const oslayer::MountEntry& m) { return m.root == v.root; });
      if (last->type == "tmpfs") {
        EXPECT_EQ(oslayer::DriveKindOf(v.root), oslayer::kDriveRamDisk) << v.root;
      }
    }
  }
  const auto info = oslayer::VolumeInformation("/");
  ASSERT_TRUE(info);
  EXPECT_GT(info->max_component_length, 0u);
  EXPECT_FALSE(info->fs_name.empty());
  EXPECT_FALSE(oslayer::VolumeInformation("/no/such/path"));
}

TEST(HostEnvironment, PutenvOfTheLoadedCLibrary) {
  ASSERT_EQ(oslayer::PutenvInCRuntime("HOSTLAYER_TEST_VAR=one two"), 0);
  EXPECT_EQ(oslayer::GetEnvironment("HOSTLAYER_TEST_VAR"), "one two");
  const auto entries = oslayer::EnvironmentEntries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "HOSTLAYER_TEST_VAR=one two"), entries.end());
  // An empty value after the equals sign removes the variable, and the lookup then gives no value
  // instead of an empty string. This also keeps the variable from reaching later tests.
  ASSERT_EQ(oslayer::PutenvInCRuntime("HOSTLAYER_TEST_VAR="), 0);
  EXPECT_FALSE(oslayer::GetEnvironment("HOSTLAYER_TEST_VAR"));
}

TEST(HostSystem, Facts) {
  EXPECT_EQ(oslayer::IsNtPlatform(), false);
  EXPECT_FALSE(oslayer::ForegroundLockTimeout());
  EXPECT_FALSE(oslayer::SetForegroundLockTimeout(200));
  // Both factors are widened before multiplying, so the product does not overflow where long has
  // 32 bits.
  EXPECT_EQ(oslayer::PhysicalMemorySize(),
            static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
  const auto before = oslayer::BytesAllocated();
  std::vector<char> block(1 << 20, 'x');
  // The block is 1048576 bytes; the counter must rise by at least 1044480, which leaves 4096 bytes
  // of slack for other changes in the heap between the two readings.
  EXPECT_GE(oslayer::BytesAllocated(), before + (1 << 20) - 4096);
  EXPECT_TRUE(oslayer::SystemDirectory());
  EXPECT_EQ(oslayer::OsDirectory(), "/");
  const auto user = oslayer::CurrentUserName();
  ASSERT_TRUE(user);
  // The name's own length is not enough as the argument: for a user called root, passing 4 must
  // give no name.
  EXPECT_FALSE(oslayer::CurrentUserName(user->size()));
}

}  // namespace
