// The pending Python error as text, for C++ tests: both functions clear it.
#pragma once

#include <Python.h>

#include <string>

#include "kit/ref.hpp"

namespace pyerr {

// Its message alone; "" when no error is set.
inline std::string TakeMessage() {
  if (!PyErr_Occurred()) return "";
  kit::Ref exc = kit::Ref::steal(PyErr_GetRaisedException());
  kit::Ref text = kit::Ref::steal(PyObject_Str(exc.get()));
  if (!text) {
    PyErr_Clear();
    return "?";
  }
  return PyUnicode_AsUTF8(text.get());
}

// "Type: message" ("Type" alone for an empty message); "" when no error is set.
inline std::string Take() {
  if (!PyErr_Occurred()) return "";
  kit::Ref exc = kit::Ref::steal(PyErr_GetRaisedException());
  std::string type = Py_TYPE(exc.get())->tp_name;
  PyErr_SetRaisedException(exc.release());
  std::string message = TakeMessage();
  return message.empty() ? type : type + ": " + message;
}

}  // namespace pyerr
