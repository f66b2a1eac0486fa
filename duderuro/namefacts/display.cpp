// Text for showing inferred types to the user: the members of a union hint,
// the own name of a named-tuple type and the display form of a generic
// type's subscripts. Everything asked of records, the memo and the engine is
// looked up by name, as the environment's objects provide it.
#include "duderuro/namefacts/internal.h"

namespace namefacts {

using kit::Ref;

namespace {

using StrArg = kit::Typed<&PyUnicode_Type>;

// The truth of an answer, -1 when there is none (an exception set).
int TruthOf(const Ref& answer) { return answer ? PyObject_IsTrue(answer.get()) : -1; }

// The stripped items of a bracketed text between its first and last character.
PyObject* BracketItems(PyObject* text) {
  // The values are start, end and the strip flag. The end of -1 counts from the back like a slice
  // bound, so "[int, str]" is split between its brackets into "int" and "str".
  const SplitOptions opt{3, {1, -1, 1}};
  return NonNestedSplit(text, kit::Interned<",">(), &opt);
}

// FullyScopedName(loc, scope_name, item).UnwrapAndPopPrefixes()
PyObject* UnwrappedItem(PyObject* loc, PyObject* scope_name, PyObject* item) {
  // This reference keeps the scoped name alive while the method in its table runs on it.
  Ref name = Ref::steal(AsObject(FullyScopedName(loc, scope_name, item, nullptr)));
  if (!name) return nullptr;
  return AsFullyScoped(name.get())->vtab->UnwrapAndPopPrefixes(AsFullyScoped(name.get()));
}

// --- SplitUnionTypeHint ----------------------------------------------------------------------------

bool IsDigits(PyObject* s) {
  // A failed call also gives false but leaves its exception set, so the caller has to check for
  // one after a negative answer.
  Ref r = kit::CallMethod<"isdigit">(s);
  return r && r.get() == Py_True;
}

PyObject* SplitUnionTypeHint(StrArg hint) {
  if (hint.get() == Py_None) {
    kit::NoLen(hint);
    return nullptr;
  }
  // A bar separates union members but also encloses the index of a scope name, so the split cuts
  // such names apart and the loop joins them again. "A|0|.C|B" gives "A", "0", ".C", "B"; the
  // first three are merged into "A|0|.C", leaving two members.
  Ref pieces = Ref::steal(NonNestedSplit(hint, kit::Interned<"|">(), nullptr));
  if (!pieces) return nullptr;
  PyObject* list = pieces.get();
  // The size is read anew on each pass because a merge removes items from the list.
  for (Py_ssize_t i = 0; i + 1 < PyList_GET_SIZE(list); ++i) {
    Ref current = Ref::borrow(PyList_GET_ITEM(list, i));
    PyObject* next = PyList_GET_ITEM(list, i + 1);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(current.get());
    // A number counts as an index only if it follows directly: a piece that is empty or ends in a
    // space is not joined with it.
    if (n > 0 && PyUnicode_READ_CHAR(current.get(), n - 1) != ' ' && IsDigits(next)) {
      // An index may be the last piece, with nothing after it. For "A", "0" at i = 0, last is
      // min(3, 2) = 2, so after is the empty string, the merged text is "A|0|" and only the number
      // is removed.
      const Py_ssize_t last = std::min(i + 3, PyList_GET_SIZE(list));
      PyObject* after = last == i + 3 ? PyList_GET_ITEM(list, i + 2) : kit::Interned<"">();
      // next and after are borrowed from the list, so the merged text has to be built before the
      // slice that holds them is deleted.
      current = Ref::steal(PyUnicode_FromFormat("%U|%U|%U", current.get(), next, after));
      if (!current || PyList_SetSlice(list, i + 1, last, nullptr) < 0) return nullptr;
    } else if (PyErr_Occurred()) {
      return nullptr;
    }
    PyObject* stripped = PyObject_CallMethodNoArgs(current.get(), kit::Interned<"strip">());
    // PyList_SetItem takes over the new string, even when it fails, and releases the old item;
    // current holds its own reference to the text until then.
    if (!stripped || PyList_SetItem(list, i, stripped) < 0) return nullptr;
  }
  return pieces.release();
}

// --- _GetNamedTupleDisplayName ------------------------------------------------------------------------

PyObject* GetNamedTupleDisplayName(PyObject* single, PyObject* loc_cache) {
  // The result is a pair of display name and kind. A location outside typing gives (None, None); a
  // typing entry that yields no named-tuple name gives None with its kind; otherwise both are
  // filled.
  Ref loc = kit::Attr<"loc">(single);
  Ref typing = loc ? kit::CallMethod<"IsTypingLoc">(loc_cache, loc.get()) : Ref();
  const int in_typing = typing ? PyObject_IsTrue(typing.get()) : -1;
  if (in_typing < 0) return nullptr;
  if (!in_typing) return PyTuple_Pack(2, Py_None, Py_None);
  Ref name, kind;
  // The kind values are read through pointers and turned into Python ints when needed.
  auto kind_of = [](signed char* k) { return PyLong_FromLong(*k); };
  const int hint = TruthOf(kit::CallMethod<"IsTypeHint">(single));
  if (hint < 0) return nullptr;
  if (hint) {
    Ref b = kit::CallMethod<"GetTypeHintBytes">(single);
    name = b ? Ref::steal(textkit::gApi.AsStr(b.get(), nullptr)) : Ref();
    kind = Ref::steal(kind_of(Variables().kInstanceKind));
  } else {
    const int cls = TruthOf(kit::CallMethod<"IsClass">(single));
    // IsInstance is asked only after a clear "no" from IsClass, so it is not called while an
    // exception from that first question is pending.
    const int inst = cls == 0 ? TruthOf(kit::CallMethod<"IsInstance">(single)) : 0;
    if (cls < 0 || inst < 0) return nullptr;
    if (cls) {
      name = kit::CallMethod<"GetDefinedScopeName">(single);
      kind = Ref::steal(kind_of(Variables().kClassKind));
    } else if (inst) {
      name = kit::CallMethod<"GetClassNameOfInstance">(single);
      kind = Ref::steal(kind_of(Variables().kInstanceKind));
    } else {
      name = Ref::borrow(Py_None);
      kind = Ref::borrow(Py_None);
    }
  }
  // The branches above leave name or kind null on failure; this one test covers them, and
  // none_display relies on kind being set.
  if (!name || !kind) return nullptr;
  auto none_display = [&] { return PyTuple_Pack(2, Py_None, kind.get()); };
  if (name.get() == Py_None) return none_display();
  Ref split = Ref::steal(SplitScopeNameFromSuffixes(name.get()));
  Ref parts[3];  // plain name, index, subscripts
  if (!split || !kit::Unpack(split.get(), parts, kit::Unpacking::Runtime)) return nullptr;
  const Ref& plain = parts[0];
  const Ref& subscripts = parts[2];
  const int named_tuple = PyObject_RichCompareBool(plain.get(), kit::Interned<"NamedTuple">(), Py_EQ);
  if (named_tuple < 0) return nullptr;
  // Only NamedTuple with subscripts goes further, because the name to display is taken from its
  // first subscript item.
  if (!named_tuple || subscripts.get() == Py_None) return none_display();
  Ref items = Ref::steal(BracketItems(subscripts.get()));
  if (!items) return nullptr;
  if (PyList_GET_SIZE(items.get()) == 0) return none_display();
  Ref scope_name = kit::Attr<"scope_name">(single);
  Ref f = scope_name ? Ref::steal(UnwrappedItem(loc.get(), scope_name.get(), PyList_GET_ITEM(items.get(), 0))) : Ref();
  if (!f) return nullptr;
  FullyScopedNameObject* u = AsFullyScoped(f.get());
  // The first item is the type's name written as a string literal. Its value is scoped with the
  // location and scope the item resolved to, not with those of single.
  Ref value = Ref::steal(ObjectForStringLiteral(u->name));
  Ref display = value ? Ref::steal(AsObject(FullyScopedName(u->loc, u->scope_name, value.get(), nullptr))) : Ref();
  return display ? PyTuple_Pack(2, display.get(), kind.get()) : nullptr;
}

// --- _GetDisplaySubscripts ----------------------------------------------------------------------------

PyObject* GetDisplaySubscripts(PyObject* subscripts, PyObject* loc, PyObject* scope, kit::Opt<PyObject*>) {
  // Each lookup runs only if the one before it succeeded, so a missing attribute anywhere in the
  // chain shows up as null items with the exception still set.
  Ref singleton = kit::Attr<"singleton">(gModule);
  Ref singletons = singleton ? kit::CallMethod<"GetSingletons">(singleton.get()) : Ref();
  Ref mgr = singletons ? kit::Attr<"fAnalysisMgr">(singletons.get()) : Ref();
  Ref deducer = mgr ? kit::Attr<"fDeducer">(mgr.get()) : Ref();
  Ref support = deducer ? kit::Attr<"_fTypingGenericSupport">(deducer.get()) : Ref();
  Ref ctx = support ? kit::CallMethod<"NewContext">(deducer.get()) : Ref();
  Ref items = ctx ? Ref::steal(BracketItems(subscripts)) : Ref();
  if (!items) return nullptr;
  // Starts true, so a list without items also ends in the empty string below.
  bool all_any = true;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    Ref f = Ref::steal(UnwrappedItem(loc, scope, PyList_GET_ITEM(items.get(), i)));
    if (!f) return nullptr;
    // The item's own name is the fallback, kept when Resolve yields no symbol.
    Ref text = Ref::borrow(AsFullyScoped(f.get())->name);
    Ref anything = kit::CallMethod<"IsAnything">(support.get(), f.get(), ctx.get());
    const int is_any = anything ? PyObject_IsTrue(anything.get()) : -1;
    if (is_any < 0) return nullptr;
    if (is_any) {
      text = Ref::borrow(kit::Interned<"Any">());
    } else {
      all_any = false;
      Ref found = kit::CallMethod<"Resolve">(deducer.get(), f.get(), ctx.get());
      Ref it = found ? Ref::steal(PyObject_GetIter(found.get())) : Ref();
      if (!it) return nullptr;
      // Only the first symbol found is used for display. A null result may mean an empty iterator
      // or an error, so the exception state decides.
      Ref first_symbol = Ref::steal(PyIter_Next(it.get()));
      if (PyErr_Occurred()) return nullptr;
      if (first_symbol) {
        Ref pair = kit::CallMethod<"GetDisplayName">(first_symbol.get(), Py_True);
        Ref display[2];
        if (!pair || !kit::Unpack(pair.get(), display, kit::Unpacking::Runtime)) return nullptr;
        text = kit::Attr<"name">(display[0].get());
        if (!text) return nullptr;
      }
    }
    // The list of items is reused for the result: each slot gives up its source text and takes
    // over the reference to the display text.
    if (PyList_SetItem(items.get(), i, text.release()) < 0) return nullptr;
  }
  // Subscripts that are all Any add nothing to the display and are dropped, while a mix such as
  // int and Any is shown in full as "[int, Any]".
  if (all_any) return Py_NewRef(kit::Interned<"">());
  Ref joined = Ref::steal(PyUnicode_Join(kit::Interned<", ">(), items.get()));
  return joined ? PyUnicode_FromFormat("[%U]", joined.get()) : nullptr;
}

}  // namespace

PyMethodDef kDisplayFunctions[] = {
    kit::Def<"SplitUnionTypeHint", SplitUnionTypeHint, "hint">::Function(),
    kit::Def<"_GetNamedTupleDisplayName", GetNamedTupleDisplayName, "single", "loc_cache">::Function(),
    kit::Def<"_GetDisplaySubscripts", GetDisplaySubscripts, "subscripts", "loc", "scope", "loc_cache">::Function(),
    kit::kEnd,
};

}  // namespace namefacts
