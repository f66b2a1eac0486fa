// The version-condition reader and evaluator on tables of conditions, with
// and without a configured interpreter version.
#include "duderuro/deducer/versioncondition_core.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using deducer::condition::EvaluateVersionCondition;
using deducer::condition::Outcome;
using deducer::condition::VersionTriple;

// One-letter names keep the tables below readable. B covers both text that cannot be parsed and an
// evaluation that fails, which are not told apart.
constexpr Outcome T = Outcome::kTrue;
constexpr Outcome F = Outcome::kFalse;
constexpr Outcome B = Outcome::kBad;

struct Case {
  const char* text;
  Outcome expected;
};

// Holds three numbers and no release level, which decides several rows below. A
// default-constructed VersionTriple stands for no configured version.
const VersionTriple kV3121 = std::array<std::int64_t, 3>{3, 12, 1};

// Uses EXPECT, so one wrong row does not hide the others, and streams the condition text to name
// it.
void Check(const VersionTriple& version, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(EvaluateVersionCondition(c.text, version), c.expected) << c.text;
  }
}

// Versions compare as tuples do, so a shorter one that matches so far is the smaller: (3, 12, 1)
// is less than (3, 12, 1, 'final'), and [:2] gives (3, 12), which is not greater than (3, 12).
// Slices clamp their bounds: [-9:1] starts at 0 and gives (3,), and [5:] gives ().
TEST(VersionCondition, ComparesTheConfiguredVersion) {
  Check(kV3121, {
                    {"sys.version_info >= (3, 8)", T},
                    {"sys.version_info < (3,)", F},
                    {"not sys.version_info >= (3, 8)", F},
                    {"sys.version_info >= (3, 8) and sys.version_info < (3, 12)", F},
                    {"sys.version_info >= (3, 8) and sys.version_info < (3, 13)", T},
                    {"sys.version_info[0] == 3", T},
                    {"sys.version_info[:2] >= (3, 12)", T},
                    {"sys.version_info[:2] > (3, 12)", F},
                    {"sys.version_info >= (3, 12, 1, 'final')", F},
                    {"sys.version_info < (3, 12, 1, 'final')", T},
                    {"sys.version_info == (3, 12, 1)", T},
                    {"sys.version_info != (3, 12, 1)", F},
                    {"sys.version_info > (3, 12)", T},
                    {"sys.version_info >= (3, 12, 2)", F},
                    {"sys.version_info[1] >= 12", T},
                    {"sys.version_info[-1] == 1", T},
                    {"sys.version_info[1:] == (12, 1)", T},
                    {"sys.version_info[-2:] == (12, 1)", T},
                    {"sys.version_info[:-1] == (3, 12)", T},
                    {"sys.version_info[5:] == ()", T},
                    {"sys.version_info[-9:1] == (3,)", T},
                    {"sys.version_info[0:2][1] == 12", T},
                    {"(sys.version_info >= (3, 8))", T},
                    {"  sys.version_info>=(3,8)  ", T},
                    {"sys.version_info >= (3, 8,)", T},
                    {"sys.version_info >= (3, 11) or sys.version_info < (2,)", T},
                });
}

// A chain is checked pair by pair: 1 < 3 < 2 holds for 1 < 3 and fails for 3 < 2. Values of unlike
// types are unequal instead of an error, so (1, 2) == [1, 2] is false. Strings are indexed by
// character, not byte: index 1 of the accented three-letter word is 't', though its first letter
// takes two bytes.
TEST(VersionCondition, ValuesCompareAsInThePythonLanguage) {
  Check(kV3121, {
                    {"1 < 2 < 3", T},
                    {"1 < 3 < 2", F},
                    {"3 > 2 >= 2 == 2 != 1", T},
                    {"True == 1", T},
                    {"False == 0 < True", T},
                    {"1.5 > 1", T},
                    {"2.0 == 2", T},
                    {"-1 < 0", T},
                    {"- -1 == 1", T},
                    {"-sys.version_info[0] == -3", T},
                    {"'abc' < 'abd'", T},
                    {"'ab' < 'abc'", T},
                    {"\"b\" > 'abc'", T},
                    {"'\xc3\xa9' > 'z'", T},
                    {"'abc'[1] == 'b'", T},
                    {"'abc'[-1:] == 'c'", T},
                    {"'\xc3\xa9t\xc3\xa9'[1] == 't'", T},
                    {"[1, 2] < [1, 3]", T},
                    {"[1, 2] == [1, 2,]", T},
                    {"[] < [0]", T},
                    {"[3, 12][1] == 12", T},
                    {"(1, 'a') == (1, 2)", F},
                    {"(1, 'a') != (1, 2)", T},
                    {"(1, (2, 3)) < (1, (2, 4))", T},
                    {"(1, 2) == [1, 2]", F},
                    {"(1, 2) != [1, 2]", T},
                    {"None == None", T},
                    {"None != 0", T},
                    {"1 == (1,)", F},
                    {"'1' == 1", F},
                });
}

// The outcome is the truth of the value: (0,) is true because the tuple is not empty, and blank
// text counts as false. The rows with 1 < 'a' would be bad if evaluated, so they prove that the
// right side is skipped. Precedence shows in "1 or 0 and 0", which is true because "and" binds
// tighter.
TEST(VersionCondition, TruthAndShortCircuits) {
  Check(kV3121, {
                    {"()", F},
                    {"", F},
                    {"(0,)", T},
                    {"[]", F},
                    {"''", F},
                    {"'x'", T},
                    {"0", F},
                    {"0.0", F},
                    {"None", F},
                    {"1, 2", T},
                    {"1,", T},
                    {"not ()", T},
                    {"not not 1", T},
                    {"0 or ''", F},
                    {"1 and 'x'", T},
                    {"1 and 0", F},
                    {"0 and (1 < 'a')", F},
                    {"1 or (1 < 'a')", T},
                    {"not 0 and 1", T},
                    {"not (0 and 1)", T},
                    {"0 and 1 or 1", T},
                    {"1 or 0 and 0", T},
                });
}

// A short circuit does not excuse bad text: the left side of "sys.version_info >= (3,) or x" is
// true for 3.12.1, yet the result is bad because x is not in the grammar. Keywords need a
// boundary, as "notTrue" and "1 andTrue" show. An integer too large to hold and a string that is
// not valid UTF-8 are bad as well.
TEST(VersionCondition, TextOutsideTheGrammarIsBad) {
  Check(kV3121, {
                    {"sys.version_info >= (3,) and len(x) > 1", B},
                    {"sys.version_info >= (3,) or x", B},
                    {"sys . version_info >= (3,)", B},
                    {"sys.version_infos >= (3,)", B},
                    {"sys.version_info.major >= 3", B},
                    {"sys.version_info[0] + 1 > 3", B},
                    {"TYPE_CHECKING", B},
                    {"os.name == 'nt'", B},
                    {"sys.version_info >= (3, 8", B},
                    {"sys.version_info >= (3, 8))", B},
                    {"sys.version_info[::2] == (3, 1)", B},
                    {"sys.version_info[] == 3", B},
                    {"1 == not 1", B},
                    {"1 <> 2", B},
                    {"1 = 1", B},
                    {"'a' 'b'", B},
                    {"b'a' == b'a'", B},
                    {"'abc", B},
                    {"'\\x41' == 'A'", B},
                    {"03 == 3", B},
                    {"1x == 1", B},
                    {"1.2.3 == 1", B},
                    {"99999999999999999999999 > 1", B},
                    {"(1 if 1 else 2)", B},
                    {"notTrue", B},
                    {"1 andTrue", B},
                    {"'\xff' == 'a'", B},
                });
}

// These rows parse but cannot be evaluated, with a few that just escape. (1, 2) < (1, 2, 'x') is
// true because length decides before 'x' is compared, and 1 > 2 < 'a' is false because the chain
// stops at its first false link. An index out of range is bad, though a slice is clamped.
TEST(VersionCondition, EvaluationErrorsAreBad) {
  Check(kV3121, {
                    {"sys.version_info >= [3, 8]", B},
                    {"sys.version_info == [3, 12, 1]", F},
                    {"sys.version_info[3] == 0", B},
                    {"sys.version_info[-4] == 0", B},
                    {"sys.version_info[1.0] == 12", B},
                    {"sys.version_info[None:2] == (3, 12)", B},
                    {"sys.version_info[0][0] == 3", B},
                    {"(1, 'a') < (1, 2)", B},
                    {"(1, 2) < (1, 2, 'x')", T},
                    {"-'a' == 1", B},
                    {"-(1,) == 1", B},
                    {"None < 1", B},
                    {"None <= None", B},
                    {"'a' < 1", B},
                    {"1 < 2 < 'a'", B},
                    {"1 > 2 < 'a'", F},
                    {"''[0] == ''", B},
                });
}

// Without a version, sys.version_info acts like None: it equals None, is unequal to any tuple,
// counts as false, and is bad when ordered or indexed. In the row with "or", the true left side
// keeps the bad comparison on the right from being reached.
TEST(VersionCondition, WithoutAConfiguredVersion) {
  const VersionTriple none;
  Check(none, {
                  {"sys.version_info >= (3,)", B},
                  {"sys.version_info != (3,)", T},
                  {"sys.version_info == (3,)", F},
                  {"sys.version_info == None", T},
                  {"sys.version_info != (2,) or sys.version_info < (3,)", T},
                  {"sys.version_info[0] == 3", B},
                  {"sys.version_info", F},
                  {"not sys.version_info", T},
              });
}

TEST(VersionCondition, DeepOrLongTextIsBadNotACrash) {
  // One hundred thousand open brackets would exhaust the stack of an unlimited recursive reader,
  // so the expected answer is bad instead of the value 1.
  const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_EQ(EvaluateVersionCondition(deep, kV3121), B);
  std::string negations;
  for (int i = 0; i < 50000; ++i) negations += "not ";
  // An even number of negations of 1 would be true, so the bad outcome shows that a limit was met
  // and not that the value was worked out.
  EXPECT_EQ(EvaluateVersionCondition(negations + "1", kV3121), B);
  std::string chain = "1";
  for (int i = 0; i < 50000; ++i) chain += " and 1";
  // The limit also applies to a flat chain without any nesting, where every operand is true.
  EXPECT_EQ(EvaluateVersionCondition(chain, kV3121), B);
  std::string shallow = "1";
  for (int i = 0; i < 20; ++i) shallow = "(" + shallow + ")";
  // Guards the other side of the limit: twenty levels of brackets must still evaluate, so the
  // bound cannot be tightened below that.
  EXPECT_EQ(EvaluateVersionCondition(shallow + " == 1", kV3121), T);
}

}  // namespace

// Runs every condition twice, with the platform set to linux and with that argument left out. An
// unset platform behaves like an unset version: equality is false, inequality true, and slicing or
// ordering bad. The longer names and the method call are bad either way, since the grammar does
// not know them.
TEST(VersionCondition, ComparesTheConfiguredPlatform) {
  const deducer::condition::Platform linux = std::u32string(U"linux");
  const struct {
    const char* text;
    Outcome with_linux, without;
  } cases[] = {
      {"sys.platform == 'linux'", T, F},     {"sys.platform != \"win32\"", T, T},
      {"not sys.platform == 'win32'", T, T}, {"sys.platform == 'linux' and sys.version_info >= (3, 12)", T, F},
      {"sys.platform[:3] == 'lin'", T, B},   {"sys.platform < 'm'", T, B},
      {"sys.platformx == 'linux'", B, B},    {"sys.platform.startswith('linux')", B, B},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EvaluateVersionCondition(c.text, kV3121, linux), c.with_linux) << c.text;
    // The version is still passed here, so the false result of the row that joins platform and
    // version comes from the platform half.
    EXPECT_EQ(EvaluateVersionCondition(c.text, kV3121), c.without) << c.text;
  }
}
