// Exception stops: the locations where exceptions are ignored, and the
// interpreter-free parts of the exception decision.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tracer/hash_table.h"

namespace tsteptrap {

struct exc_ignore {
  std::string filename;
  void* lineno = nullptr;  // the line number object as passed (a held reference)
  exc_ignore* next = nullptr;
};

// Ignored exception locations, keyed by the location key of the line.
class ExcIgnores {
 public:
  using SameFile = std::function<int(std::string_view, std::string_view)>;
  using Release = std::function<void(void* lineno)>;

  explicit ExcIgnores(Release release) : release_(std::move(release)) {}
  ~ExcIgnores() { clear(); }
  ExcIgnores(const ExcIgnores&) = delete;
  ExcIgnores& operator=(const ExcIgnores&) = delete;

  // The first record of the key whose file is the same file as `filename`.
  exc_ignore* find(int32_t key, std::string_view filename, const SameFile& samefile);
  // Adds unless find() finds it; takes over the line reference in both
  // cases (released when not kept). False when the entry cannot be made.
  bool add(int32_t key, std::string_view filename, void* lineno, const SameFile& samefile);
  // Removes the first record of the key with exactly this file name.
  bool remove(int32_t key, std::string_view filename);
  void clear();
  uint32_t key_count() { return table_->entry_count; }

 private:
  HashTable table_{4};
  Release release_;
};

// What the no-filters exception decision reads.
struct ExceptionFacts {
  bool ignoring_top_level = false;
  int mode = 0;
  bool never_stop_match = false;   // the never-stop tuple is set and matches
  bool always_stop_match = false;  // the always-stop tuple is set and matches
  bool is_bottom_frame = false;
  int try_block_count = -1;  // -1 when the interpreter keeps none
  // Catch-info lookup for modes 4 and 5: found, and its flags (-1 failed).
  bool has_catch_info = false;
  int prints = 0, parent = 0;
};

struct ExceptionDecision {
  bool stop = false;
  bool exiting_on_exception = false;  // set on the thread's record
};

ExceptionDecision stop_at_exception_no_filters(const ExceptionFacts& facts,
                                               const std::function<void(const std::string&)>& report);

// Whether the code name marks one of the start-up exceptions the
// interpreter raises and catches by itself.
bool ignored_top_level_code(std::string_view co_name, bool has_caller,
                            const std::function<void(const std::string&)>& report);

// The current line of "sre_parse.py" whose exception is not reported on the
// given interpreter version, or 0.
int sre_parse_excluded_line(int major, int minor);

}  // namespace tsteptrap
