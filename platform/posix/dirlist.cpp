/*
 * Wraps opendir and readdir, taking an entry's type from the directory itself where possible and
 * calling fstatat only for links, unknown or special types, or a requested status.
 */
#include "platform/posix/dirlist.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace oslayer {

int DirectoryReader::Open(const std::string& path) {
  dir_.reset(opendir(path.c_str()));
  return dir_ ? 0 : errno;
}

std::optional<DirectoryEntry> DirectoryReader::Next(bool with_status, int& error) {
  error = 0;
  if (!dir_) {
    error = EBADF;
    return std::nullopt;
  }
  // readdir returns null both at the end and on failure; only errno, cleared first, tells them
  // apart.
  errno = 0;
  const dirent* e = readdir(dir_.get());
  if (!e) {
    error = errno;
    return std::nullopt;
  }
  DirectoryEntry entry;
  entry.name = e->d_name;
  entry.hidden = entry.name.size() > 1 && entry.name.front() == '.' && entry.name != "..";
  entry.is_link = e->d_type == DT_LNK;
  entry.is_directory = e->d_type == DT_DIR;
  const bool type_known = e->d_type == DT_DIR || e->d_type == DT_REG;
  if (with_status || !type_known) {
    struct stat st {};
    const int fd = dirfd(dir_.get());
    // The link's target is tried first; a dangling link falls back to the link's own status.
    if (fstatat(fd, e->d_name, &st, 0) == 0 || fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.is_directory = S_ISDIR(st.st_mode);
      if (e->d_type == DT_UNKNOWN) {
        struct stat own {};
        entry.is_link = fstatat(fd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
      }
      if (with_status) entry.status = FileStatusFromStat(st);
    }
  }
  return entry;
}

}  // namespace oslayer
