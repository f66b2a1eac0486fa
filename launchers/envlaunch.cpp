/*
 * Starts Python inside this process from a shared library found at run time. Launcher::Launch runs
 * the steps in a fixed order: find the install directory, check the bootstrap script, build the
 * arguments, load the runtime, resolve its exports, set the Python home and call Py_Main. A step
 * that cannot go on throws Failure, which Launcher::Run turns into an error box and -1. The free
 * functions below the class do the path and text work for these steps and keep no state.
 */
#include "launchers/envlaunch.h"

#include <cstdio>
#include <memory>

#include "platform/posix/dynlib.h"
#include "platform/posix/install_layout.h"
#include "platform/posix/message_box.h"
#include "platform/posix/paths.h"
#include "platform/posix/selfpath.h"
#include "platform/posix/settings_store.h"
#include "platform/posix/textconv.h"

namespace envlaunch {

namespace {

using oslayer::JoinPath;

// The six runtime exports, in the order they are checked.
constexpr const char* kRequiredExports[] = {
    "Py_IgnoreEnvironmentFlag", "Py_OptimizeFlag", "Py_NoSiteFlag",
    "Py_NoUserSiteDirectory",   "Py_Main",         "Py_SetPythonHome",
};

using PyMainFn = int (*)(int, wchar_t**);
using PySetPythonHomeFn = void (*)(const wchar_t*);

// Thrown by the launch steps and caught in Launcher::Run. FailureText puts "because" before the
// reason and a full stop after it, so a reason is a clause without its own closing stop.
struct Failure {
  Failure(std::string r, std::string n = {}) : reason(std::move(r)), note(std::move(n)) {}
  std::string reason;
  std::string note;  // a second line of the box, on this platform only
};

class Launcher {
 public:
  explicit Launcher(const Options& options) : options_(options) {}

  int Run(int argc) {
    try {
      return Launch(argc);
    } catch (const Failure& failure) {
      ShowFailure(failure.reason, failure.note);
      return -1;
    }
  }

 private:
  void Say(const std::string& line) {
    if (!options_.verbose) return;
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
  }

  void ShowFailure(std::string_view reason, std::string_view note) {
    const std::string text = FailureText(reason, options_.support_address);
    Say("Displaying MessageBox: " + std::string(kFailureTitle) + " -- " + text);
    // Progress lines are pushed out before the box is shown.
    std::fflush(stdout);
    oslayer::ShowErrorBox(kFailureTitle, text, note);
  }

  // The folder above the program's own wins if it holds the expected files; otherwise the current
  // user's setting is read, then the machine's. A stored setting is taken without that file check,
  // so Launch still tests for the bootstrap script. candidate and setting_files record what was
  // tried, for the failure note.
  std::string FindInstallDirectory() {
    std::optional<std::string> found;
    std::optional<std::string> candidate;
    if (const auto program = oslayer::ProgramPath(kProgramPathCapacity)) candidate = InstallCandidate(*program);
    if (candidate && LooksLikeInstallDirectory(*candidate)) found = candidate;
    std::vector<std::string> setting_files;
    for (const auto hive : {oslayer::SettingsHive::kCurrentUser, oslayer::SettingsHive::kLocalMachine}) {
      if (found) break;
      setting_files.push_back(oslayer::SettingsValuePath(hive, kInstallKey, kInstallValue));
      found = oslayer::ReadStoredSetting(hive, kInstallKey, kInstallValue);
    }
    if (!found) {
      throw Failure{"the " + std::string(kInstallKey) + "\\" + std::string(kInstallValue) +
                        " registry key could not be found.  You may have uninstalled this version while "
                        "it was running.  Check the version and reinstall it if correct, or update your "
                        "shortcuts.",
                    NotFoundNote(candidate, setting_files)};
    }
    std::string dir = WithoutOneTrailingSeparator(std::move(*found));
    Say("TRELHOME IS " + dir);
    return dir;
  }

  std::vector<std::string> Arguments(int argc, const std::string& bootstrap, const std::string& home) {
    const auto system_args = oslayer::SystemArguments();
    if (!system_args) throw Failure{"cannot parse the command line: CommandLineToArgvW returned NULL"};
    // argc serves only as a cross-check; the arguments themselves come from the system's copy.
    if (system_args->size() != static_cast<std::size_t>(argc)) {
      throw Failure{"cannot parse the command line: wide arg count != argc"};
    }
    std::vector<std::string> args = RuntimeArguments(*system_args, bootstrap, home, options_.verbose);
    Say("__argc = " + std::to_string(argc));
    Say("argc = " + std::to_string(args.size()));
    for (std::size_t i = 0; i < args.size(); ++i) Say("argv[" + std::to_string(i) + "] = " + args[i]);
    return args;
  }

  // Tries the runtime folder under home first, then the fallback folders in order. A fallback file
  // that exists but does not load is passed over and the search goes on; Failure is thrown only
  // when the list runs out.
  oslayer::SharedLibrary LoadRuntime(const std::string& home) {
    const std::string library_name(oslayer::kRuntimeLibraryName);
    const std::string runtime_dir = JoinPath(home, oslayer::kRuntimeFolder);
    auto runtime = oslayer::SharedLibrary::Open(JoinPath(runtime_dir, library_name));
    if (runtime) return runtime;
    std::string program_dir;
    if (const auto program = oslayer::ProgramPath(kProgramPathCapacity)) {
      program_dir = program->substr(0, program->rfind(oslayer::kPathSeparator));
    }
    for (const std::string& folder : RuntimeFallbackFolders(home, program_dir, oslayer::SystemLibraryFolders())) {
      const std::string candidate = JoinPath(folder, library_name);
      if (!oslayer::IsExistingFile(candidate)) continue;
      runtime = oslayer::SharedLibrary::Open(candidate);
      if (runtime) return runtime;
    }
    throw Failure{"cannot find " + library_name + " in either " + home + oslayer::kPathSeparator +
                  std::string(oslayer::kRuntimeFolder) + " or in the PATH"};
  }

  int Launch(int argc) {
    const std::string home = FindInstallDirectory();
    const std::string bootstrap = JoinPath(home, kBootstrapScript);
    if (!oslayer::IsExistingFile(bootstrap)) throw Failure{"the trel.py file is missing"};
    Say("script_name = " + bootstrap);

    const std::vector<std::string> args = Arguments(argc, bootstrap, home);

    oslayer::SharedLibrary runtime = LoadRuntime(home);
    // All six names must resolve, though only two are called. The indexes 4 and 5 below follow the
    // order of kRequiredExports, so reordering that list would cast the wrong symbols.
    void* exports[std::size(kRequiredExports)];
    for (std::size_t i = 0; i < std::size(kRequiredExports); ++i) {
      exports[i] = runtime.Symbol(kRequiredExports[i]);
      if (!exports[i]) {
        throw Failure{"cannot find " + std::string(kRequiredExports[i]) + " in " +
                      std::string(oslayer::kRuntimeLibraryName)};
      }
    }
    const auto py_main = reinterpret_cast<PyMainFn>(exports[4]);
    const auto set_home = reinterpret_cast<PySetPythonHomeFn>(exports[5]);

    // The runtime keeps the home string for the rest of its life.
    static const std::wstring python_home = oslayer::WideFromUtf8(JoinPath(home, oslayer::kRuntimeFolder));
    // Python reads its home during initialization, so this must come before py_main.
    set_home(python_home.c_str());
    Say("Set python home to " + oslayer::Utf8FromWide(python_home));

    // wide owns the characters and wide_argv only points into them, so wide must be complete
    // before the pointers are taken and must not change afterwards. The closing null is not
    // counted in the argc passed to py_main.
    std::vector<std::wstring> wide;
    wide.reserve(args.size());
    for (const std::string& a : args) wide.push_back(oslayer::WideFromUtf8(a));
    std::vector<wchar_t*> wide_argv;
    for (std::wstring& w : wide) wide_argv.push_back(w.data());
    wide_argv.push_back(nullptr);

    std::fflush(stdout);
    runtime.KeepLoaded();  // the runtime may still run exit handlers of its own
    return py_main(static_cast<int>(wide.size()), wide_argv.data());
  }

  // Held by reference: the caller's Options must outlive the Launcher.
  const Options& options_;
};

}  // namespace

// Drops the last two path components: /opt/trel/bin/ide gives /opt/trel, and /bin/ide gives /. For
// /ide the last separator is at 0, so the answer is none, and last - 1 is never computed from 0.
std::optional<std::string> InstallCandidate(std::string_view program_path) {
  const auto last = program_path.rfind(oslayer::kPathSeparator);
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const auto before = program_path.rfind(oslayer::kPathSeparator, last - 1);
  if (before == std::string_view::npos) return std::nullopt;
  if (before == 0) return std::string(1, oslayer::kPathSeparator);  // the root folder
  return std::string(program_path.substr(0, before));
}

bool LooksLikeInstallDirectory(const std::string& dir) {
  return oslayer::IsExistingFile(JoinPath(dir, kLicenseFile)) &&
         oslayer::IsExistingFile(JoinPath(dir, kBootstrapScript));
}

std::string WithoutOneTrailingSeparator(std::string dir) {
  // The root folder keeps its one separator: without it the name would be relative.
  if (dir.size() > 1 && oslayer::IsPathSeparator(dir.back())) dir.pop_back();
  return dir;
}

std::string FailureText(std::string_view reason, std::string_view support_address) {
  std::string text(kFailureTitle);
  text += " because ";
  text += reason;
  text += ".  Please report this error to ";
  text += support_address;
  text += ".";
  return text;
}

std::string NotFoundNote(const std::optional<std::string>& candidate, const std::vector<std::string>& setting_files) {
  std::string note = "Looked for ";
  if (candidate) {
    note += std::string(kLicenseFile) + " and " + std::string(kBootstrapScript) + " in " + *candidate;
    note += ", then for ";
  }
  note += "the setting in ";
  for (std::size_t i = 0; i < setting_files.size(); ++i) {
    // Two files read "a and b", three would read "a, b and c": the last one is joined by "and",
    // earlier ones by a comma.
    if (i > 0) note += i + 1 == setting_files.size() ? " and " : ", ";
    note += setting_files[i];
  }
  return note + ".";
}

// Python takes options up to the script name and leaves the rest to the script, so -OSEs must
// stand before bootstrap and the other flags after it. With args {ide, a.py} and verbose set, the
// result has 8 entries: ide, the six added here, then a.py.
std::vector<std::string> RuntimeArguments(const std::vector<std::string>& args, std::string_view bootstrap,
                                          std::string_view install_dir, bool verbose) {
  std::vector<std::string> out;
  out.reserve(args.size() + 6);
  out.push_back(args.empty() ? std::string() : args[0]);
  out.emplace_back("-OSEs");
  out.emplace_back(bootstrap);
  out.emplace_back("--utf8-args");
  out.emplace_back("--use-trelhome");
  out.emplace_back(install_dir);
  if (verbose) out.emplace_back("--verbose");
  for (std::size_t i = 1; i < args.size(); ++i) out.push_back(args[i]);
  return out;
}

// Keeps the first of equal names, compared as exact text, so the order of the add calls is the
// search order. With program folder /opt/trel/bin, install folder /opt/trel and system folders
// /usr/lib and /opt/trel, the result is /opt/trel/bin, /opt/trel, /usr/lib.
std::vector<std::string> RuntimeFallbackFolders(std::string_view install_dir, std::string_view program_dir,
                                                const std::vector<std::string>& system_folders) {
  std::vector<std::string> folders;
  auto add = [&folders](std::string_view dir) {
    if (!oslayer::IsAbsolutePath(dir)) return;
    for (const std::string& f : folders) {
      if (f == dir) return;
    }
    folders.emplace_back(dir);
  };
  add(program_dir);
  add(install_dir);
  for (const std::string& dir : system_folders) add(dir);
  return folders;
}

int Run(int argc, char** /*argv: the system's own copy is used*/, const Options& options) {
  return Launcher(options).Run(argc);
}

}  // namespace envlaunch
