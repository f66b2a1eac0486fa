// The environment launcher shared by ideguilaunch and its console twin: finds
// the install directory, loads the private Python runtime from the install
// tree and hands control to its Py_Main with the bootstrap script.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace envlaunch {

inline constexpr std::string_view kInstallKey = "SOFTWARE\\QUORVANTELLIX\\TRELNIX\\11\\INSTALL";
inline constexpr std::string_view kInstallValue = "TRELHOME";
inline constexpr std::string_view kBootstrapScript = "bootstrap/trel.py";
inline constexpr std::string_view kLicenseFile = "LICENSE.txt";
inline constexpr std::string_view kFailureTitle = "Trelnix could not start";
// Longest program path taken from the system, terminator included.
inline constexpr std::size_t kProgramPathCapacity = 4000;

// The directory that holds the program's own directory; none when the path has
// fewer than two separators.
std::optional<std::string> InstallCandidate(std::string_view program_path);

// Both the licence and the bootstrap script exist as files under `dir`.
bool LooksLikeInstallDirectory(const std::string& dir);

std::string WithoutOneTrailingSeparator(std::string dir);

// The failure box text for `reason`.
std::string FailureText(std::string_view reason, std::string_view support_address);

// The second line of the box when no install directory is found: the folder
// tried beside the program (none when there was none to try), then the
// settings files, in the order they were read.
std::string NotFoundNote(const std::optional<std::string>& candidate, const std::vector<std::string>& setting_files);

// The runtime's argument vector: argument 0, the fixed options, the bootstrap
// path, the install directory, "--verbose" for the console twin, then the
// program's own arguments.
std::vector<std::string> RuntimeArguments(const std::vector<std::string>& args, std::string_view bootstrap,
                                          std::string_view install_dir, bool verbose);

// Where the runtime library may be loaded from when it is not in the runtime
// folder: the install tree and the system's own library folders, absolute
// names only, so nothing from the current folder or the search variables.
std::vector<std::string> RuntimeFallbackFolders(std::string_view install_dir, std::string_view program_dir,
                                                const std::vector<std::string>& system_folders);

struct Options {
  bool verbose = false;         // console twin: progress lines on standard output
  std::string support_address;  // named in every failure message
};

// Runs the launcher; answers the runtime's result, or -1 when the launcher
// fails before it can start the runtime.
int Run(int argc, char** argv, const Options& options);

}  // namespace envlaunch
