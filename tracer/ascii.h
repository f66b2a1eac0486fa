// ASCII case folding for file and library names: A-Z only, whatever the
// process locale (other bytes are parts of UTF-8 characters).
#pragma once

#include <string>
#include <string_view>

namespace tsteptrap {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace tsteptrap
