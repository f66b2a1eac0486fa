// The emission trace switch, the cached Qt look-ups, logging and printing,
// and the module's Python-visible functions.
#include "internal.h"

namespace destroyable {
namespace {

using kit::Ref;

// `from <module> import <name>`, cached in `cache` once it succeeded or
// failed with an ordinary error (None then); anything else propagates and
// leaves the look-up to be tried again.
PyObject* CachedFromImport(const char* module, const char* name, PyObject*& cache, int& tried) {
  if (!tried) {
    Ref fromlist = Ref::steal(Py_BuildValue("(s)", name));
    Ref mod = fromlist ? Ref::steal(PyImport_ImportModuleLevel(module, nullptr, nullptr, fromlist.get(), 0)) : Ref();
    Ref found = mod ? Ref::steal(PyObject_GetAttrString(mod.get(), name)) : Ref();
    if (!found) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
      PyErr_Clear();
      found = Ref::borrow(Py_None);
    }
    kit::Assign(cache, found.release());
    tried = 1;
  }
  return Py_NewRef(cache ? cache : Py_None);
}

// --- Python-visible functions ------------------------------------------------------

PyObject* SetLogAllEmissionsFunction(bool log_all) { return SetLogAllEmissions(log_all); }

PyObject* GetSignalsForCls() { return Py_NewRef(gSignalsForCls); }

PyMethodDef kFunctions[] = {
    kit::Def<"GetLogAllEmissions", GetLogAllEmissions>::Function(),
    kit::Def<"SetLogAllEmissions", SetLogAllEmissionsFunction, "log_all">::Function(),
    kit::Def<"NoObjCallback", NewNoObjCallback, "callback">::Function(),
    kit::Def<"NoArgCallback", NewNoArgCallback, "callback">::Function(),
    kit::Def<"_GetSignalsForCls", GetSignalsForCls>::Function(),
    kit::kEnd,
};

}  // namespace

PyObject* GetLogAllEmissions() { return PyBool_FromLong(gLogAllEmissions != 0); }

PyObject* SetLogAllEmissions(int flag) {
  gLogAllEmissions = flag;
  return kit::NewNone();
}

PyObject* GetQObjectClass() {
  return CachedFromImport("viewtools.qt_base", "QObject", gQObjectClass, gTriedToImportQObject);
}

PyObject* GetQtMainloopMod() {
  return CachedFromImport("viewtools", "qt_mainloop", gQtMainloopMod, gTriedToImportQtMainloopMod);
}

bool LogException(PyObject* exc, PyObject* message) {
  Ref log = Ref::steal(PyObject_GetAttrString(gLoggingModule, "exception"));
  if (!log) return false;
  PyObject* handled = PyErr_GetHandledException();
  PyErr_SetHandledException(exc);
  Ref r = Ref::steal(PyObject_CallOneArg(log.get(), message));
  PyErr_SetHandledException(handled);
  Py_XDECREF(handled);
  return static_cast<bool>(r);
}

bool Print(PyObject* text) {
  Ref print = Ref::steal(PyObject_GetAttrString(gBuiltinsModule, "print"));
  return print && Ref::steal(PyObject_CallOneArg(print.get(), text));
}

bool AddFunctions(PyObject* module) { return PyModule_AddFunctions(module, kFunctions) == 0; }

}  // namespace destroyable
