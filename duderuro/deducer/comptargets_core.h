// The values a comprehension's target adds to its name's entry, without the
// runtime. A comprehension binds its target in a scope of its own: where the
// record also binds the name ordinarily (an assignment, a parameter, an
// import, a definition, a global or nonlocal statement...), the values of the
// lines that bind it only inside an expression are no values of that name.
//
// The entry's items do not keep the order they were walked in, so the
// comprehension's values are told by their line: a plain equivalent or typed
// literal (the item of an iterable, a starred target's list) whose logical
// index is that of a within-expression item and of no ordinary binding.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "duderuro/namefacts/terms_core.h"
#include "environment/reasondefs/isdefined_core.h"

namespace deducer::comptargets {

using Pos = namefacts::core::Pos;
namespace rc = reasondefs::core;

inline constexpr Pos kNoLine = namefacts::core::layout::kUnknownLogicalIndex;

// A decimal number with an optional leading "-", or kNoLine.
inline Pos ParseLine(std::string_view digits) {
  const bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 9) return kNoLine;
  Pos n = 0;
  for (char c : digits) {
    if (!namefacts::core::layout::IsDigitByte(c)) return kNoLine;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

// The logical index of an item's " :L" suffix, or kNoLine.
inline Pos SuffixLine(std::string_view item) {
  const Pos at = namefacts::core::layout::LogicalIndexSuffixStart(item);
  return at < 0 ? kNoLine : ParseLine(item.substr(static_cast<std::size_t>(at) + 3));
}

// Kinds that bind the name in the record's own scope, or hand it to another.
inline bool IsOrdinaryKind(char kind) { return rc::IsBindingKind(kind) || kind == 'G' || kind == 'o'; }

// One item of an entry: its kind and the line it belongs to.
struct Item {
  std::string_view text;
  char kind;
  Pos line;
};

inline std::vector<Item> Items(std::string_view compound) {
  std::vector<Item> out;
  rc::LiteralSkippingSearch search;
  std::vector<std::string_view> terms;
  rc::AnyItem(compound, [&](std::string_view item) {
    const char kind = item.empty() ? rc::kPlainKind : rc::ItemKind(search, item, terms);
    Pos line = SuffixLine(item);
    // Set and hint entries carry their line as their payload.
    if (line == kNoLine && (kind == 'n' || kind == 'H')) {
      const char term[] = {':', kind};
      const std::size_t colon = item.rfind(std::string_view(term, 2));
      if (colon != std::string_view::npos) line = ParseLine(item.substr(colon + 2));
    }
    out.push_back({item, kind, line});
    return false;
  });
  return out;
}

// The entry without the values its comprehension targets add where the name
// is also bound ordinarily; false when nothing is dropped (`out` unchanged).
inline bool DropComprehensionValues(std::string_view compound, std::string& out) {
  if (compound.find(":h") == std::string_view::npos) return false;
  const std::vector<Item> items = Items(compound);
  std::vector<Pos> within, bound;
  bool ordinary = false;
  for (const Item& i : items) {
    if (i.kind == rc::kWithinExprKind && i.line != kNoLine) within.push_back(i.line);
    if (IsOrdinaryKind(i.kind)) {
      ordinary = true;
      if (i.line != kNoLine) bound.push_back(i.line);
    }
  }
  if (!ordinary || within.empty()) return false;
  auto has = [](const std::vector<Pos>& lines, Pos line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  auto dropped = [&](const Item& i) {
    return rc::IsTargetValueKind(i.kind) && i.line != kNoLine && has(within, i.line) && !has(bound, i.line);
  };
  if (std::none_of(items.begin(), items.end(), dropped)) return false;
  out = rc::JoinedWithout(items, dropped);
  return true;
}

}  // namespace deducer::comptargets
