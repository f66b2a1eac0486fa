// Arguments of Python-visible functions and methods (METH_FASTCALL |
// METH_KEYWORDS), with the system's standard error texts.
#pragma once

#include <Python.h>

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "kit/ref.hpp"

namespace kit {

// Raises "%.200s() takes %.8s %zd positional argument%.1s (%zd given)".
inline void RaiseArgCount(const char* func, Py_ssize_t min, Py_ssize_t max, Py_ssize_t given) {
  const char* how;
  Py_ssize_t expected;
  if (min == max) {
    how = "exactly";
    expected = min;
  } else if (given < min) {
    how = "at least";
    expected = min;
  } else {
    how = "at most";
    expected = max;
  }
  PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", func, how, expected,
               expected == 1 ? "" : "s", given);
}

// The parameters of one function: its name for messages, its parameter names
// in order, and how many of them are required.
template <std::size_t N>
struct Params {
  const char* func;
  std::array<const char*, N> names;
  std::size_t required = N;
};

template <std::size_t N>
Params(const char*, std::array<const char*, N>, std::size_t) -> Params<N>;

namespace detail {

template <std::size_t N>
bool TakePositional(const Params<N>& p, PyObject* const* args, Py_ssize_t nargs, std::array<PyObject*, N>& out) {
  out.fill(nullptr);
  if (nargs > static_cast<Py_ssize_t>(N)) {
    RaiseArgCount(p.func, static_cast<Py_ssize_t>(p.required), static_cast<Py_ssize_t>(N), nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  return true;
}

template <std::size_t N>
bool TakeKeyword(const Params<N>& p, PyObject* key, PyObject* value, std::array<PyObject*, N>& out) {
  std::size_t i = 0;
  while (i < N && !(PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, p.names[i]) == 0)) ++i;
  if (i == N) {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", p.func, key);
    return false;
  }
  if (out[i]) {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", p.func, key);
    return false;
  }
  out[i] = value;
  return true;
}

// `max`: the most positional arguments taken (PY_SSIZE_T_MAX with *args);
// `given`: what the message counts as given (by default the first missing index).
template <std::size_t N>
bool CheckRequired(const Params<N>& p, const std::array<PyObject*, N>& out, Py_ssize_t max = N,
                   Py_ssize_t given = -1) {
  for (std::size_t i = 0; i < p.required; ++i) {
    if (!out[i]) {
      RaiseArgCount(p.func, static_cast<Py_ssize_t>(p.required), max, given < 0 ? static_cast<Py_ssize_t>(i) : given);
      return false;
    }
  }
  return true;
}

}  // namespace detail

// Matches positional and keyword arguments to the parameters. `out[i]` is the
// borrowed argument, or null when not given. False with TypeError set on a
// wrong count, an unknown keyword or a keyword repeating a positional one.
// This form takes the vectorcall convention (METH_FASTCALL | METH_KEYWORDS).
template <std::size_t N>
bool ParseArgs(const Params<N>& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               std::array<PyObject*, N>& out) {
  if (!detail::TakePositional(p, args, nargs, out)) return false;
  Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    if (!detail::TakeKeyword(p, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out)) return false;
  }
  return detail::CheckRequired(p, out);
}

// The same for a tuple and a dict of keywords (tp_new, tp_init).
template <std::size_t N>
bool ParseArgs(const Params<N>& p, PyObject* args, PyObject* kwds, std::array<PyObject*, N>& out) {
  if (!detail::TakePositional(p, &PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), out)) return false;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (kwds && PyDict_Next(kwds, &pos, &key, &value)) {
    if (!detail::TakeKeyword(p, key, value, out)) return false;
  }
  return detail::CheckRequired(p, out);
}

// The same for a function that also takes *args: the first positional
// arguments fill `out`, the others become `rest` (a new tuple).
template <std::size_t N>
bool ParseArgsWithRest(const Params<N>& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       std::array<PyObject*, N>& out, Ref& rest) {
  const Py_ssize_t npos = std::min(nargs, static_cast<Py_ssize_t>(N));
  if (!detail::TakePositional(p, args, npos, out)) return false;
  Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    if (!detail::TakeKeyword(p, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out)) return false;
  }
  if (!detail::CheckRequired(p, out, PY_SSIZE_T_MAX, npos)) return false;
  rest = Ref::steal(PyTuple_New(nargs - npos));
  if (!rest) return false;
  for (Py_ssize_t i = npos; i < nargs; ++i) PyTuple_SET_ITEM(rest.get(), i - npos, Py_NewRef(args[i]));
  return true;
}

// A function that takes no arguments.
inline bool NoArgs(const char* func, Py_ssize_t nargs, PyObject* kwnames) {
  if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", func,
                 PyTuple_GET_ITEM(kwnames, 0));
    return false;
  }
  if (nargs != 0) {
    RaiseArgCount(func, 0, 0, nargs);
    return false;
  }
  return true;
}

// Integer arguments. A size: the runtime's index conversion (OverflowError
// past the signed size range).
inline bool ToSsize(PyObject* obj, Py_ssize_t& out) {
  out = PyNumber_AsSsize_t(obj, PyExc_OverflowError);
  return !(out == -1 && PyErr_Occurred());
}

// A small C integer (`name` spells its type for messages): OverflowError
// "can't convert negative value to <name>" for a negative value of an
// unsigned type, "value too large to convert to <name>" outside its range.
template <std::integral T>
bool ToInteger(PyObject* obj, T& out, const char* name) {
  static_assert(sizeof(T) < sizeof(long), "for types narrower than long");
  long v = PyLong_AsLong(obj);
  if (v == -1 && PyErr_Occurred()) return false;
  if (std::is_unsigned_v<T> && v < 0) {
    PyErr_Format(PyExc_OverflowError, "can't convert negative value to %s", name);
    return false;
  }
  if (v < static_cast<long>(std::numeric_limits<T>::min()) || v > static_cast<long>(std::numeric_limits<T>::max())) {
    PyErr_Format(PyExc_OverflowError, "value too large to convert to %s", name);
    return false;
  }
  out = static_cast<T>(v);
  return true;
}

inline bool ToLongLong(PyObject* obj, long long& out) {
  out = PyLong_AsLongLong(obj);
  return !(out == -1 && PyErr_Occurred());
}

// A truth value: the object's own truth test.
inline bool ToBool(PyObject* obj, bool& out) {
  int r = PyObject_IsTrue(obj);
  out = r > 0;
  return r >= 0;
}

}  // namespace kit

namespace kit {

// Any C function as a PyMethodDef entry (the table stores one pointer type).
template <class F>
PyCFunction CFunc(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace kit
