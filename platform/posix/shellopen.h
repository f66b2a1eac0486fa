// Opening a file with the user's default program for it. The opener is the
// program that TRELNIX_OPENER names, by default xdg-open; it is started in the
// background with no terminal streams.
#pragma once

#include <string>

namespace oslayer {

inline constexpr const char* kOpenerVariable = "TRELNIX_OPENER";

// Answers 0 once the opener is on its way, or an error number (ENOENT for a
// missing file or a missing opener).
int OpenWithDefaultProgram(const std::string& path);

}  // namespace oslayer
