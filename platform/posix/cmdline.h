// Command lines as one string, in the POSIX shell's word syntax (without any
// expansion): QuoteArgument gives a word that SplitCommandLine turns back into
// exactly the same argument, whatever quotes, blanks or backslashes it holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oslayer {

std::string QuoteArgument(std::string_view arg);

// Blanks, tabs and line ends separate words; single quotes take everything up
// to the next one literally; inside double quotes a backslash escapes only
// $ ` " \ and a line end; elsewhere it escapes the next character. None for an
// unterminated quote.
std::optional<std::vector<std::string>> SplitCommandLine(std::string_view line);

}  // namespace oslayer
