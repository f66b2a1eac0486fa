// Error boxes for programs without a window system: the title and text go to
// standard error, and are appended to the file that TRELNIX_MESSAGE_LOG names
// (title line, then text line) so that callers can read the exact text.
#pragma once

#include <string_view>

namespace oslayer {

inline constexpr const char* kMessageLogVariable = "TRELNIX_MESSAGE_LOG";

void ShowErrorBox(std::string_view title, std::string_view text);

}  // namespace oslayer
