// Text arguments of the helper modules: a str, or bytes holding UTF-8. Bytes
// that are not valid UTF-8 are reported on sys.stderr and decoded with
// replacement characters.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>

namespace helpers {

inline bool IsTextObject(PyObject* obj) { return PyUnicode_Check(obj) || PyBytes_Check(obj); }

// A new reference to the argument as str; nullptr with TypeError for other types.
inline PyObject* TextArgument(PyObject* arg) {
  if (PyUnicode_Check(arg)) return Py_NewRef(arg);
  if (!PyBytes_Check(arg)) {
    PyErr_SetString(PyExc_TypeError, "arg must be an unicode object or a utf8 encoded str object");
    return nullptr;
  }
  PyObject* text = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(arg), PyBytes_GET_SIZE(arg), "strict");
  if (text) return text;
  PyErr_Print();
  if (PyObject* err = PySys_GetObject("stderr"); err && err != Py_None) {
    PyFile_WriteString("Input string is: ", err);
    PyFile_WriteObject(arg, err, 0);
    PyFile_WriteString("\n", err);
  }
  PyErr_Clear();
  return PyUnicode_DecodeUTF8(PyBytes_AS_STRING(arg), PyBytes_GET_SIZE(arg), "replace");
}

// The str as the operating system's bytes (undecodable bytes travel back
// unchanged); none with ValueError for an embedded NUL.
inline std::optional<std::string> SystemBytes(PyObject* text) {
  PyObject* encoded = PyUnicode_EncodeFSDefault(text);
  if (!encoded) return std::nullopt;
  std::string bytes(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
  Py_DECREF(encoded);
  if (bytes.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null character");
    return std::nullopt;
  }
  return bytes;
}

// A text argument straight to the operating system's bytes.
inline std::optional<std::string> SystemBytesOfArgument(PyObject* arg) {
  PyObject* text = TextArgument(arg);
  if (!text) return std::nullopt;
  auto bytes = SystemBytes(text);
  Py_DECREF(text);
  return bytes;
}

// Bytes from the operating system as str.
inline PyObject* TextFromSystem(const std::string& bytes) {
  return PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

}  // namespace helpers
