// The engine's four kind filters, made from the prefix constants the name
// records publish the way the module makes them: each admits exactly the
// kinds of its prefixes (and plain equivalents when it lists them).
#include "duderuro/deducer/filters.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;

class Filters : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gNamefacts.Import<namefacts::VariablesTable>(kit::Binder::ForEmbedding())) << pyerr::Take();
  }

  // The kinds of all 256 characters the filter admits, in byte order.
  static std::string Admitted(std::span<const deducer::PrefixMember> prefixes) {
    Ref filter = Ref::steal(deducer::NewKindFilter(gNamefacts, prefixes));
    if (!filter) return pyerr::Take();
    auto* f = reinterpret_cast<namefacts::KindFilterObject*>(filter.get());
    std::string kinds;
    for (int c = 0; c < 256; ++c) {
      const int r = f->vtab->KindMatches(f, static_cast<signed char>(c));
      if (r < 0) return pyerr::Take();
      if (r) kinds += static_cast<char>(c);
    }
    return kinds;
  }

  static inline namefacts::Imports gNamefacts;
};

std::string Sorted(std::string s) {
  std::sort(s.begin(), s.end(),
            [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); });
  return s;
}

TEST_F(Filters, EachAdmitsTheKindsOfItsPrefixes) {
  struct Case {
    const char* name;
    std::span<const deducer::PrefixMember> prefixes;
    std::string kinds;
  } cases[] = {
      {"_kDefInfoOnly", deducer::kDefInfoOnlyPrefixes, "dmU"},
      {"_kClassOrDefInfoOnly", deducer::kClassOrDefInfoOnlyPrefixes, "cdmU"},
      {"_kFilterForResolveInfoBytes", deducer::kFilterForResolveInfoBytesPrefixes, "cdmUpflMtyYibaOPE!"},
      {"_kTypeHintOnly", deducer::kTypeHintOnlyPrefixes, "y"},
  };
  for (const Case& c : cases) EXPECT_EQ(Admitted(c.prefixes), Sorted(c.kinds)) << c.name;
}

// The terms name lookup skips are not admitted by the filter of resolution.
TEST_F(Filters, ResolutionSkipsDecoratorSetGlobalAndNonlocal) {
  const std::string admitted = Admitted(deducer::kFilterForResolveInfoBytesPrefixes);
  const namefacts::Api& api = gNamefacts.api;
  for (const signed char* kind : {api.kDecoratorKind, api.kSetKind, api.kGlobalKind, api.kNonlocalKind})
    EXPECT_EQ(admitted.find(static_cast<char>(*kind)), std::string::npos) << static_cast<char>(*kind);
  EXPECT_NE(admitted.find(static_cast<char>(*api.kPlainEquivKind)), std::string::npos);
}

}  // namespace
