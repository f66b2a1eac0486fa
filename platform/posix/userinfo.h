// The user this process runs as.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace oslayer {

// The account name; none when unknown or when it needs `capacity` characters
// or more.
std::optional<std::string> CurrentUserName(std::size_t capacity = 256);

}  // namespace oslayer
