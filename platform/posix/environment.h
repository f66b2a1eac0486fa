// The process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oslayer {

std::optional<std::string> GetEnvironment(const char* name);
// Unset and empty read alike: none.
std::optional<std::string> GetNonEmptyEnvironment(const char* name);
bool SetEnvironment(const std::string& name, const std::string& value);
// Every NAME=value entry, in the process's order.
std::vector<std::string> EnvironmentEntries();

// Hands NAME=value to the C library's own putenv, as loaded in this process
// (the entry is kept for the rest of the process); NAME= removes NAME. None
// when that library or its putenv cannot be found.
std::optional<int> PutenvInCRuntime(std::string_view assignment);

}  // namespace oslayer
