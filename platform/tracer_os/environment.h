// Environment variables and the process id.
#pragma once

#include <optional>
#include <string>

namespace tracer_os {
std::optional<std::string> env_var(const char* name);
long process_id();
}  // namespace tracer_os
