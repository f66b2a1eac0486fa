/*
 * Reads the process's own entries under /proc/self on each call and keeps nothing between calls.
 */
#include "platform/posix/selfpath.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace oslayer {

std::optional<std::string> ProgramPath(std::size_t capacity) {
  std::string buffer(capacity, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path silently, so a result that fills the buffer counts as too long: with
  // capacity 10, 9 characters pass and 10 do not.
  if (n <= 0 || static_cast<std::size_t>(n) >= capacity) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

std::optional<std::vector<std::string>> SystemArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return std::nullopt;
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    // Empty arguments are kept: "a\0\0b\0" gives "a", "" and "b".
    args.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  return args;
}

}  // namespace oslayer
