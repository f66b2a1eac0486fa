// Reading the entries of one folder.
#pragma once

#include <dirent.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/posix/filestatus.h"

namespace oslayer {

struct DirectoryEntry {
  std::string name;
  bool is_directory = false;  // a folder, or a link to one
  bool is_link = false;
  bool hidden = false;
  std::optional<FileStatus> status;  // filled when asked for
};

class DirectoryReader {
 public:
  // 0, or the error number when the folder cannot be read.
  int Open(const std::string& path);
  // The next entry ("." and ".." included); none at the end or on failure,
  // with `error` set to the error number then (0 at the end).
  std::optional<DirectoryEntry> Next(bool with_status, int& error);

 private:
  std::unique_ptr<DIR, int (*)(DIR*)> dir_{nullptr, closedir};
};

}  // namespace oslayer
