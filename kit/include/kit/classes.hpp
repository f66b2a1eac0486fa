// Classes shared across modules: creating them with a table of virtual
// operations, importing another module's class with its instance size
// checked, and calling a Python subclass's override of an operation.
//
// An instance starts with PyObject_HEAD and then the pointer to its class's
// table of virtual operations; the class keeps the table in its dict. A
// subclass's table is a struct derived from its base's, whose base part is a
// copy of the base class's table (Inherit).
#pragma once

#include <Python.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "kit/ref.hpp"

namespace kit {

inline constexpr const char kVTableAttr[] = "__vtable__";

// Stores the class's table of virtual operations in the class.
inline bool SetVTable(PyTypeObject* type, const void* vtable) {
  Ref capsule = Ref::steal(PyCapsule_New(const_cast<void*>(vtable), nullptr, nullptr));
  if (!capsule || PyDict_SetItemString(type->tp_dict, kVTableAttr, capsule.get()) < 0) return false;
  PyType_Modified(type);
  return true;
}

// The class's table of virtual operations, as found in the class or the
// nearest class of its method resolution order that has one; null with
// RuntimeError "invalid vtable found for imported type" when there is none.
template <class VTable>
const VTable* GetVTable(PyTypeObject* type) {
  PyObject* mro = type->tp_mro;
  const Py_ssize_t n = mro && PyTuple_Check(mro) ? PyTuple_GET_SIZE(mro) : 0;
  for (Py_ssize_t i = -1; i < n; ++i) {
    auto* t = i < 0 ? type : reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    PyObject* capsule = t->tp_dict ? PyDict_GetItemString(t->tp_dict, kVTableAttr) : nullptr;
    if (capsule && PyCapsule_IsValid(capsule, nullptr))
      return static_cast<const VTable*>(PyCapsule_GetPointer(capsule, nullptr));
  }
  PyErr_SetString(PyExc_RuntimeError, "invalid vtable found for imported type");
  return nullptr;
}

// The table struct that declares a slot: SlotTable<&XxxVTable::Name> is XxxVTable.
template <class M>
struct SlotOwner;
template <class VTable, class Entry>
struct SlotOwner<Entry VTable::*> {
  using type = VTable;
};
template <auto Slot>
using SlotTable = typename SlotOwner<decltype(Slot)>::type;

// Calls operation `Slot` (&XxxVTable::Name) of `self` through its table: the
// object's `vtab` points to XxxVTable or to a base of it, and the operation
// is given `self` and then `args`. A module's Imports helpers call another
// module's classes this way:
//   kit::CallSlot<&ScopeNameOpsVTable::IsDefLinePseudoName>(ops, name)
template <auto Slot, class Self, class... A>
decltype(auto) CallSlot(Self* self, A&&... args) {
  return (static_cast<const SlotTable<Slot>*>(self->vtab)->*Slot)(self, std::forward<A>(args)...);
}

// Fills the base part of a subclass's table with a copy of the base's.
template <class Base, class Derived>
void Inherit(Derived& derived, const Base& base) {
  static_cast<Base&>(derived) = base;
}

// Imports `module_name`.`class_name` and checks that it is a class whose
// instances are as large as `expected_size` (the importer's declaration):
// smaller fails, larger warns. A new reference, or null with the error set.
inline PyTypeObject* ImportClass(const char* module_name, const char* class_name, Py_ssize_t expected_size) {
  Ref module = Ref::steal(PyImport_ImportModule(module_name));
  if (!module) return nullptr;
  Ref cls = Ref::steal(PyObject_GetAttrString(module.get(), class_name));
  if (!cls) return nullptr;
  if (!PyType_Check(cls.get())) {
    PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a type object", module_name, class_name);
    return nullptr;
  }
  Py_ssize_t size = reinterpret_cast<PyTypeObject*>(cls.get())->tp_basicsize;
  if (size != expected_size) {
    constexpr const char* text =
        "%.200s.%.200s size changed, may indicate binary incompatibility. Expected %zd from C header, got %zd "
        "from PyObject";
    if (size < expected_size) {
      PyErr_Format(PyExc_ValueError, text, module_name, class_name, expected_size, size);
      return nullptr;
    }
    std::string msg(512, '\0');
    PyOS_snprintf(msg.data(), msg.size(), text, module_name, class_name, expected_size, size);
    if (PyErr_WarnEx(nullptr, msg.c_str(), 0) < 0) return nullptr;
  }
  return reinterpret_cast<PyTypeObject*>(cls.release());
}

// A class imported with its table: the type (owned) and its operations.
template <class Layout, class VTable>
struct ImportedClass {
  PyTypeObject* type = nullptr;
  const VTable* vtable = nullptr;

  bool Import(const char* module_name, const char* class_name) {
    type = ImportClass(module_name, class_name, sizeof(Layout));
    if (!type) return false;
    vtable = GetVTable<VTable>(type);
    return vtable != nullptr;
  }
};

// Checks the runtime's own classes `type`, `bool` and `complex` against the
// headers this module was built with, as modules that read their instances
// do at set-up.
inline bool CheckRuntimeClasses() {
  struct Expected {
    const char* name;
    Py_ssize_t size;
  };
  static const Expected expected[] = {
      {"type", sizeof(PyHeapTypeObject)},
      {"bool", offsetof(PyLongObject, long_value.ob_digit)},
      {"complex", sizeof(PyComplexObject)},
  };
  for (const Expected& e : expected) {
    Ref cls = Ref::steal(reinterpret_cast<PyObject*>(ImportClass("builtins", e.name, e.size)));
    if (!cls) return false;
  }
  return true;
}

// Makes a class from `spec` (bases: a class, a tuple of classes or null) and
// gives it `vtable` when not null, without adding it to the module: for the
// small classes reached only through the module's own makers (callbacks,
// closures). A new reference, or null with the error set.
inline PyTypeObject* MakeHiddenClass(PyObject* module, PyType_Spec& spec, PyObject* bases = nullptr,
                                     const void* vtable = nullptr) {
  Ref type = Ref::steal(PyType_FromMetaclass(nullptr, module, &spec, bases));
  if (!type) return nullptr;
  auto* t = reinterpret_cast<PyTypeObject*>(type.get());
  if (vtable && !SetVTable(t, vtable)) return nullptr;
  return reinterpret_cast<PyTypeObject*>(type.release());
}

// The same, added to the module under the last part of its dotted name.
inline PyTypeObject* MakeClass(PyObject* module, PyType_Spec& spec, PyObject* bases = nullptr,
                               const void* vtable = nullptr) {
  Ref type = Ref::steal(reinterpret_cast<PyObject*>(MakeHiddenClass(module, spec, bases, vtable)));
  if (!type) return nullptr;
  std::string_view name = spec.name;
  std::string short_name(name.substr(name.rfind('.') + 1));
  if (PyModule_AddObjectRef(module, short_name.c_str(), type.get()) < 0) return nullptr;
  return reinterpret_cast<PyTypeObject*>(type.release());
}

// The Python override of operation `name` for `self`: a new reference to the
// bound override when type(self) is a subclass of `exact` that defines `name`
// in Python; null (and no error) when the C operation applies. Operations that
// are both Python methods and virtual operations call this first and then, on
// null, their C implementation; the Python method itself always calls the C
// implementation, so an override may call up to it without looping back.
inline PyObject* FindOverride(PyObject* self, PyTypeObject* exact, PyObject* name) {
  PyTypeObject* type = Py_TYPE(self);
  if (type == exact) return nullptr;
  PyObject* attr = _PyType_Lookup(type, name);
  if (!attr || Py_IS_TYPE(attr, &PyMethodDescr_Type) || Py_IS_TYPE(attr, &PyWrapperDescr_Type)) return nullptr;
  return PyObject_GetAttr(self, name);
}

}  // namespace kit
