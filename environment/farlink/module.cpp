// trelbase.farlink: the location class of files reached through a remote
// connection and the manager of the remote agents. They derive from
// trelbase.location's CResourceLocation and from CDestroyable, so they are
// made as Python classes when the module loads.
#include "environment/farlink/farlink.h"
#include "kit/kit.hpp"

namespace farlink {
namespace {

constexpr const char kDoc[] =
    "A location of a file reached through a remote connection, named by its URL.\n"
    "Never fetched: it exists on disk only when its URL is a 'file:' one.";

bool MakeRemoteFileLocation(PyObject* m) {
  kit::Ref location = kit::Ref::steal(PyImport_ImportModule("trelbase.location"));
  if (!location) return false;
  kit::Ref base = kit::Ref::steal(PyObject_GetAttrString(location.get(), "CResourceLocation"));
  if (!base) return false;
  kit::Ref slots = kit::Ref::steal(PyTuple_New(0));
  kit::Ref ns = kit::Ref::steal(
      Py_BuildValue("{s:O,s:s,s:s}", "__slots__", slots.get(), "__module__", kModuleName, "__doc__", kDoc));
  if (!slots || !ns) return false;
  kit::Ref cls = kit::Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O)O",
                                                       "CRemoteFileLocation", base.get(), ns.get()));
  return cls && PyModule_AddObjectRef(m, "CRemoteFileLocation", cls.get()) == 0;
}

constexpr const char kServerManagerDoc[] =
    "The manager of the remote agents' connections, a CDestroyable. Signal\n"
    "'server-stopped' (manager): a remote agent stopped.";

// A CDestroyable subclass whose signals are registered with the class, so
// that class-wide connections exist before any instance does.
bool MakeRemoteServerManager(PyObject* m) {
  kit::Ref destroyable = kit::Ref::steal(PyImport_ImportModule("trelbase.destroyable"));
  kit::Ref base = destroyable ? kit::Ref::steal(PyObject_GetAttrString(destroyable.get(), "CDestroyable")) : kit::Ref();
  kit::Ref ns =
      base ? kit::Ref::steal(Py_BuildValue("{s:s,s:s}", "__module__", kModuleName, "__doc__", kServerManagerDoc))
           : kit::Ref();
  if (!ns) return false;
  kit::Ref cls = kit::Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O)O",
                                                       "CRemoteServerManager", base.get(), ns.get()));
  for (const char* signal : {"destroy", "server-stopped"}) {
    if (!cls || !kit::Ref::steal(PyObject_CallMethod(cls.get(), "add_signal", "s", signal))) return false;
  }
  return PyModule_AddObjectRef(m, "CRemoteServerManager", cls.get()) == 0;
}

struct SetUp {
  static bool Body(PyObject* m) { return MakeRemoteFileLocation(m) && MakeRemoteServerManager(m); }
};

}  // namespace

using ThisModule = kit::Module<"trelbase.farlink", SetUp>;

}  // namespace farlink

PyMODINIT_FUNC PyInit_farlink() { return farlink::ThisModule::Init(); }
