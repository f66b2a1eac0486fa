/*
 * Records the lines where exceptions are ignored and decides whether an exception should stop the
 * program. ExcIgnores hangs a linked list of records on each hash entry: the table owns the
 * entries, while the class owns the records and one line reference per record, given back through
 * release_. The free functions keep no state and work only from facts their caller has gathered.
 */
#include "tracer/exceptions.h"

namespace tsteptrap {
namespace {

// Returns a reference, so add() and remove() can write a new list head straight into the entry's
// untyped value slot.
exc_ignore*& head_of(hash_entry* entry) { return reinterpret_cast<exc_ignore*&>(entry->value); }

}  // namespace

exc_ignore* ExcIgnores::find(int32_t key, std::string_view filename, const SameFile& samefile) {
  hash_entry* entry = hash_find(table_.get(), &key);
  if (!entry) return nullptr;
  // Only a result of exactly 1 is a match; 0 or an error code from samefile moves on to the next
  // record.
  for (exc_ignore* r = head_of(entry); r; r = r->next)
    if (samefile(filename, r->filename) == 1) return r;
  return nullptr;
}

bool ExcIgnores::add(int32_t key, std::string_view filename, void* lineno, const SameFile& samefile) {
  if (find(key, filename, samefile)) {
    release_(lineno);
    return true;
  }
  int is_new = 0;
  hash_entry* entry = hash_create(table_.get(), &key, &is_new);
  if (!entry) {
    release_(lineno);
    return false;
  }
  auto* record = new exc_ignore{std::string(filename), lineno, is_new ? nullptr : head_of(entry)};
  head_of(entry) = record;
  return true;
}

bool ExcIgnores::remove(int32_t key, std::string_view filename) {
  hash_entry* entry = hash_find(table_.get(), &key);
  if (!entry) return false;
  // link points at whichever pointer leads to the current record, so unlinking the first one
  // updates the entry's head without a special case.
  for (exc_ignore** link = &head_of(entry); *link; link = &(*link)->next) {
    exc_ignore* record = *link;
    if (record->filename != filename) continue;
    *link = record->next;
    release_(record->lineno);
    delete record;
    // Dropping an entry with no records left keeps key_count() from counting its key.
    if (!head_of(entry)) hash_delete_entry(entry);
    return true;
  }
  return false;
}

void ExcIgnores::clear() {
  hash_search cursor;
  for (hash_entry* e = hash_first(table_.get(), &cursor); e; e = hash_next(&cursor)) {
    for (exc_ignore* r = head_of(e); r;) {
      exc_ignore* next = r->next;
      release_(r->lineno);
      delete r;
      r = next;
    }
  }
  // Resetting the table frees entries but not what their values point to, so the records must go
  // first. The table is empty and usable afterwards, so clear() may run again from the destructor.
  table_.reset();
}

ExceptionDecision stop_at_exception_no_filters(const ExceptionFacts& f,
                                               const std::function<void(const std::string&)>& report) {
  auto say = [&](const char* text) {
    if (report) report(text);
  };
  say("entering stop_at_exception_no_filters()\n");
  ExceptionDecision d;
  if (f.ignoring_top_level) return d;
  // The never-stop tuple holds in every mode, mode 1 included.
  if (f.never_stop_match) {
    say("  never stop\n");
    return d;
  }
  if (f.mode == 1) {
    d.stop = true;
    return d;
  }
  // An unknown count of -1 does not satisfy this test; only a real 0 does.
  if (f.is_bottom_frame && f.try_block_count == 0) {
    say("  leaving bottom frame\n");
    d.stop = d.exiting_on_exception = true;
    return d;
  }
  if (f.always_stop_match) {
    say("  always stop\n");
    d.stop = true;
    return d;
  }
  if (f.mode != 4 && f.mode != 5) return d;
  say("frame_prints_exc");
  if (!f.has_catch_info) {
    say("catch_info == NULL\n");
    return d;
  }
  if (f.prints < 0 || f.parent < 0) {
    say("get_prints_and_parent failed\n");
    return d;
  }
  if (report) report("prints=" + std::to_string(f.prints) + ", parent=" + std::to_string(f.parent) + "\n");
  // With prints=1 and parent=0 this stops; with prints=1 and parent=1 it does not.
  if (f.prints && !f.parent) {
    say("  frame prints\n");
    d.stop = true;
  }
  return d;
}

bool ignored_top_level_code(std::string_view co_name, bool has_caller,
                            const std::function<void(const std::string&)>& report) {
  auto say = [&](const char* text) {
    if (report) report(text);
  };
  say("entering ignored_top_level_exception()\n");
  if (co_name == "<frozen zipimport>" && !has_caller) {
    say("  NOT STOPPING - single frame with <frozen zipimport>\n");
    return true;
  }
  if ((co_name == "path_hook_for_FileFinder" && !has_caller) || co_name == "execusercustomize") {
    say("  NOT STOPPING - single frame in path_hook_for_FileFinder\n");
    return true;
  }
  return false;
}

int sre_parse_excluded_line(int major, int minor) {
  struct Entry {
    int major, minor, line;
  };
  static constexpr Entry kLines[] = {{1, 5, 116}, {2, 0, 132}, {2, 1, 132}, {2, 2, 138}, {2, 3, 138}, {2, 4, 131},
                                     {2, 5, 137}, {2, 6, 139}, {2, 7, 139}, {3, 0, 134}, {3, 1, 134}};
  for (const Entry& e : kLines)
    if (e.major == major && e.minor == minor) return e.line;
  // Versions match exactly: 2.7 gives 139, while 3.2 has no row and gives 0.
  return 0;
}

}  // namespace tsteptrap
