// A list, set or dict display bound to a name and grown in the same scope
// through that name (xs.append(v), xs.insert(i, v), xs.extend(vs),
// xs[i] = v; s.add(v); d[k] = v): its items are the display's elements and
// what those statements hand it, so its value is an inferred List, Set or
// Dict hint of what they resolve to. The statements are the called and
// set-trailer entries the walker stores on the name's entry; nothing else
// is read. A call of the builtins list, set or dict class without
// arguments grows as the empty display does.
#include <cctype>
#include <string>
#include <string_view>

#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer::engine {

using kit::Ref;

namespace {

const namefacts::Api& NF() { return gNamefacts.api; }

constexpr std::string_view kGrowing[] = {":C.append(", ":C.insert(", ":C.extend(", ":C.add(", ":N["};

// Whether the entry bytes may hold a growing statement (no parse: a cheap
// test before any walk).
bool MayGrow(std::string_view equivs) {
  for (std::string_view call : kGrowing)
    if (equivs.find(call) != std::string_view::npos) return true;
  return false;
}

// What an item text is to the display it grows.
enum class Role : char { kListItem = 'l', kSetItem = 's', kKey = 'k', kValue = 'v' };

// The texts between the outer brackets of `text`, split at commas outside
// nesting and stripped (a new list), or null with an error.
PyObject* InnerItems(PyObject* text) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  if (n < 2) return PyList_New(0);
  const namefacts::SplitOptions inner{3, {1, n - 1, 1}};
  Ref items = Ref::steal(NF().NonNestedSplit(text, kit::Interned<",">(), &inner));
  if (!items || !kit::ExpectType(items.get(), &PyList_Type, "list")) return nullptr;
  // A trailing comma leaves an empty text.
  Ref kept = Ref::steal(PyList_New(0));
  if (!kept) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    if (!kit::ExpectType(item, &PyUnicode_Type, "str")) return nullptr;
    if (PyUnicode_GET_LENGTH(item) > 0 && PyList_Append(kept.get(), item) < 0) return nullptr;
  }
  return kept.release();
}

// Where `what` first stands in `text` outside nesting, -1 when nowhere, -2
// with an error.
Py_ssize_t FindOutside(PyObject* text, const char* what, Py_ssize_t start, Py_ssize_t end) {
  Ref needle = Ref::steal(PyUnicode_FromString(what));
  if (!needle) return -2;
  const namefacts::FindOptions range{2, {start, end, 0}};
  const Py_ssize_t at = NF().NonNestedFind(text, needle.get(), &range);
  if (at == -2 || (at < 0 && PyErr_Occurred())) return -2;
  return at;
}

// Whether `text` is a display between `open` and `close` whose elements
// can be read one by one (no comprehension in it). -1 with an error.
int IsPlainDisplay(PyObject* text, Py_UCS4 open, Py_UCS4 close) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  if (n < 2 || PyUnicode_READ_CHAR(text, 0) != open || PyUnicode_READ_CHAR(text, n - 1) != close) return 0;
  // A comprehension holds the keyword `for` at the display's own level
  // (joined tokens write `[len(w)for w in ws]`).
  Ref inner = Ref::steal(PyUnicode_Substring(text, 1, n - 1));
  if (!inner) return -1;
  const int comprehension = NF().HoldsForKeyword(inner.get());
  return comprehension < 0 ? -1 : !comprehension;
}

// The text of the items of iterating `expr`.
PyObject* Iterated(PyObject* expr) { return PyUnicode_FromFormat("(%U)[]", expr); }

// Appends (role, text) to `out`.
bool Add(PyObject* out, Role role, PyObject* text) {
  const char c = static_cast<char>(role);
  Ref tag = Ref::steal(PyUnicode_FromStringAndSize(&c, 1));
  Ref pair = tag ? Ref::steal(PyTuple_Pack(2, tag.get(), text)) : Ref();
  return pair && PyList_Append(out, pair.get()) == 0;
}

// Appends the list items `arg` hands to a list it extends: the elements of
// a list display, else the items of iterating it.
bool AddIteratedItems(PyObject* arg, PyObject* out) {
  const int display = IsPlainDisplay(arg, '[', ']');
  if (display < 0) return false;
  if (display) {
    Ref elements = Ref::steal(InnerItems(arg));
    if (!elements) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(elements.get()); ++i)
      if (!Add(out, Role::kListItem, PyList_GET_ITEM(elements.get(), i))) return false;
    return true;
  }
  Ref iterated = Ref::steal(Iterated(arg));
  return iterated && Add(out, Role::kListItem, iterated.get());
}

// Appends the items of one called entry (trailer, argument text).
bool AddCallItems(PyObject* trailer, PyObject* args_text, PyObject* out) {
  if (!PyUnicode_Check(trailer) || !PyUnicode_Check(args_text)) return true;
  Ref args = Ref::steal(InnerItems(args_text));
  if (!args) return false;
  const Py_ssize_t n = PyList_GET_SIZE(args.get());
  if (PyUnicode_CompareWithASCIIString(trailer, ".append") == 0 && n == 1)
    return Add(out, Role::kListItem, PyList_GET_ITEM(args.get(), 0));
  if (PyUnicode_CompareWithASCIIString(trailer, ".insert") == 0 && n == 2)
    return Add(out, Role::kListItem, PyList_GET_ITEM(args.get(), 1));
  if (PyUnicode_CompareWithASCIIString(trailer, ".extend") == 0 && n == 1)
    return AddIteratedItems(PyList_GET_ITEM(args.get(), 0), out);
  if (PyUnicode_CompareWithASCIIString(trailer, ".add") == 0 && n == 1)
    return Add(out, Role::kSetItem, PyList_GET_ITEM(args.get(), 0));
  return true;
}

// Appends the key and value of one subscript store (`[k]`, value text);
// other stores (an attribute, two subscripts, a slice) add nothing.
bool AddStoreItems(PyObject* trailers, PyObject* value, PyObject* out) {
  if (!PyUnicode_Check(trailers) || !PyUnicode_Check(value)) return true;
  Ref parts = Ref::steal(NF().SplitTrailers(trailers));
  if (!parts) return false;
  if (!PyList_Check(parts.get()) || PyList_GET_SIZE(parts.get()) != 1) return true;
  PyObject* part = PyList_GET_ITEM(parts.get(), 0);
  if (!PyUnicode_Check(part) || PyUnicode_GET_LENGTH(part) < 3 || PyUnicode_READ_CHAR(part, 0) != '[') return true;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(part);
  const Py_ssize_t colon = FindOutside(part, ":", 1, n - 1);
  if (colon == -2) return false;
  if (colon >= 0) return true;
  Ref inner = Ref::steal(PyUnicode_Substring(part, 1, n - 1));
  Ref key = inner ? kit::CallMethod<"strip">(inner.get()) : Ref();
  return key && Add(out, Role::kKey, key.get()) && Add(out, Role::kValue, value);
}

// As text: a str stays, bytes are read as UTF-8.
PyObject* AsText(PyObject* o) {
  if (PyBytes_Check(o)) return PyUnicode_DecodeUTF8(PyBytes_AS_STRING(o), PyBytes_GET_SIZE(o), "replace");
  return Py_NewRef(o);
}

// How an item text reads the grown name: 0 not at all, 1 the name alone
// (the display holds itself), 2 through a trailer (xs[0], xs.pop(): an
// item that adds nothing the others do not).
int ReadsName(PyObject* text, std::string_view name) {
  const std::string_view t = Utf8(text);
  if (t.size() < name.size() || t.compare(0, name.size(), name) != 0) return 0;
  if (t.size() == name.size()) return 1;
  const unsigned char next = static_cast<unsigned char>(t[name.size()]);
  return next == '_' || next >= 0x80 || std::isalnum(next) ? 0 : 2;
}

// The kinds of display that grow, by the class their typed literal names.
struct Kind {
  std::string_view prefix;  // of the typed literal's info bytes
  Py_UCS4 open, close;
  const char* empty;  // a display of no items: what a display holding itself holds
  const char* hint;   // the typing name of the inferred hint
};
constexpr Kind kKinds[] = {
    {":tlist|0|: ", '[', ']', "[]", "List"},
    {":tset|0|: ", '{', '}', "set()", "Set"},
    {":tdict|0|: ", '{', '}', "{}", "Dict"},
};

// Adds `text` to `texts` as an item of a display of `kind` named `name`.
bool AddItemText(PyObject* texts, PyObject* text, const Kind& kind, std::string_view name) {
  const int reads = ReadsName(text, name);
  if (reads == 2) return true;
  if (reads == 1) {
    Ref empty = Ref::steal(PyUnicode_FromString(kind.empty));
    return empty && PyList_Append(texts, empty.get()) == 0;
  }
  return PyList_Append(texts, text) == 0;
}

// The item texts of a display's own elements: into `items` for a list or
// set (a starred element hands over what it unpacks), into `keys` and
// `values` for a dict. 1 when read, 0 for elements that cannot be read
// one by one (a double-star entry, an entry without a key), -1 with an
// error.
int AddDisplayTexts(PyObject* display, bool is_dict, PyObject* items, PyObject* keys, PyObject* values) {
  Ref elements = Ref::steal(InnerItems(display));
  if (!elements) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(elements.get()); ++i) {
    PyObject* element = PyList_GET_ITEM(elements.get(), i);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(element);
    const bool starred = PyUnicode_READ_CHAR(element, 0) == '*';
    if (!is_dict) {
      Ref unpacked = starred ? Ref::steal(PyUnicode_Substring(element, 1, n)) : Ref::borrow(element);
      Ref text = unpacked && starred ? Ref::steal(Iterated(unpacked.get())) : unpacked;
      if (!text || PyList_Append(items, text.get()) < 0) return -1;
      continue;
    }
    if (starred) return 0;
    const Py_ssize_t colon = FindOutside(element, ":", 0, n);
    if (colon == -2) return -1;
    if (colon <= 0) return 0;
    Ref key_part = Ref::steal(PyUnicode_Substring(element, 0, colon));
    Ref value_part = key_part ? Ref::steal(PyUnicode_Substring(element, colon + 1, n)) : Ref();
    Ref key = value_part ? kit::CallMethod<"strip">(key_part.get()) : Ref();
    Ref value = key ? kit::CallMethod<"strip">(value_part.get()) : Ref();
    if (!value || PyList_Append(keys, key.get()) < 0 || PyList_Append(values, value.get()) < 0) return -1;
  }
  return 1;
}

// Adds to each set of `groups` what the texts of its list resolve to in
// `scope`, in a context of their own: the items of a long chain of calls
// get the term budget of a question of their own, so that what they find
// is no shorter when it is found here than when it is asked. The display's
// own name marks that context, and a display met again while its items are
// looked for is taken as it is (1 when resolved, 0 for such a display, -1
// with an error).
int ResolveItems(Self* self, namefacts::ScopeObject* scope, PyObject* name, std::initializer_list<PyObject*> texts,
                 std::initializer_list<PyObject*> sets, PyObject* ctx_obj) {
  Ctx* ctx = RequireContext(ctx_obj, "SubContext");
  if (!ctx) return -1;
  Ref marked = Ref::steal(PyUnicode_FromFormat("%U<items>", name));
  Ref guard = marked ? Ref::steal(gNamefacts.ExprIn(scope, marked.get())) : Ref();
  if (!guard) return -1;
  const int again =
      reasonframe::Imports::Call<&reasonframe::InferContextVTable::IsolatedIgnoringTermLookedFor>(ctx, guard.get());
  if (again != 0) {
    if (again < 0) return -1;
    // What is found from here on depends on where the question started.
    return reasonframe::Imports::Call<&reasonframe::InferContextVTable::MarkIncompleteForRecursiveInference>(
               ctx, guard.get()) < 0
               ? -1
               : 0;
  }
  Ref sub_obj = Ref::steal(reinterpret_cast<PyObject*>(reasonframe::Imports::SubContext(ctx, true)));
  if (!sub_obj) return -1;
  Ctx* sub = AsContext(sub_obj.get());
  if (reasonframe::Imports::SetWholeExpr(sub, guard.get(), true) < 0) return -1;
  auto set = sets.begin();
  for (PyObject* list : texts) {
    PyObject* into = *set++;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
      Ref term = Ref::steal(gNamefacts.ExprIn(scope, PyList_GET_ITEM(list, i)));
      Ref values = term ? Ref::steal(CheckedSet(ResolveTerm(self, term.get(), sub_obj.get()))) : Ref();
      if (!values || !AddAll(into, values.get())) return -1;
    }
  }
  // A cut-short item makes the display's value cut short too; a recursion
  // inside stays there.
  if (sub->fIncomplete) {
    PyObject* why = sub->fReasonIncomplete;
    const bool recursive = PyUnicode_Check(why) && PyUnicode_CompareWithASCIIString(why, "recursive-inference") == 0;
    if (!recursive && reasonframe::Imports::MarkAsIncomplete(ctx, sub->fReasonIncomplete) < 0) return -1;
  }
  return reasonframe::Imports::Done(sub) < 0 ? -1 : 1;
}

// Appends the engine's hint text for `items` (typing's Any for none) to
// `bytes`.
bool AppendHint(Self* self, PyObject* items, namefacts::ScopeObject* scope, PyObject* ctx, std::string& bytes) {
  if (PySet_GET_SIZE(items) == 0) {
    bytes += BytesView(*NF().kTypingModuleSymbolDot);
    bytes += "Any";
    return true;
  }
  // A literal item is an instance of its class (a Literal hint is no item).
  Ref replaced = Ref::steal(constfold::Imports::ReplaceTypedLiteralSingles(self->_fLiteralSupport, items, ctx));
  return replaced && AppendHintText(self, items, scope->loc, scope->name, ctx, bytes);
}

}  // namespace

PyObject* GrownDisplayItems(Self* self, PyObject* results, PyObject* name, PyObject* ctx) {
  if (!PyUnicode_Check(name) || !PyUnicode_IsIdentifier(name)) Py_RETURN_NONE;
  Ref list = Ref::steal(PySequence_List(results));
  if (!list) return nullptr;
  bool may_grow = false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()) && !may_grow; ++i) {
    PyObject* entry = PyList_GET_ITEM(list.get(), i);
    if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 3) continue;
    PyObject* equivs = PyTuple_GET_ITEM(entry, 2);
    may_grow = PyBytes_Check(equivs) && MayGrow(BytesView(equivs));
  }
  if (!may_grow) Py_RETURN_NONE;
  const IterFromLookupArgs opt{2, {gTables.growingOnly, ctx, true}};
  Ref walk = Ref::steal(Table(self)->SingleIterFromLookupResults(self, list.get(), &opt));
  Ref grown = walk ? Ref::steal(PyDict_New()) : Ref();
  if (!grown) return nullptr;
  auto* packed = gNamefacts.PackedOps();
  const bool walked = WalkThenHandBack(walk.get(), [&](PyObject* s) {
    if (!IsSingle(s)) return false;
    Single* single = AsSingle(s);
    if (single->kind != 'C' && single->kind != 'N') return true;
    Ref parts = Ref::steal(
        single->kind == 'C'
            ? namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackCalled>(packed, single->ibytes)
            : namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackSetTrailers>(packed, single->ibytes));
    if (!parts) return false;
    PyObject *trailer = nullptr, *rest = nullptr;
    if (!PyTuple_Check(parts.get()) || !kit::UnpackTuple(parts.get(), trailer, rest)) return !PyErr_Occurred();
    Ref trailer_text = Ref::steal(AsText(trailer));
    Ref rest_text = trailer_text ? Ref::steal(AsText(rest)) : Ref();
    if (!rest_text) return false;
    PyObject* items = PyDict_GetItemWithError(grown.get(), single->scope);
    if (!items) {
      if (PyErr_Occurred()) return false;
      Ref fresh = Ref::steal(PyList_New(0));
      if (!fresh || PyDict_SetItem(grown.get(), single->scope, fresh.get()) < 0) return false;
      items = fresh.get();
    }
    return single->kind == 'C' ? AddCallItems(trailer_text.get(), rest_text.get(), items)
                               : AddStoreItems(trailer_text.get(), rest_text.get(), items);
  });
  if (!walked) return nullptr;
  if (PyDict_GET_SIZE(grown.get()) == 0) Py_RETURN_NONE;
  return grown.release();
}

PyObject* GrownDisplayValue(Self* self, Single* literal, PyObject* name, PyObject* grown, PyObject* ctx) {
  if (grown == nullptr || grown == Py_None || !PyBytes_Check(literal->ibytes)) Py_RETURN_NONE;
  const std::string_view ibytes = BytesView(literal->ibytes);
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds)
    if (ibytes.compare(0, k.prefix.size(), k.prefix) == 0) kind = &k;
  if (!kind) Py_RETURN_NONE;
  PyObject* stored = PyDict_GetItemWithError(grown, literal->scope);
  if (!stored) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
  }
  if (!kit::ExpectType(stored, &PyList_Type, "list")) return nullptr;
  const std::string_view shown = ibytes.substr(kind->prefix.size());
  Ref display = Ref::steal(PyUnicode_DecodeUTF8(shown.data(), static_cast<Py_ssize_t>(shown.size()), "replace"));
  if (!display) return nullptr;
  const int plain = IsPlainDisplay(display.get(), kind->open, kind->close);
  if (plain <= 0) {
    if (plain < 0) return nullptr;
    Py_RETURN_NONE;
  }
  const bool is_dict = kind->hint[0] == 'D';
  Ref items = Ref::steal(PyList_New(0));
  Ref keys = items ? Ref::steal(PyList_New(0)) : Ref();
  Ref values = keys ? Ref::steal(PyList_New(0)) : Ref();
  if (!values) return nullptr;
  const int read = AddDisplayTexts(display.get(), is_dict, items.get(), keys.get(), values.get());
  if (read <= 0) {
    if (read < 0) return nullptr;
    Py_RETURN_NONE;
  }
  const std::string_view own = Utf8(name);
  bool grows = false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(stored); ++i) {
    PyObject* pair = PyList_GET_ITEM(stored, i);
    const std::string_view role = Utf8(PyTuple_GET_ITEM(pair, 0));
    PyObject* text = PyTuple_GET_ITEM(pair, 1);
    PyObject* into = nullptr;
    if (is_dict) {
      into = role[0] == 'k' ? keys.get() : role[0] == 'v' ? values.get() : nullptr;
    } else if (kind->hint[0] == 'L') {
      // xs[i] = v hands the list v too.
      into = role[0] == 'l' || role[0] == 'v' ? items.get() : nullptr;
    } else {
      into = role[0] == 's' ? items.get() : nullptr;
    }
    if (!into) continue;
    const Py_ssize_t before = PyList_GET_SIZE(into);
    if (!AddItemText(into, text, *kind, own)) return nullptr;
    grows = grows || PyList_GET_SIZE(into) > before;
  }
  // The display stays as it is when nothing grows it.
  if (!grows) Py_RETURN_NONE;
  Ref item_set = Ref::steal(PySet_New(nullptr));
  Ref key_set = item_set ? Ref::steal(PySet_New(nullptr)) : Ref();
  Ref value_set = key_set ? Ref::steal(PySet_New(nullptr)) : Ref();
  if (!value_set) return nullptr;
  auto* scope = reinterpret_cast<namefacts::ScopeObject*>(literal->scope);
  const int resolved = ResolveItems(self, scope, name, {items.get(), keys.get(), values.get()},
                                    {item_set.get(), key_set.get(), value_set.get()}, ctx);
  if (resolved <= 0) {
    if (resolved < 0) return nullptr;
    Py_RETURN_NONE;
  }
  // Nothing known of the items: the display stays as it is.
  if (PySet_GET_SIZE(item_set.get()) + PySet_GET_SIZE(key_set.get()) + PySet_GET_SIZE(value_set.get()) == 0)
    Py_RETURN_NONE;
  std::string bytes = InferredTypingHint(kind->hint);
  bytes += '[';
  if (is_dict) {
    if (!AppendHint(self, key_set.get(), scope, ctx, bytes)) return nullptr;
    bytes += ", ";
    if (!AppendHint(self, value_set.get(), scope, ctx, bytes)) return nullptr;
  } else if (!AppendHint(self, item_set.get(), scope, ctx, bytes)) {
    return nullptr;
  }
  bytes += ']';
  Ref hint_bytes = Ref::steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
  if (!hint_bytes) return nullptr;
  return reinterpret_cast<PyObject*>(
      NF().SingleResolvedInfo(hint_bytes.get(), scope->loc, scope->name, Py_None, nullptr));
}

int AddGrownEmptyCall(Self* self, Single* call, PyObject* name, PyObject* grown, PyObject* ctx, PyObject* result) {
  if (grown == nullptr || grown == Py_None || !PyBytes_Check(call->ibytes)) return 0;
  // (the call as written, its class, the empty display's typed literal)
  static constexpr std::string_view kCalls[][3] = {
      {"list()", "list", ":tlist|0|: []"}, {"set()", "set", ":tset|0|: {}"}, {"dict()", "dict", ":tdict|0|: {}"}};
  const std::string_view text = BytesView(call->ibytes);
  const std::string_view* found = nullptr;
  for (const auto& row : kCalls)
    if (text == row[0]) found = row;
  if (!found) return 0;
  Ref text_obj = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  Ref term = text_obj
                 ? Ref::steal(gNamefacts.ExprIn(reinterpret_cast<namefacts::ScopeObject*>(call->scope), text_obj.get()))
                 : Ref();
  Ref values = term ? Ref::steal(CheckedSet(ResolveTerm(self, term.get(), ctx))) : Ref();
  if (!values) return -1;
  // The call must give the plain builtins class's instance and nothing
  // else: a class of that name of the project's own does not grow.
  bool builtin = false;
  if (PySet_GET_SIZE(values.get()) == 1) {
    Ref it = Ref::steal(PyObject_GetIter(values.get()));
    Ref one = it ? Ref::steal(PyIter_Next(it.get())) : Ref();
    Ref builtins = one ? Ref::steal(BuiltinLoc(self)) : Ref();
    if (!builtins) return -1;
    if (IsSingle(one.get())) {
      Single* single = AsSingle(one.get());
      const int same_loc = PyObject_RichCompareBool(single->loc, builtins.get(), Py_EQ);
      if (same_loc < 0) return -1;
      Ref cls = Ref::steal(PyUnicode_FromStringAndSize(found[1].data(), static_cast<Py_ssize_t>(found[1].size())));
      const int inst =
          same_loc && cls
              ? namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsInstanceWithName>(single, cls.get())
              : (cls ? 0 : -1);
      if (inst < 0 || inst == -2) return -1;
      const int subscripted =
          inst ? namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::HasSubscripts>(single) : 1;
      if (subscripted < 0 || subscripted == -2) return -1;
      builtin = inst && !subscripted;
    }
  }
  if (builtin) {
    Ref ibytes = Ref::steal(PyBytes_FromStringAndSize(found[2].data(), static_cast<Py_ssize_t>(found[2].size())));
    Ref literal = ibytes ? Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::ReplaceInfoBytes>(
                               call, ibytes.get()))
                         : Ref();
    if (!literal || !kit::Check(IsSingle(literal.get()))) return -1;
    Ref hint = Ref::steal(GrownDisplayValue(self, AsSingle(literal.get()), name, grown, ctx));
    if (!hint) return -1;
    if (hint.get() != Py_None) {
      Ref done = Ref::steal(Table(self)->AddResolvedsForTypeHint(self, result, hint.get(), ctx));
      return done ? 1 : -1;
    }
  }
  return AddAll(result, values.get()) ? 1 : -1;
}

}  // namespace deducer::engine
