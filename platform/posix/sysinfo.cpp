/*
 * Asks uname, sysconf and the C library's heap counters at call time and keeps no state; a failed
 * system query becomes an empty optional or 0.
 */
#include "platform/posix/sysinfo.h"

#include <malloc.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/posix/paths.h"

namespace oslayer {

std::optional<bool> IsNtPlatform() {
  struct utsname name {};
  // Only success matters here; the names uname fills in are not looked at.
  if (uname(&name) != 0) return std::nullopt;
  return false;
}

std::optional<std::string> SystemDirectory() {
  std::string dir = "/usr/bin";
  if (!IsExistingDirectory(dir)) return std::nullopt;
  return dir;
}

std::optional<std::string> OsDirectory() {
  std::string dir = "/";
  if (!IsExistingDirectory(dir)) return std::nullopt;
  return dir;
}

std::optional<int> ForegroundLockTimeout() { return std::nullopt; }

bool SetForegroundLockTimeout(int) { return false; }

std::uint64_t PhysicalMemorySize() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  // Both factors are widened first, so the product is computed in 64 bits.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::int64_t BytesAllocated() {
  const struct mallinfo2 info = mallinfo2();
  // Blocks that malloc maps separately are counted in hblkhd, not in uordblks.
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

}  // namespace oslayer
