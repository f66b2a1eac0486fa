// Matching breakpoints to the files of loaded modules: the index of module
// file names and their synonyms, equal names, names of the same file,
// equal checksums and the canonical-name registry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracer/breakpoints.h"

namespace tsteptrap {

// The debugger's answer for a file's checksum.
struct ChecksumAnswer {
  enum Kind { kFailed, kNotString, kString } kind = kFailed;
  std::string text;
};

struct BpFileServices {
  bool canonical_mode = false;
  // 1 when both names are the same file.
  std::function<int(std::string_view, std::string_view)> samefile;
  // Asks the debugger's checksum callable; a failure is left for report_error.
  std::function<ChecksumAnswer(const std::string& file)> file_checksum;
  // Reports and clears a pending interpreter error under a message.
  std::function<void(int category, const std::string& text)> report_error;
  std::function<std::optional<std::string>(std::string_view name, std::string_view checksum)> lookup_canonical;
  std::function<std::optional<std::string>(std::string_view name, std::string_view checksum)> register_canonical;
  std::function<void(int category, const std::string& text)> report;
  // Whether a debug category is printed (messages are not built otherwise).
  std::function<bool(int category)> enabled;
};

// A file name as debug messages show it.
std::string debug_name(std::string_view name);

// Longest module file name that is resolved (bytes, exclusive).
constexpr size_t kMaxModuleFileName = 32000;

class BpFiles {
 public:
  BpFiles(BpTable& table, BpFileServices services) : table_(table), svc_(std::move(services)) {}

  bool canonical_mode() const { return svc_.canonical_mode; }
  void set_canonical_mode(bool on) { svc_.canonical_mode = on; }

  std::optional<std::string> find_module_file(std::string_view name, std::optional<std::string_view> checksum);
  // Matches a new record at once; false only when memory runs out.
  bool find_bp_filename_synonyms(bp_record* record);
  // A module file was registered or imported.
  void resolve_bp_filenames(std::optional<std::string_view> module_filename);
  bool files_match(const bp_record& record, const std::string& code_file, bool sub_language);
  // Whether some record of the line applies to the file (plain mode).
  bool any_bp_on_line(int32_t lineno, const std::string& code_file);
  // Whether some record of any line applies to the file.
  bool any_bp_for_file(const std::string& code_file);
  // Whether some line of the list holds a breakpoint for the file.
  bool any_bp_on_lines(const std::vector<int32_t>& lines, const std::string& code_file);
  // How many times a breakpoint has been matched to a module file: answers
  // about which files have breakpoints hold while this stays the same.
  uint64_t match_count() const { return matches_; }

 private:
  void say(const std::string& text, int category = 0x08) const;
  bool on(int category = 0x08) const { return svc_.report && (!svc_.enabled || svc_.enabled(category)); }
  bool checksum_matches(std::string_view checksum, const std::string& file);
  std::optional<std::string> synonym_test(std::string_view name, std::string_view checksum,
                                          const std::string& module_file);
  void resolve_now(std::optional<std::string_view> module_filename);
  void resolve_canonical(std::string_view module_filename);

  BpTable& table_;
  BpFileServices svc_;
  // Set while a module file is resolved: the services may import modules
  // (os for file identity, the debugger's checksum code), and those imports
  // must not resolve again underneath.
  bool resolving_ = false;
  uint64_t matches_ = 0;
};

// The lines a code object's `co_lnotab` names, from co_firstlineno; the
// step is signed on 3.8 and later.
std::vector<int32_t> lnotab_lines(std::string_view lnotab, int32_t firstlineno, bool signed_steps);

}  // namespace tsteptrap
