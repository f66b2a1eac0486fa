// Text arguments of the helper modules: a str, or bytes holding UTF-8. Bytes
// that are not valid UTF-8 are reported on sys.stderr and decoded with
// replacement characters.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>

#include "kit/ref.hpp"

namespace helpers {

inline bool IsTextObject(PyObject* obj) { return PyUnicode_Check(obj) || PyBytes_Check(obj); }

// The argument as str; null with TypeError for other types.
inline kit::Ref TextArgument(PyObject* arg) {
  if (PyUnicode_Check(arg)) return kit::Ref::borrow(arg);
  if (!PyBytes_Check(arg)) {
    PyErr_SetString(PyExc_TypeError, "arg must be an unicode object or a utf8 encoded str object");
    return nullptr;
  }
  const char* data = PyBytes_AS_STRING(arg);
  const Py_ssize_t size = PyBytes_GET_SIZE(arg);
  kit::Ref text = kit::Ref::steal(PyUnicode_DecodeUTF8(data, size, "strict"));
  if (text) return text;
  PyErr_Print();
  if (PyObject* err = PySys_GetObject("stderr"); err && err != Py_None) {
    PyFile_WriteString("Input string is: ", err);
    PyFile_WriteObject(arg, err, 0);
    PyFile_WriteString("\n", err);
  }
  PyErr_Clear();
  return kit::Ref::steal(PyUnicode_DecodeUTF8(data, size, "replace"));
}

// The str as the operating system's bytes (undecodable bytes travel back
// unchanged); none with ValueError for an embedded NUL.
inline std::optional<std::string> SystemBytes(PyObject* text) {
  const kit::Ref encoded = kit::Ref::steal(PyUnicode_EncodeFSDefault(text));
  if (!encoded) return std::nullopt;
  std::string bytes(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
  if (bytes.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null character");
    return std::nullopt;
  }
  return bytes;
}

// A text argument straight to the operating system's bytes.
inline std::optional<std::string> SystemBytesOfArgument(PyObject* arg) {
  const kit::Ref text = TextArgument(arg);
  if (!text) return std::nullopt;
  return SystemBytes(text.get());
}

// Bytes from the operating system as str.
inline PyObject* TextFromSystem(const std::string& bytes) {
  return PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

}  // namespace helpers
