// The fastgrammar engine on a small hand-made grammar, with a builder that
// counts references: tree shapes with and without promotion, contexts,
// keywords, every syntax error, dropped nodes, builder failures, restarts,
// re-entrant calls and the checks of Compile.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fastgrammar/engine_core.h"

namespace {

using fastgrammar::Builder;
using fastgrammar::Engine;
using fastgrammar::GrammarSpec;
using fastgrammar::Handle;
using fastgrammar::Status;

// Tokens and symbols of the grammar:
//   file_input (256): (NEWLINE | expr_stmt)* ENDMARKER
//   expr_stmt (257):  sum NEWLINE
//   sum (258):        atom ('+' atom)*
//   atom (259):       NAME | NUMBER | '(' sum ')' | 'None'
enum Tok { kEnd = 0, kName = 1, kNumber = 2, kNewline = 4, kLPar = 7, kRPar = 8, kPlus = 14 };
enum Sym { kFile = 256, kStmt = 257, kSum = 258, kAtom = 259 };
// Labels: 0 EMPTY, 1 NEWLINE, 2 expr_stmt, 3 ENDMARKER, 4 sum, 5 atom, 6 '+',
// 7 NAME, 8 NUMBER, 9 '(', 10 ')', 11 'None'.
GrammarSpec Spec() {
  GrammarSpec g;
  g.labels = {0, kNewline, kStmt, kEnd, kSum, kAtom, kPlus, kName, kNumber, kLPar, kRPar, kName};
  g.tokens = {{kNewline, 1}, {kEnd, 3}, {kPlus, 6}, {kName, 7}, {kNumber, 8}, {kLPar, 9}, {kRPar, 10}};
  g.keywords = {{"None", 11}};
  g.dfas = {
      {kFile, {{{1, 0}, {2, 0}, {3, 1}}, {{0, 1}}}, {1, 3, 7, 8, 9, 11}},
      {kStmt, {{{4, 1}}, {{1, 2}}, {{0, 2}}}, {7, 8, 9, 11}},
      {kSum, {{{5, 1}}, {{6, 0}, {0, 1}}}, {7, 8, 9, 11}},
      {kAtom, {{{7, 1}, {8, 1}, {9, 2}, {11, 1}}, {{0, 1}}, {{4, 3}}, {{10, 1}}}, {7, 8, 9, 11}},
  };
  g.start = kFile;
  return g;
}

std::shared_ptr<const fastgrammar::Tables> Tables() {
  std::string error;
  auto t = fastgrammar::Compile(Spec(), error);
  EXPECT_TRUE(t) << error;
  return t;
}

// Objects with reference counts; a node shows as text.
struct Obj {
  int refs = 1;
  int type = 0;
  std::string text;     // a token's text, or a context's number
  std::string context;  // of a node
  std::vector<Obj*> children;
  bool composite = false;
};

class CountingBuilder final : public Builder {
 public:
  int drop_type = -1;  // nodes of this type are dropped
  int fail_type = -1;  // making a node of this type fails
  Engine* reenter = nullptr;
  std::vector<Status> reentry;

  Obj* New(std::string text) {
    objects_.push_back(std::make_unique<Obj>());
    objects_.back()->text = std::move(text);
    return objects_.back().get();
  }
  int Live() const {
    int n = 0;
    for (const auto& o : objects_) n += o->refs > 0;
    return n;
  }

  bool Leaf(int type, Handle value, Handle context, Handle& out) override {
    if (reenter) {
      reentry.push_back(reenter->AddToken(kName, std::nullopt, value, context));
      reentry.push_back(reenter->Begin());
      reentry.push_back(reenter->Reset() ? Status::kMore : Status::kBusy);
    }
    if (type == fail_type) return false;
    out = nullptr;
    if (type == drop_type) return true;
    Obj* o = New(static_cast<Obj*>(value)->text);
    o->type = type;
    o->context = ContextText(context);
    out = o;
    return true;
  }

  bool Composite(int type, Handle context, std::span<const Handle> children, Handle& out) override {
    if (type == fail_type) {
      for (Handle h : children) Release(h);
      return false;
    }
    out = nullptr;
    if (type == drop_type) {
      for (Handle h : children) Release(h);
      return true;
    }
    Obj* o = New("");
    o->type = type;
    o->composite = true;
    o->context = ContextText(context);
    for (Handle h : children) o->children.push_back(static_cast<Obj*>(h));
    out = o;
    return true;
  }

  void Retain(Handle h) override { ++static_cast<Obj*>(h)->refs; }
  void Release(Handle h) override {
    Obj* o = static_cast<Obj*>(h);
    ASSERT_GT(o->refs, 0);
    if (--o->refs == 0) {
      for (Obj* c : o->children) Release(c);
    }
  }

 private:
  static std::string ContextText(Handle context) { return context ? static_cast<Obj*>(context)->text : "-"; }
  std::vector<std::unique_ptr<Obj>> objects_;
};

// A node as text: a leaf "text@context", a composite "(type@context children)".
std::string Show(const Obj* o) {
  if (!o) return "null";
  if (!o->composite) return o->text + "@" + o->context;
  std::string s = "(" + std::to_string(o->type) + "@" + o->context;
  for (const Obj* c : o->children) s += " " + Show(c);
  return s + ")";
}

struct Token {
  int type;
  const char* text;
};

class EngineTest : public ::testing::Test {
 protected:
  // Feeds the tokens with contexts 0, 1, ...; the status of the last one
  // fed (feeding stops at the first status other than kMore).
  Status Feed(Engine& e, const std::vector<Token>& toks) {
    Status s = Status::kMore;
    for (std::size_t i = 0; i < toks.size() && s == Status::kMore; ++i) {
      Obj* value = Keep(toks[i].text);
      Obj* context = Keep(std::to_string(i));
      s = e.AddToken(toks[i].type, toks[i].type == kName ? std::optional<std::string_view>(toks[i].text) : std::nullopt,
                     value, context);
    }
    return s;
  }
  // Token values and contexts stay owned by the test (one reference each).
  Obj* Keep(std::string text) {
    Obj* o = b.New(std::move(text));
    kept.push_back(o);
    return o;
  }
  int Borrowed() const {
    int extra = 0;
    for (const Obj* o : kept) extra += o->refs - 1;
    return extra;
  }
  int LiveNodes() const { return b.Live() - static_cast<int>(kept.size()); }

  CountingBuilder b;
  std::vector<Obj*> kept;
};

const std::vector<Token> kSumLine = {{kName, "a"}, {kPlus, "+"}, {kNumber, "1"}, {kNewline, "\n"}, {kEnd, ""}};

TEST_F(EngineTest, BuildsTheTreeBottomUpWithPromotion) {
  Engine e(Tables(), b, true);
  ASSERT_EQ(e.Begin(), Status::kMore);
  EXPECT_EQ(Feed(e, kSumLine), Status::kDone);
  ASSERT_TRUE(e.done());
  // Atoms with one child are that child; the root has no context, every
  // composite that of its first token.
  EXPECT_EQ(Show(static_cast<Obj*>(e.root())), "(256@- (257@0 (258@0 a@0 +@1 1@2) \n@3) @4)");
}

// A grammar whose states times labels exceed the arc table's bound: the
// engine scans the arcs and builds the same trees and errors.
TEST_F(EngineTest, AGrammarTooLargeForTheArcTableParsesTheSame) {
  GrammarSpec g = Spec();
  g.labels.resize(400000, kName);
  std::string error;
  auto large = fastgrammar::Compile(g, error);
  ASSERT_TRUE(large) << error;
  EXPECT_FALSE(large->HasArcTable());
  EXPECT_TRUE(Tables()->HasArcTable());
  const std::vector<std::vector<Token>> lines = {
      kSumLine,
      {{kLPar, "("}, {kName, "None"}, {kPlus, "+"}, {kName, "x"}, {kRPar, ")"}, {kNewline, "\n"}, {kEnd, ""}},
      {{kName, "a"}, {kPlus, "+"}, {kPlus, "+"}},
      {{kNewline, "\n"}, {kRPar, ")"}},
  };
  for (const auto& line : lines) {
    for (const bool promote : {true, false}) {
      Engine small_engine(Tables(), b, promote);
      Engine large_engine(large, b, promote);
      small_engine.Begin();
      large_engine.Begin();
      EXPECT_EQ(Feed(small_engine, line), Feed(large_engine, line));
      EXPECT_EQ(Show(static_cast<Obj*>(small_engine.root())), Show(static_cast<Obj*>(large_engine.root())));
    }
  }
}

// A grammar whose lines push long chains of levels at once:
//   file_input (256): (NEWLINE | stmt)* ENDMARKER
//   stmt (257):       pair NEWLINE
//   pair (258):       test '=' test
//   test (259):       orx ['?' test ':' test]
//   orx (260):        andx ('|' andx)*
//   andx (261):       atom ('&' atom)*
//   atom (262):       NAME | NUMBER | '(' test ')'
enum DeepTok { kEqual = 22, kVbar = 18, kAmper = 19, kColon = 11, kQuery = 50 };
GrammarSpec DeepSpec() {
  GrammarSpec g;
  // 0 EMPTY, 1 NEWLINE, 2 stmt, 3 ENDMARKER, 4 pair, 5 test, 6 orx, 7 andx,
  // 8 atom, 9 '=', 10 '?', 11 ':', 12 '|', 13 '&', 14 NAME, 15 NUMBER,
  // 16 '(', 17 ')'.
  g.labels = {0,      kNewline, 257,    kEnd,  258,    259,   260,     261,   262,
              kEqual, kQuery,   kColon, kVbar, kAmper, kName, kNumber, kLPar, kRPar};
  g.tokens = {{kNewline, 1}, {kEnd, 3},   {kEqual, 9},   {kQuery, 10}, {kColon, 11}, {kVbar, 12},
              {kAmper, 13},  {kName, 14}, {kNumber, 15}, {kLPar, 16},  {kRPar, 17}};
  const std::vector<int> starts = {14, 15, 16};
  g.dfas = {
      {256, {{{1, 0}, {2, 0}, {3, 1}}, {{0, 1}}}, {1, 3, 14, 15, 16}},
      {257, {{{4, 1}}, {{1, 2}}, {{0, 2}}}, starts},
      {258, {{{5, 1}}, {{9, 2}}, {{5, 3}}, {{0, 3}}}, starts},
      {259, {{{6, 1}}, {{10, 2}, {0, 1}}, {{5, 3}}, {{11, 4}}, {{5, 5}}, {{0, 5}}}, starts},
      {260, {{{7, 1}}, {{12, 0}, {0, 1}}}, starts},
      {261, {{{8, 1}}, {{13, 0}, {0, 1}}}, starts},
      {262, {{{14, 1}, {15, 1}, {16, 2}}, {{0, 1}}, {{5, 3}}, {{17, 1}}}, starts},
  };
  g.start = 256;
  return g;
}

// A token that ends many levels of a chain at once: each level that neither
// takes it nor refuses to end goes, the one that takes it stays, and one that
// cannot end there is a syntax error, as the arc scan finds them one by one,
// also when the engine has kept the levels' answers from an earlier line.
TEST_F(EngineTest, ChainLevelsEndedTogetherParseAsTheScanDoes) {
  std::string error;
  auto table = fastgrammar::Compile(DeepSpec(), error);
  ASSERT_TRUE(table) << error;
  GrammarSpec g = DeepSpec();
  g.labels.resize(400000, kName);
  auto scan = fastgrammar::Compile(g, error);
  ASSERT_TRUE(scan) << error;
  ASSERT_TRUE(table->HasArcTable());
  ASSERT_FALSE(scan->HasArcTable());
  struct Case {
    std::vector<Token> line;
    Status status;
    const char* tree;  // with promotion
  };
  const Case cases[] = {
      {{{kName, "a"}, {kEqual, "="}, {kName, "b"}, {kNewline, "\n"}, {kEnd, ""}},
       Status::kDone,
       "(256@- (257@0 (258@0 a@0 =@1 b@2) \n@3) @4)"},
      {{{kName, "a"},
        {kEqual, "="},
        {kName, "b"},
        {kQuery, "?"},
        {kName, "c"},
        {kColon, ":"},
        {kNumber, "1"},
        {kNewline, "\n"},
        {kEnd, ""}},
       Status::kDone,
       "(256@- (257@0 (258@0 a@0 =@1 (259@2 b@2 ?@3 c@4 :@5 1@6)) \n@7) @8)"},
      {{{kName, "a"},
        {kEqual, "="},
        {kName, "b"},
        {kVbar, "|"},
        {kName, "c"},
        {kAmper, "&"},
        {kName, "d"},
        {kNewline, "\n"},
        {kEnd, ""}},
       Status::kDone,
       "(256@- (257@0 (258@0 a@0 =@1 (260@2 b@2 |@3 (261@4 c@4 &@5 d@6))) \n@7) @8)"},
      {{{kLPar, "("},
        {kName, "a"},
        {kQuery, "?"},
        {kName, "b"},
        {kColon, ":"},
        {kName, "c"},
        {kRPar, ")"},
        {kEqual, "="},
        {kName, "d"},
        {kNewline, "\n"},
        {kEnd, ""}},
       Status::kDone,
       "(256@- (257@0 (258@0 (262@0 (@0 (259@1 a@1 ?@2 b@3 :@4 c@5) )@6) =@7 d@8) \n@9) @10)"},
      // The pair cannot end after its first test.
      {{{kName, "a"}, {kNewline, "\n"}}, Status::kBadInput, "null"},
      {{{kName, "a"}, {kEqual, "="}, {kName, "b"}, {kQuery, "?"}, {kName, "c"}, {kNewline, "\n"}},
       Status::kBadInput,
       "null"},
      {{{kName, "a"}, {kEqual, "="}, {kName, "b"}, {kRPar, ")"}}, Status::kBadInput, "null"},
  };
  // One engine of each kind parses every line twice: the second time the
  // table engine reads what it kept of the first.
  for (const bool promote : {true, false}) {
    Engine with_table(table, b, promote);
    Engine with_scan(scan, b, promote);
    for (int round = 0; round < 2; ++round) {
      for (const Case& c : cases) {
        with_table.Begin();
        with_scan.Begin();
        const Status s = Feed(with_table, c.line);
        EXPECT_EQ(s, Feed(with_scan, c.line));
        EXPECT_EQ(Show(static_cast<Obj*>(with_table.root())), Show(static_cast<Obj*>(with_scan.root())));
        if (promote) {
          EXPECT_EQ(s, c.status);
          EXPECT_EQ(Show(static_cast<Obj*>(with_table.root())), c.tree);
        }
      }
    }
  }
  EXPECT_EQ(Borrowed(), 0);
}

TEST_F(EngineTest, KeepsSingleChildCompositesWithoutPromotion) {
  Engine e(Tables(), b, false);
  e.Begin();
  EXPECT_EQ(Feed(e, {{kLPar, "("}, {kName, "x"}, {kRPar, ")"}, {kNewline, "\n"}, {kEnd, ""}}), Status::kDone);
  EXPECT_EQ(Show(static_cast<Obj*>(e.root())), "(256@- (257@0 (258@0 (259@0 (@0 (258@1 (259@1 x@1)) )@2)) \n@3) @4)");
}

TEST_F(EngineTest, KeywordsOnlyForTheirText) {
  Engine e(Tables(), b, true);
  e.Begin(kAtom);
  // "None" as a NAME is the keyword, which the grammar takes where NAME is.
  EXPECT_EQ(Feed(e, {{kName, "None"}}), Status::kDone);
  EXPECT_EQ(Show(static_cast<Obj*>(e.root())), "None@0");
  // A NAME without text is no keyword; a NUMBER "None" neither.
  e.Begin(kAtom);
  EXPECT_EQ(e.AddToken(kName, std::nullopt, Keep("None"), Keep("0")), Status::kDone);
  e.Begin(kAtom);
  EXPECT_EQ(e.AddToken(kNumber, "None", Keep("None"), Keep("0")), Status::kDone);
}

TEST_F(EngineTest, SyntaxErrorsEndTheParseAndReleaseEverything) {
  struct Case {
    const char* name;
    int start;
    std::vector<Token> toks;
    Status want;
  };
  const std::vector<Case> cases = {
      {"unknown_type", kFile, {{kName, "a"}, {99, "?"}}, Status::kBadToken},
      {"type_out_of_range", kFile, {{kName, "a"}, {300, "?"}}, Status::kBadToken},
      {"negative_type", kFile, {{-1, "?"}}, Status::kBadToken},
      {"no_transition", kFile, {{kName, "a"}, {kRPar, ")"}}, Status::kBadInput},
      {"unclosed", kFile, {{kLPar, "("}, {kName, "a"}, {kNewline, "\n"}}, Status::kBadInput},
      {"start_symbol_already_complete",
       kSum,
       {{kName, "a"}, {kPlus, "+"}, {kName, "b"}, {kNewline, "\n"}},
       Status::kTooMuchInput},
  };
  for (const Case& c : cases) {
    Engine e(Tables(), b, true);
    ASSERT_EQ(e.Begin(c.start), Status::kMore);
    EXPECT_EQ(Feed(e, c.toks), c.want) << c.name;
    EXPECT_FALSE(e.done()) << c.name;
    EXPECT_EQ(e.root(), nullptr) << c.name;
    EXPECT_EQ(LiveNodes(), 0) << c.name;
    EXPECT_EQ(Borrowed(), 0) << c.name;
    // Idle until the next Begin.
    EXPECT_EQ(e.AddToken(kName, "a", Keep("a"), Keep("0")), Status::kNoParse) << c.name;
  }
}

TEST_F(EngineTest, AfterTheEndEveryTokenIsTooMuch) {
  Engine e(Tables(), b, true);
  e.Begin();
  ASSERT_EQ(Feed(e, kSumLine), Status::kDone);
  EXPECT_EQ(e.AddToken(kName, "a", Keep("a"), Keep("9")), Status::kTooMuchInput);
  EXPECT_TRUE(e.done());  // the finished tree stays
  EXPECT_NE(e.root(), nullptr);
}

TEST_F(EngineTest, NotStartedAndUnknownStart) {
  Engine e(Tables(), b, true);
  EXPECT_EQ(e.AddToken(kName, "a", Keep("a"), Keep("0")), Status::kNoParse);
  for (int start : {0, 255, 260, -5, 1 << 30}) EXPECT_EQ(e.Begin(start), Status::kNoSuchSymbol) << start;
  EXPECT_EQ(e.AddToken(kName, "a", Keep("a"), Keep("0")), Status::kNoParse);
}

TEST_F(EngineTest, DroppedNodesLeaveNoTrace) {
  b.drop_type = kNewline;
  Engine e(Tables(), b, true);
  e.Begin();
  ASSERT_EQ(Feed(e, kSumLine), Status::kDone);
  // expr_stmt keeps one child, the sum, and is promoted away.
  EXPECT_EQ(Show(static_cast<Obj*>(e.root())), "(256@- (258@0 a@0 +@1 1@2) @4)");

  // A composite that lost every child is still reported (the atom), and
  // one left with a single child is promoted (the sum).
  b.drop_type = kName;
  e.Begin(kStmt);
  ASSERT_EQ(Feed(e, {{kName, "a"}, {kNewline, "\n"}}), Status::kDone);
  EXPECT_EQ(Show(static_cast<Obj*>(e.root())), "(257@- (259@0) \n@1)");
}

// The bound counts symbol levels, also those pushed together for one token:
// "(" pushes expr_stmt, sum and atom first, then a sum and an atom each.
TEST_F(EngineTest, NestingStopsAtTheStackBound) {
  Engine e(Tables(), b, true);
  e.Begin();
  const std::size_t allowed = (fastgrammar::kMaxStackDepth - 2) / 2;
  std::vector<Token> parens(allowed + 1, Token{kLPar, "("});
  parens.pop_back();
  ASSERT_EQ(Feed(e, parens), Status::kMore);
  EXPECT_EQ(e.AddToken(kLPar, std::nullopt, Keep("("), Keep("last")), Status::kTooDeep);
  EXPECT_EQ(LiveNodes(), 0);
  EXPECT_EQ(Borrowed(), 0);
  e.Begin();
  EXPECT_EQ(Feed(e, kSumLine), Status::kDone);
}

// A first set may promise a label that its symbol's arcs do not take: the
// pushes stop where no arc takes it, as they do when the arcs are scanned.
TEST_F(EngineTest, AFirstSetPromisingTooMuchFailsAsTheScanDoes) {
  for (const bool accepting : {false, true}) {
    GrammarSpec g = Spec();
    g.dfas[1].first.push_back(6);  // expr_stmt and sum claim '+'
    g.dfas[2].first.push_back(6);
    if (accepting) g.dfas[2].states[0].push_back({0, 0});  // sum may be empty
    std::string error;
    auto small = fastgrammar::Compile(g, error);
    ASSERT_TRUE(small) << error;
    g.labels.resize(400000, kName);
    auto large = fastgrammar::Compile(g, error);
    ASSERT_TRUE(large) << error;
    ASSERT_TRUE(small->HasArcTable());
    ASSERT_FALSE(large->HasArcTable());
    for (const auto& line : std::vector<std::vector<Token>>{{{kPlus, "+"}, {kName, "a"}, {kNewline, "\n"}},
                                                            {{kName, "a"}, {kPlus, "+"}, {kPlus, "+"}}}) {
      Engine small_engine(small, b, true);
      Engine large_engine(large, b, true);
      small_engine.Begin();
      large_engine.Begin();
      const Status s = Feed(small_engine, line);
      EXPECT_EQ(s, Feed(large_engine, line));
      EXPECT_NE(s, Status::kMore);
      EXPECT_EQ(Show(static_cast<Obj*>(small_engine.root())), Show(static_cast<Obj*>(large_engine.root())));
    }
  }
  EXPECT_EQ(LiveNodes(), 0);
  EXPECT_EQ(Borrowed(), 0);
}

TEST_F(EngineTest, BuilderFailuresEndTheParseAndReleaseEverything) {
  for (int fail : {int{kName}, int{kPlus}, int{kAtom}, int{kSum}, int{kStmt}, int{kFile}}) {
    CountingBuilder local;
    local.fail_type = fail;
    Engine e(Tables(), local, true);
    e.Begin();
    Status s = Status::kMore;
    std::vector<Obj*> held;
    for (std::size_t i = 0; i < kSumLine.size() && s == Status::kMore; ++i) {
      held.push_back(local.New(kSumLine[i].text));
      held.push_back(local.New(std::to_string(i)));
      s = e.AddToken(kSumLine[i].type, std::nullopt, held[held.size() - 2], held.back());
    }
    // kAtom never fails: a one-child atom is promoted, not made.
    EXPECT_EQ(s, fail == kAtom ? Status::kDone : Status::kBuilderFailed) << fail;
    if (fail != kAtom) {
      EXPECT_EQ(local.Live(), static_cast<int>(held.size())) << fail;
      EXPECT_EQ(e.AddToken(kName, std::nullopt, held[0], held[1]), Status::kNoParse);
    }
  }
}

TEST_F(EngineTest, BeginAndResetReleaseTheLastParse) {
  Engine e(Tables(), b, true);
  e.Begin();
  ASSERT_EQ(Feed(e, {{kLPar, "("}, {kName, "a"}, {kPlus, "+"}}), Status::kMore);
  // Mid-parse the engine owns the shifted leaves and the pushed contexts:
  // one reference for the levels pushed together on the way to a token
  // (expr_stmt, sum and atom for "(", the inner sum and atom for "a").
  int owned = 0;
  e.ForEachHandle([&](Handle) { ++owned; });
  EXPECT_EQ(owned, 3 + 2);  // "(", "a", "+"; contexts 0 and 1
  EXPECT_EQ(Borrowed(), 2);
  e.Begin();
  EXPECT_EQ(LiveNodes(), 0);
  EXPECT_EQ(Borrowed(), 0);
  ASSERT_EQ(Feed(e, kSumLine), Status::kDone);
  EXPECT_TRUE(e.Reset());
  EXPECT_EQ(LiveNodes(), 0);
  EXPECT_EQ(e.root(), nullptr);
}

TEST_F(EngineTest, CallsFromInsideTheBuilderAreRefused) {
  Engine e(Tables(), b, true);
  e.Begin();
  b.reenter = &e;
  ASSERT_EQ(Feed(e, kSumLine), Status::kDone);
  b.reenter = nullptr;
  ASSERT_EQ(b.reentry.size(), 3 * 5u);
  for (Status s : b.reentry) EXPECT_EQ(s, Status::kBusy);
  EXPECT_EQ(Show(static_cast<Obj*>(e.root())), "(256@- (257@0 (258@0 a@0 +@1 1@2) \n@3) @4)");
}

TEST_F(EngineTest, DestructionReleasesEverything) {
  {
    Engine e(Tables(), b, true);
    e.Begin();
    Feed(e, {{kLPar, "("}, {kName, "a"}});
  }
  EXPECT_EQ(LiveNodes(), 0);
  EXPECT_EQ(Borrowed(), 0);
}

TEST(CompileTest, RefusesInconsistentTables) {
  struct Case {
    const char* name;
    void (*spoil)(GrammarSpec&);
  };
  const std::vector<Case> cases = {
      {"arc_label", [](GrammarSpec& g) { g.dfas[1].states[0][0].first = 99; }},
      {"arc_target", [](GrammarSpec& g) { g.dfas[1].states[0][0].second = 7; }},
      {"negative_target", [](GrammarSpec& g) { g.dfas[1].states[0][0].second = -1; }},
      {"first_label", [](GrammarSpec& g) { g.dfas[2].first.push_back(12); }},
      {"symbol_without_dfa", [](GrammarSpec& g) { g.labels[2] = 300; }},
      {"token_label_is_symbol",
       [](GrammarSpec& g) {
         g.tokens.push_back({kNumber, 4});
       }},
      {"token_type",
       [](GrammarSpec& g) {
         g.tokens.push_back({256, 7});
       }},
      {"keyword_label",
       [](GrammarSpec& g) {
         g.keywords.push_back({"if", 2});
       }},
      {"keywords_of_two_types",
       [](GrammarSpec& g) {
         g.keywords.push_back({"x", 8});
       }},
      {"symbol_below_256", [](GrammarSpec& g) { g.dfas[1].symbol = 12; }},
      {"two_dfas", [](GrammarSpec& g) { g.dfas[1].symbol = kFile; }},
      {"no_states", [](GrammarSpec& g) { g.dfas[1].states.clear(); }},
      {"no_start", [](GrammarSpec& g) { g.start = 400; }},
      {"negative_label", [](GrammarSpec& g) { g.labels[1] = -4; }},
  };
  for (const Case& c : cases) {
    GrammarSpec g = Spec();
    c.spoil(g);
    std::string error;
    EXPECT_EQ(fastgrammar::Compile(g, error), nullptr) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  std::string error;
  EXPECT_NE(fastgrammar::Compile(Spec(), error), nullptr) << error;
}

// The kept choice of every state for every label is the scan's: a token
// arc taking the label, else the first symbol arc whose first set has it.
TEST(CompileTest, TheArcTableKeepsTheScansChoice) {
  auto t = Tables();
  ASSERT_TRUE(t->HasArcTable());
  const std::pair<int, int> dfas[] = {{kFile, 2}, {kStmt, 3}, {kSum, 2}, {kAtom, 4}};
  const int label_count = static_cast<int>(Spec().labels.size());
  for (const auto& [symbol, states] : dfas) {
    const auto& d = t->dfa(t->DfaOf(symbol));
    for (int s = 0; s < states; ++s) {
      for (int label = 0; label < label_count; ++label) {
        EXPECT_EQ(t->ArcFor(d, s, label), t->ScanArcs(t->state(d, s), label)) << symbol << " " << s << " " << label;
      }
    }
  }
  // (symbol, state, label, arc offset)
  const int cases[][4] = {
      {kFile, 0, 1, 0},  {kFile, 0, 7, 1}, {kFile, 0, 11, 1}, {kFile, 0, 3, 2},   {kFile, 0, 6, -1},
      {kSum, 1, 6, 0},   {kSum, 1, 1, -1}, {kAtom, 0, 9, 2},  {kAtom, 0, 11, 3},  {kAtom, 2, 9, 0},
      {kAtom, 3, 10, 0}, {kStmt, 1, 1, 0}, {kStmt, 0, 7, 0},  {kStmt, 0, 10, -1},
  };
  for (const auto& [symbol, s, label, arc] : cases) {
    EXPECT_EQ(t->ArcFor(t->dfa(t->DfaOf(symbol)), s, label), arc) << symbol << " " << s << " " << label;
  }
}

TEST(CompileTest, ClassifiesTokens) {
  auto t = Tables();
  EXPECT_EQ(t->Classify(kName, "x"), 7);
  EXPECT_EQ(t->Classify(kName, "None"), 11);
  EXPECT_EQ(t->Classify(kName, std::nullopt), 7);
  EXPECT_EQ(t->Classify(kNumber, "None"), 8);
  EXPECT_EQ(t->Classify(3, "x"), -1);
  EXPECT_EQ(t->Classify(1000, "x"), -1);
  EXPECT_EQ(t->name_type(), kName);
  EXPECT_EQ(t->start(), kFile);
}

// Many keywords, some alike in length and first and last letters: each is
// found with its own label, and texts near them are names.
TEST(CompileTest, ClassifiesManyKeywords) {
  GrammarSpec g = Spec();
  std::vector<std::string> texts;
  for (char a = 'a'; a <= 'z'; ++a) {
    for (const char* middle : {"", "x", "xy", "yx", "xyz"}) texts.push_back(std::string(1, a) + middle + "q");
  }
  for (const std::string& text : texts) {
    g.keywords.emplace_back(text, static_cast<int>(g.labels.size()));
    g.labels.push_back(kName);
  }
  std::string error;
  auto t = fastgrammar::Compile(g, error);
  ASSERT_TRUE(t) << error;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(t->Classify(kName, texts[i]), 12 + static_cast<int>(i)) << texts[i];
    EXPECT_EQ(t->Classify(kNumber, texts[i]), 8) << texts[i];
    EXPECT_EQ(t->Classify(kName, texts[i] + "q"), 7) << texts[i];
    EXPECT_EQ(t->Classify(kName, texts[i].substr(0, texts[i].size() - 1)), 7) << texts[i];
  }
  EXPECT_EQ(t->Classify(kName, "None"), 11);
  EXPECT_EQ(t->Classify(kName, ""), 7);
}

}  // namespace
