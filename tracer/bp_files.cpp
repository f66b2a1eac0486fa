/*
 * Ties breakpoint records to the files of loaded modules, then answers whether a code file or line
 * has a breakpoint. The link is made from either side: a new record searches the known modules,
 * and a newly registered module walks the unmatched records. Both store the module's name in the
 * record's module_filename and raise the match counter that callers compare to drop cached
 * answers. Plain mode finds names in a hash table that also learns synonyms; canonical mode asks a
 * registry first and uses the table only to confirm that the name is known.
 */
#include "tracer/bp_files.h"

#include "tracer/paths.h"

namespace tsteptrap {
namespace {

constexpr int kFailureCategory = 0x40;

std::string shown(const std::optional<std::string>& s) { return s ? debug_name(*s) : std::string("(NULL)"); }

}  // namespace

std::string debug_name(std::string_view name) {
  // The cast matters where char is signed: byte 0xC3 would read as -61 and pass for ASCII.
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 128) return "(non-ascii string)";
  return std::string(name);
}

void BpFiles::say(const std::string& text, int category) const {
  if (on(category)) svc_.report(category, text);
}

// An empty checksum ends the test before the debugger is asked, so two files without checksums do
// not match. A failed or non-string answer counts as no match.
bool BpFiles::checksum_matches(std::string_view checksum, const std::string& file) {
  if (!table_.checksums_enabled || checksum.empty()) return false;
  ChecksumAnswer answer = svc_.file_checksum(file);
  return answer.kind == ChecksumAnswer::kString && answer.text == checksum;
}

std::optional<std::string> BpFiles::synonym_test(std::string_view name, std::string_view checksum,
                                                 const std::string& module_file) {
  // Only an answer of exactly 1 means the same file; anything else falls through to the checksum,
  // which is asked for last because it calls out to the debugger.
  if (svc_.samefile(name, module_file) != 1 && !checksum_matches(checksum, module_file)) return std::nullopt;
  std::string key(name);
  int is_new = 0;
  hash_entry* entry = hash_create(table_.module_files.get(), key.c_str(), &is_new);
  if (entry) {
    // The table owns its value strings, so the old one is freed before it is replaced. When no
    // entry could be made, the match is still returned but not remembered.
    if (!is_new) delete static_cast<std::string*>(entry->value);
    entry->value = new std::string(module_file);
  }
  if (on()) say("Found synonym " + debug_name(module_file) + "\n");
  return module_file;
}

std::optional<std::string> BpFiles::find_module_file(std::string_view name, std::optional<std::string_view> checksum) {
  hash_table* files = table_.module_files.get();
  if (svc_.canonical_mode) {
    auto canonical = svc_.lookup_canonical(name, checksum.value_or(std::string_view()));
    if (!canonical) return std::nullopt;
    // The registry can know a name that has no module here yet, so the canonical name must also be
    // a key of the table. This mode does no synonym scan.
    hash_entry* entry = hash_find(files, canonical->c_str());
    if (!entry) return std::nullopt;
    return *static_cast<std::string*>(entry->value);
  }
  std::string key(name);
  if (on()) say("Finding module for " + debug_name(key) + "\n");
  if (hash_entry* entry = hash_find(files, key.c_str())) return *static_cast<std::string*>(entry->value);
  say("Nothing found... searching for synonyms\n");
  // The values are copied first: a found synonym adds an entry.
  std::vector<std::string> modules;
  hash_search cursor;
  for (hash_entry* e = hash_first(files, &cursor); e; e = hash_next(&cursor))
    modules.push_back(*static_cast<std::string*>(e->value));
  // The first module that passes wins, and synonym_test stores the name as a new key, so the next
  // lookup of it ends at the direct hit above.
  for (const std::string& module_file : modules)
    if (auto found = synonym_test(name, checksum.value_or(std::string_view()), module_file)) return found;
  say("No synonyms found\n");
  return std::nullopt;
}

bool BpFiles::find_bp_filename_synonyms(bp_record* record) {
  say("FINDING BP FILENAME SYNONYMS\n");
  if (record->module_filename) {
    say("Not adding:  Already added before\n");
    return true;
  }
  auto modfile = find_module_file(record->user_filename, std::string_view(record->checksum));
  say("  modfile = " + shown(modfile) + "\n");
  if (!modfile) {
    say("No loaded module for the bp... exiting find_bp_filename_synonyms\n");
    // Finding no module is not a failure: the record stays unmatched until resolve_bp_filenames
    // meets its file.
    return true;
  }
  record->module_filename = *modfile;
  ++matches_;
  if (on()) {
    say("bp->module_filename = " + debug_name(*modfile) + "\n");
    say(std::string(63, '^') + "\n");
    say("Added bp " + debug_name(*modfile) + ", " + std::to_string(record->lineno) + "\n");
  }
  return true;
}

void BpFiles::resolve_bp_filenames(std::optional<std::string_view> module_filename) {
  // A nested call returns without registering its file; the name is not queued.
  if (resolving_) return;
  resolving_ = true;
  resolve_now(module_filename);
  resolving_ = false;
}

void BpFiles::resolve_now(std::optional<std::string_view> module_filename) {
  if (svc_.canonical_mode) {
    if (on())
      say("__tracer_resolve_bp_filenames_using_canonical(module_filename = " +
          (module_filename ? debug_name(*module_filename) : std::string("(NULL)")) + ")\n");
    if (!module_filename) {
      say("  returning because module_filename is NULL\n");
      return;
    }
    resolve_canonical(*module_filename);
    return;
  }
  if (on())
    say("__tracer_resolve_bp_filenames(module_filename = " +
        (module_filename ? debug_name(*module_filename) : std::string("(NULL)")) + ")\n");
  if (!module_filename) {
    say("  returning because module_filename is NULL\n");
    return;
  }
  // The limit is exclusive: 31999 bytes are resolved, 32000 are ignored.
  if (module_filename->size() >= kMaxModuleFileName) return;
  std::string name = strip_compiled_suffix(*module_filename);
  // A known file, or another name for one, needs no walk over the records. Without a checksum,
  // only the name and the same-file test can match here.
  if (find_module_file(name, std::nullopt)) return;
  int is_new = 0;
  hash_entry* entry = hash_create(table_.module_files.get(), name.c_str(), &is_new);
  if (!entry || !is_new) return;
  entry->value = new std::string(name);
  ++table_.registered_module_count;
  for (bp_record* record : table_.all_records()) {
    if (on())
      say("lineno = " + std::to_string(record->lineno) + ", user_filename = " + debug_name(record->user_filename) +
          ", module_filename = " + shown(record->module_filename) + "\n");
    // Records that already have a module keep it. A match also stores the user's spelling as a
    // synonym: "./a.py" then leads straight to "/p/a.py".
    if (!record->module_filename && synonym_test(record->user_filename, record->checksum, name)) {
      record->module_filename = name;
      ++matches_;
    }
  }
  say("Done resolving\n");
}

void BpFiles::resolve_canonical(std::string_view module_filename) {
  if (module_filename.size() >= kMaxModuleFileName) return;
  std::string name = strip_compiled_suffix(module_filename);
  if (find_module_file(name, std::nullopt)) return;
  ChecksumAnswer answer = svc_.file_checksum(name);
  // Only a failed answer stops the registration; a non-string answer goes on with an empty
  // checksum.
  if (answer.kind == ChecksumAnswer::kFailed) {
    svc_.report_error(kFailureCategory, "Failure in register_canonical_pathname(); pychecksum == NULL\n");
    return;
  }
  std::string checksum = answer.kind == ChecksumAnswer::kString ? answer.text : std::string();
  auto canonical = svc_.register_canonical(name, checksum);
  if (!canonical) {
    say("register_canonical_pathname() failed\n", kFailureCategory);
    return;
  }
  int is_new = 0;
  // The key is the canonical name, not the module's own, because find_module_file looks up the
  // registry's answer.
  hash_entry* entry = hash_create(table_.module_files.get(), canonical->c_str(), &is_new);
  if (!entry || !is_new) return;
  entry->value = new std::string(*canonical);
  ++table_.registered_module_count;
  for (bp_record* record : table_.all_records()) {
    if (record->module_filename) continue;
    if (on())
      say("lineno = " + std::to_string(record->lineno) + ", user_filename = " + debug_name(record->user_filename) +
          ", module_filename = (NULL)\n");
    auto found = svc_.lookup_canonical(record->user_filename, record->checksum);
    if (on()) say("  found = " + shown(found) + "\n");
    if (found) {
      record->module_filename = *found;
      ++matches_;
    }
  }
  say("Done with __tracer_resolve_bp_filenames_using_canonical()\n");
}

// Sub-language files are compared by raw name and then checksum, without the module table. Other
// files must lead to the same module file as the record, so an unmatched record never applies.
bool BpFiles::files_match(const bp_record& record, const std::string& code_file, bool sub_language) {
  if (sub_language) {
    if (on())
      say("sub_language bp codefile = " + debug_name(code_file) +
          ", bp->user_filename = " + debug_name(record.user_filename) + "\n");
    if (code_file == record.user_filename) {
      say("  filename match\n");
      return true;
    }
    if (checksum_matches(record.checksum, code_file)) {
      say("  checksum match\n");
      return true;
    }
    return false;
  }
  if (!record.module_filename) return false;
  auto modfile = find_module_file(code_file, std::nullopt);
  if (on())
    say("modfile = " + shown(modfile) + ", bp->module_filename = " + debug_name(*record.module_filename) + "\n");
  if (modfile && *modfile == *record.module_filename) {
    say("  filename match\n");
    return true;
  }
  return false;
}

bool BpFiles::any_bp_on_line(int32_t lineno, const std::string& code_file) {
  bp_record* head = table_.line_head(lineno);
  if (!head) return false;
  if (on()) say("breakpoints found for line " + std::to_string(lineno) + "\n");
  // Records of different files can share the line, so each is tested. The enabled flag plays no
  // part: a disabled breakpoint still counts.
  for (bp_record* r = head; r; r = r->next_on_line)
    if (files_match(*r, code_file, false)) return true;
  return false;
}

bool BpFiles::any_bp_for_file(const std::string& code_file) {
  for (bp_record* r : table_.all_records())
    if (files_match(*r, code_file, false)) return true;
  return false;
}

bool BpFiles::any_bp_on_lines(const std::vector<int32_t>& lines, const std::string& code_file) {
  for (int32_t line : lines) {
    if (any_bp_on_line(line, code_file)) {
      if (on()) say("  bp found on line " + std::to_string(line) + "\n");
      return true;
    }
  }
  return false;
}

std::vector<int32_t> lnotab_lines(std::string_view lnotab, int32_t firstlineno, bool signed_steps) {
  std::vector<int32_t> lines{firstlineno};
  int32_t line = firstlineno;
  // An odd last byte is skipped, and an empty table yields just firstlineno.
  for (size_t i = 0; i + 1 < lnotab.size(); i += 2) {
    auto byte = static_cast<unsigned char>(lnotab[i + 1]);
    line += signed_steps ? static_cast<int32_t>(static_cast<signed char>(byte)) : static_cast<int32_t>(byte);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace tsteptrap
