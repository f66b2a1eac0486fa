// Names declared global or nonlocal in a scope: the scope that owns the name
// learns that it is the name seen from the declaring scope, and for a global
// where the declaring scope assigns or annotates it.
#include "duderuro/nestwalker/secondary/singlescope/secondaryscan.h"

namespace nestwalker::secondaryscan {

namespace {

// The primary record's (for_loc, for_scope) of its key.
bool KeyPlace(Self* self, Ref& loc, Ref& scope) {
  Ref key = kit::Attr<"key">(self->fPrimaryInfo);
  loc = key ? kit::Attr<"for_loc">(key.get()) : Ref();
  scope = loc ? kit::Attr<"for_scope">(key.get()) : Ref();
  return static_cast<bool>(scope);
}

// 1 for the module scope, 0 otherwise, -1 with an error.
int IsModuleScope(PyObject* scope) {
  Ref top = CallNamefacts<"IsTopLevelModuleScope">(scope);
  return top ? PyObject_IsTrue(top.get()) : -1;
}

// The plain-equivalent term of a name.
Ref PlainEquivTerm(PyObject* name) {
  // The spec bytes come first and the name follows in UTF-8, because info terms are bytes while
  // names are str.
  Ref spec = NamefactsValue<"kPlainEquivSpec">();
  Ref text = spec ? Ref::steal(singlescope::AsUtf8(name)) : Ref();
  if (!text || !kit::ExpectType(spec.get(), &PyBytes_Type, false)) return Ref();
  return Ref::steal(PyBytes_FromFormat("%s%s", PyBytes_AsString(spec.get()), PyBytes_AsString(text.get())));
}

// The derived record of the scope `scope` of `loc` (borrowed into `derived`,
// None when refused).
bool DerivedFor(Self* self, PyObject* loc, PyObject* scope, PyObject* ctx, Ref& derived) {
  Ref target = CallNamefacts<"FullyScopedForScopeName">(loc, scope);
  Ref pair = target ? Ref::steal(Table(self)->DerivedInfo_(self, target.get(), ctx)) : Ref();
  if (!pair) return false;
  if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
    PyErr_SetString(PyExc_TypeError, "Expected a (derived, existing) pair");
    return false;
  }
  derived = Ref::borrow(PyTuple_GET_ITEM(pair.get(), 0));
  return true;
}

// The 0 selects type_equivs, the table of plain names. The term still gets its scope prefix on the
// way in, so it is passed as the scanned scope reads it.
bool AddTerm(Self* self, PyObject* derived, PyObject* name, PyObject* term) {
  Ref done = Ref::steal(Table(self)->AddDerivedInfoForName(self, derived, 0, name, term));
  return static_cast<bool>(done);
}

// A value that is not bytes is simply no match and raises no error.
bool StartsWith(PyObject* term, PyObject* prefix) {
  return PyBytes_Check(term) && PyBytes_Check(prefix) && kit::BytesView(term).starts_with(kit::BytesView(prefix));
}

}  // namespace

// Adds to the module scope's derived record one plain term that points back to the declaring
// scope, then that scope's own set and type hint terms for the name. Returns None whether or not
// anything was added.
PyObject* AddInfoForGlobal(Self* self, PyObject* name, PyObject* ctx) {
  if (!kit::ArgType(name, &PyUnicode_Type, "name", false, kit::Match::Subclass)) return nullptr;
  Ref loc, scope;
  if (!KeyPlace(self, loc, scope)) return nullptr;
  const int top = IsModuleScope(scope.get());
  // At module level the name already belongs to the scope that would receive the facts.
  if (top) return top < 0 ? nullptr : kit::NewNone();
  Ref module_scope = NamefactsValue<"kModuleScopeName">();
  Ref derived;
  if (!module_scope || !DerivedFor(self, loc.get(), module_scope.get(), ctx, derived)) return nullptr;
  if (derived.get() == Py_None) return kit::NewNone();
  Ref term = PlainEquivTerm(name);
  // In the record of the module scope the prefix turns this into the name as seen from the
  // declaring scope.
  if (!term || !AddTerm(self, derived.get(), name, term.get())) return nullptr;
  Ref own = kit::CallMethod<"GetInfoBytes">(self->fPrimaryInfo, name);
  if (!own) return nullptr;
  if (own.get() == Py_None) return kit::NewNone();
  Ref set_prefix = NamefactsValue<"kSetPrefix">();
  Ref hint_prefix = set_prefix ? NamefactsValue<"kSetTypeHintPrefix">() : Ref();
  Ref parts = hint_prefix ? Split(own.get(), ";") : Ref();
  if (!parts) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    Ref part = Ref::borrow(PyList_GET_ITEM(parts.get(), i));
    // Only assignments and annotations are passed on. If the name has a set term, a hint term and
    // one of another kind, the first two are added and the third is left out.
    if ((StartsWith(part.get(), set_prefix.get()) || StartsWith(part.get(), hint_prefix.get())) &&
        !AddTerm(self, derived.get(), name, part.get()))
      return nullptr;
  }
  return kit::NewNone();
}

// Walks outwards from the enclosing scope to the first one that sets the name and adds the plain
// term there. For a function c inside b inside a, it asks b, then a, and stops at the module.
// Unlike the global case, the declaring scope's own set terms are not copied.
PyObject* AddInfoForNonlocal(Self* self, PyObject* name, PyObject* ctx) {
  if (!kit::ArgType(name, &PyUnicode_Type, "name", false, kit::Match::Subclass)) return nullptr;
  SharedObjectsObject* shared = Shared(self);
  if (!shared) return nullptr;
  Ref loc, scope;
  if (!KeyPlace(self, loc, scope)) return nullptr;
  const int top = IsModuleScope(scope.get());
  if (top) return top < 0 ? nullptr : kit::NewNone();
  Ref set_prefix = NamefactsValue<"kSetPrefix">();
  if (!set_prefix) return nullptr;
  Ref candidate = CallNamefacts<"ParentScopeName">(scope.get());
  while (candidate) {
    const int at_top = IsModuleScope(candidate.get());
    if (at_top < 0) return nullptr;
    // A nonlocal name cannot belong to the module scope, so the search ends here without an owner.
    if (at_top) return kit::NewNone();
    Ref record = kit::CallMethod<"GetNestFacts">(shared->fInfoCache, loc.get(), candidate.get());
    if (!record) return nullptr;
    // A scope without a record is treated like one that does not know the name, and the search
    // goes on outwards.
    Ref own = record.get() == Py_None ? Ref::borrow(Py_None) : kit::CallMethod<"GetInfoBytes">(record.get(), name);
    if (!own) return nullptr;
    if (own.get() != Py_None) {
      Ref at = CallNamefacts<"NonNestedFindBytes">(own.get(), set_prefix.get());
      // A failed search is marked -2, because -1 is the normal "not found" and is also what a
      // failed conversion returns; the error state separates those two.
      const Py_ssize_t found = at ? PyLong_AsSsize_t(at.get()) : -2;
      if (found == -2 || (found == -1 && PyErr_Occurred())) return nullptr;
      // The nearest scope that sets the name is its owner, so the walk ends here even when its
      // derived record is refused.
      if (found >= 0) {
        Ref derived;
        if (!DerivedFor(self, loc.get(), candidate.get(), ctx, derived)) return nullptr;
        if (derived.get() != Py_None) {
          Ref term = PlainEquivTerm(name);
          if (!term || !AddTerm(self, derived.get(), name, term.get())) return nullptr;
        }
        return kit::NewNone();
      }
    }
    candidate = CallNamefacts<"ParentScopeName">(candidate.get());
  }
  // Reached only when a parent scope could not be computed, with that call's exception still set.
  return nullptr;
}

}  // namespace nestwalker::secondaryscan
