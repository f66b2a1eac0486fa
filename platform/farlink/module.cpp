// trelbase.farlink: the location class of files reached through a remote
// connection. It derives from trelbase.location's CResourceLocation, so it is
// made as a Python class when the module loads.
#include "platform/farlink/farlink.h"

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

struct SetUp {
  static bool Body(PyObject* m) { return MakeRemoteFileLocation(m); }
};

}  // namespace

using ThisModule = kit::Module<"trelbase.farlink", SetUp>;

}  // namespace farlink

PyMODINIT_FUNC PyInit_farlink() { return farlink::ThisModule::Init(); }
