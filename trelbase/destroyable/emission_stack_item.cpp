// _CEmissionStackItem: one emission under way. Its object fields are Python
// attributes (deleting one sets it to None) and are reported to the cycle
// collector; `stopped` reads as a bool.
#include <utility>

#include "internal.h"

namespace destroyable {
namespace {

using Self = EmissionStackItemObject;

using Fields = kit::Fields<Self,  //
                           kit::Field<"obj", &Self::obj, kit::kHidden | kit::kVisited>,
                           kit::Field<"signal_name", &Self::signal_name, kit::kHidden | kit::kVisited>,
                           kit::Field<"handlers", &Self::handlers, kit::kHidden | kit::kVisited, &PyList_Type>,
                           kit::Field<"stopped", &Self::stopped, kit::kHidden>>;
using Item = kit::Class<Self, Fields>;

int Init(Self* self, PyObject* obj, PyObject* signal_name, kit::Typed<&PyList_Type> handlers) {
  kit::Assign(self->obj, Py_NewRef(obj));
  kit::Assign(self->signal_name, Py_NewRef(signal_name));
  kit::Assign(self->handlers, Py_NewRef(handlers.get()));
  self->stopped = 0;
  return 0;
}

PyObject* GetStopped(PyObject* self, void*) { return PyBool_FromLong(reinterpret_cast<Self*>(self)->stopped); }

int SetStopped(PyObject* self, PyObject* value, void*) {
  if (!value) {
    PyErr_SetString(PyExc_TypeError, "can't delete numeric/char attribute");
    return -1;
  }
  bool flag;
  if (!kit::Convert<bool>::FromPy(value, flag)) return -1;
  reinterpret_cast<Self*>(self)->stopped = flag;
  return 0;
}

// An item of a finished emission that nothing else held, its fields None,
// kept for the next emission; taken only while nothing else holds it (the
// cycle collector can hand it out).
PyObject* gSpareItem = nullptr;

}  // namespace

EmissionStackItemObject* NewEmissionStackItem(PyObject* obj, PyObject* signal_name, PyObject* handlers) {
  if (!kit::ExpectType(handlers, &PyList_Type)) return nullptr;
  PyObject* self = std::exchange(gSpareItem, nullptr);
  if (self && Py_REFCNT(self) != 1) Py_CLEAR(self);
  if (!self && !(self = PyType_GenericAlloc(gEmissionStackItemType, 0))) return nullptr;
  auto* item = reinterpret_cast<Self*>(self);
  kit::Assign(item->obj, Py_NewRef(obj));
  kit::Assign(item->signal_name, Py_NewRef(signal_name));
  kit::Assign(item->handlers, Py_NewRef(handlers));
  item->stopped = 0;
  return item;
}

void ReleaseEmissionStackItem(EmissionStackItemObject* item) {
  auto* self = reinterpret_cast<PyObject*>(item);
  if (gSpareItem || Py_REFCNT(self) != 1 || !Py_IS_TYPE(self, gEmissionStackItemType)) {
    Py_DECREF(self);
    return;
  }
  // Releasing the fields may run code (which may leave a spare of its own).
  kit::Assign(item->obj, Py_NewRef(Py_None));
  kit::Assign(item->signal_name, Py_NewRef(Py_None));
  kit::Assign(item->handlers, Py_NewRef(Py_None));
  if (gSpareItem || Py_REFCNT(self) != 1) {
    Py_DECREF(self);
    return;
  }
  gSpareItem = self;
}

bool MakeEmissionStackItemClass(PyObject* module) {
  static const PyGetSetDef stopped = {"stopped", GetStopped, SetStopped, nullptr, nullptr};
  if (!Item::Make(module, {.name = "trelbase.destroyable._CEmissionStackItem",
                           .flags = Py_TPFLAGS_BASETYPE,
                           .getsets = RecordAttributes<Fields>::GetSets({stopped}),
                           .init = kit::Def<"__init__", Init, "obj", "signal_name", "handlers">::Init()}))
    return false;
  gEmissionStackItemType = Item::type;
  return true;
}

}  // namespace destroyable
