// textkit's byte-level core.
#include "duderuro/textkit/utf8_core.h"

#include <cstring>
#include <limits>

namespace textkit {
namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::ptrdiff_t CountLeadBytes(std::string_view data) noexcept {
  // Eight bytes at a time: a continuation byte has its top bit set and the
  // next bit clear.
  // Per-byte counts add up in one word for at most 255 words, then are
  // summed across the word by a multiplication.
  constexpr std::uint64_t kTopBits = 0x8080808080808080ULL;
  const char* p = data.data();
  std::size_t n = data.size();
  std::ptrdiff_t continuation = 0;
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t counts = 0;
    for (int block = 0; block < 255 && i + 8 <= n; ++block, i += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      counts += (word & ~(word << 1) & kTopBits) >> 7;
    }
    // Bytes hold at most 255 each: add them pairwise into 16-bit lanes,
    // then the four lanes into the top one.
    counts = (counts & 0x00FF00FF00FF00FFULL) + ((counts >> 8) & 0x00FF00FF00FF00FFULL);
    continuation += static_cast<std::ptrdiff_t>((counts * 0x0001000100010001ULL) >> 48);
  }
  for (; i < n; ++i) continuation += IsContinuation(static_cast<unsigned char>(p[i]));
  return static_cast<std::ptrdiff_t>(n) - continuation;
}

std::uint32_t DecodeFirstChar(std::string_view data) noexcept {
  constexpr std::uint32_t kReplacement = 0xFFFD;
  if (data.empty()) return 0;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  unsigned char b0 = at(0);
  if (b0 < 0x80) return b0;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  std::uint32_t u;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    u = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    u = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    u = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return kReplacement;
  }
  if (data.size() < need || at(1) < lo || at(1) > hi) return kReplacement;
  for (std::size_t i = 1; i < need; ++i) {
    if (!IsContinuation(at(i))) return kReplacement;
    u = (u << 6) | (at(i) & 0x3F);
  }
  return u;
}

Decimal ParseDecimal(std::string_view text) noexcept {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  // Magnitudes up to 2**63 - 1, or 2**63 for a negative number.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + negative;
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < '0' || c > '9') return {Decimal::kInvalid, 0};
    unsigned digit = c - '0';
    if (overflow || value > (limit - digit) / 10) {
      overflow = true;  // still read on: a bad byte later is reported as such
    } else {
      value = value * 10 + digit;
    }
  }
  if (overflow) return {Decimal::kOverflow, 0};
  if (!negative) return {Decimal::kOk, static_cast<std::int64_t>(value)};
  return {Decimal::kOk, value == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value)};
}

}  // namespace textkit
