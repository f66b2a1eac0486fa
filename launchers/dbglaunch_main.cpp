// dbglaunch: runs a user's Python program under the debugger's bootstrap
// script and exits with its exit code. Configured by environment variables;
// keeps an optional log (TRELDB_EXE_LOGFILE).
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "launchers/dbglaunch.h"
#include "platform/posix/cmdline.h"
#include "platform/posix/console.h"
#include "platform/posix/environment.h"
#include "platform/posix/logfile.h"
#include "platform/posix/process.h"
#include "platform/posix/selfpath.h"

namespace {

// Exit code of the launcher when it cannot run the child or read its exit code.
constexpr int kLaunchFailed = 101;

// stream_ is where lines go; file_ owns it only when the constructor opened a file, so stdout and
// stderr are borrowed and not closed here. Without TRELDB_EXE_LOGFILE stream_ stays null and the
// calls do nothing.
class Log {
 public:
  Log() {
    const auto target = oslayer::GetNonEmptyEnvironment("TRELDB_EXE_LOGFILE");
    if (!target) return;
    if (*target == "<stderr>") {
      stream_ = stderr;
    } else if (*target == "<stdout>") {
      stream_ = stdout;
    } else {
      file_.reset(oslayer::OpenAppendLog(*target));
      stream_ = file_.get();
    }
  }

  void Line(const std::string& text) {
    if (!stream_) return;
    std::fputs(text.c_str(), stream_);
    std::fputc('\n', stream_);
  }
  void Error(int number, const std::string& text) { Line("Error " + std::to_string(number) + ": " + text); }
  void Flush() {
    if (stream_) std::fflush(stream_);
  }

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  std::FILE* stream_ = nullptr;
};

int RunChild(const dbglaunch::Plan& plan, Log& log) {
  log.Line("Command line: " + plan.command_line);

  std::array<oslayer::StdHandleCopy, 3> copies;
  // -1 stays in place for a handle that is missing or could not be copied; neither case stops the
  // launch.
  std::array<int, 3> child_fds{-1, -1, -1};
  constexpr const char* kFailures[] = {"stdin duplication failed", "stdout duplication failed",
                                       "stderr duplication failed"};
  for (int i = 0; i < 3; ++i) {
    log.Line("Duplicating handle " + std::to_string(i));
    copies[i] = oslayer::CopyStandardHandle(i);
    switch (copies[i].state) {
      case oslayer::HandleCopyState::kCopied:
        child_fds[i] = copies[i].fd.Get();
        break;
      case oslayer::HandleCopyState::kMissing:
        log.Line("Invalid handle " + std::to_string(i));
        break;
      case oslayer::HandleCopyState::kFailed:
        log.Error(100, kFailures[i]);
        break;
    }
  }

  if (!oslayer::TreatConsoleEventsAsHandled()) log.Error(101, "control handler setting failed");

  const auto argv = oslayer::SplitCommandLine(plan.command_line);
  // Flushed before the spawn, so that text still buffered here comes out ahead of the child's own
  // output.
  log.Flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // A command line that cannot be split gives a default SpawnResult, which has no pid and so ends
  // in the same branch as a failed spawn.
  const oslayer::SpawnResult child =
      argv ? oslayer::SpawnChild(*argv, child_fds, /*kill_with_parent=*/true) : oslayer::SpawnResult{};
  if (child.kill_with_parent_failed) log.Error(101, "Job information setting failed");
  if (!child.pid) {
    log.Error(101, "Unable to create process using '" + plan.command_line + "'");
    log.Flush();
    return kLaunchFailed;
  }
  // child_fds holds numbers borrowed from copies, so the copies are released only after SpawnChild
  // has used them.
  for (auto& copy : copies) copy.fd.Reset();

  const auto code = oslayer::WaitForExitCode(*child.pid);
  if (!code) {
    log.Error(101, "Failed to get exit code of process");
    log.Flush();
    return kLaunchFailed;
  }
  log.Flush();
  return *code;
}

}  // namespace

int main(int argc, char** argv) {
  Log log;
  dbglaunch::Settings settings;
  settings.trelhome = oslayer::GetNonEmptyEnvironment("TRELHOME");
  settings.pyargs = oslayer::GetNonEmptyEnvironment("TRELDB_PYARGS");
  settings.python = oslayer::GetNonEmptyEnvironment("TRELDB_PYTHON");
  // BuildPlan reads program_path only when trelhome is none, so it is looked up only then. argv[0]
  // is the fallback, or an empty string when argc is 0.
  if (!settings.trelhome) settings.program_path = oslayer::ProgramPath().value_or(argc > 0 ? argv[0] : "");

  // With argc 0 both ends of the range are argv, which gives an empty vector.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const dbglaunch::Plan plan =
      dbglaunch::BuildPlan(args, settings, [&log](const std::string& line) { log.Line(line); });

  // The environment is changed before RunChild starts the child. The module name appears nowhere
  // in the command line, so TRELDB_NAMEDMODULETORUN is what carries it.
  oslayer::SetEnvironment("TRELHOME", plan.install_dir);
  if (plan.module_name) oslayer::SetEnvironment("TRELDB_NAMEDMODULETORUN", *plan.module_name);
  log.Flush();
  return RunChild(plan, log);
}
