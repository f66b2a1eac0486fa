// The platform layer used by the launchers: command-line quoting and
// splitting, wide text, the settings store, error boxes, child processes and
// shared libraries.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/posix/cmdline.h"
#include "platform/posix/dynlib.h"
#include "platform/posix/logfile.h"
#include "platform/posix/message_box.h"
#include "platform/posix/process.h"
#include "platform/posix/selfpath.h"
#include "platform/posix/settings_store.h"
#include "platform/posix/textconv.h"
#include "tests/support/scratch.hpp"

namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

using scratch::ReadFile;
using scratch::ScopedEnv;
using scratch::TempDir;

TEST(OsLayerCmdline, SplitsShellWords) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"  a  b\tc\n", {"a", "b", "c"}},
      {"\"a b\" 'c d'", {"a b", "c d"}},
      {"\"\" ''", {"", ""}},
      {"a\\ b", {"a b"}},
      {"\"x\\\"y\" \"\\$\\`\\\\\" \"\\n\"", {"x\"y", "$`\\", "\\n"}},
      {"'it'\\''s'", {"it's"}},
      {"ab\"cd\"'ef'", {"abcdef"}},
      {"a\\\nb", {"ab"}},
      {"end\\", {"end\\"}},
  };
  for (const Case& c : cases) {
    // The result is compared as an optional, so the empty line has to give a present, empty list
    // of words. A failed split would compare unequal to it.
    EXPECT_EQ(oslayer::SplitCommandLine(c.line), c.words) << c.line;
  }
  // The third line reads a "b\" and stays open, because the backslash takes the last quote as a
  // plain character. Only an open quote is an error here. A lone backslash at the end of a line,
  // as in the last case above, is kept as text.
  for (const char* bad : {"\"open", "'open", "a \"b\\\""}) {
    EXPECT_FALSE(oslayer::SplitCommandLine(bad)) << bad;
  }
}

TEST(OsLayerCmdline, QuotedArgumentsSplitBackExactly) {
  // The fixed words are those that simple quoting loses: the empty word vanishes unless it is
  // quoted, and a backslash at the end could swallow the closing quote.
  std::vector<std::string> args{
      "", " ", "\"", "\\", "\\\\\"", "trailing\\", "$x", "`x`", "'", "a\nb", std::string(2000, '\\'), "é ünï"};
  // The constant seed gives the same 200 words in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const std::string alphabet = "ab \t\n\"'\\$`!*?;&|<>()";
  for (int i = 0; i < 200; ++i) {
    std::string s;
    // Lengths run from 0 to 11, so empty words also turn up among the random ones.
    const int len = static_cast<int>(rng() % 12);
    for (int k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
    args.push_back(s);
  }
  std::string line;
  // The space after each word is the separator. The one after the last word must not produce an
  // extra empty word.
  for (const auto& a : args) line += oslayer::QuoteArgument(a) + " ";
  EXPECT_EQ(oslayer::SplitCommandLine(line), args);
}

TEST(OsLayerCmdline, QuotedFormMatchesTheShell) {
  // The same line handed to /bin/sh gives the same words.
  const std::vector<std::string> args{"a b", "x\"y", "tail\\", "$HOME", "`id`", "it's"};
  // printf uses its format again for each further argument, so every word the shell sees comes out
  // on its own line. A wrongly quoted $HOME or `id` would show up expanded.
  std::string line = "printf '%s\\n'";
  for (const auto& a : args) line += " " + oslayer::QuoteArgument(a);
  FILE* p = popen(line.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  EXPECT_EQ(out, "a b\nx\"y\ntail\\\n$HOME\n`id`\nit's\n");
}

TEST(OsLayerText, WideRoundTripKeepsUndecodableBytes) {
  // The samples include bytes that cannot occur in UTF-8, a lead byte with nothing after it, and
  // the three-byte form of a surrogate, which UTF-8 forbids. All of them must come back byte for
  // byte.
  const std::string samples[] = {
      "plain", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", "bad\xFF\xFE byte", "\xC3", "\xED\xA0\x80", ""};
  for (const std::string& s : samples) EXPECT_EQ(oslayer::Utf8FromWide(oslayer::WideFromUtf8(s)), s);
  EXPECT_EQ(oslayer::WideFromUtf8("h\xC3\xA9"), L"h\u00e9");
  // An undecodable byte becomes 0xDC00 plus its value, here 0xDC00 + 0xFF = 0xDCFF. Valid UTF-8
  // never decodes to such a lone surrogate, so the way back can tell it from real text.
  EXPECT_EQ(oslayer::WideFromUtf8("\xFF"), std::wstring(1, static_cast<wchar_t>(0xDCFF)));
}

TEST(OsLayerSettings, ReadsValuesByHiveKeyAndName) {
  TempDir root;
  ScopedEnv env(oslayer::kSettingsRootVariable, root.path().string());
  const std::string key = "SOFTWARE\\QUORVANTELLIX\\TRELNIX\\11\\INSTALL";
  const auto user_key = fs::path(oslayer::SettingsKeyFolder(oslayer::SettingsHive::kCurrentUser, key));
  // Each backslash in the key starts a new folder level, and the hive picks the folder directly
  // under the root.
  EXPECT_EQ(user_key, root.path() / "current-user/SOFTWARE/QUORVANTELLIX/TRELNIX/11/INSTALL");
  EXPECT_EQ(fs::path(oslayer::SettingsValuePath(oslayer::SettingsHive::kLocalMachine, key, "TRELHOME")),
            root.path() / "local-machine/SOFTWARE/QUORVANTELLIX/TRELNIX/11/INSTALL/TRELHOME");
  EXPECT_FALSE(oslayer::ReadStoredSetting(oslayer::SettingsHive::kCurrentUser, key, "TRELHOME"));

  fs::create_directories(user_key);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the next line reads it.
  std::ofstream(user_key / "TRELHOME") << "/opt/trel\n";
  EXPECT_EQ(oslayer::ReadStoredSetting(oslayer::SettingsHive::kCurrentUser, key, "TRELHOME"), "/opt/trel");
  // The value exists only for the current user. A lookup in one hive does not fall back to the
  // other.
  EXPECT_FALSE(oslayer::ReadStoredSetting(oslayer::SettingsHive::kLocalMachine, key, "TRELHOME"));
  EXPECT_FALSE(oslayer::ReadStoredSetting(oslayer::SettingsHive::kCurrentUser, key, "OTHER"));

  // A value that does not fit reads as not found; a folder is no value.
  std::ofstream(user_key / "BIG") << std::string(5000, 'x');
  EXPECT_FALSE(oslayer::ReadStoredSetting(oslayer::SettingsHive::kCurrentUser, key, "BIG"));
  fs::create_directories(user_key / "DIR");
  EXPECT_FALSE(oslayer::ReadStoredSetting(oslayer::SettingsHive::kCurrentUser, key, "DIR"));
}

TEST(OsLayerSettings, ReadsAtMostTheLargestValueThatFits) {
  TempDir root;
  ScopedEnv env(oslayer::kSettingsRootVariable, root.path().string());
  const auto hive = oslayer::SettingsHive::kCurrentUser;
  const std::string key = "K";
  const fs::path folder = oslayer::SettingsKeyFolder(hive, key);
  fs::create_directories(folder);
  struct Case {
    std::string content;
    bool found;
  } cases[] = {
      {std::string(15, 'x'), true},         // 15 bytes and the terminator: just fits
      {std::string(15, 'x') + "\n", true},  // the final line end is no part of the value
      {std::string(16, 'x'), false},
      {std::string(15, 'x') + "\n\n", false},
  };
  for (const Case& c : cases) {
    std::ofstream(folder / "V", std::ios::trunc) << c.content;
    // The limit of 16 includes a terminator, which leaves 15 bytes for the value. Only one line
    // end is dropped: 15 bytes and two line ends still leave 16, one too many.
    const auto value = oslayer::ReadStoredSetting(hive, key, "V", 16);
    EXPECT_EQ(value, c.found ? std::optional<std::string>(std::string(15, 'x')) : std::nullopt) << c.content.size();
  }
}

TEST(OsLayerSettings, OnlyRegularFilesAreRead) {
  // A FIFO without a writer would block a reader; /dev/zero never ends.
  TempDir root;
  ScopedEnv env(oslayer::kSettingsRootVariable, root.path().string());
  const auto hive = oslayer::SettingsHive::kLocalMachine;
  const fs::path folder = oslayer::SettingsKeyFolder(hive, "K");
  fs::create_directories(folder);
  ASSERT_EQ(mkfifo((folder / "FIFO").c_str(), 0600), 0);
  // ZERO and LINK are both symbolic links, so the decision has to rest on what the link points to,
  // not on its being a link.
  fs::create_symlink("/dev/zero", folder / "ZERO");
  std::ofstream(root.path() / "real") << "/opt/trel";
  fs::create_symlink(root.path() / "real", folder / "LINK");
  EXPECT_FALSE(oslayer::ReadStoredSetting(hive, "K", "FIFO"));
  EXPECT_FALSE(oslayer::ReadStoredSetting(hive, "K", "ZERO"));
  EXPECT_EQ(oslayer::ReadStoredSetting(hive, "K", "LINK"), "/opt/trel");  // a link to a file is fine
}

TEST(OsLayerMessageBox, WritesTitleTextAndNoteToTheLogFile) {
  TempDir dir;
  const fs::path log = dir.path() / "boxes.txt";
  ScopedEnv env(oslayer::kMessageLogVariable, log.string());
  struct Case {
    const char* note;
    const char* err;
    const char* record;
  } cases[] = {
      {"", "Title: Some text.\n", "Title\nSome text.\n\n"},
      {"Looked in /a.", "Title: Some text.\nLooked in /a.\n", "Title\nSome text.\nLooked in /a.\n\n"},
  };
  std::string records;
  for (const Case& c : cases) {
    // The capture has to start before the box is shown, and it is ended in each round so that the
    // next case sees only its own output.
    testing::internal::CaptureStderr();
    oslayer::ShowErrorBox("Title", "Some text.", c.note);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    // The records add up: in the second round the file must hold both, which shows that the first
    // one was not overwritten.
    records += c.record;
    EXPECT_EQ(ReadFile(log), records);  // appended
  }
}

TEST(OsLayerLogFile, AppendsAndStaysOffTheStandardStreams) {
  TempDir dir;
  const fs::path log = dir.path() / "log.txt";
  std::ofstream(log) << "first\n";
  const int saved = dup(0);
  close(0);  // the lowest free number is now a standard stream's
  std::FILE* f = oslayer::OpenAppendLog(log.string());
  // Standard input is put back before the first assertion, since a failing ASSERT returns at once
  // and would leave descriptor 0 closed for the tests that follow.
  dup2(saved, 0);
  close(saved);
  ASSERT_NE(f, nullptr);
  EXPECT_GE(fileno(f), 3);
  // With this flag the log's descriptor is closed when a child process starts another program, so
  // children do not inherit it.
  EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
  std::fputs("second\n", f);
  std::fclose(f);
  EXPECT_EQ(ReadFile(log), "first\nsecond\n");
  // Missing parent folders are not created. The open fails and gives null.
  EXPECT_EQ(oslayer::OpenAppendLog((dir.path() / "no/such/dir/log").string()), nullptr);
}

TEST(OsLayerSelf, ProgramPathAndArguments) {
  const auto path = oslayer::ProgramPath();
  ASSERT_TRUE(path);
  // This compares the files themselves, not the spelling of their paths.
  EXPECT_TRUE(fs::equivalent(*path, "/proc/self/exe"));
  // The argument is the buffer size. A path that fills the buffer exactly cannot be told from one
  // that was cut off, so a path of 10 bytes needs a size of 11.
  EXPECT_FALSE(oslayer::ProgramPath(path->size()));  // would fill the buffer
  EXPECT_TRUE(oslayer::ProgramPath(path->size() + 1));
  const auto args = oslayer::SystemArguments();
  ASSERT_TRUE(args);
  EXPECT_FALSE(args->empty());
}

TEST(OsLayerProcess, ChildGetsArgumentsAndStreamsAndItsExitCodeComesBack) {
  TempDir dir;
  const fs::path out = dir.path() / "out.txt";
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // The word "sh" after the script becomes $0, so "$@" holds "a b" and the empty word. printf
  // writes "a b|" for the first and "|" for the second, which makes "a b||" and proves that the
  // empty argument arrived.
  const auto result =
      oslayer::SpawnChild({"/bin/sh", "-c", "printf '%s|' \"$@\"; exit 7", "sh", "a b", ""}, {-1, fd, -1}, true);
  close(fd);
  ASSERT_TRUE(result.pid);
  EXPECT_FALSE(result.kill_with_parent_failed);
  // Waiting comes before the file is read, so the child has finished writing by then.
  EXPECT_EQ(oslayer::WaitForExitCode(*result.pid), 7);
  EXPECT_EQ(ReadFile(out), "a b||");
}

TEST(OsLayerProcess, MissingProgramIsReportedNotRun) {
  const auto result = oslayer::SpawnChild({"/no/such/program"}, {-1, -1, -1}, true);
  EXPECT_FALSE(result.pid);
  // The failed start comes back to the caller as an errno value, not as the exit code of a child.
  // An empty argument list gives no process either.
  EXPECT_EQ(result.error, ENOENT);
  EXPECT_FALSE(oslayer::SpawnChild({}, {-1, -1, -1}, true).pid);
}

TEST(OsLayerProcess, SignalledChildGivesShellStyleCode) {
  // $$ is the shell's own process id, so the child ends itself by the signal and never returns an
  // exit code.
  const auto result = oslayer::SpawnChild({"/bin/sh", "-c", "kill -TERM $$"}, {-1, -1, -1}, false);
  ASSERT_TRUE(result.pid);
  EXPECT_EQ(oslayer::WaitForExitCode(*result.pid), 128 + SIGTERM);
}

// Process 1 is not a child of the test, and a process can wait only for its own children.
TEST(OsLayerProcess, WaitingForAStrangerFails) { EXPECT_FALSE(oslayer::WaitForExitCode(1)); }

TEST(OsLayerProcess, StandardHandleCopies) {
  auto copy = oslayer::CopyStandardHandle(1);
  EXPECT_EQ(copy.state, oslayer::HandleCopyState::kCopied);
  // The copy lies above the three standard numbers, so it cannot take the place of a standard
  // stream that happens to be closed.
  EXPECT_GE(copy.fd.Get(), 3);
  const int saved = dup(0);
  close(0);
  // The check between closing and restoring descriptor 0 is an EXPECT, so the restore below runs
  // even if it fails.
  EXPECT_EQ(oslayer::CopyStandardHandle(0).state, oslayer::HandleCopyState::kMissing);
  dup2(saved, 0);
  close(saved);
}

TEST(OsLayerLibrary, LoadsGloballyAndFindsSymbols) {
  auto lib = oslayer::SharedLibrary::Open(LAUNCHERS_TEST_PYTHON_LIBRARY);
  ASSERT_TRUE(lib);
  EXPECT_NE(lib.Symbol("Py_Main"), nullptr);
  EXPECT_EQ(lib.Symbol("No_Such_Symbol"), nullptr);
  EXPECT_FALSE(oslayer::SharedLibrary::Open("/no/such/library.so"));
  // Absolute folders keep the search for a library independent of the working directory.
  for (const std::string& dir : oslayer::SystemLibraryFolders()) EXPECT_EQ(dir.front(), '/');
}

}  // namespace
