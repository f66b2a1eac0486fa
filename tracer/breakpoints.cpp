/*
 * Keeps breakpoint records in chains hung off a line-number hash and decides, for a line event,
 * whether the program stops. add() links a record; check() walks the chain of one line, counts
 * hits and puts hit records on a second list that changed() reports and take_changed_done()
 * empties. A temporary record that fires leaves the line index but waits on that second list until
 * then. Because a condition may edit the table while check() runs, frees go through release(),
 * which parks records in deferred_ until the outermost check() ends.
 */
#include "tracer/breakpoints.h"

#include <cstring>

namespace tsteptrap {
namespace {

constexpr int kBpCategory = 0x08;

bp_record*& head_of(hash_entry* entry) { return reinterpret_cast<bp_record*&>(entry->value); }

}  // namespace

BpTable::BpTable() = default;

BpTable::~BpTable() {
  free_all();
  clear_module_files();
}

bp_record* BpTable::add(std::string_view filename, std::string_view checksum, int32_t lineno, int enabled,
                        int temporary, std::optional<std::string_view> cond, int32_t ignore_count) {
  auto* record = new bp_record;
  record->id = next_id_++;
  record->user_filename.assign(filename);
  record->checksum.assign(checksum);
  record->lineno = lineno;
  record->enabled = static_cast<uint8_t>(enabled);
  record->temporary = static_cast<uint8_t>(temporary);
  if (cond) record->cond.emplace(*cond);
  record->ignore_count = ignore_count;
  int is_new = 0;
  hash_entry* entry = hash_create(by_line_.get(), &lineno, &is_new);
  if (!entry) {
    delete record;
    return nullptr;
  }
  // A new entry holds no chain yet, so its value is not read; otherwise the old head becomes the
  // second record.
  record->next_on_line = is_new ? nullptr : head_of(entry);
  head_of(entry) = record;
  return record;
}

void BpTable::discard(bp_record* record) {
  unlink_from_line(record);
  unlink_from_changed(record);
  release(record);
}

void BpTable::release(bp_record* record) {
  if (checking_) {
    deferred_.push_back(record);
  } else {
    delete record;
  }
}

// Compares addresses only, and is meaningful only during a check(), since deferred_ is emptied
// when the outermost one ends.
bool BpTable::released(const bp_record* record) const {
  for (const bp_record* r : deferred_)
    if (r == record) return true;
  return false;
}

void BpTable::unlink_from_line(bp_record* record) {
  hash_entry* entry = hash_find(by_line_.get(), &record->lineno);
  if (!entry) return;
  // link addresses the pointer that leads to the record, so removing the head or a middle record
  // is the same assignment.
  for (bp_record** link = &head_of(entry); *link; link = &(*link)->next_on_line) {
    if (*link != record) continue;
    *link = record->next_on_line;
    record->next_on_line = nullptr;
    break;
  }
  // An entry goes with its last record; empty() relies on this because it looks at entry_count.
  if (!head_of(entry)) hash_delete_entry(entry);
}

void BpTable::unlink_from_changed(bp_record* record) {
  if (!record->in_changed_list) return;
  for (bp_record** link = &changed_head_; *link; link = &(*link)->next_changed) {
    if (*link != record) continue;
    *link = record->next_changed;
    break;
  }
  record->next_changed = nullptr;
  record->in_changed_list = 0;
}

void BpTable::put_on_changed(bp_record* record) {
  if (record->in_changed_list) return;
  record->next_changed = changed_head_;
  changed_head_ = record;
  record->in_changed_list = 1;
}

int BpTable::clear(std::string_view filename, int32_t lineno) {
  int count = 0;
  // breaks() returns a copy, so discard() may change the chain during the loop.
  for (bp_record* record : breaks(filename, lineno)) {
    discard(record);
    ++count;
  }
  return count;
}

void BpTable::free_all() {
  // Records still in the index, then expired ones kept only for the report.
  for (bp_record* record : all_records()) {
    // Must come before release(), or the second loop would meet the same record again.
    unlink_from_changed(record);
    release(record);
  }
  by_line_.reset();
  while (changed_head_) {
    bp_record* record = changed_head_;
    changed_head_ = record->next_changed;
    release(record);  // only removed records are left here
  }
}

void BpTable::clear_all() {
  for (bp_record* record : all_records()) {
    // Expired temporary records are not in the index, so unlike in free_all() they stay on the
    // changed list for the next report.
    unlink_from_changed(record);
    release(record);
  }
  by_line_.reset();
}

std::vector<bp_record*> BpTable::breaks(std::string_view filename, int32_t lineno) {
  std::vector<bp_record*> out;
  for (bp_record* r = line_head(lineno); r; r = r->next_on_line)
    if (r->user_filename == filename) out.push_back(r);
  return out;
}

std::vector<bp_record*> BpTable::all_records() {
  std::vector<bp_record*> out;
  hash_search cursor;
  for (hash_entry* e = hash_first(by_line_.get(), &cursor); e; e = hash_next(&cursor))
    for (bp_record* r = head_of(e); r; r = r->next_on_line) out.push_back(r);
  return out;
}

std::vector<bp_record*> BpTable::file_breaks(std::string_view filename) {
  std::vector<bp_record*> out;
  for (bp_record* r : all_records())
    if (r->user_filename == filename) out.push_back(r);
  return out;
}

bp_record* BpTable::line_head(int32_t lineno) {
  hash_entry* entry = hash_find(by_line_.get(), &lineno);
  return entry ? head_of(entry) : nullptr;
}

std::vector<bp_record*> BpTable::changed() const {
  std::vector<bp_record*> out;
  for (bp_record* r = changed_head_; r; r = r->next_changed) out.push_back(r);
  return out;
}

void BpTable::take_changed_done() {
  while (changed_head_) {
    bp_record* record = changed_head_;
    changed_head_ = record->next_changed;
    record->next_changed = nullptr;
    record->in_changed_list = 0;
    if (record->removed) release(record);
  }
}

bool BpTable::check(int32_t lineno, std::optional<std::string> file, const BpCheckHooks& hooks) {
  auto say = [&](const std::string& text) {
    if (hooks.report) hooks.report(kBpCategory, text);
  };
  bp_record* head = line_head(lineno);
  if (!head) return false;
  if (hooks.report) say("Found bp table entry for lineno " + std::to_string(lineno) + "\n");
  if (!file) {
    if (hooks.resolve_file) file = hooks.resolve_file();
    if (!file) return false;
  }
  // The chain is copied first: a condition runs the debugged program's
  // code, and records it removes are freed only after the test.
  std::vector<bp_record*> chain;
  for (bp_record* r = head; r; r = r->next_on_line) chain.push_back(r);
  bool stop = false;
  std::vector<bp_record*> expired;
  ++checking_;
  for (bp_record* record : chain) {
    // An earlier condition may have removed this record; the pointer is still valid because
    // release() put off the delete.
    if (released(record)) continue;
    bool match = hooks.files_match(*record, *file);
    if (hooks.report) say(match ? "files_match = 1\n" : "files_match = 0\n");
    if (!match || !record->enabled) continue;
    // Counted before the condition and the ignore count are looked at, so a hit that does not stop
    // is still reported.
    ++record->hit_count;
    put_on_changed(record);
    if (record->cond) {
      int truth = hooks.eval_cond(*record->cond);
      if (released(record)) continue;  // the condition removed it
      // A failing condition stops the program but uses up neither the ignore count nor a temporary
      // record.
      if (truth < 0) {
        stop = true;
        continue;
      }
      if (truth == 0) continue;
    }
    // With ignore_count 2 and no condition, two hits lower it to 1 and 0 without stopping; the
    // third stops, with hit_count at 3.
    if (record->ignore_count > 0) {
      --record->ignore_count;
      continue;
    }
    stop = true;
    if (record->temporary) {
      record->removed = 1;
      expired.push_back(record);
    }
  }
  for (bp_record* record : expired)
    if (!released(record)) unlink_from_line(record);
  // A nested check() leaves the counter above zero, so the outer chain copy never points at freed
  // records.
  if (--checking_ == 0) {
    for (bp_record* record : deferred_) delete record;
    deferred_.clear();
  }
  return stop;
}

void BpTable::clear_module_files() {
  hash_search cursor;
  // The values are raw pointers to owned strings, so they are deleted before reset() drops the
  // entries.
  for (hash_entry* e = hash_first(module_files.get(), &cursor); e; e = hash_next(&cursor))
    delete static_cast<std::string*>(e->value);
  module_files.reset();
}

void BpTable::reset() {
  free_all();
  clear_module_files();
  next_id_ = 1;
  registered_module_count = 0;
}

}  // namespace tsteptrap
