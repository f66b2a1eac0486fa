// The running program: its own file and its command line as the system holds it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace oslayer {

// Full path of the program file; none when it cannot be read or when it
// would need `capacity` characters or more.
std::optional<std::string> ProgramPath(std::size_t capacity = 32768);

// The process's arguments as the system split them; none when unreadable.
std::optional<std::vector<std::string>> SystemArguments();

}  // namespace oslayer
