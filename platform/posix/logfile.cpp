#include "platform/posix/logfile.h"

#include <fcntl.h>
#include <unistd.h>

namespace oslayer {

std::FILE* OpenAppendLog(const std::string& path) {
  const int opened = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (opened < 0) return nullptr;
  int fd = opened;
  if (fd < 3) {  // a missing standard stream must stay missing for the child
    fd = fcntl(opened, F_DUPFD_CLOEXEC, 3);
    close(opened);
    if (fd < 0) return nullptr;
  }
  std::FILE* stream = fdopen(fd, "a");
  if (!stream) close(fd);
  return stream;
}

}  // namespace oslayer
