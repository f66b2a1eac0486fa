#include "platform/posix/shellopen.h"

#include <errno.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/posix/environment.h"

extern char** environ;

namespace oslayer {

int OpenWithDefaultProgram(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno;
  const std::string opener = GetNonEmptyEnvironment(kOpenerVariable).value_or("xdg-open");
  // A shell starts the opener in the background and ends at once, so nothing
  // is left for this process to reap; 127 means there is no such opener.
  const char* script =
      "command -v \"$0\" >/dev/null 2>&1 || exit 127\n"
      "\"$0\" \"$1\" </dev/null >/dev/null 2>&1 &\n";
  std::string sh_path = "/bin/sh";
  char* argv[] = {const_cast<char*>("sh"),           const_cast<char*>("-c"),         const_cast<char*>(script),
                  const_cast<char*>(opener.c_str()), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  const int rc = posix_spawn(&pid, sh_path.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return rc;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return ENOENT;
  return ECHILD;
}

}  // namespace oslayer
