// Raw writes to an output handle (a file descriptor here), usable from any
// thread without the interpreter.
#pragma once

#include <cstdint>
#include <string_view>

namespace tracer_os {
// Writes all of text; false on a write error or an invalid handle.
bool raw_write(intptr_t handle, std::string_view text);
}  // namespace tracer_os
