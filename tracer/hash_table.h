// Chained hash table behind every C-level table of the tracer. Starts with
// four buckets inside the record and grows by four; keys are NUL-terminated
// strings (key_kind 0) or fixed byte arrays of key_kind bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tsteptrap {

struct hash_table;

struct hash_entry {
  hash_entry* next;
  hash_table* table;
  hash_entry** bucket;
  void* value;
  const char* key_bytes() const { return reinterpret_cast<const char*>(this + 1); }
  char* key_bytes() { return reinterpret_cast<char*>(this + 1); }
};

struct hash_table {
  static constexpr int kSmallSize = 4;
  hash_entry** buckets;
  hash_entry* static_buckets[kSmallSize];
  uint32_t bucket_count;
  uint32_t entry_count;
  uint32_t rebuild_size;
  uint32_t down_shift;
  uint32_t mask;
  int32_t key_kind;
  hash_entry* (*find)(hash_table*, const void* key);
  hash_entry* (*create)(hash_table*, const void* key, int* is_new);
};

struct hash_search {
  hash_table* table;
  uint32_t next_index;
  hash_entry* next_entry;
};

void hash_init_table(hash_table* table, int key_kind);
void hash_delete_table(hash_table* table);
void hash_delete_entry(hash_entry* entry);
inline hash_entry* hash_find(hash_table* table, const void* key) { return table->find(table, key); }
inline hash_entry* hash_create(hash_table* table, const void* key, int* is_new) {
  return table->create(table, key, is_new);
}
hash_entry* hash_first(hash_table* table, hash_search* cursor);
hash_entry* hash_next(hash_search* cursor);

// Bucket index of a key in a table of the given shape (exposed for tests).
uint32_t hash_string_value(std::string_view key);
uint32_t hash_bucket_of(const hash_table* table, const void* key);

// Owning wrapper: initialised on construction, deleted on destruction.
class HashTable {
 public:
  explicit HashTable(int key_kind) { hash_init_table(&table_, key_kind); }
  ~HashTable() { hash_delete_table(&table_); }
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;
  hash_table* get() { return &table_; }
  hash_table* operator->() { return &table_; }
  void reset() {
    int kind = table_.key_kind;
    hash_delete_table(&table_);
    hash_init_table(&table_, kind);
  }

 private:
  hash_table table_;
};

}  // namespace tsteptrap
