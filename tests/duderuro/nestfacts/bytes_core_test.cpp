// The record-bytes writer without the runtime: Ints, Strs and token tables
// byte for byte as the format tables give them, read back by octetpool's
// decoder, and the decoder over truncated and corrupted bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "duderuro/nestfacts/bytes_core.h"
#include "octetpool/encoding.hpp"

namespace {

using nestfacts::core::AppendInt;
using nestfacts::core::Writer;
using namespace std::string_literals;

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string Hex(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(BytesCore, IntTable) {
  const struct {
    std::uint64_t value;
    std::string bytes;
  } cases[] = {
      {0, Bytes({0x80})},
      {1, Bytes({0x81})},
      {127, Bytes({0xFF})},
      {128, Bytes({0x40, 0xC2})},
      {300, Bytes({0x6C, 0xC4})},
      {4096, Bytes({0x40, 0x40, 0xC1})},
      {UINT64_MAX, Bytes({0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0xCF})},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendInt(out, c.value);
    EXPECT_EQ(Hex(out), Hex(c.bytes)) << c.value;
    octetpool::Decoder d;
    ASSERT_TRUE(d.Start(Bytes({0x80}) + out));
    EXPECT_EQ(d.ReadInt(), c.value);
  }
}

// A Str written alone into an empty token table: table, then body.
std::string LoneStr(std::string_view s) {
  Writer w;
  w.Str(s);
  return w.Finish();
}

TEST(BytesCore, StrTable) {
  const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", Bytes({0x81, 0x80, 0x81})},
      {"f(x)", Bytes({0x84, 0x81, 0x66, 0x81, 0x28, 0x81, 0x78, 0x81, 0x29, 0x80, 0x82, 0x84, 0x87})},
      {"a..b", Bytes({0x83, 0x81, 0x61, 0x81, 0x2E, 0x81, 0x62, 0x80, 0x82, 0x82, 0x85})},
      // Ends with a delimiter: its reference is the last, with no empty token after it.
      {"a.", Bytes({0x82, 0x81, 0x61, 0x81, 0x2E, 0x80, 0x83})},
      // Starts with a delimiter: no empty token before it.
      {".a", Bytes({0x82, 0x81, 0x2E, 0x81, 0x61, 0x80, 0x83})},
      // C3 A9 is one token; no byte of a UTF-8 sequence is a delimiter.
      {"\xC3\xA9.x", Bytes({0x83, 0x82, 0xC3, 0xA9, 0x81, 0x2E, 0x81, 0x78, 0x80, 0x82, 0x85})},
  };
  for (const auto& c : cases) {
    const std::string out = LoneStr(c.text);
    EXPECT_EQ(Hex(out), Hex(c.bytes)) << c.text;
    octetpool::Decoder d;
    ASSERT_TRUE(d.Start(out));
    std::string back;
    ASSERT_TRUE(d.ReadStr(back));
    EXPECT_EQ(back, c.text);
  }
}

TEST(BytesCore, EveryDelimiterIsItsOwnToken) {
  const std::string text = "a b(c)d,e.f[g]h";
  Writer w;
  w.Str(text);
  EXPECT_EQ(w.table().size(), 15u);
  for (char c : std::string_view(" (),.[]")) EXPECT_TRUE(nestfacts::core::IsDelimiter(static_cast<unsigned char>(c)));
  for (int c = 0; c < 256; ++c) {
    if (std::string_view(" (),.[]").find(static_cast<char>(c)) == std::string_view::npos) {
      EXPECT_FALSE(nestfacts::core::IsDelimiter(static_cast<unsigned char>(c))) << c;
    }
  }
}

TEST(BytesCore, RecurringTokensAreStoredOnce) {
  Writer w;
  w.Str("os.path");
  w.Str("os.path.join");
  w.Str("path");
  EXPECT_EQ(w.table().size(), 4u);  // os . path join
}

// A writer that grew its table for a long byte string writes the next ones
// as a fresh writer does, whatever the sizes before them.
TEST(BytesCore, ClearedTableAfterGrowthWritesAsAFreshOne) {
  auto write = [](Writer& w, int tokens) {
    // The texts outlive the table's views of them until Finish.
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(tokens));
    for (int i = 0; i < tokens; ++i) {
      texts.push_back("name" + std::to_string(i % 997) + ".attr" + std::to_string(i));
      w.Str(texts.back());
      w.Int(static_cast<std::uint64_t>(i));
    }
    return w.Finish();
  };
  Writer reused;
  for (int tokens : {3000, 1, 40, 0, 5000, 2, 100}) {
    Writer fresh;
    const std::string expected = write(fresh, tokens);
    EXPECT_EQ(write(reused, tokens), expected) << tokens;
    EXPECT_EQ(reused.table().size(), 0u);
    octetpool::Decoder d;
    ASSERT_TRUE(d.Start(expected)) << tokens;
    // nameK, ".", attrI
    const std::size_t distinct = tokens == 0 ? 0 : static_cast<std::size_t>(std::min(tokens, 997) + 1 + tokens);
    EXPECT_EQ(d.TokenCount(), distinct) << tokens;
  }
}

TEST(BytesCore, TableSizedInPartsWritesAsAFreshOneWithoutGrowing) {
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) texts.push_back("name" + std::to_string(i % 997) + ".attr" + std::to_string(i));
  Writer fresh;
  for (const std::string& t : texts) fresh.Str(t);
  const std::string expected = fresh.Finish();

  // A bound of 3000 Strs' tokens: 2 runs and 1 delimiter each.
  Writer sized;
  int parts = 0;
  while (!sized.ReserveInParts(1 << 16, 3 * 3000, 1024)) ++parts;
  // 9000 tokens take 2^15 slots, made 1024 a call.
  EXPECT_EQ(parts, (1 << 15) / 1024 - 1);
  EXPECT_TRUE(sized.ReserveInParts(1 << 16, 3 * 3000, 1024));
  sized.Str(texts[0]);
  const std::string_view* tokens = sized.table().tokens().data();
  const char* body = sized.body().data();
  for (std::size_t i = 1; i < texts.size(); ++i) sized.Str(texts[i]);
  // Neither the token list nor the body moved as they grew.
  EXPECT_EQ(sized.table().tokens().data(), tokens);
  EXPECT_EQ(sized.body().data(), body);

  // The table encoded in parts, then the body, is what Finish gives.
  const auto& table = sized.table();
  std::string out(sized.FinishedSize(), '\0');
  char* p = table.EncodeCount(out.data());
  for (std::size_t i = 0; i < table.size(); i += 700) p = table.EncodeTokens(p, i, std::min(table.size(), i + 700));
  std::copy(sized.body().begin(), sized.body().end(), p);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(sized.Finish(), expected);
}

// The format read a byte at a time: tokens cut at each delimiter, numbered
// in order of first use, the table put in front of the references.
std::string ReferenceBytes(const std::vector<std::string>& strs) {
  std::vector<std::string> tokens;
  std::string body;
  auto ref = [&](const std::string& token, bool last) {
    const auto at = std::find(tokens.begin(), tokens.end(), token);
    const std::uint64_t n = static_cast<std::uint64_t>(at - tokens.begin());
    if (at == tokens.end()) tokens.push_back(token);
    AppendInt(body, 2 * n + (last ? 1 : 0));
  };
  for (const std::string& s : strs) {
    std::string run;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (std::string_view(" (),.[]").find(s[i]) == std::string_view::npos) {
        run += s[i];
        continue;
      }
      if (!run.empty()) ref(run, false);
      run.clear();
      ref(std::string(1, s[i]), i + 1 == s.size());
    }
    if (!run.empty() || s.empty()) ref(run, true);
  }
  std::string out;
  AppendInt(out, tokens.size());
  for (const std::string& t : tokens) {
    AppendInt(out, t.size());
    out += t;
  }
  return out + body;
}

// Strs of every length around the writer's 8-byte steps, with delimiters at
// every place (first, last, at the ends of words, runs of them), bytes of
// UTF-8 sequences and zero bytes among them, written as the reference writes
// them.
TEST(BytesCore, StrsOfEveryLengthMatchTheFormat) {
  const std::string alphabet = "ab .()[],\xC3\xA9_\0\x7F\x80\xFF:;\x2D\x2F\x5C\x5F"s;
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> strs(1 + rng() % 4);
    for (std::string& s : strs) {
      const std::size_t len = rng() % 40;
      for (std::size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    }
    Writer w;
    for (const std::string& s : strs) w.Str(s);
    const std::string out = w.Finish();
    ASSERT_EQ(Hex(out), Hex(ReferenceBytes(strs))) << round;
    octetpool::Decoder d;
    ASSERT_TRUE(d.Start(out));
    for (const std::string& s : strs) {
      std::string back;
      ASSERT_TRUE(d.ReadStr(back));
      EXPECT_EQ(back, s);
    }
  }
}

// The writer reads 16 bytes at a time, and a short text or the tail of a
// long one as overlapping words: each byte that is or nearly is a delimiter
// (one bit off, or with the top bit set) at each place of texts of every
// length across three steps is found or passed over as the reference does,
// and DelimiterMaskAt tells the same bytes.
TEST(BytesCore, EachPlaceOfEveryLengthIsScanned) {
  const std::string probes = " (),.[]\xA0\xA8\xA9\xAC\xAE\xDB\xDD!*+-/Z\\_\0\x7F"s;
  for (std::size_t len = 1; len <= 50; ++len) {
    for (std::size_t at = 0; at < len; ++at) {
      for (const char c : probes) {
        std::string s(len, 'x');
        s[at] = c;
        // A second place, so that two marks within one step are seen.
        if (len > 3) s[(at + len / 2) % len] = '.';
        const std::uint32_t expected_first = [&] {
          std::uint32_t m = 0;
          for (std::size_t i = 0; i < std::min<std::size_t>(16, len); ++i)
            m |= nestfacts::core::IsDelimiter(static_cast<unsigned char>(s[i])) ? 1u << i : 0;
          return m;
        }();
        ASSERT_EQ(nestfacts::core::DelimiterMaskAt(s.data(), len, 0), expected_first) << len << " " << at;
        for (std::size_t base = 16; base < len; base += 16) {
          std::uint32_t m = 0;
          for (std::size_t i = base; i < std::min(base + 16, len); ++i)
            m |= nestfacts::core::IsDelimiter(static_cast<unsigned char>(s[i])) ? 1u << (i - base) : 0;
          ASSERT_EQ(nestfacts::core::DelimiterMaskAt(s.data(), len, base), m) << len << " " << at << " " << base;
        }
        Writer w;
        w.Str(s);
        ASSERT_EQ(Hex(w.Finish()), Hex(ReferenceBytes({s}))) << len << " " << at << " " << int(c);
      }
    }
  }
}

// Strs that are the same bytes in different buffers, or nearly the same
// bytes, share or keep apart their tokens as their bytes decide.
TEST(BytesCore, TokensAreNumberedByTheirBytes) {
  const struct {
    std::vector<std::string> strs;
    std::size_t tokens;
  } cases[] = {
      {{"abcdefgh", "abcdefgh"}, 1},
      {{"abcdefgh", "abcdefgi"}, 2},
      {{"abcdefghijklmnopq", "abcdefghijklmnopq", "bbcdefghijklmnopq"}, 2},
      {{"a", "a\0"s, "a\0\0"s, "\0a"s}, 4},
      {{"x.y", "x y", "y.x"}, 4},
      {{"", "", "a"}, 2},
      {{std::string(100, 'z'), std::string(100, 'z'), std::string(99, 'z') + "y"}, 2},
  };
  for (const auto& c : cases) {
    // Copies: equal tokens are found in other buffers; they outlive the writer's views.
    const std::vector<std::string> copies(c.strs.begin(), c.strs.end());
    Writer w;
    for (const std::string& s : copies) w.Str(s);
    EXPECT_EQ(w.table().size(), c.tokens) << c.strs[0];
    EXPECT_EQ(Hex(w.Finish()), Hex(ReferenceBytes(c.strs))) << c.strs[0];
  }
}

TEST(BytesCore, WorkedRecordExample) {
  Writer w;
  w.Str("a.b");
  w.Int(1);
  w.Str("x");
  w.Str("a(b)");
  w.Int(0);
  w.Int(0);
  w.Int(0);
  w.Int(0);
  EXPECT_EQ(Hex(w.Finish()), "86 81 61 81 2E 81 62 81 78 81 28 81 29 80 82 85 81 87 80 88 84 8B 80 80 80 80");
}

// Every prefix and every one-byte corruption of valid bytes either decodes
// or fails cleanly; a failing read never reads past the data.
TEST(BytesCore, DecoderOverBrokenBytes) {
  Writer w;
  for (const char* s : {"os.path.join(a, b)", "", "[x]", "typing.List[int]", "\xC3\xA9t\xC3\xA9"}) w.Str(s);
  w.Int(UINT64_MAX);
  const std::string good = w.Finish();
  std::mt19937 rng(7);
  auto read_all = [](std::string_view data) {
    octetpool::Decoder d;
    if (!d.Start(data)) return false;
    std::string s;
    for (int i = 0; i < 5; ++i) {
      if (!d.ReadStr(s)) return false;
    }
    return d.ReadInt().has_value() && d.pos() <= data.size();
  };
  EXPECT_TRUE(read_all(good));
  for (std::size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(read_all(std::string_view(good).substr(0, n))) << n;
  for (int round = 0; round < 5000; ++round) {
    std::string bad = good;
    bad[rng() % bad.size()] = static_cast<char>(rng() % 256);
    read_all(bad);  // no crash, no read past the end (checked under sanitizers too)
  }
}

TEST(BytesCore, DecoderRefusesCountsAndLongStrings) {
  octetpool::Decoder d;
  // A token table that claims more tokens than bytes.
  EXPECT_FALSE(d.Start(Bytes({0x7F, 0x7F, 0xCF})));
  EXPECT_EQ(d.error(), octetpool::Decoder::Error::kBadCount);
  // An Int past 64 bits.
  EXPECT_FALSE(d.Start(Bytes({0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0xD0})));
  // A token number not below the table size.
  ASSERT_TRUE(d.Start(Bytes({0x81, 0x81, 0x61, 0x83})));
  std::string s;
  EXPECT_FALSE(d.ReadStr(s));
  EXPECT_EQ(d.error(), octetpool::Decoder::Error::kBadToken);
  // One long token referred to again and again: refused past the budget.
  std::string data;
  AppendInt(data, 1);
  const std::size_t len = 1 << 12;
  AppendInt(data, len);
  data.append(len, 'z');
  const std::size_t refs = 20000;
  data.append(refs - 1, static_cast<char>(0x80));
  data.push_back(static_cast<char>(0x81));
  ASSERT_TRUE(d.Start(data));
  s.clear();
  EXPECT_FALSE(d.ReadStr(s));
  EXPECT_EQ(d.error(), octetpool::Decoder::Error::kTooLong);
}

}  // namespace
