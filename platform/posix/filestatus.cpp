/*
 * Turns stat results into the smaller FileStatus and judges hidden names from the path text alone,
 * without touching the disk.
 */
#include "platform/posix/filestatus.h"

namespace oslayer {

FileStatus FileStatusFromStat(const struct stat& st) {
  FileStatus status;
  status.is_directory = S_ISDIR(st.st_mode);
  status.read_only = (st.st_mode & S_IWUSR) == 0;
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.mtime_seconds = st.st_mtim.tv_sec;
  // 123456789 ns becomes 1234567 units; the remainder is dropped.
  status.mtime_100ns = static_cast<std::uint32_t>(st.st_mtim.tv_nsec / 100);
  return status;
}

std::optional<FileStatus> ReadFileStatus(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) return std::nullopt;
  return FileStatusFromStat(st);
}

// Trailing separators are dropped first, so "/u/.config/" is hidden, while "." and ".." are not.
bool IsHiddenPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.size() > 1 && name.front() == '.' && name != "..";
}

}  // namespace oslayer
