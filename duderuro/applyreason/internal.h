// What the sources of duderuro.applyreason share: the module's classes, the
// bound classes and entries its own code reads, and the class makers.
#pragma once

#include "duderuro/applyreason/applyreason.h"
#include "duderuro/hintreason/hintreason.h"
#include "duderuro/namefacts/namefacts.h"
#include "duderuro/reasonframe/reasonframe.h"
#include "duderuro/recencymap/recencymap.h"
#include "duderuro/sitememo/sitememo.h"
#include "duderuro/srctools/srctools.h"
#include "environment/reasonnotes/reasonnotes.h"
#include "kit/kit.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace applyreason {

// The module's classes, kept for the process.
extern PyTypeObject* gOverloadGroupType;
extern PyTypeObject* gOverloadType;
extern PyTypeObject* gHintInfoType;
extern PyTypeObject* gSingleOverloadArgDataType;
extern PyTypeObject* gCallableMatchDataType;
extern PyTypeObject* gPerOverloadMatchDataType;
extern PyTypeObject* gCallableSupportType;

// Bound classes that argument checks name; null until bound.
extern PyTypeObject* gFullyScopedNameType;
extern PyTypeObject* gArgTextInfoType;
extern PyTypeObject* gSingleResolvedInfoType;
extern PyTypeObject* gDefInfoType;
extern PyTypeObject* gSiteMemoType;
extern PyTypeObject* gDetailsStoreType;
extern PyTypeObject* gDeducerType;
extern PyTypeObject* gTypingGenericSupportType;
extern PyTypeObject* gScopeType;
extern PyTypeObject* gCallableDetailsType;

// What the module's own code calls of its neighbours.
extern destroyable::Imports gDestroyable;
extern namefacts::Imports gNamefacts;
extern recencymap::Imports gRecencymap;
extern reasonframe::Imports gReasonframe;
extern srctools::Imports gSrctools;
extern reasonnotes::Imports gReasonnotes;
extern hintreason::Imports gHintreason;

// The details store's GetDetails or GetDetailsSet of `x`: through its table
// when the store is the environment's own class (whose methods no Python
// override replaces), else by name.
template <kit::FixedString Name, auto Slot>
kit::Ref AskStore(PyObject* store, PyObject* x, PyObject* ctx) {
  if (Py_TYPE(store) == gReasonnotes.detailsStoreImpl.type &&
      reinterpret_cast<reasonnotes::DetailsStoreImplObject*>(store)->fEngine != Py_None) {
    auto* s = reinterpret_cast<reasonnotes::DetailsStoreObject*>(store);
    return kit::Ref::steal((static_cast<const reasonnotes::DetailsStoreVTable*>(s->vtab)->*Slot)(s, x, ctx));
  }
  return kit::CallMethod<Name>(store, x, ctx);
}
inline kit::Ref StoreDetails(PyObject* store, PyObject* x, PyObject* ctx) {
  return AskStore<"GetDetails", &reasonnotes::DetailsStoreVTable::GetDetails>(store, x, ctx);
}
inline kit::Ref StoreDetailsSet(PyObject* store, PyObject* resolved, PyObject* ctx) {
  return AskStore<"GetDetailsSet", &reasonnotes::DetailsStoreVTable::GetDetailsSet>(store, resolved, ctx);
}

// The kind filter of class, function, method and unbound-method infos (None
// until the module body makes it; no module attribute).
extern PyObject* gClassOrDefInfoOnly;

// A new such filter (kindfilter.cpp; needs namefacts bound).
PyObject* NewClassOrDefInfoOnly();

// A row answering a count or a three-valued verdict: -2 is its error value.
template <kit::FixedString Name, auto Member, auto Impl, kit::FixedString... P>
struct SizeOp : kit::Op<Name, Member, Impl, P...> {
  static constexpr Py_ssize_t kError = kFailed;
};

// Argument checks: an instance of `type` (subclasses too) or None, else
// kit::ArgType's TypeError. A class not bound yet (the module still loading) refuses every object.
inline bool CheckArg(PyObject* o, PyTypeObject* type, const char* name) {
  if (o == Py_None) return true;
  if (!type) {
    PyErr_Format(PyExc_RuntimeError, "%s is still being imported", kModuleName);
    return false;
  }
  return kit::ArgType(o, type, name, true, kit::Match::Subclass);
}

// Class set-up, one source per class, in the order the module makes them.
bool MakeOverloadGroup(PyObject* m);
bool MakeOverload(PyObject* m);
bool MakeHintInfo(PyObject* m);
bool MakeSingleOverloadArgData(PyObject* m);
bool MakeCallableMatchData(PyObject* m);
bool MakePerOverloadMatchData(PyObject* m);
bool MakeCallableSupport(PyObject* m);  // once CDestroyable is bound

// Binding (binding.cpp): the modules outside the inference cycle, then the
// other members of the cycle.
bool BindOutside(const kit::Binder& b);
bool BindCycleMembers(const kit::Binder& b);

}  // namespace applyreason
