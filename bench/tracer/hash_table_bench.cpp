// Hand-run benchmark of the tracer's hash table: inserts and lookups with
// string keys (path caches) and pointer-sized keys (thread records).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tracer/hash_table.h"

namespace {

// Fills one table with string keys and another with pointer values, then times repeated lookups in
// each and prints nanoseconds per operation. ns_per_op runs a whole batch once and divides by the
// count its caller gives, so that count must equal the calls made inside the lambda.
template <class F>
double ns_per_op(int ops, F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / ops;
}

}  // namespace

int main() {
  using namespace tsteptrap;
  constexpr int kKeys = 20000;
  constexpr int kRounds = 50;
  std::vector<std::string> names;
  for (int i = 0; i < kKeys; ++i) names.push_back("/home/user/project/package/module_" + std::to_string(i) + ".py");

  // Key size 0 selects string keys; the pointer table below passes sizeof(void*) and hands over
  // the address of each key.
  HashTable strings(0);
  double insert = ns_per_op(kKeys, [&] {
    int is_new = 0;
    for (const auto& n : names) hash_create(strings.get(), n.c_str(), &is_new);
  });
  // With every key present this reaches 20000 * 50 = 1,000,000 hits.
  long found = 0;
  double lookup = ns_per_op(kKeys * kRounds, [&] {
    for (int r = 0; r < kRounds; ++r)
      for (const auto& n : names) found += hash_find(strings.get(), n.c_str()) != nullptr;
  });
  std::printf("string keys: insert %.1f ns, lookup %.1f ns (%ld found, %u buckets)\n", insert, lookup, found,
              strings->bucket_count);

  HashTable pointers(static_cast<int>(sizeof(void*)));
  std::vector<void*> keys;
  // Keys lie 0x1000 apart, so the low 12 bits are zero in all of them; they are never
  // dereferenced.
  for (int i = 0; i < kKeys; ++i) keys.push_back(reinterpret_cast<void*>(0x7f0000000000ull + 0x1000ull * i));
  insert = ns_per_op(kKeys, [&] {
    int is_new = 0;
    for (void* k : keys) hash_create(pointers.get(), &k, &is_new);
  });
  found = 0;
  lookup = ns_per_op(kKeys * kRounds, [&] {
    for (int r = 0; r < kRounds; ++r)
      for (void* k : keys) found += hash_find(pointers.get(), &k) != nullptr;
  });
  std::printf("pointer keys: insert %.1f ns, lookup %.1f ns (%ld found, %u buckets)\n", insert, lookup, found,
              pointers->bucket_count);
  return 0;
}
