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

// Appends the Int encoding of v.
void AppendInt(std::string& out, std::uint64_t v);

// A reader of one encoded byte string.
class Decoder {
 public:
  enum class Error { kNone, kTruncated, kBadInt, kBadToken, kTooLarge };

  // Reads the token table; false (with error()) when it is malformed.
  bool Start(std::string_view data);

  std::optional<std::uint64_t> ReadInt();
  // The bytes of one Str, appended to out.
  bool ReadStr(std::string& out);

  Error error() const { return error_; }
  const char* ErrorText() const;
  std::size_t pos() const { return pos_; }
  std::size_t TokenCount() const { return tokens_.size(); }

 private:
  bool Fail(Error e) {
    error_ = e;
    return false;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> tokens_;
  Error error_ = Error::kNone;
};

}  // namespace octetpool
