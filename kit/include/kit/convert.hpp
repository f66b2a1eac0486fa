// Conversions between C values and Python objects, for calls that cross the
// two faces (a Python override called from a virtual operation).
#pragma once

#include <Python.h>

#include <climits>
#include <optional>

#include "kit/classes.hpp"
#include "kit/signature.hpp"

namespace kit {

template <class T>
struct Convert;

// Objects travel as new references both ways.
template <>
struct Convert<PyObject*> {
  static PyObject* ToPy(PyObject* v) { return Py_NewRef(v ? v : Py_None); }
  static bool FromPy(PyObject* o, PyObject*& out) {
    out = Py_NewRef(o);
    return true;
  }
};

template <>
struct Convert<Py_ssize_t> {
  static PyObject* ToPy(Py_ssize_t v) { return PyLong_FromSsize_t(v); }
  static bool FromPy(PyObject* o, Py_ssize_t& out) {
    out = PyNumber_AsSsize_t(o, PyExc_OverflowError);
    return !(out == -1 && PyErr_Occurred());
  }
};

template <>
struct Convert<int> {
  static PyObject* ToPy(int v) { return PyLong_FromLong(v); }
  static bool FromPy(PyObject* o, int& out) {
    long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred()) return false;
    if (v < INT_MIN || v > INT_MAX) {
      PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
      return false;
    }
    out = static_cast<int>(v);
    return true;
  }
};

template <>
struct Convert<double> {
  static PyObject* ToPy(double v) { return PyFloat_FromDouble(v); }
  static bool FromPy(PyObject* o, double& out) {
    out = PyFloat_AsDouble(o);
    return !(out == -1.0 && PyErr_Occurred());
  }
};

template <>
struct Convert<bool> {
  static PyObject* ToPy(bool v) { return PyBool_FromLong(v); }
  static bool FromPy(PyObject* o, bool& out) {
    int r = PyObject_IsTrue(o);
    out = r > 0;
    return r >= 0;
  }
};

// One interned str per name, made on first use.
template <FixedString Name>
PyObject* Interned() {
  static PyObject* s = PyUnicode_InternFromString(Name.c_str());
  return s;
}

// Calls the Python override of operation `Name` when type(self) has one (see
// FindOverride): nullopt when the C implementation applies, else the
// override's converted result, or `error` with the exception set.
template <FixedString Name, class R, class... A>
std::optional<R> CallOverride(PyObject* self, PyTypeObject* exact, R error, A... args) {
  if (Py_TYPE(self) == exact) return std::nullopt;
  Ref method = Ref::steal(FindOverride(self, exact, Interned<Name>()));
  if (!method) {
    if (PyErr_Occurred()) return error;
    return std::nullopt;
  }
  PyObject* argv[sizeof...(A) + 1] = {Convert<A>::ToPy(args)..., nullptr};
  bool ok = true;
  for (std::size_t i = 0; i < sizeof...(A); ++i) ok = ok && argv[i];
  Ref result = ok ? Ref::steal(PyObject_Vectorcall(method.get(), argv, sizeof...(A), nullptr)) : Ref();
  for (std::size_t i = 0; i < sizeof...(A); ++i) Py_XDECREF(argv[i]);
  R out = error;
  if (!result || !Convert<R>::FromPy(result.get(), out)) return error;
  return out;
}

}  // namespace kit

namespace kit {

// A virtual operation that Python subclasses may override: calling it
// dispatches (a Python override first, else the C implementation); `impl` is
// the C implementation alone, which a C subclass calls for its base's
// behaviour and the Python-visible method calls for super().
template <class Sig>
struct Virtual;

template <class R, class Self, class... A>
struct Virtual<R(Self*, A...)> {
  R (*dispatch)(Self*, A...) = nullptr;
  R (*impl)(Self*, A...) = nullptr;
  R operator()(Self* self, A... args) const { return dispatch(self, args...); }
};

namespace detail {

template <FixedString Name, auto Impl, PyTypeObject* const* Exact, auto Error, class F>
struct Dispatcher;

template <FixedString Name, auto Impl, PyTypeObject* const* Exact, auto Error, class R, class Self, class... A>
struct Dispatcher<Name, Impl, Exact, Error, R (*)(Self*, A...)> {
  static R Call(Self* self, A... args) {
    if (auto r = CallOverride<Name>(reinterpret_cast<PyObject*>(self), *Exact, static_cast<R>(Error), args...))
      return *r;
    return Impl(self, args...);
  }
  using type = Virtual<R(Self*, A...)>;
};

}  // namespace detail

// The Virtual entry for C implementation `Impl` of operation `Name` of the
// class stored in `*Exact`; `Error` is the operation's error value, returned
// with the exception set when the override fails.
template <FixedString Name, auto Impl, PyTypeObject* const* Exact, auto Error>
constexpr auto Overridable() {
  using D = detail::Dispatcher<Name, Impl, Exact, Error, decltype(Impl)>;
  return typename D::type{&D::Call, Impl};
}

}  // namespace kit
