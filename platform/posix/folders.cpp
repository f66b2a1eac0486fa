/*
 * Maps a folder identifier to an XDG variable or a default below HOME, then returns the path only
 * if it is a directory or could be made one.
 */
#include "platform/posix/folders.h"

#include <errno.h>
#include <sys/stat.h>

#include "platform/posix/environment.h"
#include "platform/posix/paths.h"

namespace oslayer {

namespace {

// For "/a/b" this makes "/a", then "/a/b"; starting at 1 skips the empty prefix before the root.
// EEXIST also occurs for a plain file, hence the final directory check.
bool MakeFolders(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || IsPathSeparator(path[i])) {
      const std::string prefix = path.substr(0, i);
      if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return IsExistingDirectory(path);
}

std::optional<std::string> XdgFolder(const char* variable, const char* below_home) {
  // A relative value is passed over in favour of the default below HOME.
  if (auto set = GetNonEmptyEnvironment(variable); set && IsAbsolutePath(*set)) return set;
  auto home = GetNonEmptyEnvironment("HOME");
  if (!home) return std::nullopt;
  return JoinPath(*home, below_home);
}

}  // namespace

std::optional<std::string> UserFolderPath(int folder_and_flags) {
  const bool create = (folder_and_flags & kFolderCreate) != 0;
  std::optional<std::string> path;
  switch (folder_and_flags & ~kFolderCreate) {
    case kFolderAppData:
      path = XdgFolder("XDG_CONFIG_HOME", ".config");
      break;
    case kFolderLocalAppData:
      path = XdgFolder("XDG_DATA_HOME", ".local/share");
      break;
    default:
      return std::nullopt;
  }
  if (!path) return std::nullopt;
  if (IsExistingDirectory(*path)) return path;
  if (create && MakeFolders(*path)) return path;
  return std::nullopt;
}

}  // namespace oslayer
