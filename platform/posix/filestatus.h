// The status of one file as the environment uses it: directory and read-only
// flags, size and last-write time. Read-only means the owner may not write
// (the mode's owner-write bit, whoever asks); hidden means the name begins
// with a dot.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace oslayer {

struct FileStatus {
  bool is_directory = false;
  bool read_only = false;
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;  // since 1970-01-01 UTC
  std::uint32_t mtime_100ns = 0;   // the rest, in 100-nanosecond units
};

FileStatus FileStatusFromStat(const struct stat& st);

// Follows symbolic links; none when the file cannot be reached.
std::optional<FileStatus> ReadFileStatus(const char* path);

// Whether the last part of a path names a hidden entry.
bool IsHiddenPath(std::string_view path);

}  // namespace oslayer
