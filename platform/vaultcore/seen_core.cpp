// Scopes-seen bytes read with octetpool's decoder, as the serializer reads them.
#include "seen_core.h"

#include "octetpool/encoding.hpp"

namespace vaultcore {

bool ParseScopesSeen(std::string_view data, std::vector<SeenEntry>& out) {
  out.clear();
  if (data.empty()) return false;
  octetpool::Decoder decoder;
  if (!decoder.Start(data)) return false;
  const auto count = decoder.ReadInt();
  if (!count) return false;
  std::string scratch;
  // Each entry takes at least three bytes: a longer count fails on the way, as it does for the serializer.
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto file_id = decoder.ReadInt();
    std::string_view scope;
    if (!file_id || !decoder.ReadStrView(scope, scratch)) return false;
    const auto bits = decoder.ReadInt();
    if (!bits) return false;
    out.push_back({*file_id, std::string(scope), *bits});
  }
  return true;
}

}  // namespace vaultcore
