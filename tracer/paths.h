// Path names and file identity: absolute names, same-file tests and the
// registry of canonical names (POSIX forms).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tracer/hash_table.h"

namespace tsteptrap {

// 16 bytes that identify a file: device, then inode, each zero-extended.
using FileNumber = std::array<uint8_t, 16>;

struct FileIdentity {
  enum Status { kFound, kMissing, kError } status = kMissing;
  uint64_t dev = 0, ino = 0;
};

struct PathServices {
  std::function<std::optional<std::string>()> getcwd;            // none on failure
  std::function<FileIdentity(const std::string&)> identify;      // stat of a name
  std::function<int64_t()> now_seconds;                          // wall clock
  std::function<void(int category, const std::string&)> report;  // debug output
};

class PathState {
 public:
  explicit PathState(PathServices services);
  ~PathState();
  PathState(const PathState&) = delete;
  PathState& operator=(const PathState&) = delete;

  // Absolute, normalised name (cached); none when the current directory is unknown.
  std::optional<std::string> absname(std::string_view name);
  // The file number of a name: 0 with found set or cleared, -1 on failure.
  int file_number(std::string_view name, FileNumber* number, bool* found);
  // 1 when both names denote the same file.
  int samefile(std::string_view a, std::string_view b);
  std::optional<std::string> canonical_key(std::string_view name);
  std::optional<std::string> lookup_canonical(std::string_view name, std::string_view checksum);
  std::optional<std::string> register_canonical(std::string_view name, std::string_view checksum, bool* is_new);

  bool canonical_mode = true;  // use_canonical_pathnames

 private:
  void say(int category, const std::string& text) const;
  bool recently_failed(const std::string& name);
  void record_failure(const std::string& name);

  PathServices svc_;
  HashTable absname_cache_{0};
  HashTable failed_lookups_{0};
  HashTable posix_ids_{0};
  HashTable canonical_by_number_{16};
  HashTable canonical_by_absname_{0};
  HashTable canonical_by_checksum_{0};
};

// True when a name is absolute in the POSIX sense.
inline bool is_absolute_name(std::string_view name) { return !name.empty() && name[0] == '/'; }

// Cuts a final ".pyc" or ".pyo" (any case) to ".py".
std::string strip_compiled_suffix(std::string_view name);

// Splits, drops "." and empty parts, folds "..": the POSIX normal form.
std::string normalise_posix(std::string_view joined, const std::function<void(const std::string&)>& report);

}  // namespace tsteptrap
