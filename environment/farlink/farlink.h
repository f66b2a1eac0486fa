// Public declarations of trelbase.farlink: the name of its location class
// for files reached through a remote connection, and the binder that looks
// the class up.
#pragma once

#include <Python.h>

#include "kit/module.hpp"
#include "kit/ref.hpp"

namespace farlink {

inline constexpr const char kModuleName[] = "trelbase.farlink";

// CRemoteFileLocation is a Python class derived from trelbase.location's
// CResourceLocation (so locations of both classes compare and hash alike):
// it has no layout or operations of its own to bind, only its name.
struct Imports {
  PyObject* remoteFileLocation = nullptr;  // kept for the process

  // Imports the module and finds the class; ImportError when it lacks it.
  bool Import(const kit::Binder&) {
    kit::Ref m = kit::Ref::steal(PyImport_ImportModule(kModuleName));
    if (!m) return false;
    kit::Ref cls = kit::Ref::steal(PyObject_GetAttrString(m.get(), "CRemoteFileLocation"));
    if (!cls || !PyType_Check(cls.get())) {
      PyErr_Format(PyExc_ImportError, "%s has no class CRemoteFileLocation", kModuleName);
      return false;
    }
    remoteFileLocation = cls.release();
    return true;
  }
};

}  // namespace farlink
