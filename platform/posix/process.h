// Child processes: copies of the standard streams for a child, starting a
// child that is killed when this process goes away (its own children are not),
// and waiting for its exit code.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/fd.h"

namespace oslayer {

enum class HandleCopyState { kCopied, kMissing, kFailed };

// A copy of standard stream `which` (0, 1 or 2) for a child; kMissing when this
// process has no such stream.
struct StdHandleCopy {
  HandleCopyState state = HandleCopyState::kFailed;
  UniqueFd fd;
};
StdHandleCopy CopyStandardHandle(int which);

struct SpawnResult {
  std::optional<pid_t> pid;  // set when the child runs the program
  int error = 0;             // why it could not be started
  bool kill_with_parent_failed = false;
};

// Starts argv[0] (searched on PATH when it has no slash) with the given
// descriptors as its standard streams (-1: the child has no such stream) and
// this process's environment and folder.
SpawnResult SpawnChild(const std::vector<std::string>& argv, const std::array<int, 3>& std_fds, bool kill_with_parent);

// Waits without limit; the exit code, or 128 + the signal number for a child
// ended by a signal; none when waiting fails.
std::optional<int> WaitForExitCode(pid_t pid);

}  // namespace oslayer
