// duderuro.reasonquirks: the engine's special-case support for trailers.
// This stand-in knows no special case: every question answers None.
#include "platform/reasonquirks/reasonquirks.h"

namespace reasonquirks {
namespace {

using Self = SpecialCasedTypesSupportObject;

// Filled in by Bind. Init and MakeDerived both dereference what it holds, so the import has to
// succeed before either one runs.
destroyable::Imports gBase;
SpecialCasedTypesSupportVTable gVTable;

// Stores None rather than null, so both fields still hold a valid object afterwards, and a second
// call merely stores None again.
PyObject* DestroyImpl(Self* self) {
  kit::Assign(self->fEngine, Py_NewRef(Py_None));
  kit::Assign(self->fTypingSupport, Py_NewRef(Py_None));
  Py_RETURN_NONE;
}

// One function serves all three Resolve slots because they share a signature. It ignores its
// arguments, so None comes back whatever the trailer text is.
PyObject* NoSpecialCase(Self*, PyObject*, PyObject*, PyObject*) { Py_RETURN_NONE; }

// The base initialiser runs first, with an empty tuple and no keywords, so it never sees engine or
// typing_support. If it fails, -1 is returned before either field is touched.
int Init(Self* self, PyObject* engine, PyObject* typing_support) {
  kit::Ref no_signals = kit::Ref::steal(PyTuple_New(0));
  // The null test must come first: a failed tuple allocation short-circuits here instead of
  // reaching tp_init.
  if (!no_signals || gBase.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), no_signals.get(), nullptr) < 0)
    return -1;
  kit::Assign(self->fEngine, Py_NewRef(engine));
  kit::Assign(self->fTypingSupport, Py_NewRef(typing_support));
  return 0;
}

// Goes through the object's own table instead of calling DestroyImpl directly, so a table with
// another function in this slot is honoured for calls from Python too. The three Resolve wrappers
// below do the same.
PyObject* DestroyMethod(Self* self) { return VTableOf(self)->_destroy_impl(self); }

PyObject* ResolveGetItemMethod(Self* self, PyObject* running_set, PyObject* trailer_text, PyObject* ctx) {
  return VTableOf(self)->ResolveGetItem(self, running_set, trailer_text, ctx);
}
PyObject* ResolveGetAttrMethod(Self* self, PyObject* running_set, PyObject* trailer_text, PyObject* ctx) {
  return VTableOf(self)->ResolveGetAttr(self, running_set, trailer_text, ctx);
}
PyObject* ResolveCallMethod(Self* self, PyObject* running_set, PyObject* trailer_text, PyObject* ctx) {
  return VTableOf(self)->ResolveCall(self, running_set, trailer_text, ctx);
}

PyMethodDef kMethods[] = {
    kit::Def<"_destroy_impl", DestroyMethod>::Method(),
    kit::Def<"ResolveGetItem", ResolveGetItemMethod, "running_set", "trailer_text", "ctx">::Method(),
    kit::Def<"ResolveGetAttr", ResolveGetAttrMethod, "running_set", "trailer_text", "ctx">::Method(),
    kit::Def<"ResolveCall", ResolveCallMethod, "running_set", "trailer_text", "ctx">::Method(),
    kit::kEnd,
};

using Fields = kit::Fields<Self,  //
                           kit::Field<"fEngine", &Self::fEngine, kit::kReadOnly | kit::kVisited>,
                           kit::Field<"fTypingSupport", &Self::fTypingSupport, kit::kReadOnly | kit::kVisited>>;
using Support = kit::Class<Self, Fields>;

struct SetUp {
  static bool Bind(kit::Binder& b) { return gBase.Import(b); }

  static bool MakeDerived(PyObject* m) {
    // The base's entries go in before this class's own functions are assigned, so that inheriting
    // cannot replace an override.
    kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gBase.destroyable.vtable);
    gVTable._destroy_impl = DestroyImpl;
    gVTable.ResolveGetItem = NoSpecialCase;
    gVTable.ResolveGetAttr = NoSpecialCase;
    gVTable.ResolveCall = NoSpecialCase;
    // The class is given the address of gVTable, which is why the table has static storage and is
    // filled before this call.
    return Support::Make(m, {.name = "duderuro.reasonquirks.CSpecialCasedTypesSupport",
                             .methods = kMethods,
                             .init = kit::Def<"__init__", Init, "engine", "typing_support">::Init(),
                             .vtable = &gVTable,
                             .base = reinterpret_cast<PyObject*>(gBase.destroyable.type)});
  }
};

}  // namespace

using ThisModule = kit::Module<"duderuro.reasonquirks", SetUp>;

}  // namespace reasonquirks

PyMODINIT_FUNC PyInit_reasonquirks() { return reasonquirks::ThisModule::Init(); }
