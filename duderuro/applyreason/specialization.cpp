// CCallableSupport, specialisation: a matched def's record given the
// subscript list of the types its call bound to the callable's type
// variables, and the hint text that names a class (or an instance of it)
// from another scope.
#include "duderuro/applyreason/methodops.h"

namespace applyreason {

namespace {

using kit::Ref;

// The byte landmarks of def info bytes: where the argument list starts and
// where an existing subscript list on the def's name starts (the argument
// list start when there is none).
struct Landmarks {
  // For `f[int](x)`, args is 6 and subscripts is 1, so [subscripts, args) covers `[int]`. For
  // `f(x)` both are 1, and the same range is empty, which turns a replacement into an insertion.
  Py_ssize_t args = 0;
  Py_ssize_t subscripts = 0;
  bool has_subscripts = false;
};

// False with an exception set.
bool FindLandmarks(PyObject* ibytes, Landmarks& at) {
  // The type check has to come first, because the PyBytes macros below do no checking of their
  // own.
  if (!kit::ExpectType(ibytes, &PyBytes_Type, false)) return false;
  // Find tells absence (-1) from failure (below -1). With no parenthesis, args becomes the length
  // of the bytes, so a new subscript list is appended at the end.
  at.args = gNamefacts.Find(ibytes, kit::Interned<"(">());
  if (at.args < -1) return false;
  if (at.args == -1) at.args = PyBytes_GET_SIZE(ibytes);
  at.subscripts = at.args;
  // Only a `]` directly before the argument list marks an existing subscript list. The position is
  // tested first, so args == 0 never reads before the start of the bytes.
  at.has_subscripts = at.args - 1 > 0 && PyBytes_AS_STRING(ibytes)[at.args - 1] == ']';
  if (at.has_subscripts) {
    const namefacts::FindOptions before{3, {0, at.args, 1}};
    at.subscripts = gNamefacts.api.NonNestedFind(ibytes, kit::Interned<"[">(), &before);
    // A result of -1 is let through as success with has_subscripts still true; SpecializeDefSingle
    // handles that combination itself.
    if (at.subscripts < -1) return false;
  }
  return true;
}

// The items of a subscript list, checked to be a list.
Ref Items(PyObject* text) {
  Ref items = Ref::steal(gNamefacts.api.SplitSubscripts(text, nullptr));
  // The list check is what lets CheckExistingItems use the unchecked PyList macros on both
  // results.
  if (items && !kit::ExpectType(items.get(), &PyList_Type, false, kit::Match::Subclass)) return {};
  return items;
}

// With assertions on: "UNIMPLEMENTED existing=… leaf=…" when a non-empty
// existing item differs from the new one at the same index.
bool CheckExistingItems(PyObject* existing, PyObject* leaf) {
  if (!kit::gAssertions) return true;
  Ref old_items = Items(existing);
  Ref new_items = old_items ? Items(leaf) : Ref();
  if (!new_items) return false;
  // Only indexes present in both lists are compared. One old item against two new ones checks
  // index 0 alone, and the difference in length raises nothing.
  const Py_ssize_t n = std::min(PyList_GET_SIZE(old_items.get()), PyList_GET_SIZE(new_items.get()));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* was = PyList_GET_ITEM(old_items.get(), i);
    PyObject* now = PyList_GET_ITEM(new_items.get(), i);
    // An empty old item is a place left open, which a new item may fill without complaint.
    // SpecializeOverload writes such items for type variables that have no value.
    const int empty = PyObject_Not(was);
    const int same = empty < 0 ? -1 : PyObject_RichCompareBool(was, now, Py_EQ);
    if (empty < 0 || same < 0) return false;
    if (!empty && !same) {
      PyErr_Format(PyExc_AssertionError, "UNIMPLEMENTED existing=%R leaf=%R", was, now);
      return false;
    }
  }
  return true;
}

// The bytes of `ibytes` with [start, end) replaced by `text` as UTF-8.
PyObject* Spliced(PyObject* ibytes, Py_ssize_t start, Py_ssize_t end, PyObject* text) {
  // Encoding comes before any arithmetic because start and end are byte offsets, and a str length
  // would be too short for non-ASCII names.
  Ref utf8 = Ref::steal(textkit::gApi.AsUtf8(text, nullptr));
  if (!utf8 || !kit::ExpectType(utf8.get(), &PyBytes_Type, false)) return nullptr;
  const char* b = PyBytes_AS_STRING(ibytes);
  const Py_ssize_t n = PyBytes_GET_SIZE(ibytes);
  const Py_ssize_t insert = PyBytes_GET_SIZE(utf8.get());
  // The size is head plus insertion plus tail: putting `[float]` over [1, 6) of the 9 bytes
  // `f[int](x)` gives 1 + 7 + 3 = 11. The new object's contents are undefined until the three
  // copies below have filled it, so nothing else may see it before then.
  PyObject* out = PyBytes_FromStringAndSize(nullptr, start + insert + (n - end));
  if (!out) return nullptr;
  char* o = PyBytes_AS_STRING(out);
  std::copy(b, b + start, o);
  std::copy(PyBytes_AS_STRING(utf8.get()), PyBytes_AS_STRING(utf8.get()) + insert, o + start);
  std::copy(b + end, b + n, o + start + insert);
  return out;
}

}  // namespace

// Returns the given record itself, as a new reference, when there is nothing to change: no
// subscripts were passed, or the name already carries the same text. Otherwise the new list
// replaces the old one, or is inserted before the arguments, and ReplaceInfoBytes is called with
// the spliced bytes.
PyObject* SpecializeDefSingle(Self*, PyObject* single, PyObject* leaf_subscripts) {
  if (leaf_subscripts == Py_None) return Py_NewRef(single);
  SingleT* record = AsSingle(single, "ibytes");
  if (!record) return nullptr;
  Landmarks at;
  if (!FindLandmarks(record->ibytes, at)) return nullptr;
  if (at.has_subscripts) {
    // A closing bracket whose opening one was not found gives no range to replace, so if
    // kit::Check lets it pass, the record goes back unchanged.
    if (at.subscripts == -1) {
      if (!kit::Check(false)) return nullptr;
      return Py_NewRef(single);
    }
    const textkit::Range range{2, {at.subscripts, at.args}};
    Ref existing = Ref::steal(textkit::gApi.AsStr(record->ibytes, &range));
    if (!existing) return nullptr;
    // The existing text includes its brackets, as does the list SpecializeOverload builds, so the
    // two compare directly. It is a comparison of spelling: one type written in two ways counts as
    // different.
    const int same = PyObject_RichCompareBool(existing.get(), leaf_subscripts, Py_EQ);
    if (same != 0) return same < 0 ? nullptr : Py_NewRef(single);
    if (!CheckExistingItems(existing.get(), leaf_subscripts)) return nullptr;
  }
  Ref ibytes = Ref::steal(Spliced(record->ibytes, at.subscripts, at.args, leaf_subscripts));
  return ibytes ? namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::ReplaceInfoBytes>(record, ibytes.get())
                : nullptr;
}

// Collects one value per type variable name, in the order of the details' name list, spells each
// for the scope around the def, and hands the bracketed text to SpecializeDefSingle. The def's
// record comes back unchanged when the callable has no details or no variable has a value.
PyObject* SpecializeOverload(Self* self, PyObject* overload, PyObject* typevar_bindings, PyObject* ctx) {
  if (overload == Py_None) {
    kit::NoneHasNo("def_single");
    return nullptr;
  }
  if (!kit::ConvertType(overload, gOverloadType, false)) return nullptr;
  PyObject* def_single = reinterpret_cast<OverloadObject*>(overload)->def_single;
  if (self->fDetailsStore == Py_None) {
    kit::NoneHasNo("GetCallableDetails");
    return nullptr;
  }
  Ref details = kit::CallMethod<"GetCallableDetails">(self->fDetailsStore, def_single, ctx);
  if (!details) return nullptr;
  if (details.get() == Py_None) return Py_NewRef(def_single);
  SingleT* record = AsSingle(def_single, "loc");
  Ref names = record ? kit::CallMethod<"GetTypeVarNameList">(details.get(), record->loc) : Ref();
  if (!names) return nullptr;
  Ref values = Ref::steal(PyList_New(0));
  if (!values) return nullptr;
  PyObject* self_name = *gNamefacts.api.kSelfTypeVarName;
  const bool ok = kit::ForEach(names.get(), [&](PyObject* name) {
    // Tested inside the loop, so None bindings are an error only when there is at least one name
    // to look up.
    if (typevar_bindings == Py_None) return kit::NoneHasNo("get");
    PyObject* value = PyDict_GetItemWithError(typevar_bindings, name);
    // A null result means either a missing key or an error, and only PyErr_Occurred separates
    // them. A missing key becomes None, which keeps the variable's position in the list.
    if (!value && PyErr_Occurred()) return false;
    Ref held = Ref::borrow(value ? value : Py_None);
    if (!kit::ConvertType(held.get(), gFullyScopedNameType)) return false;
    if (held.get() == Py_None) {
      // The self type variable is the one name with a fallback: without a binding, its value is
      // asked of the details.
      const int is_self = PyObject_RichCompareBool(name, self_name, Py_EQ);
      if (is_self < 0) return false;
      if (is_self) held = kit::CallMethod<"GetSelfTypeVarValue">(details.get(), Py_True);
      if (!held) return false;
    }
    return PyList_Append(values.get(), held.get()) == 0;
  });
  if (!ok) return nullptr;
  // Unbound variables at the end are dropped, while those in the middle stay so that later values
  // keep their index. Values A, None, B, None give n = 3 and the text `[A,,B]`.
  Py_ssize_t n = PyList_GET_SIZE(values.get());
  while (n > 0 && PyList_GET_ITEM(values.get(), n - 1) == Py_None) --n;
  if (n == 0) return Py_NewRef(def_single);
  Ref defined = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScope>(record));
  ScopeT* scope = defined ? AsScope(defined.get(), "Parent") : nullptr;
  // Names are spelled for the parent of the def's own scope, since the subscripts sit on the def's
  // name and not inside its body.
  Ref target = scope ? Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::Parent>(scope, 0)) : Ref();
  if (!target) return nullptr;
  Ref parts = Ref::steal(PyList_New(0));
  if (!parts) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* value = PyList_GET_ITEM(values.get(), i);
    Ref part = value == Py_None ? Ref::steal(PyUnicode_FromString("")) : PrefixForScope(self, value, target.get(), ctx);
    if (!part || PyList_Append(parts.get(), part.get()) < 0) return nullptr;
  }
  Ref comma = Ref::steal(PyUnicode_FromString(","));
  Ref joined = comma ? Ref::steal(PyUnicode_Join(comma.get(), parts.get())) : Ref();
  Ref leaf = joined ? Ref::steal(PyUnicode_FromFormat("[%U]", joined.get())) : Ref();
  return leaf ? SpecializeDefSingle(self, def_single, leaf.get()) : nullptr;
}

// An instance scope gives the bare leaf name of its class, and a class scope gives that leaf
// wrapped in typing's `Type[...]`. The text stays bare when the type's parent is def_scope itself
// in the same file; otherwise it is prefixed with its origin and put in parentheses.
PyObject* GetTypeHintForScope(Self*, PyObject* type_as_scope, PyObject* def_scope) {
  ScopeT* type_scope = AsScope(type_as_scope, "name");
  ScopeT* where = type_scope ? AsScope(def_scope, "loc") : nullptr;
  if (!where) return nullptr;
  const int instance = gNamefacts.api.IsInstanceScope(type_scope->name);
  if (instance < 0) return nullptr;
  Ref cls_name =
      instance ? Ref::steal(gNamefacts.api.GetClassForInstanceName(type_scope->name)) : Ref::borrow(type_scope->name);
  Ref plain = cls_name ? Ref::steal(gNamefacts.api.RemoveAllScopeIndicies(cls_name.get(), nullptr)) : Ref();
  Ref split = plain ? Ref::steal(gNamefacts.api.ParentAndLeafScopeNames(plain.get())) : Ref();
  Ref parent, leaf;
  if (!split || !kit::Unpack(split.get(), kit::Unpacking::Compiled, parent, leaf)) return nullptr;
  Ref hint =
      instance ? leaf
               : Ref::steal(PyUnicode_FromFormat("%UType[%U]", *gNamefacts.api.kTypingModuleSymbolDotStr, leaf.get()));
  if (!hint) return nullptr;
  // The location is compared first because equal scope names in two files are still different
  // scopes. The parent name decides only when the files agree.
  const int other_file = PyObject_RichCompareBool(type_scope->loc, where->loc, Py_NE);
  if (other_file < 0) return nullptr;
  int other_scope = 0;
  if (!other_file) {
    other_scope = PyObject_RichCompareBool(parent.get(), where->name, Py_NE);
    if (other_scope < 0) return nullptr;
    if (!other_scope) return hint.release();
  }
  Ref utf8 = Ref::steal(textkit::gApi.AsUtf8(hint.get(), nullptr));
  // The location is passed only when the files differ, the parent scope in both cases.
  Ref prefixed = utf8 ? Ref::steal(gNamefacts.api.PrefixWithLocationAndScope(
                            utf8.get(), other_file ? type_scope->loc : Py_None, parent.get()))
                      : Ref();
  Ref text = prefixed ? Ref::steal(textkit::gApi.AsStr(prefixed.get(), nullptr)) : Ref();
  return text ? PyUnicode_FromFormat("(%U)", text.get()) : nullptr;
}

}  // namespace applyreason
