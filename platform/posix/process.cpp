/*
 * Starts child programs and collects their exit codes. SpawnChild forks, and the child reports
 * trouble through a pipe that closes by itself when the program starts, so the parent learns of a
 * failed exec before returning. On success the caller holds the pid and should pass it to
 * WaitForExitCode to reap the child.
 */
#include "platform/posix/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace oslayer {

namespace {

// What the child reports through its status pipe before it runs the program.
struct ChildReport {
  int stage;  // 1: kill-with-parent could not be set, 2: the program could not be run
  int error;
};

void Report(int fd, int stage, int error) {
  const ChildReport report{stage, error};
  ssize_t n;
  do {
    n = write(fd, &report, sizeof report);
  } while (n < 0 && errno == EINTR);
}

}  // namespace

StdHandleCopy CopyStandardHandle(int which) {
  StdHandleCopy copy;
  // Probing first separates a closed stream from a failed duplication.
  if (fcntl(which, F_GETFD) < 0) {
    copy.state = errno == EBADF ? HandleCopyState::kMissing : HandleCopyState::kFailed;
    return copy;
  }
  // Numbers from 3 up keep the copy clear of the slots that SpawnChild overwrites in the child.
  const int fd = fcntl(which, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return copy;
  copy.fd.Reset(fd);
  copy.state = HandleCopyState::kCopied;
  return copy;
}

SpawnResult SpawnChild(const std::vector<std::string>& argv, const std::array<int, 3>& std_fds, bool kill_with_parent) {
  SpawnResult result;
  if (argv.empty() || argv[0].empty()) {
    result.error = ENOENT;
    return result;
  }
  // Built before fork, since allocating memory in the child may deadlock. The pointers borrow from
  // argv.
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid < 0) {
    result.error = errno;
    return result;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    const int report_fd = write_end.Get();
    if (kill_with_parent) {
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) Report(report_fd, 1, errno);
      // If the parent died before prctl took effect, no signal would come; a changed parent pid
      // reveals that.
      if (getppid() != parent) _exit(127);
    }
    for (int i = 0; i < 3; ++i) {
      if (std_fds[i] >= 0) {
        if (std_fds[i] != i && dup2(std_fds[i], i) < 0) {
          Report(report_fd, 2, errno);
          _exit(127);
        }
        // With equal numbers there is no dup2 to clear close-on-exec, so the flag is cleared here.
        if (std_fds[i] == i) fcntl(i, F_SETFD, 0);
      } else {
        close(i);
      }
    }
    // Returns only on failure; success closes the pipe through O_CLOEXEC.
    execvp(cargv[0], cargv.data());
    Report(report_fd, 2, errno);
    _exit(127);
  }

  // While the parent held its own write end, the read below would not see the end of the pipe.
  write_end.Reset();
  ChildReport report{};
  for (;;) {
    const ssize_t n = read(read_end.Get(), &report, sizeof report);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof report)) break;  // end: the program runs
    // Not fatal: the child carries on, so the loop reads again for an exec failure or the end.
    if (report.stage == 1) {
      result.kill_with_parent_failed = true;
    } else {
      result.error = report.error;
      int status;
      // The child has failed and is exiting; reaping it here leaves no zombie, and result.pid is
      // not set.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return result;
    }
  }
  result.pid = pid;
  return result;
}

std::optional<int> WaitForExitCode(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

}  // namespace oslayer
