// Choosing the name a code object's file is known by, from its module's
// __file__ and its co_filename; no interpreter needed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tsteptrap {

inline constexpr std::string_view kShellScheme = "x-trelide-python-shell://";
inline constexpr size_t kMaxPathName = 32000;

// Empty, or "<...>".
bool is_pseudo_name(std::string_view name);
// A shell URL, or a pseudo name other than "<frozen ...>".
bool is_special_co_filename(std::string_view name);
// a and b name the same module file, one maybe the compiled form of the other.
bool same_module_file_name(std::string_view a, std::string_view b);

struct FileQueries {
  std::function<bool(const std::string&)> readable;
  // modification time (whole seconds) and size, or none
  std::function<std::optional<std::pair<int64_t, int64_t>>(const std::string&)> status;
};

// The name to use for a code object, before the final ".pyc"/".pyo" is cut
// and the length limit applied (finish_relative_path does both).
std::string choose_relative_path(const std::optional<std::string>& modfile, const std::optional<std::string>& cofile,
                                 const FileQueries& files);
// Applies the length limit and cuts a final ".pyc"/".pyo" to ".py"; too_long
// is set when the name was replaced.
std::string finish_relative_path(std::string name, bool* too_long);

}  // namespace tsteptrap
