// The debug launcher's plan: from its own arguments and settings, the
// interpreter command line that runs the user's program under the debugger's
// bootstrap script (or, for -c, after importing the debugger stub).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbglaunch {

using LogLine = std::function<void(const std::string&)>;

struct Settings {
  std::optional<std::string> trelhome;  // TRELHOME, none when unset or empty
  std::optional<std::string> pyargs;    // TRELDB_PYARGS, likewise
  std::optional<std::string> python;    // TRELDB_PYTHON, likewise
  std::string program_path;             // the launcher's own file
};

struct Plan {
  std::string install_dir;   // forward slashes only
  std::string options;       // each option quoted and followed by a blank
  std::string script_args;   // likewise
  bool has_command = false;  // a -c command was built
  std::optional<std::string> module_name;
  std::string interpreter;
  std::string bootstrap;
  std::string command_line;
};

// The program's folder without trailing separators, backslashes turned to slashes.
std::string InstallDirFromProgramPath(std::string_view program_path);

// The code run for -c: puts the install directory on the module path, imports
// the debugger stub, then runs the user's code.
std::string CommandForC(std::string_view install_dir, std::string_view user_code);

// `args` are the launcher's arguments after its program name.
Plan BuildPlan(const std::vector<std::string>& args, const Settings& settings, const LogLine& log);

}  // namespace dbglaunch
