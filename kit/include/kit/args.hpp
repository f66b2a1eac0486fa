// Arguments of Python-visible functions and methods (METH_FASTCALL |
// METH_KEYWORDS), with the system's standard error texts. Most functions
// declare themselves through kit::Def (method.hpp), which parses with these.
#pragma once

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "kit/convert.hpp"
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
// in order, and how many of them are required. Keywords are matched by the
// identity of the interned names first (callers pass interned names), by
// their text otherwise.
template <std::size_t N>
struct Params {
  const char* func;
  std::array<const char*, N> names;
  std::size_t required = N;
  mutable std::array<PyObject*, N> keys{};  // interned names, made on first use

  // The index of keyword `key`, N when none.
  std::size_t Find(PyObject* key) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (!keys[i]) keys[i] = PyUnicode_InternFromString(names[i]);
      if (key == keys[i]) return i;
    }
    if (!PyUnicode_Check(key)) return N;
    for (std::size_t i = 0; i < N; ++i) {
      if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) return i;
    }
    return N;
  }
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
  const std::size_t i = p.Find(key);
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
bool CheckRequired(const Params<N>& p, const std::array<PyObject*, N>& out, Py_ssize_t max = N, Py_ssize_t given = -1) {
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

// The tuple and dict of a tp_new or tp_init laid out as a vectorcall's
// arguments: the positional values, then the keyword values, whose names
// are in kwnames (null when there are none). The values are borrowed.
struct VectorArgs {
  std::vector<PyObject*> argv;
  Py_ssize_t nargs = 0;
  Ref kwnames;

  // False with an error set when the names' tuple cannot be made.
  bool Lay(PyObject* args, PyObject* kwds) {
    nargs = PyTuple_GET_SIZE(args);
    const Py_ssize_t nkw = kwds ? PyDict_GET_SIZE(kwds) : 0;
    argv.assign(static_cast<std::size_t>(nargs + nkw), nullptr);
    for (Py_ssize_t i = 0; i < nargs; ++i) argv[i] = PyTuple_GET_ITEM(args, i);
    kwnames = Ref();
    if (nkw == 0) return true;
    kwnames = Ref::steal(PyTuple_New(nkw));
    if (!kwnames) return false;
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwds, &pos, &key, &value)) {
      PyTuple_SET_ITEM(kwnames.get(), k, Py_NewRef(key));
      argv[nargs + k++] = value;
    }
    return true;
  }
};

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
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", func, PyTuple_GET_ITEM(kwnames, 0));
    return false;
  }
  if (nargs != 0) {
    RaiseArgCount(func, 0, 0, nargs);
    return false;
  }
  return true;
}

// Any C function as a PyMethodDef entry (the table stores one pointer type).
template <class F>
PyCFunction CFunc(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace kit
