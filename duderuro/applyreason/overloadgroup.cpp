// _COverloadGroup: the overloads of one callable.
#include "duderuro/applyreason/internal.h"

namespace applyreason {

// Null until MakeOverloadGroup succeeds; type checks against it depend on that call having been
// made first.
PyTypeObject* gOverloadGroupType = nullptr;

namespace {

using Self = OverloadGroupObject;

// The group keeps the very list it is given, not a copy, so a later change to that list shows in
// the group.
int Init(Self* self, kit::Typed<&PyList_Type> overload_list) {
  kit::Assign(self->overload_list, Py_NewRef(overload_list.get()));
  return 0;
}

PyObject* Repr(PyObject* o) {
  return PyUnicode_FromFormat("_COverloadGroup(%R)", reinterpret_cast<Self*>(o)->overload_list);
}

PyType_Slot kSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(Repr)}, {0, nullptr}};

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using FieldsT = kit::Fields<Self, kit::Field<"overload_list", &Self::overload_list, kRead>>;
using Cls = kit::Class<Self, FieldsT>;

}  // namespace

bool MakeOverloadGroup(PyObject* m) {
  if (!Cls::Make(m, {.name = "duderuro.applyreason._COverloadGroup",
                     .init = kit::Def<"__init__", Init, "overload_list">::Init(),
                     .slots = kSlots}))
    return false;
  // Published after the class is made, so a failed Make leaves the pointer as it was.
  gOverloadGroupType = Cls::type;
  return true;
}

}  // namespace applyreason
