// Finding the live memo: GetLocCache, which takes the memo of the running
// environment's analysis manager (through the singleton registry) and keeps
// it until it is destroyed, and _InvalidateLocCache, its destroy handler.
#include "duderuro/sitememo/internal.h"

namespace sitememo {

using kit::Ref;

namespace {

// The analysis manager's memo: null (no error) when there is no registry,
// no manager or no memo yet; null with an error when asking fails.
PyObject* ManagersMemo() {
  // GetSingletons is read from the module at each call.
  Ref singleton = Ref::steal(PyImport_ImportModule("singleton"));
  Ref get = singleton ? Ref::steal(PyObject_GetAttrString(singleton.get(), "GetSingletons")) : Ref();
  if (!get) return nullptr;
  Ref kwnames = Ref::steal(Py_BuildValue("(s)", "check"));
  if (!kwnames) return nullptr;
  PyObject* args[] = {Py_False};
  Ref registry = Ref::steal(PyObject_Vectorcall(get.get(), args, 0, kwnames.get()));
  if (!registry || registry.get() == Py_None) return nullptr;
  Ref manager = Ref::steal(PyObject_GetAttrString(registry.get(), "fAnalysisMgr"));
  if (!manager || manager.get() == Py_None) return nullptr;
  Ref memo = Ref::steal(PyObject_GetAttrString(manager.get(), "fLocCache"));
  if (!memo || memo.get() == Py_None) return nullptr;
  if (!kit::ExpectType(memo.get(), gSiteMemoType, false, kit::Match::Subclass)) return nullptr;
  return memo.release();
}

// _InvalidateLocCache(obj): forgets the live memo when `obj` is it.
PyObject* InvalidateLocCache(PyObject* obj) {
  const int differs = PyObject_RichCompareBool(obj, gLocCache, Py_NE);
  if (differs < 0) return nullptr;
  if (!differs) kit::Assign(gLocCache, Py_NewRef(Py_None));
  return kit::NewNone();
}

}  // namespace

PyObject* GetLocCache() {
  if (gLocCache != Py_None) return Py_NewRef(gLocCache);
  Ref memo = Ref::steal(ManagersMemo());
  if (memo) {
    Ref handler = Ref::steal(PyObject_GetAttrString(gModule, "_InvalidateLocCache"));
    Ref connected =
        handler ? Ref::steal(PyObject_CallMethod(memo.get(), "connect", "sO", "destroy", handler.get())) : Ref();
    if (!connected) return nullptr;
    kit::Assign(gLocCache, memo.release());
    return Py_NewRef(gLocCache);
  }
  if (PyErr_Occurred()) return nullptr;
  // Before the environment is ready: a memo of its own, kept nowhere.
  return PyObject_CallOneArg(reinterpret_cast<PyObject*>(gSiteMemoType), Py_None);
}

PyMethodDef kLocCacheFunctions[] = {
    kit::Def<"GetLocCache", GetLocCache>::Function("The memo of the running environment."),
    kit::Def<"_InvalidateLocCache", InvalidateLocCache, "obj">::Function(),
    kit::kEnd,
};

}  // namespace sitememo
