/*
 * Joins path text without normalising it, and tests existence with stat, which follows links, so a
 * dangling link counts as missing.
 */
#include "platform/posix/paths.h"

#include <sys/stat.h>

namespace oslayer {

std::string JoinPath(std::string_view first, std::string_view second) {
  if (second.empty()) return std::string(first);
  if (first.empty() || IsAbsolutePath(second)) return std::string(second);
  std::string joined(first);
  if (!IsPathSeparator(joined.back())) joined += kPathSeparator;
  joined += second;
  return joined;
}

bool IsExistingFile(const std::string& path) {
  struct stat st {};
  // Anything but a directory passes, devices and sockets included.
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsExistingDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace oslayer
