// Facts about the running system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace oslayer {

// Whether the system is of the NT family; none when the system cannot be asked.
std::optional<bool> IsNtPlatform();

// The folders of the system itself (its programs, and its root), none when
// they cannot be had.
std::optional<std::string> SystemDirectory();
std::optional<std::string> OsDirectory();

// The time for which a window keeps its foreground lock; this platform has
// none, so it can be neither read nor set.
std::optional<int> ForegroundLockTimeout();
bool SetForegroundLockTimeout(int milliseconds);

std::uint64_t PhysicalMemorySize();
// Bytes in use by the C library's allocator.
std::int64_t BytesAllocated();

}  // namespace oslayer
