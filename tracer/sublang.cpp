/*
 * Matches file names against path prefixes that carry a value, and keeps one answer per object
 * address, where store() takes a reference for each new key and clear() gives it back.
 */
#include "tracer/sublang.h"

#include <cstring>

namespace tsteptrap {
namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The pointer as a table key, zero-extended to the key width.
struct PointerKey {
  // Zeroed first because a pointer of 8 bytes fills just half of the 16-byte key, and the rest is
  // part of the key too.
  unsigned char bytes[16] = {};
  explicit PointerKey(const void* p) { std::memcpy(bytes, &p, sizeof p); }
};

}  // namespace

int64_t sub_language_prefix_value(const std::vector<std::pair<std::string, int64_t>>& pairs,
                                  std::string_view filename) {
  // List order decides, not length: with ("/a", 0) before ("/a/b", 5), the name "/a/b/c" gives 0.
  for (const auto& [prefix, value] : pairs) {
    if (prefix.size() > filename.size()) continue;
    bool same = true;
    for (size_t i = 0; i < prefix.size() && same; ++i) same = fold(prefix[i]) == fold(filename[i]);
    if (same) return value;
  }
  return 0;
}

bool ImplCache::lookup(const void* object, int* answer) {
  PointerKey key(object);
  hash_entry* entry = hash_find(table_.get(), key.bytes);
  if (!entry) return false;
  *answer = static_cast<Slot*>(entry->value)->answer;
  return true;
}

bool ImplCache::store(void* object, int answer) {
  PointerKey key(object);
  int is_new = 0;
  hash_entry* entry = hash_create(table_.get(), key.bytes, &is_new);
  if (!entry) return false;
  // The existing entry already holds its object, so a second hold_ would have no matching
  // release_.
  if (!is_new) {
    static_cast<Slot*>(entry->value)->answer = answer;
    return true;
  }
  hold_(object);
  entry->value = new Slot{object, answer};
  return true;
}

void ImplCache::clear() {
  hash_search cursor;
  for (hash_entry* e = hash_first(table_.get(), &cursor); e; e = hash_next(&cursor)) {
    auto* slot = static_cast<Slot*>(e->value);
    release_(slot->object);
    delete slot;
  }
  table_.reset();
}

}  // namespace tsteptrap
