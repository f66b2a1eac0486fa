// Tables for the C++ core of the parser front's token feeding: token lists
// (typed by the package tokenizer) and the stream of tokens, completion tokens
// and contexts the grammar parser is fed; and the token navigation.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "duderuro/treeprobe/feed_core.h"
#include "quickpath/lexer.hpp"

namespace fd = treeprobe::feed;

namespace {

using Tok = std::optional<std::string>;

// A token list over std::string: None tokens are nullopt; a backslash
// continues the line unless it is listed in `slash_fed`.
struct VecLine {
  std::vector<Tok> toks;
  std::vector<std::ptrdiff_t> slash_fed = {};

  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(toks.size()); }
  bool get(std::ptrdiff_t i, fd::Text& out) {
    out = toks[i] ? fd::Text::Latin1(*toks[i]) : fd::Text{};
    return true;
  }
  int Type(std::ptrdiff_t i) { return quickpath::FirstTokenType(*toks[i]); }
  int NextIsDef(std::ptrdiff_t i) {
    for (std::ptrdiff_t j = i + 1; j < size(); ++j) {
      const std::string& t = *toks[j];
      if (t[0] != '\\' && t[0] != '#') return t == "def";
    }
    return 0;
  }
  int SkipSlash(std::ptrdiff_t i) {
    for (std::ptrdiff_t f : slash_fed) {
      if (f == i) return 0;
    }
    return 1;
  }
};

// Writes what is fed as "type:text@context" items joined by blanks; a list
// as "[name]@context".
struct Recorder {
  const VecLine& line;
  std::ostringstream out;

  void Put(int type, std::string_view text, std::ptrdiff_t context) {
    std::string shown = text == "\n" ? "NL" : std::string(text);
    out << type << ':' << shown << '@' << context << ' ';
  }
  bool Token(int type, std::ptrdiff_t i) {
    Put(type, *line.toks[i], i);
    return true;
  }
  bool Fixed(int type, fd::Fixed w, std::ptrdiff_t context) {
    Put(type, fd::kFixedTexts[static_cast<int>(w)], context);
    return true;
  }
  bool List(fd::Tail tail, std::ptrdiff_t context) {
    static const char* const names[] = {"try-pass", "try", "decorator", "dots"};
    out << '[' << names[static_cast<int>(tail)] << "]@" << context << ' ';
    return true;
  }
  bool EndMarker(std::ptrdiff_t context) {
    out << "END@" << context;
    return true;
  }
};

struct FeedCase {
  std::vector<Tok> toks;
  bool keyword;
  bool py3;
  std::string fed;
  bool decorator = false;
  std::vector<std::ptrdiff_t> slash_fed = {};
};

// The line fed in one run, or, with a chunk, in runs of that many tokens,
// each through a copy of the feeder's state as a resumed feed keeps it.
std::string Feed(const FeedCase& c, bool* decorator = nullptr, std::ptrdiff_t chunk = 0) {
  VecLine line{c.toks, c.slash_fed};
  Recorder rec{line, {}};
  fd::Outcome outcome;
  if (chunk == 0) {
    EXPECT_TRUE(fd::FeedLine(line, rec, fd::Flags{c.keyword, c.py3}, outcome));
  } else {
    fd::Feeder kept;
    int runs = 0;
    while (!kept.ended) {
      fd::Feeder feeder = kept;
      EXPECT_TRUE(feeder.Run(line, rec, fd::Flags{c.keyword, c.py3}, feeder.next + chunk));
      EXPECT_EQ(feeder.next, std::min(kept.next + chunk, line.size()));
      kept = feeder;
      if (++runs > line.size() + 1) {
        ADD_FAILURE() << "the feed does not end";
        break;
      }
    }
    outcome = kept.out;
  }
  if (decorator) *decorator = outcome.decorator;
  return rec.out.str();
}

const Tok kNone = std::nullopt;

TEST(FeedCore, CompletionsSkipsAndKeywords) {
  const FeedCase cases[] = {
      // A plain statement: NEWLINE and the end marker carry the token count.
      {{"x", "=", "1"}, true, true, "1:x@0 22:=@1 2:1@2 4:NL@3 END@3"},
      // A header without body gets "pass" after its colon.
      {{"def", "f", "(", ")", ":"}, true, true, "1:def@0 1:f@1 7:(@2 8:)@3 11::@4 1:pass@5 4:NL@5 END@5"},
      {{"if", "x", ":", "y"}, true, true, "1:if@0 1:x@1 11::@2 1:y@3 4:NL@4 END@4"},
      // elif is fed as if.
      {{"elif", "x", ":"}, true, true, "1:if@0 1:x@1 11::@2 1:pass@3 4:NL@3 END@3"},
      // else: "if 0: pass" before it, each with the context of else.
      {{"else", ":"}, true, true, "1:if@0 2:0@0 11::@0 1:pass@0 4:NL@0 1:else@0 11::@1 1:pass@2 4:NL@2 END@2"},
      // except and finally: "try: pass" before them.
      {{"except", "E", ":"},
       true,
       true,
       "1:try@0 11::@0 1:pass@0 4:NL@0 1:except@0 1:E@1 11::@2 1:pass@3 4:NL@3 END@3"},
      {{"finally", ":"}, true, true, "1:try@0 11::@0 1:pass@0 4:NL@0 1:finally@0 11::@1 1:pass@2 4:NL@2 END@2"},
      // try: gets "pass" and a finally clause; try: x gets only the clause.
      {{"try", ":"}, true, true, "1:try@0 11::@1 [try-pass]@2 4:NL@2 END@2"},
      {{"try", ":", "x"}, true, true, "1:try@0 11::@1 1:x@2 [try]@3 4:NL@3 END@3"},
      // A decorator line gets a function after it.
      {{"@", "d"}, true, true, "50:@@0 1:d@1 [decorator]@2 4:NL@2 END@2", true},
      {{"@", "a", ".", "b", "(", ")"},
       true,
       true,
       "50:@@0 1:a@1 23:.@2 1:b@3 7:(@4 8:)@5 [decorator]@6 4:NL@6 END@6",
       true},
      // A decorator sign that is not first is no decorator line.
      {{"x", "@", "y"}, true, true, "1:x@0 50:@@1 1:y@2 4:NL@3 END@3"},
      // Completion applies to the first token fed only: comments and removed
      // tokens before it do not count, a later else does not complete.
      {{"# c", kNone, "else", ":"},
       true,
       true,
       "1:if@2 2:0@2 11::@2 1:pass@2 4:NL@2 1:else@2 11::@3 1:pass@4 4:NL@4 END@4"},
      {{"x", "if", "a", "else", "b"}, true, true, "1:x@0 1:if@1 1:a@2 1:else@3 1:b@4 4:NL@5 END@5"},
      // Comments are never fed; a colon before a trailing comment still gets pass.
      {{"if", "x", ":", "# c"}, true, true, "1:if@0 1:x@1 11::@2 1:pass@4 4:NL@4 END@4"},
      // A continuing backslash is skipped, one followed on its own line is fed.
      {{"x", "=", "\\", "1"}, true, true, "1:x@0 22:=@1 2:1@3 4:NL@4 END@4"},
      {{"x", "=", "\\", "1"}, true, true, "1:x@0 22:=@1 203:\\@2 2:1@3 4:NL@4 END@4", false, {2}},
      // "..." is one token for Python 3 and three dots for Python 2.
      {{"x", "=", "..."}, true, true, "1:x@0 22:=@1 52:...@2 4:NL@3 END@3"},
      {{"x", "[", "...", "]"}, true, false, "1:x@0 9:[@1 [dots]@2 10:]@3 4:NL@4 END@4"},
      // async and await: keywords when the flag is set.
      {{"async", "def", "f", "(", ")", ":"},
       true,
       true,
       "56:async@0 1:def@1 1:f@2 7:(@3 8:)@4 11::@5 1:pass@6 4:NL@6 END@6"},
      {{"x", "=", "await", "y"}, true, true, "1:x@0 22:=@1 55:await@2 1:y@3 4:NL@4 END@4"},
      {{"async", "with", "a", ":"}, true, true, "56:async@0 1:with@1 1:a@2 11::@3 1:pass@4 4:NL@4 END@4"},
      // Without the flag: async before def (comments and backslashes passed
      // over) is a keyword, anything else stays a name.
      {{"async", "def", "f", "(", ")", ":"},
       false,
       true,
       "56:async@0 1:def@1 1:f@2 7:(@3 8:)@4 11::@5 1:pass@6 4:NL@6 END@6"},
      {{"async", "\\", "# c", "def", "f", "(", ")", ":"},
       false,
       true,
       "56:async@0 1:def@3 1:f@4 7:(@5 8:)@6 11::@7 1:pass@8 4:NL@8 END@8"},
      {{"x", "=", "await", "y"}, false, true, "1:x@0 22:=@1 1:await@2 1:y@3 4:NL@4 END@4"},
      {{"async", "with", "a", ":"}, false, true, "1:async@0 1:with@1 1:a@2 11::@3 1:pass@4 4:NL@4 END@4"},
      {{"x", "=", "async"}, false, true, "1:x@0 22:=@1 1:async@2 4:NL@3 END@3"},
      // An empty or comment-only line: NEWLINE and the end marker only.
      {{"# only"}, true, true, "4:NL@1 END@1"},
  };
  for (const FeedCase& c : cases) {
    bool decorator = false;
    std::string joined;
    for (const Tok& t : c.toks) joined += (t ? *t : "<None>") + " ";
    EXPECT_EQ(Feed(c, &decorator), c.fed) << joined << (c.keyword ? "(keywords)" : "") << (c.py3 ? "" : "(py2)");
    EXPECT_EQ(decorator, c.decorator) << joined;
    // A feed that stops after every token, or every second or third, and
    // goes on from its kept state feeds the same stream.
    for (std::ptrdiff_t chunk : {1, 2, 3}) {
      bool resumed_decorator = false;
      EXPECT_EQ(Feed(c, &resumed_decorator, chunk), c.fed) << joined << " in runs of " << chunk;
      EXPECT_EQ(resumed_decorator, c.decorator) << joined << " in runs of " << chunk;
    }
  }
}

TEST(FeedCore, Navigation) {
  struct NavCase {
    std::vector<Tok> toks;
    std::ptrdiff_t i;
    std::ptrdiff_t next;
    std::ptrdiff_t prev;
  };
  const NavCase cases[] = {
      {{"a", "# c", "\\", "b"}, 0, 3, -1},
      {{"a", "# c", "\\", "b"}, -1, 0, -1},
      {{"a", "# c", "\\", "b"}, 3, 4, 0},
      {{"a", kNone, "", "b"}, 0, 3, -1},
      {{"a", "b"}, 9, 2, 1},
      {{"# c", "# d"}, -1, 2, -1},
      {{"# c", "# d"}, 2, 2, -1},
      {{}, -1, 0, -1},
  };
  for (const NavCase& c : cases) {
    VecLine line{c.toks};
    EXPECT_EQ(fd::FindNextNonSkipIndex(line, c.i), c.next) << c.i;
    EXPECT_EQ(fd::FindPrevNonSkipIndex(line, c.i), c.prev) << c.i;
  }
}

TEST(FeedCore, NonNestedFind) {
  // f ( a , b ) , c
  VecLine line{{"f", "(", "a", ",", "b", ")", ",", "c"}};
  struct FindCase {
    std::string search;
    std::ptrdiff_t start, end, expected;
  };
  const FindCase cases[] = {
      {",", 0, 8, 6},  {",", 2, 8, 3},  {")", 2, 8, 5},  {"(", 0, 8, 1},  {"c", 0, 7, -1},
      {"c", 0, 99, 7}, {"x", 0, 8, -1}, {",", -3, 8, 6}, {"f", 0, 0, -1},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(fd::NonNestedFindTokenIndex(line, fd::Text::Latin1(c.search), c.start, c.end), c.expected)
        << c.search << " " << c.start << " " << c.end;
  }
}

}  // namespace
