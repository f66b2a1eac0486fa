#include "platform/posix/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/fd.h"
#include "platform/posix/paths.h"

namespace oslayer {

namespace {

std::string HiveFolder(SettingsHive hive) {
  const char* root = std::getenv(kSettingsRootVariable);
  if (root && *root) {
    return JoinPath(root, hive == SettingsHive::kCurrentUser ? "current-user" : "local-machine");
  }
  if (hive == SettingsHive::kLocalMachine) return "/etc/trelnix/settings";
  const char* home = std::getenv("HOME");
  return JoinPath(JoinPath(home ? home : "", ".config"), "trelnix/settings");
}

}  // namespace

std::string SettingsKeyFolder(SettingsHive hive, std::string_view key) {
  std::string folder = HiveFolder(hive);
  std::string part;
  for (std::size_t i = 0; i <= key.size(); ++i) {
    if (i == key.size() || key[i] == '\\') {
      // Empty parts and dot parts cannot name a key.
      if (!part.empty() && part != "." && part != "..") folder = JoinPath(folder, part);
      part.clear();
    } else {
      part += key[i];
    }
  }
  return folder;
}

std::string SettingsValuePath(SettingsHive hive, std::string_view key, std::string_view value_name) {
  return JoinPath(SettingsKeyFolder(hive, key), value_name);
}

std::optional<std::string> ReadStoredSetting(SettingsHive hive, std::string_view key, std::string_view value_name,
                                             std::size_t capacity) {
  if (value_name.empty() || value_name.find('/') != std::string_view::npos || capacity == 0) {
    return std::nullopt;
  }
  const std::string file = SettingsValuePath(hive, key, value_name);
  // Not blocking, so that opening a FIFO without a writer returns at once;
  // anything but a regular file is then refused before a byte is read.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  // The largest value that fits, its final line end, and one byte more to
  // tell a value that is too long.
  std::string value(capacity + 1, '\0');
  std::size_t used = 0;
  while (used < value.size()) {
    const ssize_t n = ::read(fd.Get(), value.data() + used, value.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  value.resize(used);
  if (!value.empty() && value.back() == '\n') value.pop_back();
  if (value.size() + 1 > capacity) return std::nullopt;
  return value;
}

}  // namespace oslayer
