// The is-defined rule over compound info bytes, without the runtime: which
// items of a name's infos make it defined in the record that holds them.
//
// Items are the parts between ";" at bracket level 0 outside string
// literals. An item's kind is the kind of its first term after its leading
// location, scope and condition terms; an item without a kind term is a
// plain equivalent ("!").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "duderuro/namefacts/infobytes_core.h"
#include "duderuro/namefacts/scopename_core.h"
#include "quickpath/lexer.hpp"

namespace reasondefs::core {

using namefacts::core::Pos;

// The five flags, in the engine's order.
struct Flags {
  bool include_used = false;
  bool local_only = false;
  bool pyi_only = false;
  bool include_names = false;
  bool include_type_params = false;
};

// A non-nested search over bytes: brackets nest, string literals are skipped
// to the end the package lexer gives them.
class LiteralSkippingSearch {
 public:
  bool Start(std::string_view text, std::string_view find, Pos start, Pos end) {
    text_ = text;
    find_ = find;
    pos_ = start;
    end_ = find.empty() ? 0 : end;
    level_ = 0;
    return true;
  }

  Pos Next() {
    while (pos_ < end_) {
      const Pos p = pos_++;
      const char c = text_[static_cast<std::size_t>(p)];
      if (level_ == 0 && c == find_[0] && p + namefacts::core::Size(find_) <= end_ &&
          text_.substr(static_cast<std::size_t>(p), find_.size()) == find_) {
        for (char k : find_) Nest(k);
        pos_ = p + namefacts::core::Size(find_);
        return p;
      }
      if (c == '"' || c == '\'') {
        const auto stop = static_cast<Pos>(
            quickpath::StringLiteralEnd(text_.substr(0, static_cast<std::size_t>(end_)), static_cast<std::size_t>(p)));
        pos_ = stop > p + 1 ? stop : p + 1;
      } else {
        Nest(c);
      }
    }
    return -1;
  }

 private:
  void Nest(char c) {
    if (c == '(' || c == '[' || c == '{') ++level_;
    if (c == ')' || c == ']' || c == '}') --level_;
  }

  std::string_view text_, find_;
  Pos pos_ = 0, end_ = 0;
  int level_ = 0;
};

// Kinds whose item binds the name in its scope: set, augmented set, set with
// hint, class, def, method, unbound method, import, import-as, from-import,
// argument and self.
inline bool IsBindingKind(char kind) {
  switch (kind) {
    case 'n':
    case 'W':
    case 'H':
    case 'c':
    case 'd':
    case 'm':
    case 'U':
    case 'p':
    case 'A':
    case 'f':
    case 'a':
    case 'l':
      return true;
    default:
      return false;
  }
}

inline constexpr char kTypeParameterKind = 'P';
inline constexpr char kWithinExprKind = 'h';
inline constexpr char kPlainKind = '!';
inline constexpr char kAugmentedSetKind = 'W';
inline constexpr char kSetKind = 'n';

// Whether one item of kind `kind` makes the name defined under `flags`: type
// parameters only with include_type_params; the others only with
// include_names, binding kinds always and every kind with include_used. An
// attribute of an instance that is only updated in place (self.x += 1) reads
// the attribute the instance already has, perhaps from a base class: the
// update alone does not define it.
inline bool ItemCounts(char kind, const Flags& flags, bool of_instance) {
  if (kind == kTypeParameterKind) return flags.include_type_params;
  if (!flags.include_names) return false;
  if (flags.include_used) return true;
  return IsBindingKind(kind) && !(of_instance && kind == kAugmentedSetKind);
}

// Kinds of the value a comprehension's target gets: the items of its
// iterable (a plain equivalent), or a list for a starred target.
inline bool IsTargetValueKind(char kind) { return kind == kPlainKind || kind == 't'; }

// One item after its leading terms (which `terms` takes).
inline std::string_view ItemBody(LiteralSkippingSearch& s, std::string_view item,
                                 std::vector<std::string_view>& terms) {
  Pos rest = 0;
  namefacts::core::PopLeading(s, item, terms, rest);
  return item.substr(static_cast<std::size_t>(rest));
}

// The kind of an item's body: the character after its ":", else plain.
inline char BodyKind(std::string_view body) { return body.size() >= 2 && body[0] == ':' ? body[1] : kPlainKind; }

// The kind of one item after its leading terms.
inline char ItemKind(LiteralSkippingSearch& s, std::string_view item, std::vector<std::string_view>& terms) {
  return BodyKind(ItemBody(s, item, terms));
}

// The compound info bytes of the texts of `items` (records with a `text`),
// joined by ";", those `dropped` takes left out.
template <class Items, class Dropped>
std::string JoinedWithout(const Items& items, Dropped&& dropped) {
  std::string kept;
  bool first = true;
  for (const auto& i : items) {
    if (dropped(i)) continue;
    if (!first) kept += ';';
    kept += i.text;
    first = false;
  }
  return kept;
}

// Calls fn(item) for each item of the compound info bytes until fn returns
// true; whether one did.
template <class Fn>
bool AnyItem(std::string_view compound, Fn&& fn) {
  LiteralSkippingSearch s;
  bool found = false;
  namefacts::core::ForEachRange(s, compound, ";", 0, namefacts::core::Size(compound), [&](namefacts::core::Range r) {
    found = fn(compound.substr(static_cast<std::size_t>(r.begin), static_cast<std::size_t>(r.end - r.begin)));
    return !found;
  });
  return found;
}

// The condition of an item's leading terms, the text inside ":I(...)";
// empty when it carries none.
inline std::string_view ItemCondition(const std::vector<std::string_view>& terms) {
  for (std::string_view term : terms) {
    if (term.size() >= 4 && term[1] == 'I' && term[2] == '(' && term.back() == ')')
      return term.substr(3, term.size() - 4);
  }
  return {};
}

// Holds for every condition: items count whatever guards them.
struct EveryCondition {
  bool operator()(std::string_view) const { return true; }
};

// Whether the compound info bytes make the name defined in their record
// (the stub test of pyi_only is the caller's); `of_instance` when the name
// is looked up as an attribute of an instance. An item guarded by a
// condition counts only when `holds(condition)`, and the set items (the
// logical indexes of the binding lines, which carry no condition of their
// own) only while some other item is unguarded or holds: a name a stub
// defines only for other interpreter versions leaves it to the bases.
// A name bound inside an expression with a value there (a comprehension's
// target) is defined in a local record, not in a module's: the module's
// names and attributes do not take it. Bound without a value (a lambda's
// parameter), it leaves the name to the scopes outside.
template <class Holds = EveryCondition>
bool DefinesName(std::string_view compound, const Flags& flags, bool of_instance = false, Holds&& holds = {}) {
  if (compound.empty()) return false;
  if (!flags.include_names && !flags.include_type_params) return false;
  LiteralSkippingSearch item_search;
  std::vector<std::string_view> terms;
  // Each condition is asked once.
  std::vector<std::pair<std::string_view, bool>> asked;
  const auto holds_once = [&](std::string_view condition) {
    for (const auto& [text, truth] : asked)
      if (text == condition) return truth;
    const bool truth = holds(condition);
    asked.emplace_back(condition, truth);
    return truth;
  };
  // Without a condition every set item counts.
  bool sets_count = true;
  if (compound.find("I(") != std::string_view::npos) {
    bool guarded_out = false, live = false;
    AnyItem(compound, [&](std::string_view item) {
      if (item.empty()) return false;
      const char kind = ItemKind(item_search, item, terms);
      const std::string_view condition = ItemCondition(terms);
      if (condition.empty()) {
        live = live || kind != kSetKind;
      } else if (holds_once(condition)) {
        live = true;
      } else {
        guarded_out = true;
      }
      return false;
    });
    sets_count = live || !guarded_out;
  }
  bool within = false, valued = false;
  const bool defined = AnyItem(compound, [&](std::string_view item) {
    if (item.empty()) return false;
    const char kind = ItemKind(item_search, item, terms);
    const std::string_view condition = ItemCondition(terms);
    if (!condition.empty() && !holds_once(condition)) return false;
    if (kind == kSetKind && !sets_count) return false;
    within = within || kind == kWithinExprKind;
    valued = valued || IsTargetValueKind(kind);
    return ItemCounts(kind, flags, of_instance);
  });
  return defined || (flags.include_names && flags.local_only && within && valued);
}

}  // namespace reasondefs::core
