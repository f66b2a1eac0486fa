// File queries used to choose the names of code objects' files.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace tracer_os {

bool file_readable(const char* name);
// Modification time in whole seconds and size, or none.
std::optional<std::pair<int64_t, int64_t>> file_time_and_size(const char* name);

}  // namespace tracer_os
