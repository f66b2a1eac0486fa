// Conversion between the UTF-8 byte text of this system and the wide strings
// that the Python runtime's entry points take. Bytes that are not valid UTF-8
// travel as lone surrogates U+DC80..U+DCFF, as the runtime itself does.
#pragma once

#include <string>
#include <string_view>

namespace oslayer {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace oslayer
