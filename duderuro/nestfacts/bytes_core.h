// The writer of record bytes and scopes-seen bytes, without the runtime: Ints
// (7 bits in one byte, else 6-bit groups), Strs cut into tokens at seven
// delimiter bytes and written as token numbers, and the token table that
// starts every byte string. The reader is octetpool's CEncodedOctetPoolReader.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "octetpool/encoding.hpp"

namespace nestfacts::core {

// Blank ( ) , . [ ]: each is a token of its own.
constexpr bool IsDelimiter(unsigned char c) noexcept {
  switch (c) {
    case ' ':
    case '(':
    case ')':
    case ',':
    case '.':
    case '[':
    case ']':
      return true;
    default:
      return false;
  }
}

// Ints are octetpool's encoding (its AppendInt).
using octetpool::AppendInt;

// Token numbers in order of first use. Views must outlive the table's use
// (the writer's callers hold the texts until Finish).
class TokenTable {
 public:
  // Empties the slots in use only: a table grown by one long record stays
  // cheap to clear for the short ones after it.
  void Clear() {
    for (std::uint32_t slot : used_) slots_[slot] = kEmpty;
    used_.clear();
    tokens_.clear();
  }

  std::size_t size() const noexcept { return tokens_.size(); }
  const std::vector<std::string_view>& tokens() const noexcept { return tokens_; }

  // The token's number, given on first use.
  std::uint32_t Index(std::string_view token) {
    if (slots_.empty() || (tokens_.size() + 1) * 2 > slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Hash(token) & mask;; i = (i + 1) & mask) {
      const std::uint32_t n = slots_[i];
      if (n == kEmpty) {
        slots_[i] = static_cast<std::uint32_t>(tokens_.size());
        used_.push_back(static_cast<std::uint32_t>(i));
        tokens_.push_back(token);
        return slots_[i];
      }
      if (tokens_[n] == token) return n;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  // The library's hash of the bytes, a word at a time.
  static std::size_t Hash(std::string_view s) noexcept { return std::hash<std::string_view>{}(s); }

  void Grow() {
    std::vector<std::uint32_t> slots(slots_.empty() ? 64 : slots_.size() * 2, kEmpty);
    const std::size_t mask = slots.size() - 1;
    used_.clear();
    for (std::uint32_t n = 0; n < tokens_.size(); ++n) {
      std::size_t i = Hash(tokens_[n]) & mask;
      while (slots[i] != kEmpty) i = (i + 1) & mask;
      slots[i] = n;
      used_.push_back(static_cast<std::uint32_t>(i));
    }
    slots_.swap(slots);
  }

  std::vector<std::string_view> tokens_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint32_t> used_;  // the slots holding a token
};

// One byte string: the body is written first, then Finish puts the token
// table in front.
class Writer {
 public:
  void Clear() {
    body_.clear();
    table_.Clear();
  }

  void Int(std::uint64_t v) { AppendInt(body_, v); }

  // One Str: a reference 2n per token, 2n + 1 for the last.
  void Str(std::string_view s) {
    const std::size_t n = s.size();
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!IsDelimiter(static_cast<unsigned char>(s[i]))) continue;
      if (i != start) Ref(s.substr(start, i - start), false);
      Ref(Delimiter(s[i]), i == n - 1);
      start = i + 1;
    }
    if (start == n && n > 0) return;
    Ref(s.substr(start), true);
  }

  std::uint32_t TokenIndex(std::string_view token) { return table_.Index(token); }
  const TokenTable& table() const noexcept { return table_; }
  const std::string& body() const noexcept { return body_; }

  // The token table's bytes.
  std::string Table() const {
    std::string out;
    AppendInt(out, table_.size());
    for (std::string_view t : table_.tokens()) {
      AppendInt(out, t.size());
      out.append(t);
    }
    return out;
  }

  // The whole byte string (table, then body); the writer is cleared.
  std::string Finish() {
    std::string out = Table();
    out += body_;
    Clear();
    return out;
  }

 private:
  // A delimiter's token: a view of static storage, so it outlives the text.
  static std::string_view Delimiter(char c) {
    static constexpr char kBytes[] = " (),.[]";
    return {std::strchr(kBytes, c), 1};
  }

  void Ref(std::string_view token, bool last) {
    AppendInt(body_, 2 * static_cast<std::uint64_t>(table_.Index(token)) + (last ? 1 : 0));
  }

  std::string body_;
  TokenTable table_;
};

}  // namespace nestfacts::core
