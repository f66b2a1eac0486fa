// _CSingleOverloadArgData: one parameter of an overload.
#include "duderuro/applyreason/internal.h"

namespace applyreason {

// Stays null until MakeSingleOverloadArgData succeeds, so code that checks a type against it has
// to run after that call.
PyTypeObject* gSingleOverloadArgDataType = nullptr;

namespace {

using Self = SingleOverloadArgDataObject;

// With assertions on, a parameter whose text carries a hint must come with
// its hint record.
bool HintRecordGiven(PyObject* arg_info, PyObject* hint_info) {
  // A None arg_info has no type_hint to read and passes; with assertions on, only a given arg_info
  // beside a None hint_info reaches the attribute check.
  if (!kit::gAssertions || arg_info == Py_None || hint_info != Py_None) return true;
  kit::Ref hint = kit::Ref::steal(PyObject_GetAttr(arg_info, kit::Interned<"type_hint">()));
  if (!hint) return false;
  // The test is truth, not identity with None, so any falsy type_hint counts as no hint and needs
  // no record.
  const int has_hint = PyObject_IsTrue(hint.get());
  if (has_hint < 0) return false;
  if (has_hint) {
    PyErr_SetNone(PyExc_AssertionError);
    return false;
  }
  return true;
}

int Init(Self* self, PyObject* arg_info, PyObject* hint_info) {
  if (!CheckArg(arg_info, gArgTextInfoType, "arg_info") || !CheckArg(hint_info, gHintInfoType, "hint_info") ||
      !HintRecordGiven(arg_info, hint_info))
    return -1;
  // Every check comes before the first assignment, so a failing __init__ on an object already set
  // up leaves its old pair in place.
  kit::Assign(self->arg_info, Py_NewRef(arg_info));
  kit::Assign(self->hint_info, Py_NewRef(hint_info));
  return 0;
}

PyObject* Repr(PyObject* o) {
  auto* self = reinterpret_cast<Self*>(o);
  return PyUnicode_FromFormat("_CSingleOverloadArgData(%R, hint_info=%R)", self->arg_info, self->hint_info);
}

PyType_Slot kSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(Repr)}, {0, nullptr}};

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using FieldsT =
    kit::Fields<Self, kit::Field<"arg_info", &Self::arg_info, kRead>, kit::Field<"hint_info", &Self::hint_info, kRead>>;
using Cls = kit::Class<Self, FieldsT>;

}  // namespace

bool MakeSingleOverloadArgData(PyObject* m) {
  if (!Cls::Make(m, {.name = "duderuro.applyreason._CSingleOverloadArgData",
                     .init = kit::Def<"__init__", Init, "arg_info", "hint_info">::Init(),
                     .slots = kSlots}))
    return false;
  // Published only once Make has succeeded; a failure leaves the global as it was.
  gSingleOverloadArgDataType = Cls::type;
  return true;
}

}  // namespace applyreason
