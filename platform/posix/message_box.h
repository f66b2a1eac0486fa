// Error boxes for programs without a window system: the title and text go to
// standard error, and are appended to the file that TRELNIX_MESSAGE_LOG names
// so that callers can read the exact text. A record in that file is the title
// line, the text line, the note line when there is a note, then an empty line.
#pragma once

#include <string_view>

namespace oslayer {

inline constexpr const char* kMessageLogVariable = "TRELNIX_MESSAGE_LOG";

// `note`, when not empty, is a second line of the box with what this platform
// adds to the text (for instance where it looked for something).
void ShowErrorBox(std::string_view title, std::string_view text, std::string_view note = {});

}  // namespace oslayer
