// A list display bound to a name and grown in the same scope by calls on
// that name (xs.append(v), xs.insert(i, v), xs.extend(vs)): its items are
// the display's elements and what those calls hand it, so its value is an
// inferred List hint of what they resolve to. The calls are the called
// entries the walker stores on the name's entry; nothing else is read.
#include <cctype>
#include <string>
#include <string_view>

#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer::engine {

using kit::Ref;

namespace {

const namefacts::Api& NF() { return gNamefacts.api; }

std::string_view BytesView(PyObject* b) {
  return {PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b))};
}

constexpr std::string_view kGrowingCalls[] = {":C.append(", ":C.insert(", ":C.extend("};

// Whether the entry bytes may hold a growing call (no parse: a cheap test
// before any walk).
bool MayGrow(std::string_view equivs) {
  for (std::string_view call : kGrowingCalls)
    if (equivs.find(call) != std::string_view::npos) return true;
  return false;
}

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

// Whether `text` is a list display whose elements can be read one by one:
// brackets around it and no comprehension in it. -1 with an error.
int IsPlainListDisplay(PyObject* text) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  if (n < 2 || PyUnicode_READ_CHAR(text, 0) != '[' || PyUnicode_READ_CHAR(text, n - 1) != ']') return 0;
  const namefacts::FindOptions inside{2, {1, n - 1, 0}};
  Ref loop = Ref::steal(PyUnicode_FromString(" for "));
  if (!loop) return -1;
  const Py_ssize_t at = NF().NonNestedFind(text, loop.get(), &inside);
  if (at == -2 || (at < 0 && PyErr_Occurred())) return -1;
  return at < 0 ? 1 : 0;
}

// Appends to `out` the texts whose values are the items `arg` hands to a
// list it extends: the elements of a list display, else the items of
// iterating it.
bool AddIteratedItems(PyObject* arg, PyObject* out) {
  const int display = IsPlainListDisplay(arg);
  if (display < 0) return false;
  if (display) {
    Ref elements = Ref::steal(InnerItems(arg));
    if (!elements) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(elements.get()); ++i)
      if (PyList_Append(out, PyList_GET_ITEM(elements.get(), i)) < 0) return false;
    return true;
  }
  Ref iterated = Ref::steal(PyUnicode_FromFormat("(%U)[]", arg));
  return iterated && PyList_Append(out, iterated.get()) == 0;
}

// How an item text reads the grown name: 0 not at all, 1 the name alone
// (the list holds itself: a list item), 2 through a trailer (xs[0],
// xs.pop(): an item that adds nothing the others do not).
int ReadsName(PyObject* text, std::string_view name) {
  const std::string_view t = Utf8(text);
  if (t.size() < name.size() || t.compare(0, name.size(), name) != 0) return 0;
  if (t.size() == name.size()) return 1;
  const unsigned char next = static_cast<unsigned char>(t[name.size()]);
  return next == '_' || next >= 0x80 || std::isalnum(next) ? 0 : 2;
}

// Appends the item texts of one called entry (trailer, argument text).
bool AddCallItems(PyObject* trailer, PyObject* args_text, PyObject* out) {
  if (!PyUnicode_Check(trailer) || !PyUnicode_Check(args_text)) return true;
  Ref args = Ref::steal(InnerItems(args_text));
  if (!args) return false;
  const Py_ssize_t n = PyList_GET_SIZE(args.get());
  if (PyUnicode_CompareWithASCIIString(trailer, ".append") == 0 && n == 1)
    return PyList_Append(out, PyList_GET_ITEM(args.get(), 0)) == 0;
  if (PyUnicode_CompareWithASCIIString(trailer, ".insert") == 0 && n == 2)
    return PyList_Append(out, PyList_GET_ITEM(args.get(), 1)) == 0;
  if (PyUnicode_CompareWithASCIIString(trailer, ".extend") == 0 && n == 1)
    return AddIteratedItems(PyList_GET_ITEM(args.get(), 0), out);
  return true;
}

// As text: a str stays, bytes are read as UTF-8.
PyObject* AsText(PyObject* o) {
  if (PyBytes_Check(o)) return PyUnicode_DecodeUTF8(PyBytes_AS_STRING(o), PyBytes_GET_SIZE(o), "replace");
  return Py_NewRef(o);
}

// Adds to `items` what the item texts resolve to in `scope`, in a context
// of their own: the items of a long chain of calls get the term budget of
// a question of their own, so that what they find is no shorter when it
// is found here than when it is asked. The list's own name marks that
// context, and a list met again while its items are looked for is taken
// as it is (1 when resolved, 0 for such a list, -1 with an error).
int ResolveItems(Self* self, namefacts::ScopeObject* scope, PyObject* name, PyObject* texts, PyObject* ctx_obj,
                 PyObject* items) {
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
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(texts); ++i) {
    Ref term = Ref::steal(gNamefacts.ExprIn(scope, PyList_GET_ITEM(texts, i)));
    Ref values = term ? Ref::steal(CheckedSet(ResolveTerm(self, term.get(), sub_obj.get()))) : Ref();
    if (!values || !AddAll(items, values.get())) return -1;
  }
  // A cut-short item makes the list's value cut short too; a recursion
  // inside stays there.
  if (sub->fIncomplete) {
    PyObject* why = sub->fReasonIncomplete;
    const bool recursive = PyUnicode_Check(why) && PyUnicode_CompareWithASCIIString(why, "recursive-inference") == 0;
    if (!recursive && reasonframe::Imports::MarkAsIncomplete(ctx, sub->fReasonIncomplete) < 0) return -1;
  }
  return reasonframe::Imports::Done(sub) < 0 ? -1 : 1;
}

}  // namespace

PyObject* GrownListItems(Self* self, PyObject* results, PyObject* name, PyObject* ctx) {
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
  const IterFromLookupArgs opt{2, {gTables.calledOnly, ctx, true}};
  Ref walk = Ref::steal(Table(self)->SingleIterFromLookupResults(self, list.get(), &opt));
  Ref grown = walk ? Ref::steal(PyDict_New()) : Ref();
  if (!grown) return nullptr;
  const std::string_view own = Utf8(name);
  auto* packed = gNamefacts.PackedOps();
  const bool walked = WalkThenHandBack(walk.get(), [&](PyObject* s) {
    if (!IsSingle(s)) return false;
    Single* single = AsSingle(s);
    if (single->kind != 'C') return true;
    Ref parts = Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackCalled>(packed, single->ibytes));
    if (!parts) return false;
    PyObject *trailer = nullptr, *args_text = nullptr;
    if (!PyTuple_Check(parts.get()) || !kit::UnpackTuple(parts.get(), trailer, args_text)) return !PyErr_Occurred();
    Ref trailer_text = Ref::steal(AsText(trailer));
    Ref args = trailer_text ? Ref::steal(AsText(args_text)) : Ref();
    Ref found = args ? Ref::steal(PyList_New(0)) : Ref();
    if (!found || !AddCallItems(trailer_text.get(), args.get(), found.get())) return false;
    PyObject* items = PyDict_GetItemWithError(grown.get(), single->scope);
    if (!items) {
      if (PyErr_Occurred()) return false;
      Ref fresh = Ref::steal(PyList_New(0));
      if (!fresh || PyDict_SetItem(grown.get(), single->scope, fresh.get()) < 0) return false;
      items = fresh.get();
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(found.get()); ++i) {
      PyObject* item = PyList_GET_ITEM(found.get(), i);
      const int reads = ReadsName(item, own);
      if (reads == 2) continue;
      if (PyList_Append(items, reads == 1 ? kit::Interned<"[]">() : item) < 0) return false;
    }
    return true;
  });
  if (!walked) return nullptr;
  if (PyDict_GET_SIZE(grown.get()) == 0) Py_RETURN_NONE;
  return grown.release();
}

PyObject* GrownListValue(Self* self, Single* literal, PyObject* name, PyObject* grown, PyObject* ctx) {
  if (grown == nullptr || grown == Py_None || !PyBytes_Check(literal->ibytes)) Py_RETURN_NONE;
  const std::string_view ibytes = BytesView(literal->ibytes);
  constexpr std::string_view kList = ":tlist|0|: ";
  if (ibytes.compare(0, kList.size(), kList) != 0) Py_RETURN_NONE;
  PyObject* calls = PyDict_GetItemWithError(grown, literal->scope);
  if (!calls) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
  }
  const std::string_view shown = ibytes.substr(kList.size());
  Ref display = Ref::steal(PyUnicode_DecodeUTF8(shown.data(), static_cast<Py_ssize_t>(shown.size()), "replace"));
  if (!display) return nullptr;
  const int plain = IsPlainListDisplay(display.get());
  if (plain <= 0) {
    if (plain < 0) return nullptr;
    Py_RETURN_NONE;
  }
  Ref texts = Ref::steal(InnerItems(display.get()));
  if (!texts) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(texts.get()); ++i) {
    PyObject* element = PyList_GET_ITEM(texts.get(), i);
    // A starred element hands over the items of what it unpacks.
    if (PyUnicode_READ_CHAR(element, 0) == '*') {
      Ref unpacked = Ref::steal(PyUnicode_Substring(element, 1, PY_SSIZE_T_MAX));
      Ref iterated = unpacked ? Ref::steal(PyUnicode_FromFormat("(%U)[]", unpacked.get())) : Ref();
      if (!iterated || PyList_SetItem(texts.get(), i, iterated.release()) < 0) return nullptr;
    }
  }
  if (!kit::ExpectType(calls, &PyList_Type, "list")) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(calls); ++i)
    if (PyList_Append(texts.get(), PyList_GET_ITEM(calls, i)) < 0) return nullptr;
  if (PyList_GET_SIZE(texts.get()) == 0) Py_RETURN_NONE;
  Ref items = Ref::steal(PySet_New(nullptr));
  if (!items) return nullptr;
  auto* scope = reinterpret_cast<namefacts::ScopeObject*>(literal->scope);
  const int resolved = ResolveItems(self, scope, name, texts.get(), ctx, items.get());
  if (resolved <= 0) {
    if (resolved < 0) return nullptr;
    Py_RETURN_NONE;
  }
  // Nothing known of the items: the display stays as it is.
  if (PySet_GET_SIZE(items.get()) == 0) Py_RETURN_NONE;
  // A literal item is an instance of its class (a Literal hint is no item).
  Ref replaced = Ref::steal(constfold::Imports::ReplaceTypedLiteralSingles(self->_fLiteralSupport, items.get(), ctx));
  if (!replaced) return nullptr;
  Ref hint = Ref::steal(Table(self)->TypeHintForResolved(self, items.get(), scope->loc, scope->name, ctx));
  if (!hint) return nullptr;
  std::string bytes(BytesView(*NF().kInferredTypeHintPrefix));
  bytes += BytesView(*NF().kTypingModuleSymbolDot);
  bytes += "List[";
  if (PyBytes_Check(hint.get())) {
    bytes += BytesView(hint.get());
  } else {
    if (!kit::ExpectType(hint.get(), &PyUnicode_Type, "str")) return nullptr;
    bytes += Utf8(hint.get());
  }
  bytes += "]";
  Ref hint_bytes = Ref::steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
  if (!hint_bytes) return nullptr;
  return reinterpret_cast<PyObject*>(
      NF().SingleResolvedInfo(hint_bytes.get(), scope->loc, scope->name, Py_None, nullptr));
}

}  // namespace deducer::engine
