// The breakpoint table: records, their per-line index, the editing
// operations, the hit test with conditions, ignore counts and temporary
// breakpoints, and the list of breakpoints changed since the last report.
// Interpreter-free: conditions and file matching come in as callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracer/hash_table.h"

namespace tsteptrap {

struct bp_record {
  int32_t id = 0;
  std::string user_filename;
  std::string checksum;
  std::optional<std::string> module_filename;  // set once, by the first match
  int32_t lineno = 0;
  uint8_t enabled = 0;
  uint8_t temporary = 0;
  std::optional<std::string> cond;
  int32_t ignore_count = 0;
  uint32_t hit_count = 0;
  uint32_t removed = 0;  // expired temporary record, out of the line index
  uint32_t in_changed_list = 0;
  bp_record* next_on_line = nullptr;
  bp_record* next_changed = nullptr;
};

// What the hit test needs from its caller.
struct BpCheckHooks {
  // The frame's file when the caller did not give one; none: no match.
  std::function<std::optional<std::string>()> resolve_file;
  // Whether a record applies to the file.
  std::function<bool(const bp_record&, const std::string& file)> files_match;
  // 1 true, 0 false, -1 error.
  std::function<int(const std::string& cond)> eval_cond;
  std::function<void(int category, const std::string& text)> report;
};

class BpTable {
 public:
  BpTable();
  ~BpTable();
  BpTable(const BpTable&) = delete;
  BpTable& operator=(const BpTable&) = delete;

  // Makes and links a new record at the head of its line; the id is taken
  // even when the caller later drops the record with discard().
  bp_record* add(std::string_view filename, std::string_view checksum, int32_t lineno, int enabled, int temporary,
                 std::optional<std::string_view> cond, int32_t ignore_count);
  // Unlinks and frees a record that add() just made.
  void discard(bp_record* record);

  // Removes every record of the file and line; the count removed.
  int clear(std::string_view filename, int32_t lineno);
  void clear_all();

  // Records of the file and line in chain order.
  std::vector<bp_record*> breaks(std::string_view filename, int32_t lineno);
  // Records of the file in line-index order.
  std::vector<bp_record*> file_breaks(std::string_view filename);
  // Every record in the index, line by line.
  std::vector<bp_record*> all_records();

  bp_record* line_head(int32_t lineno);
  bool empty() const { return by_line_->entry_count == 0; }

  // The changed list from its head; take_changed_done() then empties it
  // and frees the removed records.
  std::vector<bp_record*> changed() const;
  void take_changed_done();

  // The hit test for one line event. `file` is the translated file in
  // sub-language mode, or none to find it through hooks.resolve_file.
  bool check(int32_t lineno, std::optional<std::string> file, const BpCheckHooks& hooks);

  // Frees every record and starts ids at 1 again; keeps checksums_enabled.
  void reset();

  int32_t next_id() const { return next_id_; }
  // A failed add before the record is made still uses up its id.
  void spend_id() { ++next_id_; }

  // File-name index of the matching code: key a file name, value an owned
  // std::string with the module file it stands for.
  HashTable module_files{0};
  uint32_t registered_module_count = 0;
  int32_t checksums_enabled = 1;
  void clear_module_files();

 private:
  // Frees a record, or keeps it until the running hit test ends: a
  // condition runs the program's code, which may edit the table.
  void release(bp_record* record);
  bool released(const bp_record* record) const;
  void unlink_from_line(bp_record* record);
  void unlink_from_changed(bp_record* record);
  void put_on_changed(bp_record* record);
  void free_all();

  mutable HashTable by_line_{4};  // line -> newest record of the line
  bp_record* changed_head_ = nullptr;
  int32_t next_id_ = 1;
  int checking_ = 0;
  std::vector<bp_record*> deferred_;
};

}  // namespace tsteptrap
