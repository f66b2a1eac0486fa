/*
 * Implements a chained hash table whose lookup and insertion go through function pointers stored
 * in the table. A key's bytes sit directly behind its entry in the same allocation, and every
 * entry remembers its table and bucket so it can be deleted without the key. Growth relinks
 * entries instead of copying them, so entry pointers stay valid until the entry or table is
 * deleted. Values belong to the caller and are not freed here.
 */
#include "tracer/hash_table.h"

#include <cstdlib>
#include <cstring>

namespace tsteptrap {
namespace {

uint32_t string_hash(const char* key) {
  uint32_t h = 0;
  for (; *key; ++key) {
    // Each step computes h * 9 + c modulo 2^32. For "ab" that is 97, then 97 * 9 + 98 = 971, and
    // 971 & 3 selects bucket 3.
    h += (h << 3) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*key)));
  }
  return h;
}

uint32_t fixed_index(const hash_table* t, const void* key) {
  const auto* bytes = static_cast<const signed char*>(key);
  uint32_t sum = 0;
  for (int i = 0; i < t->key_kind; ++i) sum += static_cast<uint32_t>(static_cast<int32_t>(bytes[i]));
  // The sum ignores byte order, so keys with the same bytes rearranged share a bucket. The
  // multiplication spreads small sums into the high bits, which the shift brings down: a sum of 1
  // in a new table gives 1103515245 >> 28 = 4, and 4 & 3 = 0.
  int32_t scrambled = static_cast<int32_t>(sum * 1103515245u);
  return static_cast<uint32_t>(scrambled >> t->down_shift) & t->mask;
}

uint32_t index_of(const hash_table* t, const void* key) {
  if (t->key_kind == 0) return string_hash(static_cast<const char*>(key)) & t->mask;
  return fixed_index(t, key);
}

bool key_equal(const hash_table* t, const hash_entry* e, const void* key) {
  if (t->key_kind == 0) return std::strcmp(e->key_bytes(), static_cast<const char*>(key)) == 0;
  return std::memcmp(e->key_bytes(), key, static_cast<size_t>(t->key_kind)) == 0;
}

hash_entry* find_any(hash_table* t, const void* key) {
  for (hash_entry* e = t->buckets[index_of(t, key)]; e; e = e->next) {
    if (key_equal(t, e, key)) return e;
  }
  return nullptr;
}

void rebuild(hash_table* t) {
  uint32_t old_count = t->bucket_count;
  hash_entry** old = t->buckets;
  uint32_t new_count = old_count * 4;
  auto** fresh = static_cast<hash_entry**>(std::calloc(new_count, sizeof(hash_entry*)));
  if (!fresh) return;  // stays as it was; retried at the next insertion
  t->buckets = fresh;
  t->bucket_count = new_count;
  // Threshold, shift and mask must change before the loop, because index_of() reads them to place
  // each entry. The first growth goes from 4 to 16 buckets, threshold 12 to 48, shift 28 to 26 and
  // mask 3 to 15.
  t->rebuild_size *= 4;
  t->down_shift -= 2;
  t->mask = t->mask * 4 + 3;
  for (uint32_t i = 0; i < old_count; ++i) {
    for (hash_entry* e = old[i]; e;) {
      hash_entry* next = e->next;
      hash_entry** bucket = &t->buckets[index_of(t, e->key_bytes())];
      e->next = *bucket;
      // hash_delete_entry() starts its walk from this pointer, so it must follow the entry to its
      // new bucket.
      e->bucket = bucket;
      *bucket = e;
      e = next;
    }
  }
  // The first bucket array is part of the table record and must not be passed to free.
  if (old != t->static_buckets) std::free(old);
}

hash_entry* create_any(hash_table* t, const void* key, int* is_new) {
  if (hash_entry* found = find_any(t, key)) {
    *is_new = 0;
    return found;
  }
  *is_new = 1;
  size_t key_size =
      t->key_kind == 0 ? std::strlen(static_cast<const char*>(key)) + 1 : static_cast<size_t>(t->key_kind);
  auto* e = static_cast<hash_entry*>(std::malloc(sizeof(hash_entry) + key_size));
  if (!e) return nullptr;
  std::memcpy(e->key_bytes(), key, key_size);
  hash_entry** bucket = &t->buckets[index_of(t, key)];
  e->next = *bucket;
  e->table = t;
  e->bucket = bucket;
  e->value = nullptr;
  *bucket = e;
  if (++t->entry_count >= t->rebuild_size) rebuild(t);
  return e;
}

// These stand in after hash_delete_table(), so a lookup or insertion on a deleted table returns
// null until it is initialised again.
hash_entry* find_deleted(hash_table*, const void*) { return nullptr; }
hash_entry* create_deleted(hash_table*, const void*, int*) { return nullptr; }

}  // namespace

uint32_t hash_string_value(std::string_view key) {
  uint32_t h = 0;
  for (char c : key) h += (h << 3) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return h;
}

uint32_t hash_bucket_of(const hash_table* table, const void* key) { return index_of(table, key); }

void hash_init_table(hash_table* t, int key_kind) {
  t->buckets = t->static_buckets;
  for (auto& b : t->static_buckets) b = nullptr;
  t->bucket_count = hash_table::kSmallSize;
  t->entry_count = 0;
  t->rebuild_size = hash_table::kSmallSize * 3;
  t->down_shift = 28;
  t->mask = 3;
  t->key_kind = key_kind;
  t->find = find_any;
  t->create = create_any;
}

// The entry must still be linked in its table, since the walk ends only when it meets the entry.
void hash_delete_entry(hash_entry* entry) {
  hash_entry** link = entry->bucket;
  while (*link != entry) link = &(*link)->next;
  *link = entry->next;
  entry->table->entry_count--;
  std::free(entry);
}

void hash_delete_table(hash_table* t) {
  // The stub marks a table already deleted, which makes a second call harmless.
  if (t->find == find_deleted) return;
  for (uint32_t i = 0; i < t->bucket_count; ++i) {
    for (hash_entry* e = t->buckets[i]; e;) {
      hash_entry* next = e->next;
      std::free(e);
      e = next;
    }
  }
  if (t->buckets != t->static_buckets) std::free(t->buckets);
  t->buckets = t->static_buckets;
  for (auto& b : t->static_buckets) b = nullptr;
  t->bucket_count = hash_table::kSmallSize;
  t->mask = 3;
  t->entry_count = 0;
  t->find = find_deleted;
  t->create = create_deleted;
}

hash_entry* hash_first(hash_table* table, hash_search* cursor) {
  cursor->table = table;
  cursor->next_index = 0;
  cursor->next_entry = nullptr;
  return hash_next(cursor);
}

hash_entry* hash_next(hash_search* cursor) {
  while (!cursor->next_entry) {
    if (cursor->next_index >= cursor->table->bucket_count) return nullptr;
    cursor->next_entry = cursor->table->buckets[cursor->next_index++];
  }
  hash_entry* e = cursor->next_entry;
  // The cursor moves on before the entry is returned, so the caller may delete that entry and
  // continue. An insertion that grows the table during the walk would break the bucket order the
  // cursor relies on.
  cursor->next_entry = e->next;
  return e;
}

}  // namespace tsteptrap
