// The Int, Str and token-table encoding of byte strings (see octetpool.h),
// in plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace octetpool {

// Appends the Int encoding of v: 0 to 127 as one byte v + 0x80, else 6-bit
// groups, least significant first, 0x40 + g for all but the last, 0xC0 + g
// for the last.
inline void AppendInt(std::string& out, std::uint64_t v) {
  if (v < 128) {
    out.push_back(static_cast<char>(0x80 + v));
    return;
  }
  while (v >= 64) {
    out.push_back(static_cast<char>(0x40 + (v & 0x3F)));
    v >>= 6;
  }
  out.push_back(static_cast<char>(0xC0 + v));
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
