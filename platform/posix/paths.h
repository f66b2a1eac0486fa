// Path names of this platform: separators, absolute names, joining, and
// existence tests.
#pragma once

#include <string>
#include <string_view>

namespace oslayer {

inline constexpr char kPathSeparator = '/';

inline bool IsPathSeparator(char c) { return c == kPathSeparator; }
inline bool IsAbsolutePath(std::string_view path) { return !path.empty() && IsPathSeparator(path.front()); }

// Joins two parts: an empty second part gives the first, an absolute second
// part or an empty first part gives the second; otherwise one separator is
// put between them unless the first already ends in one.
std::string JoinPath(std::string_view first, std::string_view second);

// True when the name exists and is not a directory.
bool IsExistingFile(const std::string& path);
bool IsExistingDirectory(const std::string& path);

}  // namespace oslayer
