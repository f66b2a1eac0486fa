// CSingleResolvedIter: resolved-symbol records of compound info bytes or of
// name-lookup results.
#include "duderuro/reasonloops/internal.h"

namespace reasonloops {

PyTypeObject* gSingleResolvedIterType = nullptr;

namespace {

using Self = SingleResolvedIterObject;
using VT = SingleResolvedIterVTable;
SingleResolvedIterVTable gVTable{};

PyObject* Clear(Self* self) {
  kit::Assign(self->fInfoBytesIter, Py_NewRef(Py_None));
  kit::Assign(self->fSpecializedClsDetails, Py_NewRef(Py_None));
  kit::Assign(self->fPendingSingleList, Py_NewRef(Py_None));
  kit::Assign(self->fRemainingLookupResults, Py_NewRef(Py_None));
  kit::Assign(self->fEngine, Py_NewRef(Py_None));
  kit::Assign(self->fCtx, Py_NewRef(Py_None));
  kit::Assign(self->fPrefixFilter, Py_NewRef(Py_None));
  self->fTransformSingles = true;
  kit::Assign(self->fPyiClassForMismatchTransform, Py_NewRef(Py_None));
  Py_RETURN_NONE;
}

PyObject* Done(Self* self) {
  if (self->fInfoBytesIter != Py_None) {
    auto* inner = reinterpret_cast<InfoBytesIterObject*>(self->fInfoBytesIter);
    if (!Succeeded(inner->vtab->Done(inner))) return nullptr;
  }
  if (!Succeeded(self->vtab->Clear(self))) return nullptr;
  if (!gSingleResolvedPool.Give(reinterpret_cast<PyObject*>(self))) return nullptr;
  Py_RETURN_NONE;
}

using Policy = kit::ByClass<&gSingleResolvedIterType>;
template <class... A>
constexpr auto kLater = Pending<PyObject*, nullptr, Self*, A...>;
using Ops = kit::Operations<
    Policy, kit::Op<"Done", &VT::Done, Done>, kit::Op<"_Clear", &VT::Clear, Clear>,
    kit::Op<"_Init", &VT::Init, kLater<PyObject*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*, bool>,
            "compound_ibytes", "default_loc", "default_scope", "engine", "ctx", "prefix_filter",
            "transform_singles=True">,
    kit::Op<"_InitWithNameLookupResults", &VT::InitWithNameLookupResults,
            kLater<PyObject*, PyObject*, PyObject*, PyObject*, bool>, "lookup_results", "engine", "ctx",
            "prefix_filter", "transform_singles=True">,
    kit::Op<"_InitSpecializedClsInfo", &VT::InitSpecializedClsInfo, kLater<PyObject*, PyObject*, PyObject*, PyObject*>,
            "default_loc", "default_scope_name", "engine", "ctx">,
    kit::Op<"_InitClassMismatchTransform", &VT::InitClassMismatchTransform, kLater<>>,
    kit::Op<"_PopNextLookupResultAndGetNext", &VT::PopNextLookupResultAndGetNext, kLater<>>,
    kit::Op<"GetNext", &VT::GetNext, kLater<>>,
    kit::Op<"_GetSingleForInfoBytes", &VT::GetSingleForInfoBytes, kLater<PyObject*, PyObject*>, "scope", "ibytes">,
    kit::Op<"_TransformClassMismatch", &VT::TransformClassMismatch, kLater<PyObject*>, "single">>;

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using FieldsT = kit::Fields<Self, kit::Field<"_fInfoBytesIter", &Self::fInfoBytesIter, kRead>,
                            kit::Field<"_fSpecializedClsDetails", &Self::fSpecializedClsDetails, kRead>,
                            kit::Field<"_fPendingSingleList", &Self::fPendingSingleList, kRead>,
                            kit::Field<"_fRemainingLookupResults", &Self::fRemainingLookupResults, kRead>,
                            kit::Field<"_fEngine", &Self::fEngine, kRead>, kit::Field<"_fCtx", &Self::fCtx, kRead>,
                            kit::Field<"_fPrefixFilter", &Self::fPrefixFilter, kRead>,
                            kit::Field<"_fTransformSingles", &Self::fTransformSingles, kit::kReadOnly>,
                            kit::Field<"_fPyiClassForMismatchTransform", &Self::fPyiClassForMismatchTransform, kRead>>;
using Cls = kit::Class<Self, FieldsT>;

int PyInit(Self* self, PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope, PyObject* engine,
           PyObject* ctx, kit::Opt<PyObject*> prefix_filter) {
  if (!Succeeded(self->vtab->Init(self, compound_ibytes, default_loc, default_scope, engine, ctx,
                                  prefix_filter.or_(Py_None), true)))
    return -1;
  return 0;
}

PyMethodDef kExtra[] = {NextDef<Self>()};

}  // namespace

bool MakeSingleResolvedIter(PyObject* m) {
  Ops::Fill(gVTable);
  if (!Cls::Make(m, {.name = "duderuro.reasonloops.CSingleResolvedIter",
                     .methods = Ops::Methods({kExtra[0]}),
                     .init = kit::Def<"__init__", PyInit, "compound_ibytes", "default_loc", "default_scope", "engine",
                                      "ctx", "prefix_filter">::Init(),
                     .vtable = &gVTable,
                     .slots = kIterSlots<Self>}))
    return false;
  gSingleResolvedIterType = Cls::type;
  return true;
}

SingleResolvedIterObject* ClearedSingleResolvedIter() {
  if (PyObject* o = gSingleResolvedPool.Take()) return reinterpret_cast<Self*>(o);
  if (PyErr_Occurred()) return nullptr;
  kit::Ref o = kit::Ref::steal(Cls::New(gSingleResolvedIterType, nullptr, nullptr));
  if (!o) return nullptr;
  auto* it = reinterpret_cast<Self*>(o.get());
  if (!Succeeded(it->vtab->Clear(it))) return nullptr;
  return reinterpret_cast<Self*>(o.release());
}

SingleResolvedIterObject* SingleResolvedIter(PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
                                             PyObject* engine, PyObject* ctx, PyObject* prefix_filter) {
  Self* it = ClearedSingleResolvedIter();
  if (!it) return nullptr;
  if (!Succeeded(it->vtab->Init(it, compound_ibytes, default_loc, default_scope, engine, ctx, prefix_filter, true))) {
    Py_DECREF(it);
    return nullptr;
  }
  return it;
}

SingleResolvedIterObject* SingleResolvedIterForLookupResults(PyObject* lookup_results, PyObject* engine, PyObject* ctx,
                                                             PyObject* prefix_filter) {
  Self* it = ClearedSingleResolvedIter();
  if (!it) return nullptr;
  if (!Succeeded(it->vtab->InitWithNameLookupResults(it, lookup_results, engine, ctx, prefix_filter, true))) {
    Py_DECREF(it);
    return nullptr;
  }
  return it;
}

}  // namespace reasonloops
