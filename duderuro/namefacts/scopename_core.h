// The scope-name algebra and the non-nested split over UTF-8 bytes, without
// the runtime: parts, parent and leaf, the index and subscript suffixes, the
// indexed form, name matching and the one-part test over a token stream.
//
// Everything that finds a separator goes through a Search: a non-nested
// search over bytes (brackets nest, string literals are skipped) that the
// caller provides. Start(text, find, start, end) begins a search (false when
// it fails), Next() gives the next match at level 0: a position, -1 when
// there is none, -2 when the search failed. Positions are byte offsets.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace namefacts::core {

using Pos = std::ptrdiff_t;

// kError: the search failed (its error is the search's to report); kCheck: a
// precondition failed while checks are on.
enum class Status { kOk, kError, kCheck };

template <class S>
concept Search = requires(S& s, std::string_view text, std::string_view find, Pos p) {
  { s.Start(text, find, p, p) } -> std::same_as<bool>;
  { s.Next() } -> std::same_as<Pos>;
};

inline constexpr std::string_view kDefLeaf = "<def>";
inline constexpr std::string_view kIndexSep = "|";

inline Pos Size(std::string_view s) { return static_cast<Pos>(s.size()); }

// --- Search and split ----------------------------------------------------------------

// The first (with `last`, the last) match of `find` in text[start:end]; an end
// outside the text is its end, `start` is used as given. -1 none, -2 error.
template <Search S>
Pos Find(S& s, std::string_view text, std::string_view find, Pos start, Pos end, bool last = false) {
  if (end < 0 || end > Size(text)) end = Size(text);
  if (!s.Start(text, find, start, end)) return -2;
  Pos found = s.Next();
  if (!last || found < 0) return found;
  for (;;) {
    const Pos next = s.Next();
    if (next == -2) return -2;
    if (next == -1) return found;
    found = next;
  }
}

template <Search S>
Pos Find(S& s, std::string_view text, std::string_view find) {
  return Find(s, text, find, 0, Size(text));
}

struct Range {
  Pos begin;
  Pos end;
};

// Calls fn(Range) for each part of text[start:end] between the separators
// at level 0 (start and end already within the text): an empty text is one
// empty part; empty parts between separators and before the first one stay;
// a separator that ends the range adds no part. fn returns false to stop
// (ForEachRange then gives false too, as on a failed search).
template <Search S, class Fn>
bool ForEachRange(S& s, std::string_view text, std::string_view sep, Pos start, Pos end, Fn&& fn) {
  if (text.empty()) return fn(Range{0, 0});
  if (!s.Start(text, sep, start, end)) return false;
  Pos current = start;
  for (;;) {
    const Pos p = s.Next();
    if (p == -2) return false;
    if (p == -1) break;
    if (!fn(Range{current, p})) return false;
    current = p + 1;
  }
  return current >= end || fn(Range{current, end});
}

template <Search S>
bool SplitRanges(S& s, std::string_view text, std::string_view sep, Pos start, Pos end, std::vector<Range>& out) {
  out.clear();
  return ForEachRange(s, text, sep, start, end, [&out](Range r) {
    out.push_back(r);
    return true;
  });
}

// The parts of a scope name.
template <Search S>
bool Parts(S& s, std::string_view name, std::vector<std::string_view>& out) {
  std::vector<Range> ranges;
  if (!SplitRanges(s, name, ".", 0, Size(name), ranges)) return false;
  out.clear();
  for (const Range& r : ranges) out.push_back(name.substr(r.begin, r.end - r.begin));
  return true;
}

// --- Small text helpers ----------------------------------------------------------------

inline bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}
inline bool StartsWith(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// The text without its last character (a whole UTF-8 sequence).
inline std::string_view DropLastChar(std::string_view s) {
  if (s.empty()) return s;
  std::size_t n = s.size() - 1;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// An instance scope name: ends with ":" or begins with ":i".
inline bool IsInstanceScope(std::string_view name) { return EndsWith(name, ":") || StartsWith(name, ":i"); }

// The class scope name of an instance name (":iX" or "X:").
inline std::string_view ClassForInstance(std::string_view name) {
  return StartsWith(name, ":i") ? name.substr(2) : DropLastChar(name);
}

// --- Structure ------------------------------------------------------------------------

// The parent: none for the module scope, "" for a one-part name. A "<def>"
// leaf fails the check, or (checks off) gives the parent of the def.
struct Parent {
  Status status = Status::kOk;
  bool none = false;
  std::string_view name;
};

template <Search S>
Parent ParentName(S& s, std::string_view name, bool checks) {
  Parent out;
  if (name.empty()) {
    out.none = true;
    return out;
  }
  const Pos dot = Find(s, name, ".", 0, Size(name), true);
  if (dot == -2) return Parent{Status::kError, false, {}};
  if (dot < 0) return out;
  if (dot + 1 < Size(name) && name[dot + 1] == '<' && name.substr(dot + 1) == kDefLeaf) {
    if (checks) return Parent{Status::kCheck, false, {}};
    const Pos before = Find(s, name, ".", 0, dot, true);
    if (before == -2) return Parent{Status::kError, false, {}};
    if (before >= 0) out.name = name.substr(0, before);
    return out;
  }
  out.name = name.substr(0, dot);
  return out;
}

// The last part with its suffixes; "" for the module scope.
template <Search S>
bool Leaf(S& s, std::string_view name, std::string_view& leaf) {
  leaf = {};
  if (name.empty()) return true;
  std::vector<std::string_view> parts;
  if (!Parts(s, name, parts)) return false;
  leaf = parts.back();
  return true;
}

// (all parts but the last, the last part); `none` for the module scope.
struct ParentAndLeaf {
  bool none = false;
  std::string_view parent;
  std::string_view leaf;
};

template <Search S>
bool SplitParentAndLeaf(S& s, std::string_view name, ParentAndLeaf& out) {
  out = {};
  if (name.empty()) {
    out.none = true;
    return true;
  }
  std::vector<Range> ranges;
  if (!SplitRanges(s, name, ".", 0, Size(name), ranges)) return false;
  const Range last = ranges.back();
  out.leaf = name.substr(last.begin, last.end - last.begin);
  if (ranges.size() > 1) out.parent = name.substr(0, last.begin - 1);
  return true;
}

// --- Suffixes -------------------------------------------------------------------------

// A scope name taken apart at its last part: head (the name without the last
// part's index and subscripts, and without the instance suffix), whether it
// had the instance suffix, the index text between the "|"s and the
// subscripts with their brackets.
struct Suffixes {
  std::string_view head;
  bool instance = false;
  std::optional<std::string_view> index_text;
  std::optional<std::string_view> subscripts;

  // The name part of the triple: head and instance suffix.
  std::string Name() const { return std::string(head) + (instance ? ":" : ""); }
};

template <Search S>
bool SplitSuffixes(S& s, std::string_view name, Suffixes& out) {
  out = {};
  std::string_view rest = name;
  if (EndsWith(rest, ":")) {
    out.instance = true;
    rest.remove_suffix(1);
  }
  if (EndsWith(rest, "]")) {
    std::string_view leaf;
    if (!Leaf(s, rest, leaf)) return false;
    const std::size_t open = leaf.find('[');
    if (open != std::string_view::npos) {
      out.subscripts = leaf.substr(open);
      rest.remove_suffix(out.subscripts->size());
    }
  }
  out.head = rest;
  if (EndsWith(rest, kIndexSep) && rest.size() > 1) {
    const std::size_t bar = rest.substr(0, rest.size() - 1).rfind('|');
    if (bar != std::string_view::npos && rest.find('.', bar) == std::string_view::npos) {
      out.index_text = rest.substr(bar + 1, rest.size() - bar - 2);
      out.head = rest.substr(0, bar);
    }
  }
  return true;
}

// Whether the leaf holds "|" at level 0.
template <Search S>
Status LeafHasIndex(S& s, std::string_view name, bool& has) {
  std::string_view leaf;
  if (!Leaf(s, name, leaf)) return Status::kError;
  const Pos p = Find(s, leaf, kIndexSep);
  if (p == -2) return Status::kError;
  has = p >= 0;
  return Status::kOk;
}

template <Search S>
Status EnsureIndices(S& s, std::string_view name, bool checks, std::optional<std::string>& out);

// name with "|index|" on its leaf (before `subscripts`, which follow), every
// part given an index; the instance suffix stays last. AppendSuffixes first
// checks that the leaf has no index yet (kCheck while checks are on).
template <Search S>
Status AppendSuffixesUnchecked(S& s, std::string_view name, std::string_view index_text,
                               std::optional<std::string_view> subscripts, bool checks, std::string& out) {
  out.clear();
  if (name.empty()) return Status::kOk;
  std::string_view kept;
  if (EndsWith(name, ":")) {
    kept = name.substr(name.size() - 1);
    name.remove_suffix(1);
  }
  std::string joined;
  joined.reserve(name.size() + index_text.size() + 2);
  joined.append(name).append(kIndexSep).append(index_text).append(kIndexSep);
  std::optional<std::string> ensured;
  if (Status st = EnsureIndices(s, joined, checks, ensured); st != Status::kOk) return st;
  out = ensured ? std::move(*ensured) : std::move(joined);
  if (subscripts) out.append(*subscripts);
  out.append(kept);
  return Status::kOk;
}

template <Search S>
Status AppendSuffixes(S& s, std::string_view name, std::string_view index_text,
                      std::optional<std::string_view> subscripts, bool checks, std::string& out) {
  if (checks) {
    bool has = false;
    if (Status st = LeafHasIndex(s, name, has); st != Status::kOk) return st;
    if (has) return Status::kCheck;
  }
  return AppendSuffixesUnchecked(s, name, index_text, subscripts, checks, out);
}

// Every part given "|0|" when it has no "|"; `out` stays empty (nullopt)
// when nothing changes. A "<def>" part fails the check.
//
// A part without "|" becomes what AppendSuffixes(name, 0, subscripts) makes
// of its pieces: its name has no "." at level 0 (the part has none), so
// indexing the name changes nothing else and is written out directly.
template <Search S>
Status EnsureIndices(S& s, std::string_view name, bool checks, std::optional<std::string>& out) {
  out.reset();
  if (name.empty()) return Status::kOk;
  std::string joined;
  joined.reserve(name.size() + 12);
  bool changed = false;
  // The parts are all found before the searches of each part start. Names
  // are short and calls do not nest, so one buffer serves every call.
  static thread_local std::vector<Range> ranges;
  if (!SplitRanges(s, name, ".", 0, Size(name), ranges)) return Status::kError;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const std::string_view part = name.substr(ranges[i].begin, ranges[i].end - ranges[i].begin);
    if (part == kDefLeaf && checks) return Status::kCheck;
    if (i) joined.push_back('.');
    if (part == kDefLeaf || part.find('|') != std::string_view::npos) {
      joined.append(part);
      continue;
    }
    const bool inst = IsInstanceScope(part);
    Suffixes split;
    if (!SplitSuffixes(s, inst ? ClassForInstance(part) : part, split)) return Status::kError;
    if (!split.head.empty() || split.instance) {  // the module scope stays empty
      joined.append(split.head).append("|0|");
      if (split.subscripts) joined.append(*split.subscripts);
      if (split.instance) joined.push_back(':');
    }
    if (inst) joined.push_back(':');
    changed = true;
  }
  if (changed) out = std::move(joined);
  return Status::kOk;
}

// One part without its index and subscripts (instance suffix kept), or with
// its subscripts kept.
template <Search S>
bool PartWithoutSuffixes(S& s, std::string_view part, bool keep_subscripts, std::string& out) {
  Suffixes split;
  if (!SplitSuffixes(s, part, split)) return false;
  out.assign(split.head);
  if (keep_subscripts && split.subscripts) out.append(*split.subscripts);
  if (split.instance) out.push_back(':');
  return true;
}

// --- Pseudo leaves and matching ----------------------------------------------------------

// Whether the leaf of `name` begins with `opening` ("<type-", "<def-line-")
// and holds a ">" at level 0 after it.
template <Search S>
Status LeafIsPseudo(S& s, std::string_view name, std::string_view opening, bool& result) {
  std::string_view leaf;
  if (!Leaf(s, name, leaf)) return Status::kError;
  result = false;
  if (!StartsWith(leaf, opening)) return Status::kOk;
  const Pos close = Find(s, leaf, ">", Size(opening), Size(leaf));
  if (close == -2) return Status::kError;
  result = close >= 0;
  return Status::kOk;
}

// Scope names compared character by character, an index (and subscripts)
// skipped where both names have one, or where one name has one right after
// the other has ended.
template <Search S>
Status NamesMatch(S& s, std::string_view n1, std::string_view n2, bool ignore_index, bool ignore_subscripts,
                  bool& result) {
  Pos i1 = 0, i2 = 0;
  const Pos len1 = Size(n1), len2 = Size(n2);
  // Moves i past the group that opens at i (closed by `close`); false when unclosed.
  auto skip = [&s](std::string_view n, Pos& i, std::string_view close, Status& st) {
    const Pos e = Find(s, n, close, i + 1, Size(n));
    if (e == -2) st = Status::kError;
    if (e < 0) return false;
    i = e + 1;
    return true;
  };
  Status st = Status::kOk;
  result = false;
  while (i1 < len1 && i2 < len2) {
    const char c1 = n1[i1];
    if (c1 != n2[i2]) return Status::kOk;
    if (c1 == '|' && ignore_index) {
      if (!skip(n1, i1, "|", st) || !skip(n2, i2, "|", st)) return st;
    } else if (c1 == '[' && ignore_subscripts) {
      if (!skip(n1, i1, "]", st) || !skip(n2, i2, "]", st)) return st;
    } else {
      ++i1;
      ++i2;
    }
  }
  auto tail = [&](std::string_view n, Pos& i) {
    if (i < Size(n) && n[i] == '|' && ignore_index && !skip(n, i, "|", st)) return false;
    if (i < Size(n) && n[i] == '[' && ignore_subscripts && !skip(n, i, "]", st)) return false;
    return true;
  };
  if (!tail(n1, i1) || !tail(n2, i2)) return st;
  result = i1 == len1 && i2 == len2;
  return Status::kOk;
}

// --- One part with optional index and subscripts, by tokens --------------------------------

struct Token {
  int type;
  Pos start;
  Pos end;
  int nesting;  // bracket level in front of the token
};

inline constexpr int kNameToken = 1;
inline constexpr int kNumberToken = 2;
inline constexpr int kLSqbToken = 9;
inline constexpr int kRSqbToken = 10;
inline constexpr int kVBarToken = 18;

// Src::Next(Token&) gives 1 with a token, 0 at the end, -1 on failure.
template <class Src>
Status IsSingleScopeName(Src& src, std::string_view text, bool& result) {
  enum class Index { kNone, kOpen, kNumber, kClosed };
  enum class Subs { kNone, kOpen, kClosed };
  Index index = Index::kNone;
  Subs subs = Subs::kNone;
  Pos expected_start = 0;  // where the next piece must begin
  result = false;
  Token tok{};
  for (int k = 0;; ++k) {
    const int got = src.Next(tok);
    if (got < 0) return Status::kError;
    if (got == 0) break;
    if (k == 0) {
      if (tok.type != kNameToken) return Status::kOk;
    } else if (k == 1) {
      if (tok.start != expected_start) return Status::kOk;
      if (tok.type == kVBarToken) {
        index = Index::kOpen;
      } else if (tok.type == kLSqbToken) {
        subs = Subs::kOpen;
      } else {
        return Status::kOk;
      }
    } else if (index == Index::kOpen) {
      if (tok.type != kNumberToken || tok.start != expected_start) return Status::kOk;
      for (char c : text.substr(tok.start, tok.end - tok.start)) {
        if (c < '0' || c > '9') return Status::kOk;
      }
      index = Index::kNumber;
    } else if (index == Index::kNumber) {
      if (tok.type != kVBarToken || tok.start != expected_start) return Status::kOk;
      index = Index::kClosed;
    } else if (subs == Subs::kNone) {
      // Right after the closed index: only the opening of the subscripts.
      if (tok.type != kLSqbToken || tok.start != expected_start) return Status::kOk;
      subs = Subs::kOpen;
    } else if (subs == Subs::kOpen) {
      if (tok.nesting == 0) return Status::kOk;
      if (tok.type == kRSqbToken && tok.nesting == 1) subs = Subs::kClosed;
    } else {
      return Status::kOk;  // anything after the closing "]"
    }
    expected_start = tok.end;
  }
  result = index != Index::kOpen && index != Index::kNumber && subs != Subs::kOpen;
  return Status::kOk;
}

}  // namespace namefacts::core
