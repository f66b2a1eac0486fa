// The is-defined rule of duderuro.reasondefs without the runtime.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "environment/reasondefs/isdefined_core.h"

namespace reasondefs::core {
namespace {

constexpr Flags kNames{.include_names = true};
constexpr Flags kNamesAndParams{.include_names = true, .include_type_params = true};
constexpr Flags kParamsOnly{.include_type_params = true};
constexpr Flags kUsed{.include_used = true, .include_names = true};

// Every kind letter of the info-bytes encoding and whether an item of that
// kind binds the name.
struct KindCase {
  char kind;
  bool binds;
};

constexpr KindCase kKinds[] = {
    {'n', true},  {'W', true},  {'H', true},  {'c', true},  {'d', true},  {'m', true},  {'U', true},  {'p', true},
    {'A', true},  {'f', true},  {'a', true},  {'l', true},  {'g', false}, {'o', false}, {'G', false}, {'h', false},
    {'@', false}, {'b', false}, {'t', false}, {'y', false}, {'O', false}, {'i', false}, {'M', false}, {'Y', false},
    {'C', false}, {'P', false}, {'E', false}, {'D', false}, {'L', false}, {'X', false}, {'N', false},
};

std::string Item(char kind, std::string_view body = "x") { return std::string(":") + kind + std::string(body); }

TEST(IsDefinedCore, EveryKindLetterUnderTheNameFlags) {
  for (const KindCase& c : kKinds) {
    const std::string item = Item(c.kind);
    EXPECT_EQ(DefinesName(item, kNames), c.binds) << item;
    EXPECT_EQ(DefinesName(item, kUsed), c.kind != 'P') << item << " with include_used";
    EXPECT_EQ(DefinesName(item, kParamsOnly), c.kind == 'P') << item << " with include_names false";
  }
}

TEST(IsDefinedCore, TypeParametersCountOnlyWithTheirFlag) {
  struct Case {
    Flags flags;
    bool defined;
  } cases[] = {{kNames, false}, {kNamesAndParams, true}, {kParamsOnly, true}, {Flags{}, false}};
  for (const Case& c : cases) EXPECT_EQ(DefinesName(":PT", c.flags), c.defined);
  EXPECT_FALSE(DefinesName(":n0", kParamsOnly)) << "a set counts only as a name";
}

TEST(IsDefinedCore, LeadingTermsAreSkippedBeforeTheKind) {
  struct Case {
    std::string_view compound;
    bool defined;
  } cases[] = {
      {":u/src/b.py :sA.f :n0", true},   // location and scope, then a set
      {":sA|0|.f|0| :g", false},         // scope, then a use
      {":Isys.platform :d:sf", true},    // condition, then a def
      {":B:cint", true},                 // builtins marker, then a class
      {":sA[int, str] :n3", true},       // a scope with subscripts and a blank inside them
      {":u/src/n.py :sA :yint", false},  // a hint alone defines nothing
      {":s:yint", false},                // the scope term runs to the end: no kind after it
  };
  for (const Case& c : cases) EXPECT_EQ(DefinesName(c.compound, kNames), c.defined) << c.compound;
}

TEST(IsDefinedCore, ItemsAreCutAtSemicolonsOutsideBracketsAndLiterals) {
  struct Case {
    std::string_view compound;
    bool defined;
  } cases[] = {
      {":g;:n0", true},               // the second item binds
      {":yDict[str;int]:n0", false},  // ";" inside brackets: one item, a hint
      {"'a;:n0'", false},             // ";" inside a literal: one plain item
      {"f(';');:f:mod", true},        // a literal in a plain item, then a from-import
      {":G;:o", false},               // global and nonlocal alone
      {":G;:n1", true},
      {"", false},
      {";;", false},
  };
  for (const Case& c : cases) EXPECT_EQ(DefinesName(c.compound, kNames), c.defined) << c.compound;
}

// A stub's items under a version test carry its condition; the set items
// of the binding lines carry none. Conditions given as holding or not.
TEST(IsDefinedCore, ItemsUnderAConditionThatFailsDefineNothing) {
  const auto holds = [](std::string_view condition) { return condition == "sys.version_info>=(3,8)"; };
  struct Case {
    std::string_view compound;
    bool defined;
  } cases[] = {
      {":I(not sys.version_info>=(3,8)) :UB|0|.f|0|(self)->str;:n3", false},  // only for older versions
      {":I(sys.version_info>=(3,8)) :UB|0|.h|0|(self)->int;:n1", true},       // for this version
      {":I(not sys.version_info>=(3,8)) :ystr;:yint;:n3;:n5", true},          // also hinted without a test
      {":I(not sys.version_info>=(3,8)) :ystr;:I(sys.version_info>=(3,8)) :yint;:n3;:n5", true},
      {":I(not sys.version_info>=(3,8)) :dg|0|()->str", false},
      {":n3", true},  // no condition at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefinesName(c.compound, kNames, false, holds), c.defined) << c.compound;
    EXPECT_TRUE(DefinesName(c.compound, kNames)) << c.compound << " with every condition holding";
  }
}

TEST(IsDefinedCore, IncludeUsedCountsEveryItemButNothingEmpty) {
  EXPECT_TRUE(DefinesName(":g", kUsed));
  EXPECT_TRUE(DefinesName("x.y", kUsed)) << "a plain equivalent is an item too";
  EXPECT_FALSE(DefinesName("", kUsed));
  EXPECT_FALSE(DefinesName(":g", Flags{.include_used = true})) << "names are off";
}

TEST(IsDefinedCore, MalformedInfoBytesAreReadToTheirEnd) {
  struct Case {
    std::string_view compound;
    bool defined;
  } cases[] = {
      {"'open;:n0", false},  // an unterminated literal runs to the end
      {":n0;'open", true},
      {"a);:n0", false},  // a stray closing bracket: no level-0 separator after it
      {"(((;:n0", false},
      {":", false},
      {":s", false},
      {":u", false},
      {":I", false},
      {"\xff\xfe;:n", true},
      {std::string_view("\0:n\0;:n0", 8), true},
  };
  for (const Case& c : cases) EXPECT_EQ(DefinesName(c.compound, kNames), c.defined) << c.compound;
}

TEST(IsDefinedCore, ANameBoundInsideAnExpressionWithAValueIsDefinedInALocalRecordOnly) {
  const Flags local{.local_only = true, .include_names = true};
  EXPECT_TRUE(DefinesName(":h5 :L1;ys[] :L1;:g1", local));
  EXPECT_TRUE(DefinesName(":h6 :L1;:tlist|0|: :L1", local)) << "a starred target";
  EXPECT_TRUE(DefinesName("ys[] :L1;:h5 :L1", local)) << "in either order";
  EXPECT_FALSE(DefinesName(":h5 :L1;ys[] :L1;:g1", kNames)) << "a module's record";
  EXPECT_FALSE(DefinesName(":h5 :L1;:g1", local)) << "a lambda's parameter";
  EXPECT_FALSE(DefinesName("ys[] :L1;:g1", local)) << "a value alone";
  EXPECT_FALSE(DefinesName(":h5;ys[]", Flags{.local_only = true, .include_type_params = true}));
}

TEST(IsDefinedCore, LocalOnlyAndPyiOnlyDoNotChangeTheItemRule) {
  EXPECT_TRUE(DefinesName(":n0", Flags{.local_only = true, .include_names = true}));
  EXPECT_FALSE(DefinesName(":g", Flags{.local_only = true, .include_names = true}));
  EXPECT_TRUE(DefinesName(":n0", Flags{.pyi_only = true, .include_names = true}));
}

TEST(IsDefinedCore, AnInstanceAttributeUpdatedInPlaceOnlyIsNotDefinedThere) {
  struct Case {
    std::string_view compound;
    Flags flags;
    bool of_name;
    bool of_instance;
  } cases[] = {
      {":W| other.flag", kNames, true, false},                 // read from the base class
      {":W+ 1;:W- 2", kNames, true, false},                    // however often
      {":W+ 1;:n0", kNames, true, true},                       // also set there
      {":n0;:W+ 1", kNames, true, true},                       // in either order
      {":u/src/a.py :sA|0|.f|0| :W+ 1", kNames, true, false},  // after its leading terms
      {":W+ 1", kUsed, true, true},                            // still a use
      {":W+ 1", Flags{}, false, false},                        // names are off
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefinesName(c.compound, c.flags), c.of_name) << c.compound;
    EXPECT_EQ(DefinesName(c.compound, c.flags, true), c.of_instance) << c.compound << " of an instance";
  }
  for (const KindCase& c : kKinds) {
    if (c.kind == 'W') continue;
    EXPECT_EQ(DefinesName(Item(c.kind), kNames, true), c.binds) << Item(c.kind) << " of an instance";
  }
}

}  // namespace
}  // namespace reasondefs::core
