// What the two sources of CNestFactsIter share: its operations, called
// directly by the walk (the class is final), and the lists and set it fills.
#pragma once

#include "duderuro/reasonloops/neighbours.h"

namespace reasonloops::nestwalk {

using Self = NestFactsIterObject;

// The walk's own step name for the builtins module, and the record name of
// the star imports.
PyObject* Builtins();
PyObject* Star();

// Keeps the arguments of an operation alive while it calls out: they may
// be fields of the iterator, which a callee could reset.
template <class... A>
struct Hold {
  explicit Hold(A*... a) : refs{kit::Ref::borrow(reinterpret_cast<PyObject*>(a))...} {}
  kit::Ref refs[sizeof...(A)];
};
// Appends a record or None to the pending list, made on first use.
bool AddPending(Self* self, PyObject* item);
// Adds the pair to the pairs seen (made on first use); `already` tells
// whether it was there.
bool AddPairSeen(Self* self, PyObject* loc, PyObject* scope_name, bool& already);

// A module function looked up at the call: module.Name(args...).
template <kit::FixedString Name, class... A>
kit::Ref ModuleCall(const char* module, A... args) {
  kit::Ref m = kit::Ref::steal(PyImport_ImportModule(module));
  if (!m) return kit::Ref();
  return kit::CallMethod<Name>(m.get(), args...);
}

PyObject* Init(Self* self, PyObject* loc, PyObject* scope, PyObject* engine, PyObject* ctx, bool include_builtins,
               bool attrib_resolution, bool leaf_only, bool skip_import_star, PyObject* fallback_leaf_loc);
PyObject* Done(Self* self);
PyObject* InitNonBlank(Self* self);
PyObject* AddInstanceScopesToExtraList(Self* self, PyObject* loc, PyObject* leaf_scope, PyObject* fallback_leaf_loc);
PyObject* InitForClassAttribResolution(Self* self, PyObject* maybe_leaf_info);
PyObject* GetNext(Self* self);
int IsDefScope(Self* self, PyObject* scope_info);
PyObject* GetNextScope(Self* self, PyObject* scope, PyObject* scope_info);
PyObject* AddNonInstanceScopeBasesToExtraList(Self* self, bool is_def);
PyObject* FetchScope(Self* self, PyObject* loc, PyObject* scope, bool add_extra);
PyObject* FetchNonGlobalNoIndexScope(Self* self, PyObject* loc, PyObject* scope, bool add_extra);
PyObject* AddToPendingList(Self* self, PyObject* info, bool add_extra);
PyObject* AddExtraToPendingList(Self* self, PyObject* info);
PyObject* FetchBuiltins(Self* self);
PyObject* AddImportStarInfoToExtraList(Self* self, PyObject* info);
PyObject* GetNestFactsForImportStar(Self* self, PyObject* imp_loc, PyObject* info);
PyObject* AddImplicitPackageInfoToExtraList(Self* self, PyObject* init_loc, PyObject* init_info);

}  // namespace reasonloops::nestwalk
