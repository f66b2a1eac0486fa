// The questions the secondary scans ask the details store (the engine's,
// through the holder), by name on the store and its details, and the class
// of parameter records that a Python entry of the generics operations checks.
#include "duderuro/nestwalker/secondary/singlescope/secondaryscan.h"

namespace nestwalker::secondaryscan {

PyTypeObject* gArgTextInfoType = nullptr;

namespace {

bool ClassOf(PyObject* m, const char* module_name, const char* class_name, PyTypeObject*& out) {
  Ref module = Ref::steal(PyObject_GetAttrString(m, module_name));
  Ref cls = module ? Ref::steal(PyObject_GetAttrString(module.get(), class_name)) : Ref();
  if (!cls) return false;
  if (!PyType_Check(cls.get())) {
    PyErr_Format(PyExc_TypeError, "%s.%s is not a type object", module_name, class_name);
    return false;
  }
  // The module keeps the class for the life of the process.
  out = reinterpret_cast<PyTypeObject*>(cls.get());
  return true;
}

}  // namespace

bool BindGenericsClasses(PyObject* m) { return ClassOf(m, "srctools", "CArgTextInfo", gArgTextInfoType); }

Ref DetailsOfClasses(Self* self, PyObject* classes, PyObject* ctx) {
  SharedObjectsObject* shared = Shared(self);
  return shared ? kit::CallMethod<"GetDetails">(shared->fDetailsStore, classes, ctx) : Ref();
}

Ref DetailsOfInstances(Self* self, PyObject* resolved, PyObject* ctx) {
  SharedObjectsObject* shared = Shared(self);
  return shared ? kit::CallMethod<"GetDetailsForInstance">(shared->fDetailsStore, resolved, ctx) : Ref();
}

Ref OrderedTypeVars(PyObject* details, PyObject* loc) {
  // Details of another kind than a class's (a special form's) order none.
  Ref method = Ref::steal(PyObject_GetAttr(details, kit::Interned<"GetOrderedTypeVars">()));
  if (!method) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Ref();
    PyErr_Clear();
    return Ref::steal(PyList_New(0));
  }
  Ref names = Ref::steal(PyObject_CallOneArg(method.get(), loc));
  return names ? Ref::steal(PySequence_List(names.get())) : Ref();
}

}  // namespace nestwalker::secondaryscan
