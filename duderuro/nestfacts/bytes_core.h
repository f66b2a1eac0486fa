// The writer of record bytes and scopes-seen bytes, without the runtime: Ints
// (7 bits in one byte, else 6-bit groups), Strs cut into tokens at seven
// delimiter bytes and written as token numbers, and the token table that
// starts every byte string. The reader is octetpool's CEncodedOctetPoolReader.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "octetpool/encoding.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nestfacts::core {

// Blank ( ) , . [ ]: each is a token of its own. DelimiterOrdinal gives 1
// to 7 for them (their place in kDelimiters), 0 for every other byte.
inline constexpr char kDelimiters[] = " (),.[]";

constexpr unsigned DelimiterOrdinal(unsigned char c) noexcept {
  switch (c) {
    case ' ':
      return 1;
    case '(':
      return 2;
    case ')':
      return 3;
    case ',':
      return 4;
    case '.':
      return 5;
    case '[':
      return 6;
    case ']':
      return 7;
    default:
      return 0;
  }
}

constexpr bool IsDelimiter(unsigned char c) noexcept { return DelimiterOrdinal(c) != 0; }

// DelimiterOrdinal of every byte, read without a branch.
inline constexpr auto kDelimiterOrdinals = [] {
  std::array<std::uint8_t, 256> a{};
  for (unsigned c = 0; c < 256; ++c) a[c] = static_cast<std::uint8_t>(DelimiterOrdinal(static_cast<unsigned char>(c)));
  return a;
}();

// The delimiters among 8 bytes read as one little-endian word: bit 7 of
// byte i is set when byte i is a delimiter, every other bit is clear.
constexpr std::uint64_t DelimiterBits(std::uint64_t w) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
  // Bit 7 of each zero byte of x, exactly (no carry crosses a byte).
  const auto zero = [](std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); };
  // ( and ) differ in bit 0 only, , and . in bit 1 only.
  return zero(w ^ (kOnes * ' ')) | zero((w | kOnes) ^ (kOnes * ')')) | zero((w | (kOnes * 2)) ^ (kOnes * '.')) |
         zero(w ^ (kOnes * '[')) | zero(w ^ (kOnes * ']'));
}

// The first `n` bytes at p (all 8 when there are as many) as a little-endian
// word, the rest zero bytes (which are no delimiters).
inline std::uint64_t LoadWord(const char* p, std::size_t n) noexcept {
  const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
  if (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
  }
  if (n >= 4) {
    // The first and last 4 bytes, overlapping.
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    return std::uint64_t{lo} | std::uint64_t{hi} << (8 * (n - 4));
  }
  return n == 0 ? 0 : byte(0) | byte(n >> 1) | byte(n - 1);
}

// Bit i set when byte i of the two little-endian words (lo, then hi) is a
// delimiter.
inline std::uint32_t DelimiterMask(std::uint64_t lo, std::uint64_t hi) noexcept {
#if defined(__SSE2__)
  const __m128i v = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
  const auto is = [&v](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
  // ( and ) differ in bit 0 only, , and . in bit 1 only.
  const __m128i found =
      _mm_or_si128(_mm_or_si128(is(v, ' '), is(_mm_or_si128(v, _mm_set1_epi8(1)), ')')),
                   _mm_or_si128(is(_mm_or_si128(v, _mm_set1_epi8(2)), '.'), _mm_or_si128(is(v, '['), is(v, ']'))));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(found));
#else
  // Bit 7 of each byte down to one bit a byte.
  const auto gather = [](std::uint64_t bits) {
    return static_cast<std::uint32_t>(((bits >> 7) * 0x0102040810204080ull) >> 56);
  };
  return gather(DelimiterBits(lo)) | gather(DelimiterBits(hi)) << 8;
#endif
}

// The delimiters of bytes [base, base + 16) of the n bytes at p (bit i for
// byte base + i; none past n). Reads only bytes of [0, n).
inline std::uint32_t DelimiterMaskAt(const char* p, std::size_t n, std::size_t base) noexcept {
  const auto load8 = [](const char* q) {
    std::uint64_t w;
    std::memcpy(&w, q, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
  };
  if (base + 16 <= n) return DelimiterMask(load8(p + base), load8(p + base + 8));
  if (n >= 16) return DelimiterMask(load8(p + n - 16), load8(p + n - 8)) >> (16 - (n - base));
  // A short text (base is 0): its first and last 8 or 4 bytes overlap.
  if (n >= 8) {
    const std::uint32_t m = DelimiterMask(load8(p), load8(p + n - 8));
    return (m & 0xFF) | (m >> 8) << (n - 8);
  }
  return DelimiterMask(LoadWord(p, n), 0);
}

// Copies t to p and returns its end; up to 16 bytes as overlapping words,
// without a call.
inline char* CopyBytes(char* p, std::string_view t) noexcept {
  const char* q = t.data();
  const std::size_t n = t.size();
  const auto copy = [p, q, n](auto word) {
    std::memcpy(&word, q, sizeof word);
    std::memcpy(p, &word, sizeof word);
    std::memcpy(&word, q + n - sizeof word, sizeof word);
    std::memcpy(p + n - sizeof word, &word, sizeof word);
  };
  if (n > 16) {
    std::memcpy(p, q, n);
  } else if (n >= 8) {
    copy(std::uint64_t{});
  } else if (n >= 4) {
    copy(std::uint32_t{});
  } else if (n > 0) {
    p[0] = q[0];
    p[n >> 1] = q[n >> 1];
    p[n - 1] = q[n - 1];
  }
  return p + n;
}

// Bit i set when byte i of the 16 bytes at p is c.
inline std::uint32_t MatchMask16(const char* p, char c) noexcept {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
#else
  std::uint32_t m = 0;
  for (unsigned i = 0; i < 16; ++i) m |= p[i] == c ? 1u << i : 0;
  return m;
#endif
}

// Ints are octetpool's encoding (its AppendInt).
using octetpool::AppendInt;

// Token numbers in order of first use. Views must outlive the table's use
// (the writer's callers hold the texts until Finish). The seven delimiter
// tokens are numbered through a slot of their own, without hashing.
class TokenTable {
 public:
  // Empties the slots in use only: a table grown by one long record stays
  // cheap to clear for the short ones after it.
  void Clear() {
    for (const Hashed& h : hashed_) slots_[h.slot].number = kEmpty;
    hashed_.clear();
    tokens_.clear();
    delimiters_.fill(kEmpty);
    table_bytes_ = 0;
  }

  std::size_t size() const noexcept { return tokens_.size(); }
  const std::vector<std::string_view>& tokens() const noexcept { return tokens_; }

  // Room for `count` tokens before the table grows: a table sized at the
  // start of a long write is not grown in the middle of it.
  void Reserve(std::size_t count) {
    std::size_t slots = slots_.empty() ? 64 : slots_.size();
    while ((count + 1) * 2 > slots) slots *= 2;
    if (slots == slots_.size()) return;
    Grow(slots);
    hashed_.reserve(count);
    tokens_.reserve(count);
  }

  // Sizing in parts, for a long write that knows a bound of its tokens
  // before its first: the slots for `count` tokens are made `step` at a
  // time, true once all are there. Index is not called before; a table
  // that holds tokens is left as it is.
  bool ReserveInParts(std::size_t count, std::size_t step) {
    std::size_t slots = 64;
    while ((count + 1) * 2 > slots) slots *= 2;
    if (!tokens_.empty() || slots_.size() == slots) return true;
    if (slots_.capacity() < slots) {
      slots_.reserve(slots);
      hashed_.reserve(count);
      tokens_.reserve(count);
    }
    slots_.resize(std::min(slots, slots_.size() + step));
    return slots_.size() == slots;
  }

  // The token's number, given on first use.
  std::uint32_t Index(std::string_view token) {
    if (token.size() == 1) {
      if (const unsigned ordinal = DelimiterOrdinal(static_cast<unsigned char>(token[0])))
        return DelimiterIndex(ordinal);
    }
    return WordIndex(token);
  }

  // Index of a token that is not a delimiter.
  std::uint32_t WordIndex(std::string_view token) {
    if ((tokens_.size() + 1) * 2 > slots_.size()) [[unlikely]]
      Grow(slots_.empty() ? 64 : slots_.size() * 2);
    const std::uint64_t hash = octetpool::HashBytes(token);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.number == kEmpty) {
        slot = {Add(token), tag};
        hashed_.push_back({slot.number, static_cast<std::uint32_t>(hash), tag, static_cast<std::uint32_t>(i)});
        return slot.number;
      }
      if (slot.tag == tag && octetpool::SameBytes(tokens_[slot.number], token)) return slot.number;
    }
  }

  // The number of the delimiter of ordinal 1 to 7 (DelimiterOrdinal).
  std::uint32_t DelimiterIndex(unsigned ordinal) {
    std::uint32_t& n = delimiters_[ordinal];
    if (n == kEmpty) n = Add({&kDelimiters[ordinal - 1], 1});
    return n;
  }

  // The bytes of the token table: Int(count), then Int(length) and the bytes
  // of each token.
  std::size_t EncodedSize() const noexcept { return octetpool::IntSize(tokens_.size()) + table_bytes_; }
  char* Encode(char* p) const noexcept { return EncodeTokens(EncodeCount(p), 0, tokens_.size()); }
  // Encode in parts: the count, then the tokens from `begin` to `end`.
  char* EncodeCount(char* p) const noexcept { return octetpool::PutInt(p, tokens_.size()); }
  char* EncodeTokens(char* p, std::size_t begin, std::size_t end) const noexcept {
    for (std::size_t i = begin; i < end; ++i) {
      const std::string_view t = tokens_[i];
      p = CopyBytes(octetpool::PutInt(p, t.size()), t);
    }
    return p;
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  struct Slot {
    std::uint32_t number = kEmpty;
    std::uint32_t tag = 0;  // the hash's upper half, compared before the bytes
  };

  std::uint32_t Add(std::string_view token) {
    tokens_.push_back(token);
    table_bytes_ += octetpool::IntSize(token.size()) + token.size();
    return static_cast<std::uint32_t>(tokens_.size() - 1);
  }

  // The tokens' hashes are kept: a grown table places them in order,
  // without reading a token's bytes again.
  void Grow(std::size_t size) {
    std::vector<Slot> slots(size);
    const std::size_t mask = slots.size() - 1;
    for (Hashed& h : hashed_) {
      std::size_t i = h.low & mask;
      while (slots[i].number != kEmpty) i = (i + 1) & mask;
      slots[i] = {h.number, h.tag};
      h.slot = static_cast<std::uint32_t>(i);
    }
    slots_.swap(slots);
  }

  std::vector<std::string_view> tokens_;
  std::vector<Slot> slots_;
  // A hashed token: its number, its hash's halves and its slot.
  struct Hashed {
    std::uint32_t number;
    std::uint32_t low;
    std::uint32_t tag;
    std::uint32_t slot;
  };
  std::vector<Hashed> hashed_;  // in order of first use
  std::array<std::uint32_t, 8> delimiters_ = Unnumbered();
  std::size_t table_bytes_ = 0;  // EncodedSize without the count

  static constexpr std::array<std::uint32_t, 8> Unnumbered() {
    std::array<std::uint32_t, 8> a{};
    a.fill(kEmpty);
    return a;
  }
};

// One byte string: the body is written first, then Finish puts the token
// table in front.
class Writer {
 public:
  void Clear() {
    size_ = 0;
    table_.Clear();
  }

  void Int(std::uint64_t v) {
    Room(octetpool::kMaxIntBytes);
    size_ = static_cast<std::size_t>(octetpool::PutInt(&buf_[size_], v) - buf_.data());
  }

  // One Str: a reference 2n per token, 2n + 1 for the last.
  void Str(std::string_view s) {
    const std::size_t n = s.size();
    std::size_t start = 0;
    // The delimiters of 16 bytes at a time, which make at most 17 tokens
    // with the word before them.
    for (std::size_t base = 0; base < n; base += 16) {
      Room(18 * octetpool::kMaxIntBytes);
      for (std::uint32_t bits = DelimiterMaskAt(s.data(), n, base); bits; bits &= bits - 1) {
        const std::size_t i = base + static_cast<std::size_t>(std::countr_zero(bits));
        if (i != start) PutRef(table_.WordIndex(s.substr(start, i - start)), false);
        PutRef(table_.DelimiterIndex(kDelimiterOrdinals[static_cast<unsigned char>(s[i])]), i == n - 1);
        start = i + 1;
      }
    }
    if (start == n && n > 0) return;
    if (n == 0) Room(octetpool::kMaxIntBytes);
    PutRef(table_.WordIndex(s.substr(start)), true);
  }

  std::uint32_t TokenIndex(std::string_view token) { return table_.Index(token); }
  // Room for a body of `bytes` and a table of `tokens` before either grows.
  void Reserve(std::size_t bytes, std::size_t tokens) {
    buf_.reserve(bytes);
    table_.Reserve(tokens);
  }
  const TokenTable& table() const noexcept { return table_; }
  // Room for a body of `bytes`, and a table sized in parts
  // (TokenTable::ReserveInParts).
  bool ReserveInParts(std::size_t bytes, std::size_t tokens, std::size_t step) {
    if (buf_.capacity() < bytes) buf_.reserve(bytes);
    return table_.ReserveInParts(tokens, step);
  }
  std::string_view body() const noexcept { return {buf_.data(), size_}; }

  // The whole byte string (table, then body) is FinishedSize() bytes;
  // FinishInto writes it at p.
  std::size_t FinishedSize() const noexcept { return table_.EncodedSize() + size_; }
  void FinishInto(char* p) const noexcept {
    p = table_.Encode(p);
    if (size_) std::memcpy(p, buf_.data(), size_);
  }

  // The token table's bytes.
  std::string Table() const {
    std::string out(table_.EncodedSize(), '\0');
    table_.Encode(out.data());
    return out;
  }

  // The whole byte string (table, then body); the writer is cleared.
  std::string Finish() {
    std::string out(FinishedSize(), '\0');
    FinishInto(out.data());
    Clear();
    return out;
  }

 private:
  // A token reference, 2n or 2n + 1 for the last of a Str, within the room
  // made for it.
  void PutRef(std::uint32_t number, bool last) {
    size_ = static_cast<std::size_t>(octetpool::PutInt(&buf_[size_], 2 * std::uint64_t{number} + (last ? 1 : 0)) -
                                     buf_.data());
  }

  void Room(std::size_t n) {
    if (buf_.size() - size_ < n) [[unlikely]]
      Grow();
  }

  // Within the room reserved the body grows by at most 1 MB at a time.
  [[gnu::noinline]] void Grow() {
    const std::size_t doubled = std::max<std::size_t>(buf_.size() * 2, 256);
    const std::size_t step = buf_.size() + (std::size_t{1} << 20);
    buf_.resize(buf_.capacity() >= step && step < doubled ? step : doubled);
  }

  std::string buf_;  // the body in its first size_ bytes
  std::size_t size_ = 0;
  TokenTable table_;
};

}  // namespace nestfacts::core
