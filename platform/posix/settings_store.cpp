#include "platform/posix/settings_store.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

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

std::optional<std::string> ReadStoredSetting(SettingsHive hive, std::string_view key,
                                             std::string_view value_name,
                                             std::size_t capacity) {
  if (value_name.empty() || value_name.find('/') != std::string_view::npos) return std::nullopt;
  const std::string file = JoinPath(SettingsKeyFolder(hive, key), value_name);
  if (!IsExistingFile(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  if (!value.empty() && value.back() == '\n') value.pop_back();
  if (value.size() + 1 > capacity) return std::nullopt;
  return value;
}

}  // namespace oslayer
