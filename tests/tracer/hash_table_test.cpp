/*
 * Checks a chained hash table with string keys (key size 0) or keys of a fixed number of bytes:
 * hashing, growth, iteration order and deletion. Entries are made with hash_create, which tells
 * through is_new whether the key was added, and looked up with hash_find. Most tests use the
 * HashTable wrapper, while the last one drives a bare table, which needs hash_init_table before
 * use and hash_delete_table after it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tracer/hash_table.h"

namespace tsteptrap {
namespace {

TEST(HashTable, FreshTableShape) {
  HashTable t(0);
  // A fresh table uses the buckets built into it, so no separate array is in use until it grows.
  EXPECT_EQ(t->buckets, t->static_buckets);
  EXPECT_EQ(t->bucket_count, 4u);
  EXPECT_EQ(t->entry_count, 0u);
  // Three entries per bucket: 4 * 3 = 12.
  EXPECT_EQ(t->rebuild_size, 12u);
  EXPECT_EQ(t->down_shift, 28u);
  EXPECT_EQ(t->mask, 3u);
}

TEST(HashTable, StringHashUsesSignedBytes) {
  EXPECT_EQ(hash_string_value(""), 0u);
  // As a signed byte 0xE9 is 233 - 256 = -23, which wraps to a large unsigned value.
  EXPECT_EQ(hash_string_value("\xE9"), static_cast<uint32_t>(-23));
  // h = h + (h << 3) + c
  uint32_t h = 0;
  // For "ab": 'a' gives 97, then 97 + 776 + 98 = 971.
  for (char c : std::string("ab")) h = h + (h << 3) + static_cast<uint32_t>(c);
  EXPECT_EQ(hash_string_value("ab"), h);
  HashTable t(0);
  EXPECT_EQ(hash_bucket_of(t.get(), ""), 0u);
  int is_new = 0;
  hash_entry* e = hash_create(t.get(), "", &is_new);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(is_new, 1);
  // An entry keeps the address of its bucket, which has to be updated whenever the table grows.
  EXPECT_EQ(e->bucket, &t->buckets[0]);
  EXPECT_EQ(hash_find(t.get(), ""), e);
}

TEST(HashTable, FixedKeysSumSignedBytes) {
  HashTable t(4);
  // 0xE9 counts as -23 in the byte sum: {0xE9, 23, 0, 0} sums to 0, like all zero bytes.
  const unsigned char a[4] = {0xE9, 23, 0, 0};
  const unsigned char zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(hash_bucket_of(t.get(), a), hash_bucket_of(t.get(), zero));
  // Both values consist of one byte of 1 and three of 0, so their sums agree in either byte order.
  // The keys still differ, and only comparing all the bytes tells them apart.
  uint32_t one = 1, two56 = 256;
  EXPECT_EQ(hash_bucket_of(t.get(), &one), hash_bucket_of(t.get(), &two56));
  int is_new = 0;
  hash_entry* e1 = hash_create(t.get(), &one, &is_new);
  hash_entry* e2 = hash_create(t.get(), &two56, &is_new);
  ASSERT_TRUE(e1 && e2);
  EXPECT_NE(e1, e2);
  EXPECT_EQ(hash_find(t.get(), &one), e1);
  EXPECT_EQ(hash_find(t.get(), &two56), e2);
  hash_create(t.get(), &one, &is_new);
  EXPECT_EQ(is_new, 0);
}

TEST(HashTable, GrowsByFourAtThreeEntriesPerBucket) {
  HashTable t(0);
  struct Step {
    int entries;
    uint32_t buckets, rebuild, shift, mask;
  };
  // The entry that reaches rebuild_size triggers the growth: the 12th takes 4 buckets to 16, the
  // 48th takes 16 to 64. The steps at 11 and 47 show that one entry fewer does not.
  const Step steps[] = {{11, 4, 12, 28, 3}, {12, 16, 48, 26, 15}, {47, 16, 48, 26, 15}, {48, 64, 192, 24, 63}};
  // Carried over from step to step, so the step to 12 adds a single entry.
  int made = 0;
  for (const auto& s : steps) {
    while (made < s.entries) {
      int is_new = 0;
      ASSERT_NE(hash_create(t.get(), ("k" + std::to_string(made)).c_str(), &is_new), nullptr);
      ++made;
    }
    EXPECT_EQ(t->bucket_count, s.buckets) << s.entries;
    EXPECT_EQ(t->rebuild_size, s.rebuild) << s.entries;
    EXPECT_EQ(t->down_shift, s.shift) << s.entries;
    EXPECT_EQ(t->mask, s.mask) << s.entries;
  }
  for (int i = 0; i < made; ++i) {
    hash_entry* e = hash_find(t.get(), ("k" + std::to_string(i)).c_str());
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->bucket, &t->buckets[hash_bucket_of(t.get(), e->key_bytes())]) << i;  // rehomed on growth
  }
}

TEST(HashTable, FixedKeysGrowAndStayFindable) {
  HashTable t(16);
  for (uint64_t i = 0; i < 500; ++i) {
    // Each byte of ~i and its partner in i add up to -1 as signed bytes, so every key has the byte
    // sum -8. Finding the right one of the 500 then rests on comparing whole keys.
    uint64_t key[2] = {i, ~i};
    int is_new = 0;
    hash_entry* e = hash_create(t.get(), key, &is_new);
    ASSERT_NE(e, nullptr);
    // i + 1 keeps the first value from being null.
    e->value = reinterpret_cast<void*>(i + 1);
  }
  EXPECT_EQ(t->entry_count, 500u);
  for (uint64_t i = 0; i < 500; ++i) {
    uint64_t key[2] = {i, ~i};
    hash_entry* e = hash_find(t.get(), key);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, reinterpret_cast<void*>(i + 1));
  }
}

TEST(HashTable, IterationOrderAndDeletion) {
  HashTable t(0);
  hash_search s;
  EXPECT_EQ(hash_first(t.get(), &s), nullptr);
  std::set<std::string> keys;
  for (int i = 0; i < 40; ++i) {
    int is_new = 0;
    std::string k = "name" + std::to_string(i);
    hash_create(t.get(), k.c_str(), &is_new);
    keys.insert(k);
  }
  // Buckets ascending, newest entry first within a bucket: walking the
  // chains directly gives the same order.
  std::vector<std::string> expected;
  for (uint32_t b = 0; b < t->bucket_count; ++b)
    for (hash_entry* e = t->buckets[b]; e; e = e->next) expected.push_back(e->key_bytes());
  std::vector<std::string> seen;
  for (hash_entry* e = hash_first(t.get(), &s); e; e = hash_next(&s)) seen.push_back(e->key_bytes());
  EXPECT_EQ(seen, expected);
  // Deleting each entry right after it is returned empties the table.
  std::set<std::string> deleted;
  // The walk must survive the deletion of the entry it has just returned, so hash_next cannot
  // depend on that entry.
  for (hash_entry* e = hash_first(t.get(), &s); e; e = hash_next(&s)) {
    deleted.insert(e->key_bytes());
    hash_delete_entry(e);
  }
  EXPECT_EQ(deleted, keys);
  EXPECT_EQ(t->entry_count, 0u);
  // 40 entries passed the limit of 12 but not that of 48, so the table grew once.
  EXPECT_EQ(t->bucket_count, 16u);  // tables never shrink
}

TEST(HashTable, NewestEntryFirstInSharedBucket) {
  HashTable t(4);
  uint32_t one = 1, two56 = 256;
  int is_new = 0;
  hash_create(t.get(), &one, &is_new);
  hash_create(t.get(), &two56, &is_new);
  hash_search s;
  hash_entry* first = hash_first(t.get(), &s);
  ASSERT_NE(first, nullptr);
  // The key created last comes first, since both keys fall in the same bucket.
  EXPECT_EQ(std::memcmp(first->key_bytes(), &two56, 4), 0);
}

TEST(HashTable, DeletedTableFindsAndCreatesNothingUntilInit) {
  hash_table t;
  hash_init_table(&t, 0);
  int is_new = 0;
  hash_create(&t, "a", &is_new);
  hash_delete_table(&t);
  EXPECT_EQ(hash_find(&t, "a"), nullptr);
  is_new = 42;
  EXPECT_EQ(hash_create(&t, "b", &is_new), nullptr);
  EXPECT_EQ(is_new, 42);  // not written for a deleted table
  hash_init_table(&t, 0);
  EXPECT_NE(hash_create(&t, "b", &is_new), nullptr);
  EXPECT_EQ(is_new, 1);
  // No wrapper owns this table, so the test has to delete it itself.
  hash_delete_table(&t);
}

}  // namespace
}  // namespace tsteptrap
