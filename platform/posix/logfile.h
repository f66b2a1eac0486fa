// Log files opened for appending in text mode. Their descriptor is kept off
// the standard stream numbers and is not passed on to child processes.
#pragma once

#include <cstdio>
#include <string>

namespace oslayer {

// A stream to close with fclose, or nullptr when the file cannot be opened.
std::FILE* OpenAppendLog(const std::string& path);

}  // namespace oslayer
