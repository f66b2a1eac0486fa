// A module a source binds a name to, chosen where its stub chooses, without
// the runtime. A source that imports one module or another under the same
// name (os.py: `import posixpath as path` and `import ntpath as path`, under
// tests of the running interpreter no scan decides) gives both; where the
// module's stub also binds the name (typeshed's os: `path = _path`, picked
// by `sys.platform`, which the engine decides in stubs), the stub's items
// are the name's values and the source's imports are dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "duderuro/namefacts/infobytes_core.h"
#include "duderuro/namefacts/terms_core.h"
#include "environment/reasondefs/isdefined_core.h"

namespace deducer::stubpicks {

namespace core = namefacts::core;
namespace rc = reasondefs::core;

inline constexpr std::string_view kStubSuffix = ".pyi";

// One item of an entry: its text, its kind, the payload after its kind
// (a module's name for an import) and whether a stub's location term leads it.
struct Item {
  std::string_view text;
  char kind;
  std::string_view payload;
  bool from_stub;
  bool from_other;
};

inline std::vector<Item> Items(std::string_view compound) {
  std::vector<Item> out;
  rc::LiteralSkippingSearch search;
  std::vector<std::string_view> terms;
  rc::AnyItem(compound, [&](std::string_view item) {
    terms.clear();
    const std::string_view body = item.empty() ? item : rc::ItemBody(search, item, terms);
    const char kind = rc::BodyKind(body);
    std::string_view payload = kind == rc::kPlainKind ? body : body.substr(body.size() >= 2 ? 2 : body.size());
    const core::Pos suffix = core::layout::LogicalIndexSuffixStart(payload);
    if (suffix >= 0) payload = payload.substr(0, static_cast<std::size_t>(suffix));
    bool stub = false, other = false;
    for (std::string_view term : terms) {
      if (term.size() < 2 || term[1] != 'u') continue;
      other = true;
      stub = stub || core::EndsWith(term, kStubSuffix);
    }
    out.push_back({item, kind, payload, stub, other});
    return false;
  });
  return out;
}

// The entry with the source's own imports of the name dropped where they
// name two or more modules and a stub merged into the record binds the
// name; false when nothing is dropped (`out` unchanged).
inline bool KeepStubChoiceOfModule(std::string_view compound, std::string& out) {
  if (compound.find(":p") == std::string_view::npos || compound.find(":u") == std::string_view::npos) return false;
  const std::vector<Item> items = Items(compound);
  std::vector<std::string_view> modules;
  bool stub_binds = false;
  for (const Item& i : items) {
    if (i.from_stub && rc::IsBindingKind(i.kind)) stub_binds = true;
    if (!i.from_other && i.kind == 'p' && !i.payload.empty()) {
      bool seen = false;
      for (std::string_view m : modules) seen = seen || m == i.payload;
      if (!seen) modules.push_back(i.payload);
    }
  }
  if (modules.size() < 2 || !stub_binds) return false;
  // The import terms and the bindings by `import ... as` that go with them.
  auto dropped = [](const Item& i) { return !i.from_other && (i.kind == 'p' || i.kind == 'A'); };
  out = rc::JoinedWithout(items, dropped);
  return true;
}

}  // namespace deducer::stubpicks
