// Sub-language hooks: the interpreter-free parts (path prefixes of an
// implementation, the per-code-object implementation cache).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tracer/hash_table.h"

namespace tsteptrap {

// The value of the first pair whose prefix starts the file name, letter case
// ignored (an empty prefix matches every name); 0 when none does.
int64_t sub_language_prefix_value(const std::vector<std::pair<std::string, int64_t>>& pairs, std::string_view filename);

// Answers of the implementation test per code object. Each stored key holds
// a reference to its object, so the address cannot be taken by another
// object while the answer is kept; clear() drops them all.
class ImplCache {
 public:
  using Ref = std::function<void(void* object)>;
  ImplCache(Ref hold, Ref release) : hold_(std::move(hold)), release_(std::move(release)) {}
  ~ImplCache() { clear(); }
  ImplCache(const ImplCache&) = delete;
  ImplCache& operator=(const ImplCache&) = delete;

  // True and the answer when one is stored for the object.
  bool lookup(const void* object, int* answer);
  // Stores an answer; false when the entry cannot be made.
  bool store(void* object, int answer);
  void clear();
  uint32_t size() { return table_->entry_count; }

 private:
  struct Slot {
    void* object;
    int answer;
  };
  HashTable table_{sizeof(void*) == 8 ? 16 : 4};
  Ref hold_, release_;
};

}  // namespace tsteptrap
