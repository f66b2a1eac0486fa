/*
 * Turns a raw file status into the numbers a stat caller expects and walks a directory tree
 * through a callback. WalkDirectory hands each entry to visit before descending into it, so a
 * folder comes ahead of its contents. All levels of the recursion share one stopped flag, and a 0
 * return means a complete walk only while that flag is false.
 */
#include "helpers/dirprobe_core.h"

#include <cstdint>

namespace dirprobe {

std::optional<Field> FieldOfIndex(long index) {
  switch (index) {
    case kModeIndex:
      return Field::kMode;
    case kSizeIndex:
      return Field::kSize;
    case kMtimeIndex:
      return Field::kMtime;
    case kHiddenIndex:
      return Field::kHidden;
    default:
      return std::nullopt;
  }
}

int ModeOf(const oslayer::FileStatus& status) {
  if (status.is_directory) return status.read_only ? 040555 : 040777;
  return status.read_only ? 0100444 : 0100666;
}

double MtimeOf(const oslayer::FileStatus& status) {
  // The low 32 bits are reread as signed: 2147483648 becomes -2147483648.
  const auto whole = static_cast<std::int32_t>(static_cast<std::uint32_t>(status.mtime_seconds));
  return static_cast<double>(whole) + static_cast<double>(status.mtime_100ns) * 100 * 1e-9;
}

int WalkDirectory(const std::string& pathname, bool recurse, bool include_hidden, bool with_status,
                  const std::function<bool(const WalkEntry&)>& visit, bool& stopped) {
  stopped = false;
  oslayer::DirectoryReader reader;
  if (const int err = reader.Open(pathname)) return err;
  for (;;) {
    int err = 0;
    auto entry = reader.Next(with_status, err);
    if (!entry) return err;
    if (entry->name == "." || entry->name == "..") continue;
    if (entry->hidden && !include_hidden) continue;
    WalkEntry walked;
    walked.path = pathname + "/" + entry->name;
    walked.is_directory = entry->is_directory;
    walked.hidden = entry->hidden;
    walked.status = entry->status;
    if (!visit(walked)) {
      stopped = true;
      return 0;
    }
    if (recurse && entry->is_directory && !entry->is_link) {
      // The nested call clears stopped on entry, which loses nothing because a true value has
      // already ended the walk.
      if (const int sub = WalkDirectory(walked.path, recurse, include_hidden, with_status, visit, stopped);
          sub || stopped) {
        return sub;
      }
    }
  }
}

}  // namespace dirprobe
