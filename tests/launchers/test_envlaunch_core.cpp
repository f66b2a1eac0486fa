// The environment launcher's own rules: install directory candidates, the
// runtime's argument vector, failure text and where the runtime may be loaded from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "launchers/envlaunch.h"
#include "platform/posix/paths.h"
#include "tests/support/scratch.hpp"

namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

using scratch::ReadFile;
using scratch::ScopedEnv;
using scratch::TempDir;

// Two trailing parts are removed, the program and its folder. /bin/prog still leaves the root, but
// /prog and bin/prog have nothing left to name a folder above, so they give no candidate instead
// of an empty path.
TEST(EnvLaunchInstallCandidate, TakesTheFolderAboveTheProgramFolder) {
  struct Case {
    const char* program;
    std::optional<std::string> expected;
  } cases[] = {
      {"/opt/trelnix/bin/ideguilaunch", "/opt/trelnix"},
      {"/a/b/c/d/prog", "/a/b/c"},
      {"/bin/prog", "/"},
      {"/prog", std::nullopt},
      {"prog", std::nullopt},
      {"bin/prog", std::nullopt},
      {"x/bin/prog", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(envlaunch::InstallCandidate(c.program), c.expected) << c.program;
  }
}

// Builds the tree step by step so that each check differs from the last by one condition: the
// bootstrap script alone, then a folder in place of the licence, then both files, then a folder in
// place of the script.
TEST(EnvLaunchInstallCandidate, NeedsLicenceAndBootstrapAsFiles) {
  TempDir tree;
  const std::string root = tree.path().string();
  EXPECT_FALSE(envlaunch::LooksLikeInstallDirectory(root));
  tree.Touch("bootstrap/trel.py");
  EXPECT_FALSE(envlaunch::LooksLikeInstallDirectory(root));
  fs::create_directories(tree.path() / "LICENSE.txt");  // a folder of that name does not count
  EXPECT_FALSE(envlaunch::LooksLikeInstallDirectory(root));
  // The folder has to go before Touch can create a regular file under the same name.
  fs::remove(tree.path() / "LICENSE.txt");
  tree.Touch("LICENSE.txt");
  EXPECT_TRUE(envlaunch::LooksLikeInstallDirectory(root));
  fs::remove(tree.path() / "bootstrap/trel.py");
  fs::create_directories(tree.path() / "bootstrap/trel.py");
  EXPECT_FALSE(envlaunch::LooksLikeInstallDirectory(root));
}

// Exactly one separator is removed, so "/opt/t//" keeps one. The root is left whole, since
// stripping it would turn an absolute path into an empty one.
TEST(EnvLaunchInstallCandidate, LosesOneTrailingSeparatorOnly) {
  EXPECT_EQ(envlaunch::WithoutOneTrailingSeparator("/opt/t/"), "/opt/t");
  EXPECT_EQ(envlaunch::WithoutOneTrailingSeparator("/opt/t//"), "/opt/t/");
  EXPECT_EQ(envlaunch::WithoutOneTrailingSeparator("/opt/t"), "/opt/t");
  EXPECT_EQ(envlaunch::WithoutOneTrailingSeparator("/"), "/");
  EXPECT_EQ(envlaunch::WithoutOneTrailingSeparator(""), "");
}

// An absolute second path replaces the first, an empty part on either side adds no separator, and
// a first part already ending in one does not get another.
TEST(EnvLaunchPaths, JoinFollowsThePlatformRules) {
  struct Case {
    const char* first;
    const char* second;
    const char* joined;
  } cases[] = {
      {"/opt/t", "", "/opt/t"},     {"", "bootstrap/trel.py", "bootstrap/trel.py"},
      {"/opt/t", "/abs", "/abs"},   {"/opt/t", "bootstrap/trel.py", "/opt/t/bootstrap/trel.py"},
      {"/opt/t/", "x", "/opt/t/x"}, {"/", "x", "/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(oslayer::JoinPath(c.first, c.second), c.joined);
}

// The program's own name stays at the front. Interpreter options must precede the script path,
// because Python hands everything after the script to the script. The optional --verbose sits
// between the home and the caller's arguments, whose empty last entry is kept.
TEST(EnvLaunchArguments, FixedOptionsThenTheProgramsOwn) {
  const std::vector<std::string> args{"/t/bin/ideconsolelaunch", "a", "b c", ""};
  EXPECT_THAT(envlaunch::RuntimeArguments(args, "/t/bootstrap/trel.py", "/t", true),
              ElementsAre("/t/bin/ideconsolelaunch", "-OSEs", "/t/bootstrap/trel.py", "--utf8-args", "--use-trelhome",
                          "/t", "--verbose", "a", "b c", ""));
  EXPECT_THAT(envlaunch::RuntimeArguments(args, "/t/bootstrap/trel.py", "/t", false),
              ElementsAre("/t/bin/ideconsolelaunch", "-OSEs", "/t/bootstrap/trel.py", "--utf8-args", "--use-trelhome",
                          "/t", "a", "b c", ""));
  // One program name plus five fixed entries: the options, the script, --utf8-args, --use-trelhome
  // and its value. The verbose flag is the sixth.
  EXPECT_EQ(envlaunch::RuntimeArguments({"p"}, "b", "h", false).size(), 1u + 5u);
  EXPECT_EQ(envlaunch::RuntimeArguments({"p"}, "b", "h", true).size(), 1u + 6u);
}

// The reason is placed after "because" and followed by a full stop, so callers pass a bare clause
// without closing punctuation.
TEST(EnvLaunchFailure, TextNamesReasonAndSupportAddress) {
  EXPECT_EQ(envlaunch::FailureText("the trel.py file is missing", "help@example.org"),
            "Trelnix could not start because the trel.py file is missing.  Please report this error "
            "to help@example.org.");
}

// Without a candidate folder the part about LICENSE.txt is dropped and the sentence opens with the
// setting instead. The two setting files are joined by "and" in the order given.
TEST(EnvLaunchFailure, NotFoundNoteNamesEveryPlaceLookedIn) {
  const std::vector<std::string> files{"/h/.config/trelnix/settings/K/TRELHOME", "/etc/trelnix/settings/K/TRELHOME"};
  EXPECT_EQ(envlaunch::NotFoundNote("/opt/t", files),
            "Looked for LICENSE.txt and bootstrap/trel.py in /opt/t, then for the setting in "
            "/h/.config/trelnix/settings/K/TRELHOME and /etc/trelnix/settings/K/TRELHOME.");
  EXPECT_EQ(envlaunch::NotFoundNote(std::nullopt, files),
            "Looked for the setting in /h/.config/trelnix/settings/K/TRELHOME and "
            "/etc/trelnix/settings/K/TRELHOME.");
}

// Order matters as well as content: the program's folder comes first, then the install directory,
// then the system folders in their given order.
TEST(EnvLaunchRuntimeSearch, OnlyTheInstallTreeAndSystemFolders) {
  const std::vector<std::string> system{"/usr/lib/x86_64-linux-gnu", "/usr/lib"};
  EXPECT_THAT(envlaunch::RuntimeFallbackFolders("/opt/t", "/opt/t/bin", system),
              ElementsAre("/opt/t/bin", "/opt/t", "/usr/lib/x86_64-linux-gnu", "/usr/lib"));
  // Relative folders would be searched from the current folder: never taken.
  EXPECT_THAT(envlaunch::RuntimeFallbackFolders("", "bin", system),
              ElementsAre("/usr/lib/x86_64-linux-gnu", "/usr/lib"));
  // The install directory, the program folder and one system folder are the same here. It is
  // listed once, at its earliest position, and the remaining system folder follows.
  EXPECT_THAT(envlaunch::RuntimeFallbackFolders("/usr/lib", "/usr/lib", system),
              ElementsAre("/usr/lib", "/usr/lib/x86_64-linux-gnu"));
}

}  // namespace
