/*
 * Decodes one borrowed byte string from front to back. Start reads the token table as views into
 * that string, and the Str reads then resolve token numbers against it, so Start must come first
 * and the bytes must outlive the reads. All reads advance the shared pos_, and a failure leaves
 * its reason in error_.
 */
#include "octetpool/encoding.hpp"

#include <algorithm>

namespace octetpool {

std::optional<std::uint64_t> Decoder::ReadLongInt() {
  if (pos_ >= data_.size()) {
    Fail(Error::kTruncated);
    return std::nullopt;
  }
  const auto first = static_cast<unsigned char>(data_[pos_]);
  if (first >= 0x80) {
    ++pos_;
    return first - 0x80u;
  }
  if (first < 0x40) {
    Fail(Error::kBadInt);
    return std::nullopt;
  }
  // Worked on a copy of pos_: bytes 6C C4 give 44, then 4 << 6 = 256, together 300.
  std::uint64_t v = 0;
  unsigned shift = 0;
  std::size_t p = pos_;
  for (;;) {
    if (p >= data_.size()) {
      Fail(Error::kTruncated);
      return std::nullopt;
    }
    const auto b = static_cast<unsigned char>(data_[p++]);
    if (b < 0x40 || (b >= 0x80 && b < 0xC0) || shift >= 64) {
      Fail(shift >= 64 ? Error::kTooLarge : Error::kBadInt);
      return std::nullopt;
    }
    const std::uint64_t g = b & 0x3F;
    // Only the eleventh group, at shift 60, gets here: 4 bits are left, so g may be at most 15.
    if (shift > 58 && (g >> (64 - shift)) != 0) {
      Fail(Error::kTooLarge);
      return std::nullopt;
    }
    v |= g << shift;
    shift += 6;
    if (b >= 0xC0) break;
  }
  // Moved only on success, so after a failure pos() still names the Int's first byte.
  pos_ = p;
  return v;
}

bool Decoder::Start(std::string_view data) {
  data_ = data;
  pos_ = 0;
  tokens_.clear();
  error_ = Error::kNone;
  budget_ = std::max(kMinDecodeBudget, data.size() * kDecodeFactor);
  // Each token takes at least its one-byte length, so the reserve below is bounded by the input
  // size.
  const auto count = ReadCount(1);
  if (!count) return false;
  tokens_.reserve(static_cast<std::size_t>(*count));
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto len = ReadInt();
    if (!len) return false;
    // Subtracting from the size avoids the wrap that pos_ + *len could have with a huge length.
    if (*len > data_.size() - pos_) return Fail(Error::kTruncated);
    tokens_.push_back(data_.substr(pos_, static_cast<std::size_t>(*len)));
    pos_ += static_cast<std::size_t>(*len);
  }
  return true;
}

// Called before a token is used; the budget is shared by all Strs until the next Start.
bool Decoder::Spend(std::size_t n) {
  if (n > budget_) return Fail(Error::kTooLong);
  budget_ -= n;
  return true;
}

std::optional<std::uint64_t> Decoder::ReadCount(std::size_t min_bytes) {
  const auto count = ReadInt();
  // min_bytes must not be 0. With 5 bytes left and min_bytes 2, a count of 3 is refused.
  if (count && *count > Remaining() / min_bytes) {
    Fail(Error::kBadCount);
    return std::nullopt;
  }
  return count;
}

bool Decoder::ReadStr(std::string& out) {
  for (;;) {
    const auto ref = ReadInt();
    if (!ref) return false;
    // Ref 6 is token 3 with more to follow; ref 7 is token 3 as the last.
    const std::uint64_t n = *ref >> 1;
    if (n >= tokens_.size()) return Fail(Error::kBadToken);
    const std::string_view token = tokens_[static_cast<std::size_t>(n)];
    if (!Spend(token.size())) return false;
    out.append(token);
    if (*ref & 1) return true;
  }
}

bool Decoder::ReadStrView(std::string_view& out, std::string& scratch) {
  const auto ref = ReadInt();
  if (!ref) return false;
  const std::uint64_t n = *ref >> 1;
  if (n >= tokens_.size()) return Fail(Error::kBadToken);
  const std::string_view first = tokens_[static_cast<std::size_t>(n)];
  if (!Spend(first.size())) return false;
  if (*ref & 1) {
    out = first;
    return true;
  }
  // The first token is already paid for; ReadStr appends and charges only the rest.
  scratch.assign(first);
  if (!ReadStr(scratch)) return false;
  out = scratch;
  return true;
}

const char* Decoder::ErrorText() const {
  switch (error_) {
    case Error::kNone:
      return "no error";
    case Error::kTruncated:
      return "encoded bytes end too early";
    case Error::kBadInt:
      return "invalid Int encoding";
    case Error::kBadToken:
      return "token number beyond the token table";
    case Error::kTooLarge:
      return "Int does not fit in 64 bits";
    case Error::kBadCount:
      return "count larger than the bytes left";
    case Error::kTooLong:
      return "decoded strings exceed the limit";
  }
  return "invalid encoded bytes";
}

}  // namespace octetpool
