// textkit's byte-level core: UTF-8 counting and decoding and the decimal
// integer text, with no Python state (tested directly).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace textkit {

// Lead bytes in `data` (the character count of valid UTF-8).
std::ptrdiff_t CountLeadBytes(std::string_view data) noexcept;

// Bytes of the UTF-8 form of one code point.
constexpr std::ptrdiff_t Utf8Width(std::uint32_t u) noexcept {
  return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
}

// The first character of `data` as strict UTF-8 decoding with the
// replacement handler gives it: the code point of a valid sequence at the
// start, else U+FFFD; 0 for empty data.
std::uint32_t DecodeFirstChar(std::string_view data) noexcept;

// A decimal integer text: an optional leading sign, then digits only; empty
// or a lone sign is 0.
struct Decimal {
  enum Status { kOk, kInvalid, kOverflow } status;
  std::int64_t value;
};
Decimal ParseDecimal(std::string_view text) noexcept;

}  // namespace textkit
