// CLiteralSupport, item types: the class of a list, set or dict display
// specialised with the union of the types of its items (list|0|[str|0|],
// dict|0|[str|0|, tuple|0|[str|0|, int|0|]]), which the engine's attribute
// steps read as a specialised instance, so that iterating the display,
// indexing it and calling its methods answer its items.
//
// Literal items give their builtin class, nested displays their own
// specialised class, other items what the engine resolves them to where the
// display stands; a comprehension's element is its one item. Item types of one class merge: their item types are
// merged in turn, and tuples of different lengths become tuple[X, ...].
// Huge displays are read in part: a head of the text, a number of items and
// of engine resolutions, a depth of nesting and a number of types in one
// union bound the work.
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "duderuro/constfold/literalops.h"
#include "quickpath/token_types.hpp"

namespace constfold::literals {

namespace {

using kit::Ref;

constexpr Py_ssize_t kMaxText = 4096;
constexpr int kMaxItems = 128;
constexpr int kMaxResolved = 8;
constexpr int kMaxDepth = 4;
constexpr std::size_t kMaxAlternatives = 8;

struct Union;

// One type of a union: a class scope name or a hint text of the engine;
// one made from a display carries the types of its items.
struct Alternative {
  std::string base;
  bool items = false;
  bool variadic = false;  // tuple[X, ...]
  std::vector<Union> args;
};

// The types an item may have; `any` once one of them is typing's Any.
struct Union {
  std::vector<Alternative> alts;
  bool any = false;

  void Add(Alternative a);
  void Merge(Union other) {
    any = any || other.any;
    for (Alternative& a : other.alts) Add(std::move(a));
  }
};

void MergeAlternative(Alternative& into, Alternative from) {
  if (!into.items || !from.items) {
    into.items = false;
    into.variadic = false;
    into.args.clear();
    return;
  }
  if (into.variadic || from.variadic || into.args.size() != from.args.size()) {
    Union all;
    for (Union& u : into.args) all.Merge(std::move(u));
    for (Union& u : from.args) all.Merge(std::move(u));
    into.args.clear();
    into.args.push_back(std::move(all));
    into.variadic = true;
    return;
  }
  for (std::size_t i = 0; i < into.args.size(); ++i) into.args[i].Merge(std::move(from.args[i]));
}

void Union::Add(Alternative a) {
  // In a hint the None class is written None.
  if (a.base == "None|0|") a.base = "None";
  for (Alternative& have : alts) {
    if (have.base == a.base) return MergeAlternative(have, std::move(a));
  }
  if (alts.size() < kMaxAlternatives) alts.push_back(std::move(a));
}

std::string AnyText() {
  return std::string(kit::Utf8View(*gNamefacts.api.kTypingModuleSymbolDotAnyStr).value_or(std::string_view()));
}

std::string Render(const Union& u, const std::string& any);

// The hint text of one type; a display's class without the types of its
// items when none of them is known.
std::string RenderAlternative(const Alternative& a, const std::string& any) {
  if (!a.items || a.args.empty()) return a.base;
  if (a.variadic) {
    const std::string item = Render(a.args[0], any);
    return item.empty() || item == any ? a.base : a.base + "[" + item + ", ...]";
  }
  std::string text;
  bool known = false;
  for (const Union& u : a.args) {
    std::string item = Render(u, any);
    if (item.empty()) item = any;
    known = known || item != any;
    text += (text.empty() ? "" : ", ") + item;
  }
  return known ? a.base + "[" + text + "]" : a.base;
}

// The hint text of a union: its types sorted and joined by " | ", typing's
// Any, or empty when nothing is known.
std::string Render(const Union& u, const std::string& any) {
  if (u.any) return any;
  std::vector<std::string> texts;
  for (const Alternative& a : u.alts) texts.push_back(RenderAlternative(a, any));
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  std::string text;
  for (const std::string& t : texts) text += (text.empty() ? "" : " | ") + t;
  return text;
}

bool Utf8Of(PyObject* text, std::string& out) {
  const std::optional<std::string_view> utf8 = kit::Utf8View(text);
  if (!utf8) return false;
  out.assign(*utf8);
  return true;
}

bool IsOpening(long type) { return type == quickpath::kLPar || type == quickpath::kLSqb || type == quickpath::kLBrace; }

long ClosingOf(long type) {
  return type == quickpath::kLPar ? quickpath::kRPar : type == quickpath::kLSqb ? quickpath::kRSqb : quickpath::kRBrace;
}

// Whether an item that opens with a literal token keeps that token's class
// whatever follows: an operator, or another string ('a' 'b').
bool KeepsFirstClass(const Tokens& t, Py_ssize_t i) {
  if (t.TypeAt(i) == quickpath::kString) return true;
  for (const char* op : {"%", "+", "-", "*", "/", "//", "**"})
    if (Tokens::IsText(t.At(i), op)) return true;
  return false;
}

// Reads the items of one display and of the displays nested in it.
class ItemReader {
 public:
  ItemReader(Self* self, PyObject* scope, PyObject* ctx) : self_(self), scope_(scope), ctx_(ctx) {}

  Tokens t;

  // The types of the display between the brackets at `open` and `close`
  // (the end of the tokens for a display read in part): one union of its
  // items, or two of its keys and values for a dict. A comprehension's
  // element (its key and value) is its one item, typed where the display
  // stands, where the engine finds its targets.
  bool Display(Py_ssize_t open, Py_ssize_t close, bool dict, int depth, std::vector<Union>& out) {
    out.assign(dict ? 2 : 1, Union());
    for (Py_ssize_t i = open + 1; i < close && !full_;) {
      const Py_ssize_t end = t.NextAtLevel0(quickpath::kComma, i, close);
      if (end < -1) return false;
      // A display read in part ends in an item that may be cut.
      if (end == close && t.cut && depth == 0) break;
      if (i == open + 1) {
        const Py_ssize_t at = ForAt(i, end);
        if (at < -1) return false;
        if (at < end) {
          if (at <= i) return true;
          std::map<std::string, std::string> outer = targets_;
          const bool ok = Targets(at, close) && Entry(i, at, dict, depth, out);
          targets_ = std::move(outer);
          return ok;
        }
      }
      std::vector<Union> item(out.size());
      if (end > i && !Entry(i, end, dict, depth, item)) return false;
      // An item left half read when the bound was reached says too little.
      if (full_) break;
      for (std::size_t k = 0; k < out.size(); ++k) out[k].Merge(std::move(item[k]));
      i = end + 1;
    }
    return true;
  }

 private:
  // One item (`dict`: one key: value entry) in [start, end).
  bool Entry(Py_ssize_t start, Py_ssize_t end, bool dict, int depth, std::vector<Union>& out) {
    if (++items_ > kMaxItems) {
      full_ = true;
      return true;
    }
    // A starred item's items and a ** entry's are not followed.
    if (Tokens::IsText(t.At(start), "*") || Tokens::IsText(t.At(start), "**")) return true;
    if (!dict) return Item(start, end, depth, out[0]);
    const Py_ssize_t colon = t.NextAtLevel0(quickpath::kColon, start, end);
    if (colon < -1) return false;
    if (colon == start || colon + 1 >= end) return true;
    return Item(start, colon, depth, out[0]) && Item(colon + 1, end, depth, out[1]);
  }

  // Where the item in [start, end) holds `for` (`async for`) at its own
  // level: the index of that keyword, `end` without one, below -1 with an
  // exception set.
  Py_ssize_t ForAt(Py_ssize_t start, Py_ssize_t end) {
    for (Py_ssize_t i = start; i < end; ++i) {
      i = t.NextAtLevel0(quickpath::kName, i, end);
      if (i < -1) return i;
      if (i < end && Tokens::IsText(t.At(i), "for"))
        return i > start && Tokens::IsText(t.At(i - 1), "async") ? i - 1 : i;
    }
    return end;
  }

  // The first of the keywords `for`, `async` and `if` at level 0 in
  // [from, close), or `close`; below -1 with an exception set.
  Py_ssize_t ClauseEnd(Py_ssize_t from, Py_ssize_t close) {
    for (Py_ssize_t i = from; i < close; ++i) {
      i = t.NextAtLevel0(quickpath::kName, i, close);
      if (i < -1) return i;
      if (i < close &&
          (Tokens::IsText(t.At(i), "for") || Tokens::IsText(t.At(i), "async") || Tokens::IsText(t.At(i), "if")))
        return i;
    }
    return close;
  }

  // Whether [start, end) is a name with attribute, call and subscript
  // trailers: 1, 0, or -1 with an exception set.
  int IsNameWithTrailers(Py_ssize_t start, Py_ssize_t end) {
    bool name = false;
    for (Py_ssize_t i = start; i < end; ++i) {
      const long type = t.TypeAt(i);
      if (type == -1 && PyErr_Occurred()) return -1;
      if (type == quickpath::kName && !name) {
        for (const char* word : {"not", "and", "or", "if", "else", "lambda", "await", "in", "is", "yield"})
          if (Tokens::IsText(t.At(i), word)) return 0;
        name = true;
      } else if (name && Tokens::IsText(t.At(i), ".")) {
        name = false;
      } else if (name && (type == quickpath::kLPar || type == quickpath::kLSqb)) {
        i = t.NextAtLevel0(ClosingOf(type), i + 1, end);
        if (i < -1) return -1;
        if (i >= end) return 0;
      } else {
        return 0;
      }
    }
    return name ? 1 : 0;
  }

  // The names the for-clauses from `at` to `close` bind, each to the term of
  // what it takes from its iterable ("(xs)[]", "(d.items())[][1]"), added
  // to targets_; a later clause's binding wins. A target in brackets binds
  // nothing here.
  bool Targets(Py_ssize_t at, Py_ssize_t close) {
    for (Py_ssize_t i = at; i < close;) {
      if (Tokens::IsText(t.At(i), "async")) ++i;
      if (i >= close || !Tokens::IsText(t.At(i), "for")) return true;
      const Py_ssize_t target = i + 1;
      Py_ssize_t in = target;
      for (; in < close; ++in) {
        in = t.NextAtLevel0(quickpath::kName, in, close);
        if (in < -1) return false;
        if (in < close && Tokens::IsText(t.At(in), "in")) break;
      }
      if (in >= close) return true;
      const Py_ssize_t next = ClauseEnd(in + 1, close);
      if (next < -1) return false;
      Ref iterable = Ref::steal(JoinTokens(t.toks.get(), in + 1, next));
      std::string item;
      if (!iterable || !Utf8Of(iterable.get(), item)) return false;
      // An iterable that is an earlier clause's target is its term; a name
      // with trailers takes the subscript as the walker writes it.
      auto earlier = next == in + 2 ? targets_.find(item) : targets_.end();
      if (earlier != targets_.end()) {
        item = earlier->second + "[]";
      } else {
        const int plain = IsNameWithTrailers(in + 1, next);
        if (plain < 0) return false;
        item = plain ? item + "[]" : "(" + item + ")[]";
      }
      std::vector<std::string> names;
      bool tuple = false;
      for (Py_ssize_t k = target; k < in;) {
        const Py_ssize_t comma = t.NextAtLevel0(quickpath::kComma, k, in);
        if (comma < -1) return false;
        tuple = tuple || comma < in;
        std::string name;
        const bool one = comma == k + 1 && t.TypeAt(k) == quickpath::kName;
        if (PyErr_Occurred() || (one && !Utf8Of(t.At(k), name))) return false;
        names.push_back(std::move(name));
        k = comma + 1;
      }
      for (std::size_t index = 0; index < names.size(); ++index) {
        if (!names[index].empty()) targets_[names[index]] = tuple ? item + "[" + std::to_string(index) + "]" : item;
      }
      // Conditions are passed over to the next clause.
      for (i = next; i < close && Tokens::IsText(t.At(i), "if");) {
        i = ClauseEnd(i + 1, close);
        if (i < -1) return false;
      }
    }
    return true;
  }

  // Whether the item in [start, end) holds `for` at its own level: 1, 0,
  // or -1 with an exception set.
  int HasFor(Py_ssize_t start, Py_ssize_t end) {
    const Py_ssize_t at = ForAt(start, end);
    return at < -1 ? -1 : at < end ? 1 : 0;
  }

  // The type of the item in [start, end), added to `out`.
  bool Item(Py_ssize_t start, Py_ssize_t end, int depth, Union& out) {
    const Py_ssize_t n = end - start;
    const long type = t.TypeAt(start);
    if (type == -1 && PyErr_Occurred()) return false;
    if (n == 1 || (n == 2 && t.TypeAt(start + 1) == quickpath::kNumber &&
                   (Tokens::IsText(t.At(start), "-") || Tokens::IsText(t.At(start), "+")))) {
      Ref cls = Ref::steal(t.ClassName(self_, end - 1));
      if (!cls) return false;
      if (cls.get() != Py_None) return AddClass(cls.get(), out);
      return n == 1 ? Resolved(start, end, out) : true;
    }
    if (IsOpening(type)) {
      const Py_ssize_t close = t.NextAtLevel0(ClosingOf(type), start + 1, end);
      if (close < -1) return false;
      if (close == end - 1) return Nested(start, close, type, depth, out);
    } else if (type == quickpath::kFstringStart) {
      return AddClass(kit::Interned<"str|0|">(), out);
    } else if (type == quickpath::kString || type == quickpath::kNumber) {
      if (KeepsFirstClass(t, start + 1)) {
        Ref cls = Ref::steal(t.ClassName(self_, start));
        return cls && (cls.get() == Py_None || AddClass(cls.get(), out));
      }
    }
    return Resolved(start, end, out);
  }

  bool AddClass(PyObject* cls, Union& out) {
    Alternative a;
    if (!Utf8Of(cls, a.base)) return false;
    out.Add(std::move(a));
    return true;
  }

  // A bracketed item in [open, close]: a nested display, or a
  // parenthesised expression.
  bool Nested(Py_ssize_t open, Py_ssize_t close, long type, int depth, Union& out) {
    bool dict = false;
    Alternative a;
    if (type == quickpath::kLPar) {
      const Py_ssize_t comma = t.NextAtLevel0(quickpath::kComma, open + 1, close);
      if (comma < -1) return false;
      if (comma == close && close > open + 1) {
        // A generator expression's items are not read.
        const int generator = HasFor(open + 1, close);
        if (generator) return generator > 0;
        // Parentheses nest as displays do, within the same bound.
        return depth + 1 >= kMaxDepth || Item(open + 1, close, depth + 1, out);
      }
      a.base = "tuple|0|";
    } else if (type == quickpath::kLSqb) {
      a.base = "list|0|";
    } else {
      const Py_ssize_t colon = t.NextAtLevel0(quickpath::kColon, open + 1, close);
      if (colon < -1) return false;
      dict = colon < close || close == open + 1 || Tokens::IsText(t.At(open + 1), "**");
      a.base = dict ? "dict|0|" : "set|0|";
    }
    if (depth + 1 >= kMaxDepth) {
      out.Add(std::move(a));
      return true;
    }
    a.items = true;
    if (type == quickpath::kLPar) {
      for (Py_ssize_t i = open + 1; i < close && !full_;) {
        const Py_ssize_t end = t.NextAtLevel0(quickpath::kComma, i, close);
        if (end < -1) return false;
        std::vector<Union> one(1);
        if (end > i && !Entry(i, end, false, depth + 1, one)) return false;
        a.args.push_back(std::move(one[0]));
        i = end + 1;
      }
    } else if (!Display(open, close, dict, depth + 1, a.args)) {
      return false;
    }
    if (!full_) out.Add(std::move(a));
    return true;
  }

  // What the engine resolves the item in [start, end) to where the display
  // stands: the types of its instances; literals count by their class.
  bool Resolved(Py_ssize_t start, Py_ssize_t end, Union& out) {
    if (scope_ == Py_None) return true;
    Ref expr = end == start + 1 ? Ref::borrow(t.At(start)) : Ref::steal(JoinTokens(t.toks.get(), start, end));
    std::string key;
    if (!expr || !Utf8Of(expr.get(), key)) return false;
    // A comprehension's target is what its clause takes from its iterable.
    auto target = end == start + 1 ? targets_.find(key) : targets_.end();
    if (target != targets_.end()) {
      key = target->second;
      expr = Ref::steal(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
      if (!expr) return false;
    }
    auto seen = resolved_.find(key);
    if (seen != resolved_.end()) {
      out.Merge(seen->second);
      return true;
    }
    if (static_cast<int>(resolved_.size()) >= kMaxResolved) return true;
    Union found;
    if (!Resolve(expr.get(), found)) return false;
    out.Merge(found);
    resolved_.emplace(std::move(key), std::move(found));
    return true;
  }

  bool Resolve(PyObject* expr, Union& out) {
    PyObject* engine = EngineOf(self_, "Resolve");
    if (!engine) return false;
    auto* s = reinterpret_cast<namefacts::ScopeObject*>(scope_);
    Ref term = Ref::steal(gNamefacts.ExprIn(s, expr));
    Ref resolved = term ? Ref::steal(deducer::Imports::Resolve(engine, term.get(), ctx_)) : Ref();
    if (!resolved || !kit::ExpectType(resolved.get(), &PySet_Type, false, kit::Match::Subclass)) return false;
    // A copy: the engine may keep the set it gave.
    Ref values = Ref::steal(PySet_New(resolved.get()));
    if (!values || !Ref::steal(Call<&VT::ReplaceTypedLiteralSingles>(self_, values.get(), ctx_))) return false;
    const std::string any = AnyText();
    return kit::ForEach(values.get(), [&](PyObject* o) {
      if (!kit::ExpectType(o, gNamefacts.singleResolvedInfo.type, false, kit::Match::Subclass)) return false;
      auto* single = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(o);
      const int inst = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsInstance>(single, 1, Py_None);
      if (inst <= 0) return inst == 0;
      Ref one = Ref::steal(PySet_New(nullptr));
      if (!one || PySet_Add(one.get(), o) < 0) return false;
      Ref hint = Ref::steal(deducer::Imports::TypeHintForResolved(engine, one.get(), s->loc, s->name, ctx_));
      Ref text = hint ? Ref::steal(textkit::gApi.AsStr(hint.get(), nullptr)) : Ref();
      Ref read = text ? Ref::steal(ReadInBuiltins(text.get())) : Ref();
      Alternative a;
      if (!read || !Utf8Of(read.get(), a.base)) return false;
      if (a.base == any) {
        out.any = true;
      } else {
        out.Add(std::move(a));
      }
      return true;
    });
  }

  // A hint text written where the display stands, rewritten to be read in
  // the builtins module's scope, where the specialised class is read.
  PyObject* ReadInBuiltins(PyObject* hint) {
    if (!to_scope_) {
      Ref loc = Ref::steal(BuiltinLoc(self_));
      PyObject* engine = loc ? EngineOf(self_, "_fTypingSupportImpl") : nullptr;
      support_ = engine ? kit::Attr<"_fTypingSupportImpl">(engine) : Ref();
      to_scope_ = support_ ? Ref::steal(reinterpret_cast<PyObject*>(
                                 gNamefacts.api.Scope(loc.get(), *gNamefacts.api.kModuleScopeName, nullptr)))
                           : Ref();
      if (!to_scope_) return nullptr;
    }
    Ref one = Ref::steal(PyUnicode_FromFormat("[%U]", hint));
    Ref prefixed =
        one ? kit::CallMethod<"_PrefixSubscripts">(support_.get(), one.get(), to_scope_.get(), ctx_, scope_) : Ref();
    if (!prefixed || !kit::ExpectType(prefixed.get(), &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
    return PyUnicode_Substring(prefixed.get(), 1, std::max<Py_ssize_t>(1, PyUnicode_GET_LENGTH(prefixed.get()) - 1));
  }

  Self* self_;
  PyObject* scope_;
  PyObject* ctx_;
  int items_ = 0;
  bool full_ = false;
  std::map<std::string, Union> resolved_;
  std::map<std::string, std::string> targets_;
  Ref support_;
  Ref to_scope_;
};

}  // namespace

PyObject* SpecializedDisplayClass(Self* self, PyObject* cls_name, PyObject* literal, PyObject* scope, PyObject* ctx) {
  std::string cls;
  if (!PyUnicode_Check(cls_name) || !PyUnicode_Check(literal) || !Utf8Of(cls_name, cls)) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
  }
  const bool dict = cls == "dict|0|";
  const char* open = dict || cls == "set|0|" ? "{" : cls == "list|0|" ? "[" : nullptr;
  if (!open) Py_RETURN_NONE;
  Ref loc = Ref::steal(BuiltinLoc(self));
  if (!loc) return nullptr;
  if (loc.get() == Py_None) Py_RETURN_NONE;
  ItemReader reader(self, scope, ctx);
  Tokens& t = reader.t;
  if (!t.Read(literal, kMaxText)) return nullptr;
  if (t.size() == 0 || !Tokens::IsText(t.At(0), open)) Py_RETURN_NONE;
  const Py_ssize_t close = t.cut ? t.size() : t.size() - 1;
  if (!t.cut) {
    // The first bracket must close at the end: ['a'] + b is no display.
    const Py_ssize_t match = t.NextAtLevel0(*open == '{' ? quickpath::kRBrace : quickpath::kRSqb, 1, t.size());
    if (match < -1) return nullptr;
    if (match != close) Py_RETURN_NONE;
  }
  std::vector<Union> types;
  if (!reader.Display(0, close, dict, 0, types)) return nullptr;
  const std::string any = AnyText();
  std::string subs;
  bool known = false;
  for (const Union& u : types) {
    std::string text = Render(u, any);
    if (text.empty()) text = any;
    known = known || text != any;
    subs += (subs.empty() ? "[" : ", ") + text;
  }
  if (!known) Py_RETURN_NONE;
  subs = cls + subs + "]";
  return PyUnicode_FromStringAndSize(subs.data(), static_cast<Py_ssize_t>(subs.size()));
}

}  // namespace constfold::literals
