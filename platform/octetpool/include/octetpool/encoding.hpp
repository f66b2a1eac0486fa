// The Int, Str and token-table encoding of byte strings (see octetpool.h),
// in plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace octetpool {

// The most bytes one Int takes (a 64-bit value in 6-bit groups).
inline constexpr std::size_t kMaxIntBytes = 11;

// Writes the Int encoding of v at p and returns the end: 0 to 127 as one byte
// v + 0x80, else 6-bit groups, least significant first, 0x40 + g for all but
// the last, 0xC0 + g for the last. p must have room for IntSize(v) bytes.
inline char* PutInt(char* p, std::uint64_t v) noexcept {
  if (v < 128) {
    *p++ = static_cast<char>(0x80 + v);
    return p;
  }
  while (v >= 64) {
    *p++ = static_cast<char>(0x40 + (v & 0x3F));
    v >>= 6;
  }
  *p++ = static_cast<char>(0xC0 + v);
  return p;
}

// The number of bytes PutInt writes for v.
inline std::size_t IntSize(std::uint64_t v) noexcept {
  if (v < 128) return 1;
  std::size_t n = 1;
  for (v >>= 6; v >= 64; v >>= 6) ++n;
  return n + 1;
}

// Appends the Int encoding of v.
inline void AppendInt(std::string& out, std::uint64_t v) {
  char bytes[kMaxIntBytes];
  out.append(bytes, PutInt(bytes, v));
}

// Whether two byte strings are equal; short ones are compared a word at a
// time (first and last words overlapping) without a call.
inline bool SameBytes(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char *p = a.data(), *q = b.data();
  if (n > 16) return std::memcmp(p, q, n) == 0;
  const auto differ = [](const char* x, const char* y, std::size_t k) {
    std::uint64_t u = 0, v = 0;
    std::memcpy(&u, x, k);
    std::memcpy(&v, y, k);
    return u != v;
  };
  if (n >= 8) return !differ(p, q, 8) && !differ(p + n - 8, q + n - 8, 8);
  if (n >= 4) return !differ(p, q, 4) && !differ(p + n - 4, q + n - 4, 4);
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

// A 64-bit hash of a byte string, read a word at a time (the first and last
// words overlap for short strings), for tables keyed by byte strings.
inline std::uint64_t HashBytes(std::string_view s) noexcept {
  const auto load64 = [](const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  const auto load32 = [](const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return std::uint64_t{v};
  };
  const auto mix = [](std::uint64_t a, std::uint64_t b) {
    std::uint64_t h = (a ^ 0xA0761D6478BD642Full) * 0x9E3779B97F4A7C15ull;
    h = ((h << 31) | (h >> 33)) ^ b;
    h *= 0xE7037ED1A0B428DBull;
    return h ^ (h >> 29);
  };
  const char* p = s.data();
  const std::size_t n = s.size();
  std::uint64_t a = 0, b = 0, h = n;
  if (n > 16) {
    std::size_t i = 0;
    for (; n - i > 16; i += 16) h = mix(load64(p + i) ^ h, load64(p + i + 8));
    a = load64(p + n - 16);
    b = load64(p + n - 8);
  } else if (n >= 8) {
    a = load64(p);
    b = load64(p + n - 8);
  } else if (n >= 4) {
    a = load32(p);
    b = load32(p + n - 4);
  } else if (n > 0) {
    const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
    a = byte(0) << 16 | byte(n >> 1) << 8 | byte(n - 1);
  }
  const std::uint64_t out = mix(a ^ h, b ^ 0x8EBC6AF09C88C6E3ull);
  return out ^ (out >> 32);
}

// A reader of one encoded byte string.
class Decoder {
 public:
  enum class Error { kNone, kTruncated, kBadInt, kBadToken, kTooLarge, kBadCount, kTooLong };

  // The most bytes all Strs of one byte string may decode to: 64 MiB, or 64
  // times the encoded length when that is more (a guard against token
  // references that multiply a long token).
  static constexpr std::size_t kMinDecodeBudget = std::size_t{64} << 20;
  static constexpr std::size_t kDecodeFactor = 64;

  // Reads the token table; false (with error()) when it is malformed.
  bool Start(std::string_view data);

  // One-byte Ints (below 128) are read here; longer ones by ReadLongInt.
  std::optional<std::uint64_t> ReadInt() {
    if (pos_ < data_.size()) {
      const auto first = static_cast<unsigned char>(data_[pos_]);
      if (first >= 0x80) {
        ++pos_;
        return first - 0x80u;
      }
    }
    return ReadLongInt();
  }
  // The bytes of one Str, appended to out.
  bool ReadStr(std::string& out);
  // The bytes of one Str: a view of its token when it is one token, else of
  // `scratch`, which then holds the joined tokens. Valid until the next read.
  bool ReadStrView(std::string_view& out, std::string& scratch);
  // A count of items of at least `min_bytes` each: refused when the bytes
  // left cannot hold that many.
  std::optional<std::uint64_t> ReadCount(std::size_t min_bytes);
  std::size_t Remaining() const { return data_.size() - pos_; }

  Error error() const { return error_; }
  const char* ErrorText() const;
  std::size_t pos() const { return pos_; }
  std::size_t TokenCount() const { return tokens_.size(); }

 private:
  bool Fail(Error e) {
    error_ = e;
    return false;
  }

  std::optional<std::uint64_t> ReadLongInt();

  std::string_view data_;
  std::size_t pos_ = 0;
  bool Spend(std::size_t n);

  std::vector<std::string_view> tokens_;
  Error error_ = Error::kNone;
  std::size_t budget_ = 0;
};

}  // namespace octetpool
