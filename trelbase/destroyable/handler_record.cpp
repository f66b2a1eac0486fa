// _CHandlerRecord and _CEmissionStackItem: plain records whose object fields
// are Python attributes (deleting one sets it to None) and are reported to
// the cycle collector.
#include "internal.h"

namespace destroyable {
namespace {

// A field that holds an object, never null once the record exists.
PyObject*& Field(PyObject* self, std::size_t offset) {
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + offset);
}

PyObject* GetField(PyObject* self, void* closure) {
  PyObject* v = Field(self, reinterpret_cast<std::size_t>(closure));
  return Py_NewRef(v ? v : Py_None);
}

int SetField(PyObject* self, PyObject* value, void* closure) {
  kit::Assign(Field(self, reinterpret_cast<std::size_t>(closure)), Py_NewRef(value ? value : Py_None));
  return 0;
}

// A field that takes only an exact type or None.
template <PyTypeObject* Type>
int SetTypedField(PyObject* self, PyObject* value, void* closure) {
  if (value && !kit::ExpectType(value, Type)) return -1;
  return SetField(self, value, closure);
}

void* Offset(std::size_t offset) { return reinterpret_cast<void*>(offset); }

// --- _CHandlerRecord ------------------------------------------------------------

constexpr std::size_t kRecordFields[] = {
    offsetof(HandlerRecordObject, signal_name), offsetof(HandlerRecordObject, proc),
    offsetof(HandlerRecordObject, extra),       offsetof(HandlerRecordObject, cls),
    offsetof(HandlerRecordObject, while_alive),
};

PyObject* Record_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  for (std::size_t off : kRecordFields) Field(self, off) = Py_NewRef(Py_None);
  return self;
}

int Record_init(PyObject* self, PyObject* args, PyObject* kwds) {
  static const kit::Params<4> p{"__init__", {"signal_name", "proc", "extra", "cls"}, 4};
  std::array<PyObject*, 4> a;
  if (!kit::ParseArgs(p, args, kwds, a) || !kit::ArgType(a[2], &PyTuple_Type, "extra")) return -1;
  auto* r = reinterpret_cast<HandlerRecordObject*>(self);
  kit::Assign(r->signal_name, Py_NewRef(a[0]));
  kit::Assign(r->proc, Py_NewRef(a[1]));
  kit::Assign(r->extra, Py_NewRef(a[2]));
  kit::Assign(r->cls, Py_NewRef(a[3]));
  kit::Assign(r->while_alive, Py_NewRef(Py_None));
  return 0;
}

int Record_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  for (std::size_t off : kRecordFields) Py_VISIT(Field(self, off));
  return 0;
}

int Record_clear(PyObject* self) {
  for (std::size_t off : kRecordFields) kit::Assign(Field(self, off), Py_NewRef(Py_None));
  return 0;
}

void Record_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  PyTypeObject* type = Py_TYPE(self);
  for (std::size_t off : kRecordFields) Py_CLEAR(Field(self, off));
  type->tp_free(self);
  Py_DECREF(type);
}

PyGetSetDef kRecordGetSet[] = {
    {"signal_name", GetField, SetField, nullptr, Offset(offsetof(HandlerRecordObject, signal_name))},
    {"proc", GetField, SetField, nullptr, Offset(offsetof(HandlerRecordObject, proc))},
    {"extra", GetField, SetTypedField<&PyTuple_Type>, nullptr, Offset(offsetof(HandlerRecordObject, extra))},
    {"cls", GetField, SetField, nullptr, Offset(offsetof(HandlerRecordObject, cls))},
    {"while_alive", GetField, SetField, nullptr, Offset(offsetof(HandlerRecordObject, while_alive))},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kRecordSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Record_new)},
    {Py_tp_init, reinterpret_cast<void*>(Record_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Record_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(Record_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Record_clear)},
    {Py_tp_getset, kRecordGetSet},
    {0, nullptr},
};

PyType_Spec kRecordSpec = {"trelbase.destroyable._CHandlerRecord", sizeof(HandlerRecordObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, kRecordSlots};

// --- _CEmissionStackItem ------------------------------------------------------------

constexpr std::size_t kItemFields[] = {
    offsetof(EmissionStackItemObject, obj),
    offsetof(EmissionStackItemObject, signal_name),
    offsetof(EmissionStackItemObject, handlers),
};

PyObject* Item_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  for (std::size_t off : kItemFields) Field(self, off) = Py_NewRef(Py_None);
  reinterpret_cast<EmissionStackItemObject*>(self)->stopped = 0;
  return self;
}

int Item_init(PyObject* self, PyObject* args, PyObject* kwds) {
  static const kit::Params<3> p{"__init__", {"obj", "signal_name", "handlers"}, 3};
  std::array<PyObject*, 3> a;
  if (!kit::ParseArgs(p, args, kwds, a) || !kit::ArgType(a[2], &PyList_Type, "handlers")) return -1;
  auto* item = reinterpret_cast<EmissionStackItemObject*>(self);
  kit::Assign(item->obj, Py_NewRef(a[0]));
  kit::Assign(item->signal_name, Py_NewRef(a[1]));
  kit::Assign(item->handlers, Py_NewRef(a[2]));
  item->stopped = 0;
  return 0;
}

int Item_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  for (std::size_t off : kItemFields) Py_VISIT(Field(self, off));
  return 0;
}

int Item_clear(PyObject* self) {
  for (std::size_t off : kItemFields) kit::Assign(Field(self, off), Py_NewRef(Py_None));
  return 0;
}

void Item_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  PyTypeObject* type = Py_TYPE(self);
  for (std::size_t off : kItemFields) Py_CLEAR(Field(self, off));
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* GetStopped(PyObject* self, void*) {
  return PyBool_FromLong(reinterpret_cast<EmissionStackItemObject*>(self)->stopped);
}

int SetStopped(PyObject* self, PyObject* value, void*) {
  if (!value) {
    PyErr_SetString(PyExc_TypeError, "can't delete numeric/char attribute");
    return -1;
  }
  bool flag;
  if (!kit::ToBool(value, flag)) return -1;
  reinterpret_cast<EmissionStackItemObject*>(self)->stopped = flag;
  return 0;
}

PyGetSetDef kItemGetSet[] = {
    {"obj", GetField, SetField, nullptr, Offset(offsetof(EmissionStackItemObject, obj))},
    {"signal_name", GetField, SetField, nullptr, Offset(offsetof(EmissionStackItemObject, signal_name))},
    {"handlers", GetField, SetTypedField<&PyList_Type>, nullptr,
     Offset(offsetof(EmissionStackItemObject, handlers))},
    {"stopped", GetStopped, SetStopped, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kItemSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Item_new)},
    {Py_tp_init, reinterpret_cast<void*>(Item_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Item_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(Item_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Item_clear)},
    {Py_tp_getset, kItemGetSet},
    {0, nullptr},
};

PyType_Spec kItemSpec = {"trelbase.destroyable._CEmissionStackItem", sizeof(EmissionStackItemObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, kItemSlots};

}  // namespace

HandlerRecordObject* NewHandlerRecord(PyObject* signal_name, PyObject* proc, PyObject* extra, PyObject* cls) {
  if (!kit::ExpectType(extra, &PyTuple_Type)) return nullptr;
  PyObject* self = PyType_GenericAlloc(gHandlerRecordType, 0);
  if (!self) return nullptr;
  auto* r = reinterpret_cast<HandlerRecordObject*>(self);
  r->signal_name = Py_NewRef(signal_name);
  r->proc = Py_NewRef(proc);
  r->extra = Py_NewRef(extra);
  r->cls = Py_NewRef(cls);
  r->while_alive = Py_NewRef(Py_None);
  return r;
}

EmissionStackItemObject* NewEmissionStackItem(PyObject* obj, PyObject* signal_name, PyObject* handlers) {
  if (!kit::ExpectType(handlers, &PyList_Type)) return nullptr;
  PyObject* self = PyType_GenericAlloc(gEmissionStackItemType, 0);
  if (!self) return nullptr;
  auto* item = reinterpret_cast<EmissionStackItemObject*>(self);
  item->obj = Py_NewRef(obj);
  item->signal_name = Py_NewRef(signal_name);
  item->handlers = Py_NewRef(handlers);
  item->stopped = 0;
  return item;
}

bool SetUpRecordClasses(PyObject* module) {
  gHandlerRecordType = kit::MakeClass(module, kRecordSpec);
  if (!gHandlerRecordType) return false;
  gEmissionStackItemType = kit::MakeClass(module, kItemSpec);
  return gEmissionStackItemType != nullptr;
}

}  // namespace destroyable
