// The file-status values of dirprobe and its directory walk, free of Python.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/dirlist.h"
#include "platform/posix/filestatus.h"

namespace dirprobe {

// The fields a stat index can name.
enum class Field { kMode, kSize, kMtime, kHidden };

inline constexpr long kModeIndex = 0;
inline constexpr long kSizeIndex = 6;
inline constexpr long kMtimeIndex = 8;
inline constexpr long kHiddenIndex = -2;

std::optional<Field> FieldOfIndex(long index);

// The standard status mode: directory or file, read-only or not.
int ModeOf(const oslayer::FileStatus& status);

// Seconds since 1970 with the whole seconds taken as a signed 32-bit number.
double MtimeOf(const oslayer::FileStatus& status);

struct WalkEntry {
  std::string path;  // pathname, a separator, the entry's name
  bool is_directory = false;
  bool hidden = false;
  std::optional<oslayer::FileStatus> status;
};

// Lists `pathname` (its entries in the system's order, "." and ".." left
// out, hidden ones only when asked), descending into each folder right after
// it is seen when `recurse` is set. Links to folders are listed as folders but
// not descended into, so that a link cycle cannot make the walk endless.
// `visit` answers false to stop the walk. Answers 0, or the error number of
// the folder that could not be read.
int WalkDirectory(const std::string& pathname, bool recurse, bool include_hidden, bool with_status,
                  const std::function<bool(const WalkEntry&)>& visit, bool& stopped);

}  // namespace dirprobe
