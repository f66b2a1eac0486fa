/*
 * Works out how to start the user's program without starting it. BuildPlan settles the install
 * directory, walks the arguments once to sort them into interpreter options, a -c command, a
 * module name or script arguments, then joins the results into one command line. Arguments are
 * quoted as they are added, because the pieces are joined as plain text.
 */
#include "launchers/dbglaunch.h"

#include <algorithm>

#include "platform/posix/cmdline.h"

namespace dbglaunch {

namespace {

std::string ForwardSlashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

// The argument as it is written on the child's command line, with a blank.
std::string QuotedForm(std::string_view arg) { return oslayer::QuoteArgument(arg) + " "; }

// Text for a triple-quoted Python string literal.
std::string PythonLiteralText(std::string_view text) {
  // The text lands between ''' marks, so backslashes and single quotes get a backslash in front.
  // Otherwise a quote at the end of the text would run into the closing marks.
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Cuts from the end in two passes: C:\trel\dbg.exe loses dbg.exe, then the separator, and gives
// C:/trel. A program directly under / gives an empty string.
std::string InstallDirFromProgramPath(std::string_view program_path) {
  std::size_t end = program_path.size();
  while (end > 0 && !IsSep(program_path[end - 1])) --end;  // the file name
  while (end > 0 && IsSep(program_path[end - 1])) --end;   // the separators before it
  return ForwardSlashes(std::string(program_path.substr(0, end)));
}

std::string CommandForC(std::string_view install_dir, std::string_view user_code) {
  return "import sys; sys.path.append('''" + PythonLiteralText(install_dir) + "'''); import treldbstub; del sys; " +
         std::string(user_code);
}

Plan BuildPlan(const std::vector<std::string>& args, const Settings& settings, const LogLine& log) {
  Plan plan;
  if (settings.trelhome) {
    plan.install_dir = ForwardSlashes(*settings.trelhome);
  } else {
    log("TRELHOME is not set");
    log("Setting from _wpgmptr, which is " + settings.program_path);
    plan.install_dir = InstallDirFromProgramPath(settings.program_path);
    log("Set TRELHOME=" + plan.install_dir);
  }

  // With no TRELDB_PYARGS the child gets -u; a lone - means no options at all. Other values go in
  // unquoted, so "-B -v" becomes two options when the line is split.
  if (!settings.pyargs) {
    plan.options = "-u ";
  } else if (*settings.pyargs != "-") {
    plan.options = *settings.pyargs + " ";
  }
  log("pyargs from env=" + settings.pyargs.value_or(""));
  log("argc = " + std::to_string(args.size() + 1));

  // previous_c and previous_m make the next argument the value of -c or -m, whatever it looks
  // like. script_begun ends option parsing: for "-u a.py -c x", -u goes to options and the other
  // three to script_args.
  bool previous_c = false;
  bool previous_m = false;
  bool script_begun = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    const std::size_t index = k + 1;
    std::string without_quotes = arg;
    if (arg.size() >= 2 && arg.front() == '"' && arg.back() == '"') {
      without_quotes = arg.substr(1, arg.size() - 2);
    }
    log("  argv[" + std::to_string(index) + "]=" + arg);
    log("  arg_wo_quotes=" + without_quotes);
    // Quoting the whole argument keeps enclosing quotes as part of it.
    const std::string quoted = QuotedForm(arg);

    if (previous_c) {
      plan.options += QuotedForm(CommandForC(plan.install_dir, arg));
      plan.has_command = true;
      previous_c = false;
    } else if (previous_m) {
      // The name goes into neither options nor script_args; main passes it on in an environment
      // variable.
      plan.module_name = arg;
      script_begun = true;
      previous_m = false;
    } else if (!script_begun && arg == "-c") {
      log("  Found -c arg at index " + std::to_string(index));
      plan.options += quoted;
      previous_c = true;
    } else if (!script_begun && arg == "-m") {
      log("  Found -m arg at index " + std::to_string(index));
      previous_m = true;
    } else if (!script_begun && !arg.empty() && arg.front() == '-') {
      plan.options += quoted;
    } else if (plan.has_command) {
      // These must follow the command inside options, since the -c form of the command line leaves
      // script_args out.
      plan.options += quoted;
    } else {
      plan.script_args += quoted;
      script_begun = true;
    }
  }
  log("Running with pyargs=" + plan.options);
  log("  and args=" + plan.script_args);

  plan.interpreter = settings.python.value_or("python");
  log("TRELDB_PYTHON=" + plan.interpreter);
  plan.bootstrap = plan.install_dir + "/bootstrap/treldb.py";

  if (plan.has_command) {
    log("Invoking with -c");
    plan.command_line = oslayer::QuoteArgument(plan.interpreter) + " " + plan.options;
  } else {
    if (plan.module_name) {
      log("Invoking with -m " + *plan.module_name);
    } else {
      log("Invoking with source file");
    }
    plan.command_line = oslayer::QuoteArgument(plan.interpreter) + " " + plan.options + " " +
                        oslayer::QuoteArgument(plan.bootstrap) + " " + plan.script_args;
  }
  log("Command Line: " + plan.command_line);
  return plan;
}

}  // namespace dbglaunch
