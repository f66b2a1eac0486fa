// CInfoBytesIter: the items of a compound info-bytes string. Its operations
// are reached through its table only; Python sees its fields, construction
// and iteration.
#include "duderuro/reasonloops/internal.h"

namespace reasonloops {

PyTypeObject* gInfoBytesIterType = nullptr;

namespace {

using Self = InfoBytesIterObject;
using VT = InfoBytesIterVTable;
InfoBytesIterVTable gVTable{};

PyObject* Init(Self* self, PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope, PyObject* engine,
               PyObject* ctx, PyObject* prefix_filter) {
  if (!kit::ConvertType(compound_ibytes, &PyBytes_Type) || !kit::ConvertType(default_scope, &PyUnicode_Type) ||
      !CheckKindFilter(prefix_filter) || !CheckContext(ctx))
    return nullptr;
  kit::Assign(self->fCompoundInfoBytes, Py_NewRef(compound_ibytes));
  kit::Assign(self->fDefaultLoc, Py_NewRef(default_loc));
  kit::Assign(self->fDefaultScope, Py_NewRef(default_scope));
  kit::Assign(self->fEngine, Py_NewRef(engine));
  kit::Assign(self->fPrefixFilter, Py_NewRef(prefix_filter));
  kit::Assign(self->fCtx, Py_NewRef(ctx));
  self->fNextPosition = 0;
  kit::Assign(self->fCurrentTriple, Py_NewRef(gNotStartedIterValue));
  Py_RETURN_NONE;
}

PyObject* Done(Self* self) {
  if (!Succeeded(self->vtab->Init(self, Py_None, Py_None, Py_None, Py_None, Py_None, Py_None))) return nullptr;
  if (!gInfoBytesPool.Give(reinterpret_cast<PyObject*>(self))) return nullptr;
  Py_RETURN_NONE;
}

using Policy = kit::ByClass<&gInfoBytesIterType>;
using DoneOp = kit::Op<"Done", &VT::Done, Done>;
using InitOp = kit::Op<"_Init", &VT::Init, Init, "compound_ibytes", "default_loc", "default_scope", "engine", "ctx",
                       "prefix_filter">;
using GetNextOp = kit::Op<"GetNext", &VT::GetNext, Pending<PyObject*, nullptr, Self*>>;
using GetCurrentLocationOp = kit::Op<"GetCurrentLocation", &VT::GetCurrentLocation, Pending<PyObject*, nullptr, Self*>>;
using GetCurrentScopeOp = kit::Op<"GetCurrentScope", &VT::GetCurrentScope, Pending<PyObject*, nullptr, Self*>>;
using GetCurrentInfoBytesOp =
    kit::Op<"GetCurrentInfoBytes", &VT::GetCurrentInfoBytes, Pending<PyObject*, nullptr, Self*>>;
struct GetCurrentKindOp
    : kit::Op<"GetCurrentKind", &VT::GetCurrentKind, Pending<unsigned char, static_cast<unsigned char>(255), Self*>> {
  static constexpr unsigned char kError = 255;
};
struct AdvanceToNextOp : kit::Op<"AdvanceToNext", &VT::AdvanceToNext, Pending<int, -2, Self*>> {
  static constexpr int kError = -2;
};
using ProcessStartOp =
    kit::Op<"_ProcessSingleInfoBytesStart", &VT::ProcessSingleInfoBytesStart, Pending<PyObject*, nullptr, Self*>>;
using GetLocOp = kit::Op<"_GetLocFromBytes", &VT::GetLocFromBytes,
                         Pending<PyObject*, nullptr, Self*, Py_ssize_t, Py_ssize_t>, "start", "end">;
using FindEndOp = kit::Op<"_FindStringLiteralEnd", &VT::FindStringLiteralEnd,
                          Pending<Py_ssize_t, static_cast<Py_ssize_t>(-1), Self*, Py_ssize_t>, "first_quote_pos">;
using Ops =
    kit::Operations<Policy, DoneOp, InitOp, GetNextOp, GetCurrentLocationOp, GetCurrentScopeOp, GetCurrentInfoBytesOp,
                    GetCurrentKindOp, AdvanceToNextOp, ProcessStartOp, GetLocOp, FindEndOp>;

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using FieldsT = kit::Fields<Self, kit::Field<"_fCompoundInfoBytes", &Self::fCompoundInfoBytes, kRead>,
                            kit::Field<"_fDefaultLoc", &Self::fDefaultLoc, kRead>,
                            kit::Field<"_fDefaultScope", &Self::fDefaultScope, kRead>,
                            kit::Field<"_fEngine", &Self::fEngine, kRead>, kit::Field<"_fCtx", &Self::fCtx, kRead>,
                            kit::Field<"_fPrefixFilter", &Self::fPrefixFilter, kRead>,
                            kit::Field<"_fNextPosition", &Self::fNextPosition, kit::kReadOnly>,
                            kit::Field<"_fCurrentTriple", &Self::fCurrentTriple, kRead>>;
using Cls = kit::Class<Self, FieldsT>;

int PyInit(Self* self, PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope, PyObject* engine,
           PyObject* ctx, kit::Opt<PyObject*> prefix_filter) {
  if (!Succeeded(
          self->vtab->Init(self, compound_ibytes, default_loc, default_scope, engine, ctx, prefix_filter.or_(Py_None))))
    return -1;
  return 0;
}

PyMethodDef kMethods[] = {NextDef<Self>(), kit::kEnd};

}  // namespace

bool MakeInfoBytesIter(PyObject* m) {
  Ops::Fill(gVTable);
  if (!Cls::Make(m, {.name = "duderuro.reasonloops.CInfoBytesIter",
                     .methods = kMethods,
                     .init = kit::Def<"__init__", PyInit, "compound_ibytes", "default_loc", "default_scope", "engine",
                                      "ctx", "prefix_filter">::Init(),
                     .vtable = &gVTable,
                     .slots = kIterSlots<Self>}))
    return false;
  gInfoBytesIterType = Cls::type;
  return true;
}

InfoBytesIterObject* InfoBytesIter(PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
                                   PyObject* engine, PyObject* ctx, PyObject* prefix_filter) {
  if (kit::gAssertions && !PyBytes_Check(compound_ibytes)) {
    PyErr_SetString(PyExc_AssertionError, "compound_ibytes must be bytes");
    return nullptr;
  }
  PyObject* o = gInfoBytesPool.Take();
  if (o) {
    auto* it = reinterpret_cast<Self*>(o);
    if (!Succeeded(it->vtab->Init(it, compound_ibytes, default_loc, default_scope, engine, ctx, prefix_filter))) {
      Py_DECREF(o);
      return nullptr;
    }
    return it;
  }
  if (PyErr_Occurred()) return nullptr;
  return reinterpret_cast<Self*>(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gInfoBytesIterType),
                                                              compound_ibytes, default_loc, default_scope, engine, ctx,
                                                              prefix_filter, nullptr));
}

}  // namespace reasonloops
