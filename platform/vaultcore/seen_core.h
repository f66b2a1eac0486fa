// The entries of scopes-seen bytes (the record serializer's form: a token
// table, a count, then per entry a file id, a scope Str and a time's bits),
// read as strictly as the serializer reads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vaultcore {

struct SeenEntry {
  std::uint64_t file_id;
  std::string scope;
  std::uint64_t time_bits;
};

// False when the bytes do not decode (the serializer refuses them) or are
// empty (it reads them as no dict).
bool ParseScopesSeen(std::string_view data, std::vector<SeenEntry>& out);

}  // namespace vaultcore
