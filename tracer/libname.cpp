/*
 * Decides from a base name alone whether a loaded library is an interpreter library. library_name
 * picks the Windows or POSIX matcher at compile time, though both are built on each platform. The
 * matchers test the name from the front, and one that fails a test comes back with both flags
 * false. parse_preferred_handle stands apart and turns text into a handle value, with 0 for none.
 */
#include "tracer/libname.h"
#include "tracer/ascii.h"

#include <cerrno>
#include <cstdlib>

namespace tsteptrap {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

bool starts_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(s[i]) != ascii_lower(prefix[i])) return false;
  return true;
}

bool ends_nocase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && starts_nocase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

LibNameMatch windows_library_name(std::string_view n) {
  LibNameMatch m;
  if (n.size() <= 4 || !ends_nocase(n, ".dll")) return m;
  // The shortest fit is python27.dll, 12 characters; python3.dll has 11, skips this branch and is
  // rejected.
  if (starts_nocase(n, "python") && n.size() >= 12) {
    // characters 7 and 8 (1-based) digits, an optional third, then .dll or _d.dll
    if (!digit(n[6]) || !digit(n[7])) return m;
    std::string_view rest = n.substr(8);
    if (!rest.empty() && digit(rest[0])) rest.remove_prefix(1);
    m.accepted = starts_nocase(rest, ".dll") || starts_nocase(rest, "_d.dll");
    return m;
  }
  // 16 is the length of libpython3.9.dll, where n[9] is '3', n[10] the dot and n[11] '9'.
  if (n.size() >= 16 && starts_nocase(n, "libpython")) {
    m.accepted = digit(n[9]) && n[10] == '.' && digit(n[11]);
    m.libpython = m.accepted;
    return m;
  }
  if (starts_nocase(n, "msys-python") && n.size() > 13) {
    m.accepted = digit(n[11]) && n[12] == '.' && digit(n[13]);
  }
  return m;
}

LibNameMatch posix_library_name(std::string_view n) {
  LibNameMatch m;
  if (!n.starts_with("libpython")) return m;
  std::string_view rest = n.substr(9);
  if (rest.empty() || !digit(rest[0])) return m;
  while (!rest.empty() && digit(rest[0])) rest.remove_prefix(1);
  if (rest.empty() || rest[0] != '.') return m;
  rest.remove_prefix(1);
  if (rest.empty() || !digit(rest[0])) return m;  // libpython3.so: no minor version
  while (!rest.empty() && digit(rest[0])) rest.remove_prefix(1);
  while (!rest.empty() && (rest[0] == 'm' || rest[0] == 'd' || rest[0] == 'u' || rest[0] == 't'))
    rest.remove_prefix(1);  // build flags of the ABI tag
  if (!rest.starts_with(".so")) return m;
  rest.remove_prefix(3);
  // For libpython3.6m.so.1.0 the rest is now ".1.0"; a name going on without a dot, such as
  // libpython3.12.sox, fails.
  m.accepted = rest.empty() || rest[0] == '.';
  m.libpython = m.accepted;
  return m;
}

uintptr_t parse_preferred_handle(const char* text) {
  if (!text || !*text || std::string_view(text).size() >= 40) return 0;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not reset it on success, so an old value would look
  // like a failure.
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 16);
  if (errno != 0 || end == text) return 0;
  return static_cast<uintptr_t>(v);
}

LibNameMatch library_name(std::string_view name) {
#ifdef _WIN32
  return windows_library_name(name);
#else
  return posix_library_name(name);
#endif
}

}  // namespace tsteptrap
