// Conversions between C values and Python objects: one set for arguments,
// fields, results and calls to Python overrides.
//
//   Convert<T>::FromPy(obj, out)   false with the runtime's error set
//   Convert<T>::ToPy(value)        a new reference, null with an error set
//   Convert<T>::Failed(value)      the error-sentinel rule for results: true
//                                  when `value` reports a pending error
#pragma once

#include <Python.h>

#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "kit/signature.hpp"

namespace kit {

template <class T>
struct Convert;

// Objects travel as new references both ways; a null result is an error.
template <>
struct Convert<PyObject*> {
  static PyObject* ToPy(PyObject* v) { return Py_NewRef(v ? v : Py_None); }
  static bool FromPy(PyObject* o, PyObject*& out) {
    out = Py_NewRef(o);
    return true;
  }
  static bool Failed(PyObject* v) { return v == nullptr; }
};

// Integers. Py_ssize_t takes the runtime's index conversion (OverflowError
// past the signed size range); narrower types give OverflowError "can't
// convert negative value to <type>" for a negative value of an unsigned type
// and "value too large to convert to <type>" outside their range. A result
// of -1 with an error set is an error.
template <std::integral T>
requires(!std::same_as<T, bool>) struct Convert<T> {
  static PyObject* ToPy(T v) {
    if constexpr (std::is_signed_v<T>) {
      return PyLong_FromLongLong(v);
    } else {
      return PyLong_FromUnsignedLongLong(v);
    }
  }
  static bool FromPy(PyObject* o, T& out) {
    if constexpr (std::same_as<T, Py_ssize_t>) {
      out = PyNumber_AsSsize_t(o, PyExc_OverflowError);
      return !(out == -1 && PyErr_Occurred());
    } else if constexpr (sizeof(T) >= sizeof(long long)) {
      if constexpr (std::is_signed_v<T>) {
        out = PyLong_AsLongLong(o);
      } else {
        out = PyLong_AsUnsignedLongLong(o);
      }
      return !(out == static_cast<T>(-1) && PyErr_Occurred());
    } else {
      long v = PyLong_AsLong(o);
      if (v == -1 && PyErr_Occurred()) return false;
      if (std::is_unsigned_v<T> && v < 0) {
        PyErr_Format(PyExc_OverflowError, "can't convert negative value to %s", type_name());
        return false;
      }
      if (v < static_cast<long>(std::numeric_limits<T>::min()) ||
          v > static_cast<long>(std::numeric_limits<T>::max())) {
        PyErr_Format(PyExc_OverflowError, "value too large to convert to %s", type_name());
        return false;
      }
      out = static_cast<T>(v);
      return true;
    }
  }
  static bool Failed(T v) { return v == static_cast<T>(-1) && PyErr_Occurred(); }

 private:
  static const char* type_name() {
    static const std::string name = TypeName<T>::get();
    return name.c_str();
  }
};

template <>
struct Convert<double> {
  static PyObject* ToPy(double v) { return PyFloat_FromDouble(v); }
  static bool FromPy(PyObject* o, double& out) {
    out = PyFloat_AsDouble(o);
    return !(out == -1.0 && PyErr_Occurred());
  }
  static bool Failed(double v) { return v == -1.0 && PyErr_Occurred(); }
};

// A truth value: the object's own truth test.
template <>
struct Convert<bool> {
  static PyObject* ToPy(bool v) { return PyBool_FromLong(v); }
  static bool FromPy(PyObject* o, bool& out) {
    int r = PyObject_IsTrue(o);
    out = r > 0;
    return r >= 0;
  }
  static bool Failed(bool) { return PyErr_Occurred() != nullptr; }
};

// An int result that means true or false, -1 with an error set: boxed as a
// bool.
struct Truth {
  int value;
};

template <>
struct Convert<Truth> {
  static PyObject* ToPy(Truth v) { return PyBool_FromLong(v.value); }
  static bool FromPy(PyObject* o, Truth& out) {
    out.value = PyObject_IsTrue(o);
    return out.value >= 0;
  }
  static bool Failed(Truth v) { return v.value < 0; }
};

template <>
struct TypeName<Truth> : Named<"int"> {};

// The argument helpers under their older names.
inline bool ToSsize(PyObject* obj, Py_ssize_t& out) { return Convert<Py_ssize_t>::FromPy(obj, out); }
inline bool ToLongLong(PyObject* obj, long long& out) { return Convert<long long>::FromPy(obj, out); }
inline bool ToBool(PyObject* obj, bool& out) { return Convert<bool>::FromPy(obj, out); }
template <std::integral T>
bool ToInteger(PyObject* obj, T& out) {
  return Convert<T>::FromPy(obj, out);
}

// The bytes of a bytes object (or of a subclass's), valid while it lives.
inline std::string_view BytesView(PyObject* bytes) noexcept {
  return {PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes))};
}

// The UTF-8 form of a str (or of a subclass's), kept in the str and valid
// while it lives; nullopt with the runtime's error set: UnicodeEncodeError for
// a str that has none (a lone surrogate), TypeError "bad argument type for
// built-in operation" for anything but a str.
inline std::optional<std::string_view> Utf8View(PyObject* text) {
  if (PyUnicode_Check(text) && PyUnicode_IS_COMPACT_ASCII(text)) {  // its characters are its UTF-8
    return std::string_view(static_cast<const char*>(PyUnicode_DATA(text)),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  if (!utf8) return std::nullopt;
  return std::string_view(utf8, static_cast<std::size_t>(size));
}

}  // namespace kit
