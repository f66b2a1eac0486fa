// The Int encoding and the decoder of token-table byte strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "octetpool/encoding.hpp"

namespace op = octetpool;

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

struct IntCase {
  std::uint64_t value;
  std::string encoded;
};

TEST(Octetpool, IntEncodingTableRoundTrips) {
  const std::vector<IntCase> cases = {
      {0, Bytes({0x80})},
      {1, Bytes({0x81})},
      {127, Bytes({0xFF})},
      {128, Bytes({0x40, 0xC2})},
      {300, Bytes({0x6C, 0xC4})},
      {4096, Bytes({0x40, 0x40, 0xC1})},
      {UINT64_MAX, Bytes({0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0xCF})},
  };
  for (const IntCase& c : cases) {
    std::string out;
    op::AppendInt(out, c.value);
    EXPECT_EQ(out, c.encoded) << c.value;
    // A byte string with an empty token table, then the Int.
    op::Decoder d;
    ASSERT_TRUE(d.Start(Bytes({0x80}) + c.encoded));
    const auto got = d.ReadInt();
    ASSERT_TRUE(got.has_value()) << c.value;
    EXPECT_EQ(*got, c.value);
  }
}

TEST(Octetpool, StrsAreTokenReferences) {
  // Tokens: 0 "a", 1 ".", 2 "bc"; the Str "a.bc" is 0, 2, 5 (last odd); "." is 3.
  const std::string data = Bytes({0x83, 0x81, 'a', 0x81, '.', 0x82, 'b', 'c', 0x80, 0x82, 0x85, 0x83});
  op::Decoder d;
  ASSERT_TRUE(d.Start(data));
  EXPECT_EQ(d.TokenCount(), 3u);
  std::string s;
  ASSERT_TRUE(d.ReadStr(s));
  EXPECT_EQ(s, "a.bc");
  s.clear();
  ASSERT_TRUE(d.ReadStr(s));
  EXPECT_EQ(s, ".");
  EXPECT_FALSE(d.ReadInt().has_value());
  EXPECT_EQ(d.error(), op::Decoder::Error::kTruncated);
}

TEST(Octetpool, MalformedInputFails) {
  struct Bad {
    std::string data;
    op::Decoder::Error error;
  };
  const std::vector<Bad> cases = {
      {"", op::Decoder::Error::kTruncated},
      {Bytes({0x10}), op::Decoder::Error::kBadInt},
      {Bytes({0x40}), op::Decoder::Error::kTruncated},
      {Bytes({0x40, 0x90}), op::Decoder::Error::kBadInt},
      {Bytes({0x81, 0x85, 'a'}), op::Decoder::Error::kTruncated},
      {Bytes({0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0xD0}), op::Decoder::Error::kTooLarge},
  };
  for (const Bad& c : cases) {
    op::Decoder d;
    EXPECT_FALSE(d.Start(c.data));
    EXPECT_EQ(d.error(), c.error);
  }
  op::Decoder d;
  ASSERT_TRUE(d.Start(Bytes({0x81, 0x81, 'a', 0x83})));
  std::string s;
  EXPECT_FALSE(d.ReadStr(s));
  EXPECT_EQ(d.error(), op::Decoder::Error::kBadToken);
}

// An Int read at the end of the bytes fails alike whether it would have been
// one byte or longer: truncated, the position left where the Int starts.
TEST(Octetpool, IntAtTheEndFailsAsTruncated) {
  const struct {
    std::string body;  // after an empty token table
    std::size_t ints;  // Ints read before the failing one
  } cases[] = {
      {"", 0}, {Bytes({0x85}), 1}, {Bytes({0x40}), 0}, {Bytes({0x85, 0x7F}), 1}, {Bytes({0xFF, 0x40, 0xC2}), 2},
  };
  for (const auto& c : cases) {
    op::Decoder d;
    ASSERT_TRUE(d.Start(Bytes({0x80}) + c.body));
    for (std::size_t i = 0; i < c.ints; ++i) ASSERT_TRUE(d.ReadInt().has_value());
    const std::size_t at = d.pos();
    EXPECT_FALSE(d.ReadInt().has_value()) << c.ints;
    EXPECT_EQ(d.error(), op::Decoder::Error::kTruncated) << c.ints;
    EXPECT_EQ(d.pos(), at) << c.ints;
  }
}

// IntSize is the length PutInt writes, at each length's edges.
TEST(Octetpool, IntSizeIsTheWrittenLength) {
  for (unsigned bits = 0; bits <= 64; ++bits) {
    const std::uint64_t top = bits == 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1;
    for (std::uint64_t v : {top, top + 1, top - 1, top / 2}) {
      char out[op::kMaxIntBytes + 1];
      char* end = op::PutInt(out, v);
      EXPECT_EQ(static_cast<std::size_t>(end - out), op::IntSize(v)) << v;
      std::string appended;
      op::AppendInt(appended, v);
      EXPECT_EQ(appended, std::string(out, static_cast<std::size_t>(end - out))) << v;
    }
  }
}

// SameBytes agrees with ==, and equal bytes hash alike wherever they are
// stored, for strings of every length with a difference at every place.
TEST(Octetpool, SameBytesAndHashOfEveryLength) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string a;
    for (std::size_t i = 0; i < n; ++i) a += static_cast<char>('a' + i % 26);
    const std::string shifted = "#" + a;  // the same bytes at another alignment
    const std::string_view moved = std::string_view(shifted).substr(1);
    EXPECT_TRUE(op::SameBytes(a, moved)) << n;
    EXPECT_EQ(op::HashBytes(a), op::HashBytes(moved)) << n;
    for (std::size_t i = 0; i < n; ++i) {
      std::string b = a;
      b[i] = static_cast<char>(b[i] ^ 0x40);
      EXPECT_FALSE(op::SameBytes(a, b)) << n << " " << i;
      EXPECT_NE(op::HashBytes(a), op::HashBytes(b)) << n << " " << i;
    }
    EXPECT_FALSE(op::SameBytes(a, a + "a")) << n;
    EXPECT_NE(op::HashBytes(a), op::HashBytes(a + '\0')) << n;
  }
}

}  // namespace
