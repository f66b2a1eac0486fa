// The module's shared constants: the marker object, kEmptyFrozenset, the
// verification switch and the instance suffix, then the time markers and
// change codes (of which two markers are also module attributes).
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {

bool AddConstants(PyObject* m) {
  if (PyModule_AddObjectRef(m, "kVerifyScopesWritten", Py_False) < 0) return false;
  kit::Assign(gNotSpecified, PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  if (!gNotSpecified || PyModule_AddObjectRef(m, "_kNotSpecified", gNotSpecified) < 0) return false;
  PyObject* empty = PyFrozenSet_New(nullptr);
  if (!empty) return false;
  kit::Assign(gEmptyFrozenset, empty);
  kit::Ref suffix = kit::Ref::steal(PyUnicode_FromString(":"));
  if (!suffix || PyModule_AddObjectRef(m, "kClassInstSuffix", suffix.get()) < 0) return false;
  return PyModule_AddObject(m, "kFileDoesNotExistMtime", PyFloat_FromDouble(kFileDoesNotExistMtime)) == 0 &&
         PyModule_AddObject(m, "kFileModifiedInMemoryMtime", PyFloat_FromDouble(kFileModifiedInMemoryMtime)) == 0;
}

}  // namespace nestfacts
