// The debug launcher's plan: options, script arguments, -c and -m handling,
// and the child command line, which the platform's splitter must turn back
// into exactly the arguments given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launchers/dbglaunch.h"
#include "platform/posix/cmdline.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// Keeps one BuildPlan result beside the log lines it emitted, in order, and the words its command
// line splits into, so a single call lets a test check the text, the log and the arguments as the
// child would see them.
struct PlanRun {
  dbglaunch::Plan plan;
  std::vector<std::string> log;
  std::vector<std::string> child_argv;
};

PlanRun MakePlan(const std::vector<std::string>& args, dbglaunch::Settings settings = {}) {
  // Fills in /opt/trel only when neither a home nor a program path is given. A test that sets
  // program_path alone therefore keeps trelhome unset and reaches the fallback to the program's
  // own folder.
  if (!settings.trelhome && settings.program_path.empty()) settings.trelhome = "/opt/trel";
  PlanRun run;
  run.plan = dbglaunch::BuildPlan(args, settings, [&run](const std::string& l) { run.log.push_back(l); });
  // A command line that cannot be split becomes the single word <unsplittable>, so a comparison of
  // arguments fails with a readable value instead of reading an empty optional.
  run.child_argv =
      oslayer::SplitCommandLine(run.plan.command_line).value_or(std::vector<std::string>{"<unsplittable>"});
  return run;
}

TEST(DbgLaunchPlan, NoArgumentsAndNoSettings) {
  dbglaunch::Settings settings;
  settings.program_path = "/opt/trel/bin/dbglaunch";
  const PlanRun run = MakePlan({}, settings);
  EXPECT_EQ(run.plan.install_dir, "/opt/trel/bin");
  // The blanks count: the options text ends in its own blank ("-u ") and another separates it from
  // the quoted bootstrap path, hence two in a row. The last blank stands before the script
  // arguments, which are empty here.
  EXPECT_EQ(run.plan.command_line, "\"python\" -u  \"/opt/trel/bin/bootstrap/treldb.py\" ");
  EXPECT_THAT(run.child_argv, ElementsAre("python", "-u", "/opt/trel/bin/bootstrap/treldb.py"));
  // Matches the whole log in order, so an added, dropped or moved message breaks this test. With
  // no arguments given the count is still 1, since the program itself is included.
  EXPECT_THAT(run.log,
              ElementsAre("TRELHOME is not set", "Setting from _wpgmptr, which is /opt/trel/bin/dbglaunch",
                          "Set TRELHOME=/opt/trel/bin", "pyargs from env=", "argc = 1", "Running with pyargs=-u ",
                          "  and args=", "TRELDB_PYTHON=python", "Invoking with source file",
                          "Command Line: \"python\" -u  \"/opt/trel/bin/bootstrap/treldb.py\" "));
}

// A doubled separator before the program name is dropped whole, and backslashes come back as
// forward slashes. A program directly under the root gives the same empty text as a name with no
// folder at all.
TEST(DbgLaunchPlan, InstallDirFromProgramPath) {
  struct Case {
    const char* program;
    const char* dir;
  } cases[] = {
      {"/opt/trel/bin/dbglaunch", "/opt/trel/bin"},
      {"/opt/trel/bin//dbglaunch", "/opt/trel/bin"},
      {"C:\\Trel\\bin\\dbglaunch.exe", "C:/Trel/bin"},
      {"/dbglaunch", ""},
      {"dbglaunch", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(dbglaunch::InstallDirFromProgramPath(c.program), c.dir) << c.program;
}

TEST(DbgLaunchPlan, OptionsThenScriptArguments) {
  const PlanRun run = MakePlan({"-O", "script.py", "a", "b c"});
  // The default -u stays bare while an option passed by the caller is quoted, and each is followed
  // by one blank.
  EXPECT_EQ(run.plan.options, "-u \"-O\" ");
  EXPECT_EQ(run.plan.script_args, "\"script.py\" \"a\" \"b c\" ");
  EXPECT_THAT(run.child_argv,
              ElementsAre("python", "-u", "-O", "/opt/trel/bootstrap/treldb.py", "script.py", "a", "b c"));
  // Arguments are logged with numbers starting at 1, so "b c", the fourth one given, appears as
  // argv[4].
  EXPECT_THAT(run.log, ::testing::Contains("  argv[4]=b c"));
}

// The first word that is not an option ends option handling. Here -B goes ahead of the bootstrap
// script, while -v, -m and x follow s.py untouched, so -m sets no module name.
TEST(DbgLaunchPlan, OptionsAfterTheScriptBelongToTheScript) {
  const PlanRun run = MakePlan({"-B", "s.py", "-v", "-m", "x"});
  EXPECT_THAT(run.child_argv,
              ElementsAre("python", "-u", "-B", "/opt/trel/bootstrap/treldb.py", "s.py", "-v", "-m", "x"));
  EXPECT_FALSE(run.plan.module_name);
}

TEST(DbgLaunchPlan, CommandRunsAfterTheDebuggerStub) {
  const PlanRun run = MakePlan({"-c", "print(1)", "x"});
  EXPECT_TRUE(run.plan.has_command);
  // The launcher's prefix puts the install directory on sys.path, imports the stub and deletes the
  // name sys again, all before the caller's code in the same -c string. The bootstrap script takes
  // no part in this form.
  const std::string code = "import sys; sys.path.append('''/opt/trel'''); import treldbstub; del sys; print(1)";
  EXPECT_THAT(run.child_argv, ElementsAre("python", "-u", "-c", code, "x"));
  EXPECT_THAT(run.log, ::testing::Contains("  Found -c arg at index 1"));
  EXPECT_THAT(run.log, ::testing::Contains("Invoking with -c"));
  EXPECT_THAT(run.plan.command_line, ::testing::Not(HasSubstr("treldb.py")));
}

// The module name travels only in plan.module_name and the log. The child gets neither -m nor
// pkg.mod, just the bootstrap script and the arguments after them.
TEST(DbgLaunchPlan, ModuleNameIsLeftOffTheCommandLine) {
  const PlanRun run = MakePlan({"-m", "pkg.mod", "a"});
  EXPECT_EQ(run.plan.module_name, "pkg.mod");
  EXPECT_THAT(run.child_argv, ElementsAre("python", "-u", "/opt/trel/bootstrap/treldb.py", "a"));
  EXPECT_THAT(run.log, ::testing::Contains("  Found -m arg at index 1"));
  EXPECT_THAT(run.log, ::testing::Contains("Invoking with -m pkg.mod"));
}

// An unset value means the default -u, a lone "-" means no options, and other text replaces -u
// instead of adding to it. Quotes inside the text still group words, so 'a b' arrives as one
// argument.
TEST(DbgLaunchPlan, InterpreterOptionsFromTheSettings) {
  struct Case {
    std::optional<std::string> pyargs;
    std::vector<std::string> argv;
  } cases[] = {
      {std::nullopt, {"python", "-u", "/opt/trel/bootstrap/treldb.py", "s.py"}},
      {"-", {"python", "/opt/trel/bootstrap/treldb.py", "s.py"}},
      {"-X dev", {"python", "-X", "dev", "/opt/trel/bootstrap/treldb.py", "s.py"}},
      {"-X 'a b'", {"python", "-X", "a b", "/opt/trel/bootstrap/treldb.py", "s.py"}},
  };
  for (const Case& c : cases) {
    dbglaunch::Settings settings;
    settings.pyargs = c.pyargs;
    EXPECT_THAT(MakePlan({"s.py"}, settings).child_argv, ElementsAreArray(c.argv)) << c.pyargs.value_or("unset");
  }
  // Checks the options text itself: a given value gains one trailing blank, while "-" leaves the
  // text empty, without a stray blank.
  dbglaunch::Settings settings;
  settings.pyargs = "-X dev";
  EXPECT_EQ(MakePlan({}, settings).plan.options, "-X dev ");
  settings.pyargs = "-";
  EXPECT_EQ(MakePlan({}, settings).plan.options, "");
}

TEST(DbgLaunchPlan, InstallDirUsesForwardSlashes) {
  dbglaunch::Settings settings;
  settings.trelhome = "C:\\Program Files\\Trel";
  const PlanRun run = MakePlan({}, settings);
  EXPECT_EQ(run.plan.install_dir, "C:/Program Files/Trel");
  EXPECT_EQ(run.plan.bootstrap, "C:/Program Files/Trel/bootstrap/treldb.py");
}

// The interpreter path contains a blank, so it comes back as one word only if the command line
// quotes it.
TEST(DbgLaunchPlan, InterpreterCommandFromTheSettings) {
  dbglaunch::Settings settings;
  settings.python = "/usr/local/bin/my python";
  const PlanRun run = MakePlan({"s.py"}, settings);
  EXPECT_EQ(run.child_argv.front(), "/usr/local/bin/my python");
  EXPECT_THAT(run.log, ::testing::Contains("TRELDB_PYTHON=/usr/local/bin/my python"));
}

// Quotes, blanks, backslashes and shell characters survive, whatever their
// length: nothing is cut or escaped away.
TEST(DbgLaunchPlan, EveryArgumentReachesTheChildUnchanged) {
  // The hard cases are a trailing backslash, which lands right before a closing quote and could be
  // read as escaping it, the empty argument, which must not vanish, and shell text such as $HOME,
  // which must not be expanded. The last entry is 700 + 1 + 10 = 711 characters long, to expose a
  // fixed-size buffer.
  const std::vector<std::string> awkward{
      "plain",
      "two words",
      "a\"b",
      "\"quoted\"",
      "trailing\\",
      "\\\\",
      "\"",
      "",
      "$HOME `id`",
      "it's",
      "tab\there",
      "line\nend",
      "back\\\"quote",
      std::string(700, 'x') + " " + std::string(10, '"'),
  };
  // The script name comes first so that the entries after it count as script arguments, not as
  // launcher options.
  std::vector<std::string> args{"script.py"};
  args.insert(args.end(), awkward.begin(), awkward.end());
  const PlanRun run = MakePlan(args);
  std::vector<std::string> expected{"python", "-u", "/opt/trel/bootstrap/treldb.py", "script.py"};
  expected.insert(expected.end(), awkward.begin(), awkward.end());
  EXPECT_THAT(run.child_argv, ElementsAreArray(expected));
}

TEST(DbgLaunchPlan, CommandCodeSurvivesQuotesAndBackslashes) {
  // The code mixes single, double and tripled quotes with backslashes, and the run of # makes it
  // long while remaining a Python comment. The home holds a quote too, which must be escaped
  // inside the ''' literal as it\'s, whereas the caller's code is appended as given.
  const std::string user_code = "print(\"it's\", 'x\\\\', \"\"\"q\"\"\") " + std::string(600, '#');
  dbglaunch::Settings settings;
  settings.trelhome = "/opt/it's here";
  const PlanRun run = MakePlan({"-c", user_code, "arg\\"}, settings);
  // Stops the test on a wrong count, because elements 3 and 4 are read next. The five words are
  // python, -u, -c, the code and the final argument.
  ASSERT_EQ(run.child_argv.size(), 5u);
  EXPECT_EQ(run.child_argv[3],
            "import sys; sys.path.append('''/opt/it\\'s here'''); import treldbstub; del sys; " + user_code);
  EXPECT_EQ(run.child_argv[4], "arg\\");
}

}  // namespace
