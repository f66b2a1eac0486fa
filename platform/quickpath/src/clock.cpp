// The clock callable behind __TimeFunc, and a test hook that replaces it.
#include "internal.h"

namespace quickpath {
namespace {

// Replaces the clock callable (None: time.time again); gives the one it
// replaced.
PyObject* SetTimeFunc(PyObject* func) {
  kit::Ref standard;
  if (func == Py_None) {
    kit::Ref time = kit::Ref::steal(PyImport_ImportModule("time"));
    standard = time ? kit::Ref::steal(PyObject_GetAttrString(time.get(), "time")) : kit::Ref();
    if (!standard) return nullptr;
    func = standard.get();
  }
  if (!PyCallable_Check(func)) {
    kit::UnexpectedType(func, "a callable");
    return nullptr;
  }
  PyObject* previous = *kApi.TimeFunc;
  *kApi.TimeFunc = Py_NewRef(func);
  return previous;
}

PyMethodDef kClockFunctions[] = {
    kit::Def<"_SetTimeFunc", SetTimeFunc, "func">::Function(
        "Replaces the clock callable (a test hook; None restores time.time); returns the previous one."),
    kit::kEnd,
};

}  // namespace

bool AddClockFunctions(PyObject* module) { return PyModule_AddFunctions(module, kClockFunctions) == 0; }

}  // namespace quickpath
