// _CHintInfo: a parameter's type hint prepared for matching.
#include "duderuro/applyreason/internal.h"

namespace applyreason {

// Makes the Python class that holds one parameter's hint: __init__ stores the term, the resolved
// set, the slice flag and the type variable names, which Python code can then only read. The
// details set starts as None and is filled by GetDetailsSet from the store its caller passes in,
// so the record itself holds no store. MakeHintInfo has to succeed before gHintInfoType can serve
// in type checks, as the pointer is null until then.
PyTypeObject* gHintInfoType = nullptr;

namespace {

using Self = HintInfoObject;
using VT = HintInfoVTable;

VT gVTable{};

// The store's details of the resolved hint, asked once; a set worked out in
// an incomplete inference is handed back without being kept.
PyObject* GetDetailsSet(Self* self, PyObject* details_store, PyObject* ctx) {
  if (!CheckArg(details_store, gDetailsStoreType, "details_store")) return nullptr;
  if (self->details_set != Py_None) return Py_NewRef(self->details_set);
  // CheckArg lets None through, so a None store is refused here; a set already kept is handed out
  // above even then.
  if (details_store == Py_None) {
    kit::NoneHasNo("GetDetailsSet");
    return nullptr;
  }
  kit::Ref details = StoreDetailsSet(details_store, self->resolved, ctx);
  if (!details) return nullptr;
  // A ctx that is not an inference context, such as None, counts as complete, so its result is
  // kept.
  const bool incomplete = PyObject_TypeCheck(ctx, gReasonframe.inferContext.type) &&
                          reinterpret_cast<reasonframe::InferContextObject*>(ctx)->fIncomplete;
  // The field is tested again because the store call may have come back to this object and filled
  // it; the set kept first stays.
  if (!incomplete && self->details_set == Py_None) kit::Assign(self->details_set, Py_NewRef(details.get()));
  return details.release();
}

struct GetDetailsSetOp : kit::Op<"GetDetailsSet", &VT::GetDetailsSet, GetDetailsSet, "details_store", "ctx">,
                         kit::ArgClasses<kit::SubclassArg<0, &gDetailsStoreType>> {};

using Ops = kit::Operations<kit::ByClass<&gHintInfoType>, GetDetailsSetOp>;

// Running __init__ again also puts details_set back to None, so details of the former resolved set
// are not served for the new one.
int Init(Self* self, PyObject* term, kit::Typed<&PySet_Type> resolved, bool is_slice,
         kit::Typed<&PyList_Type> typevar_names) {
  if (!CheckArg(term, gFullyScopedNameType, "term")) return -1;
  kit::Assign(self->term, Py_NewRef(term));
  kit::Assign(self->resolved, Py_NewRef(resolved.get()));
  self->is_slice = is_slice;
  kit::Assign(self->typevar_names, Py_NewRef(typevar_names.get()));
  kit::Assign(self->details_set, Py_NewRef(Py_None));
  return 0;
}

PyObject* Repr(PyObject* o) {
  auto* self = reinterpret_cast<Self*>(o);
  return PyUnicode_FromFormat("_CHintInfo(%R, resolved=%R, is_slice=%s, typevar_names=%R, details_set=%R)", self->term,
                              self->resolved, self->is_slice ? "True" : "False", self->typevar_names,
                              self->details_set);
}

PyType_Slot kSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(Repr)}, {0, nullptr}};

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using FieldsT =
    kit::Fields<Self, kit::Field<"term", &Self::term, kRead>, kit::Field<"resolved", &Self::resolved, kRead>,
                kit::Field<"is_slice", &Self::is_slice, kit::kReadOnly>,
                kit::Field<"typevar_names", &Self::typevar_names, kRead>,
                kit::Field<"details_set", &Self::details_set, kRead>>;
using Cls = kit::Class<Self, FieldsT>;

}  // namespace

bool MakeHintInfo(PyObject* m) {
  // The table is filled before the class is made with its address, and the type pointer is set
  // only once Make succeeds.
  Ops::Fill(gVTable);
  if (!Cls::Make(m, {.name = "duderuro.applyreason._CHintInfo",
                     .methods = Ops::Methods(),
                     .init = kit::Def<"__init__", Init, "term", "resolved", "is_slice", "typevar_names">::Init(),
                     .vtable = &gVTable,
                     .slots = kSlots}))
    return false;
  gHintInfoType = Cls::type;
  return true;
}

}  // namespace applyreason
