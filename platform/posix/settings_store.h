// A small file-backed store of named settings under keys, in two hives (the
// current user's and the machine's). A key is a folder, a value a regular file
// whose content (less one final line end) is the value.
//
// TRELNIX_SETTINGS_ROOT names a folder holding "current-user" and
// "local-machine"; unset, the hives are ~/.config/trelnix/settings and
// /etc/trelnix/settings. A missing file reads as "not found".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace oslayer {

enum class SettingsHive { kCurrentUser, kLocalMachine };

inline constexpr const char* kSettingsRootVariable = "TRELNIX_SETTINGS_ROOT";

// Key names use backslashes between their parts. A value of `capacity` bytes
// or more does not fit and reads as not found; at most `capacity` + 1 bytes are
// read. A value that is not a regular file (a FIFO, a device) reads as not found.
std::optional<std::string> ReadStoredSetting(SettingsHive hive, std::string_view key, std::string_view value_name,
                                             std::size_t capacity = 4096);

// Where a key lives on disk (for tools and tests that write the store).
std::string SettingsKeyFolder(SettingsHive hive, std::string_view key);
// The file that holds one value.
std::string SettingsValuePath(SettingsHive hive, std::string_view key, std::string_view value_name);

}  // namespace oslayer
