// What the record store and the per-file entry reach by name or through
// another class's table: attributes and methods of outside objects (the info
// cache, the database), the info cache's serializer, and table entries that
// may still be empty.
#pragma once

#include <Python.h>

#include "duderuro/nestfacts/internal.h"

namespace nestfacts::byname {

using kit::Ref;

template <kit::FixedString Name>
Ref Attr(PyObject* obj) {
  return Ref::steal(PyObject_GetAttr(obj, kit::Interned<Name>()));
}

template <kit::FixedString Name, class... A>
Ref CallMethod(PyObject* obj, A... args) {
  return Ref::steal(PyObject_CallMethodObjArgs(obj, kit::Interned<Name>(), args..., nullptr));
}

// false with TypeError when `o` is not an instance of `type`.
inline bool CheckType(PyObject* o, PyTypeObject* type, const char* what) {
  if (PyObject_TypeCheck(o, type)) return true;
  PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", what, Py_TYPE(o)->tp_name);
  return false;
}

// false with NotImplementedError when another class's table entry is empty.
template <class V>
bool Ready(const V& v, const char* name) {
  if (v.dispatch) return true;
  PyErr_Format(PyExc_NotImplementedError, "%s is not available", name);
  return false;
}

// The info cache's fInfoSerializer, checked; `hold` keeps it.
inline NestFactsSerializerObject* Serializer(PyObject* info_cache, Ref& hold) {
  hold = Attr<"fInfoSerializer">(info_cache);
  if (!hold || !CheckType(hold.get(), gSerializerType, "CNestFactsSerializer")) return nullptr;
  return reinterpret_cast<NestFactsSerializerObject*>(hold.get());
}

}  // namespace nestfacts::byname
