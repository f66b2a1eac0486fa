// The plain C++ core of the parser front's token feeding: which tokens of one
// logical line go to the grammar parser, with which numbers and contexts, and
// which completion tokens make a header fragment (elif, else, except,
// finally, try:, a decorator, a header without its body) a whole statement.
//
// The core sees the line through an adapter and hands every token it feeds to
// a sink, so the module (token tuples, the grammar parser) and the tests
// (vectors of std::string, a recording sink) share it. A line adapter gives
//
//   std::ptrdiff_t size() const;
//   bool get(std::ptrdiff_t i, Text& out);     // false: error already raised
//   int Type(std::ptrdiff_t i);                 // the tokenizer's number, -2 on error
//   int NextIsDef(std::ptrdiff_t i);            // the next token that is no comment
//                                               // or backslash is "def": 1/0, -1 on error
//   int SkipSlash(std::ptrdiff_t i);            // the backslash at i continues the line: 1/0, -1
//
// (stmtspan's token adapter, with three more operations), and a sink
//
//   bool Token(int type, std::ptrdiff_t i);            // line token i, context i
//   bool Fixed(int type, Word word, std::ptrdiff_t context);
//   bool List(Tail tail, std::ptrdiff_t context);       // texts typed by the tokenizer, untyped ones left out
//   bool EndMarker(std::ptrdiff_t context);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "duderuro/stmtspan/tokens.h"
#include "quickpath/token_types.hpp"

namespace treeprobe::feed {

// A token's text as the runtime holds it (a removed token has none).
using Text = stmtspan::TokView;

// The tokenizer's numbers the feeding relies on; -2 is its error.
inline constexpr int kError = -2;
using quickpath::kAsync;
using quickpath::kAt;
using quickpath::kAwait;
using quickpath::kColon;
using quickpath::kComment;
using quickpath::kContinuation;
using quickpath::kEllipsis;
using quickpath::kEndMarker;
using quickpath::kName;
using quickpath::kNewline;
using quickpath::kNumber;

// A removed token, an empty text, a comment or a line continuation.
inline bool IsSkip(const Text& t) { return t.none() || t.len == 0 || t.StartsWith('#') || t.StartsWith('\\'); }

// The words whose spelling the feeding looks at.
enum class Word : std::uint8_t { kOther, kElif, kExcept, kFinally, kElse, kAsync, kAwait, kTry, kDef };

inline Word WordOf(const Text& t) {
  if (t.none() || t.len < 3 || t.len > 7) return Word::kOther;
  switch (t.at(0)) {  // the first letters of the words below
    case 'a':
    case 'd':
    case 'e':
    case 'f':
    case 't':
      break;
    default:
      return Word::kOther;
  }
  struct Spelling {
    std::string_view text;
    Word word;
  };
  static constexpr Spelling kWords[] = {
      {"elif", Word::kElif},   {"except", Word::kExcept}, {"finally", Word::kFinally}, {"else", Word::kElse},
      {"async", Word::kAsync}, {"await", Word::kAwait},   {"try", Word::kTry},         {"def", Word::kDef},
  };
  for (const Spelling& s : kWords) {
    if (t.Is(s.text)) return s.word;
  }
  return Word::kOther;
}

// Completion tokens fed one by one (the texts the sink gives them).
enum class Fixed : std::uint8_t { kTry, kColon, kPass, kNewline, kIf, kZero };

inline constexpr std::string_view kFixedTexts[] = {"try", ":", "pass", "\n", "if", "0"};

// Completion token lists, fed through the front's list feeding.
enum class Tail : std::uint8_t {
  kTryWithPass,  // "pass", "\n", "finally", ":", "pass"
  kTry,          // "\n", "finally", ":", "pass"
  kDecorator,    // "\n", "def", "function", "(", ")", ":", "pass"
  kDots,         // three "." for a "..." of a Python 2 grammar
};

struct Flags {
  bool keyword;  // async and await are keywords on this line
  bool py3;      // the grammar is a Python 3 grammar
};

// What the feeding leaves for cutting the statement out of the tree.
struct Outcome {
  bool decorator = false;  // the line is a decorator line
};

// The state of one run of the feeding, which may stop after any token and go
// on later with the same line and sink: the next index, the first-token
// flags, the last type fed and the decorator flag.
struct Feeder {
  std::ptrdiff_t next = 0;  // the next index of the line to feed
  bool have_first = false;
  bool first_is_try = false;
  bool ended = false;  // the tail completion and the end marker are fed
  int last = -1;
  Outcome out;

  // Feeds the line's tokens below `stop` (the whole line when stop is at or
  // past its size), and after the last one the tail completion, NEWLINE and
  // the end marker. False with the error raised (by the adapter or the sink).
  template <class Line, class Sink>
  bool Run(Line& line, Sink& sink, Flags flags, std::ptrdiff_t stop);
};

template <class Line, class Sink>
bool Feeder::Run(Line& line, Sink& sink, Flags flags, std::ptrdiff_t stop) {
  const std::ptrdiff_t n = line.size();
  if (stop > n) stop = n;

  auto feed_fixed = [&](std::initializer_list<std::pair<int, Fixed>> words, std::ptrdiff_t context) {
    for (const auto& [type, word] : words) {
      if (!sink.Fixed(type, word, context)) return false;
    }
    return true;
  };

  for (std::ptrdiff_t i = next; i < stop; ++i) {
    Text tok;
    if (!line.get(i, tok)) return false;
    if (tok.none()) continue;
    int t = line.Type(i);
    if (t == kError) return false;
    const Word word = WordOf(tok);
    bool as_if = false;     // "elif" is fed as "if"
    bool to_skips = false;  // straight to the skip tests
    bool to_feed = false;   // straight to feeding

    if (!have_first && t == kName) {
      switch (word) {
        case Word::kElif:
          as_if = true;
          break;
        case Word::kExcept:
        case Word::kFinally:
          if (!feed_fixed(
                  {{kName, Fixed::kTry}, {kColon, Fixed::kColon}, {kName, Fixed::kPass}, {kNewline, Fixed::kNewline}},
                  i))
            return false;
          break;
        case Word::kElse:
          if (!feed_fixed({{kName, Fixed::kIf},
                           {kNumber, Fixed::kZero},
                           {kColon, Fixed::kColon},
                           {kName, Fixed::kPass},
                           {kNewline, Fixed::kNewline}},
                          i))
            return false;
          break;
        case Word::kAsync:
          if (!flags.keyword) {
            const int def = line.NextIsDef(i);
            if (def < 0) return false;
            if (def) {
              t = kAsync;
              to_skips = true;
            }
          }
          break;
        default:
          break;
      }
    } else if (!have_first && t == kAt) {
      out.decorator = true;
    }

    if (!to_skips && flags.keyword && t == kName) {
      if (word == Word::kAsync) {
        t = kAsync;
        to_feed = true;
      } else if (word == Word::kAwait) {
        t = kAwait;
        to_feed = true;
      }
    }

    if (!to_feed) {
      if (t == kComment) continue;
      if (t == kContinuation) {
        const int skip = line.SkipSlash(i);
        if (skip < 0) return false;
        if (skip) continue;
      }
      if (t == kEllipsis && !flags.py3) {
        if (!sink.List(Tail::kDots, i)) return false;
        have_first = true;  // "..." never opens a try line
        continue;
      }
    }

    if (!(as_if ? sink.Fixed(t, Fixed::kIf, i) : sink.Token(t, i))) return false;
    last = t;
    if (!have_first) {
      have_first = true;
      first_is_try = !as_if && word == Word::kTry;
    }
  }
  next = stop;
  if (stop < n) return true;

  ended = true;
  if (first_is_try) {
    if (!sink.List(last == kColon ? Tail::kTryWithPass : Tail::kTry, n)) return false;
  } else if (out.decorator) {
    if (!sink.List(Tail::kDecorator, n)) return false;
  } else if (last == kColon) {
    if (!sink.Fixed(kName, Fixed::kPass, n)) return false;
  }
  return sink.Fixed(kNewline, Fixed::kNewline, n) && sink.EndMarker(n);
}

// Feeds line, then the tail completion, NEWLINE and the end marker, in one
// run. False with the error raised (by the adapter or the sink).
template <class Line, class Sink>
bool FeedLine(Line& line, Sink& sink, Flags flags, Outcome& out) {
  Feeder feeder;
  const bool ok = feeder.Run(line, sink, flags, line.size());
  out = feeder.out;
  return ok;
}

// --- Token navigation over a token adapter --------------------------------------------

using stmtspan::kFailed;

// The first index after i (from 0 when i is -1) whose token is not a skip
// token; size() when there is none.
template <class Line>
std::ptrdiff_t FindNextNonSkipIndex(Line& line, std::ptrdiff_t i) {
  const std::ptrdiff_t n = line.size();
  for (std::ptrdiff_t j = i < -1 ? 0 : i + 1; j < n; ++j) {
    Text t;
    if (!line.get(j, t)) return kFailed;
    if (!IsSkip(t)) return j;
  }
  return n;
}

// The last index below min(i, size()) whose token is not a skip token; -1
// when there is none.
template <class Line>
std::ptrdiff_t FindPrevNonSkipIndex(Line& line, std::ptrdiff_t i) {
  const std::ptrdiff_t n = line.size();
  for (std::ptrdiff_t j = (i < n ? i : n) - 1; j >= 0; --j) {
    Text t;
    if (!line.get(j, t)) return kFailed;
    if (!IsSkip(t)) return j;
  }
  return -1;
}

// The first index in [start, end) whose token equals `search` while the
// bracket depth counted from start is 0; the match is tested before the
// token's own bracket is counted. -1 when there is none. Indices outside the
// line are not read.
template <class Line>
std::ptrdiff_t NonNestedFindTokenIndex(Line& line, const Text& search, std::ptrdiff_t start, std::ptrdiff_t end) {
  return stmtspan::NonNestedFindTokenIndex(line, search, start < 0 ? 0 : start, end);
}

}  // namespace treeprobe::feed
