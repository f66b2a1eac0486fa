// The user's per-user folders, by the identifiers the environment uses.
#pragma once

#include <optional>
#include <string>

namespace oslayer {

inline constexpr int kFolderAppData = 26;       // settings that roam with the user
inline constexpr int kFolderLocalAppData = 28;  // data kept on this machine
inline constexpr int kFolderCreate = 0x8000;    // create the folder when it is missing

// The folder's current path; none for an unknown identifier, or for a missing
// folder unless kFolderCreate is given and it can be made.
std::optional<std::string> UserFolderPath(int folder_and_flags);

}  // namespace oslayer
