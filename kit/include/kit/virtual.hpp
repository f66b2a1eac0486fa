// Virtual operations that Python subclasses may override: a table entry
// dispatches to a Python override of the operation when the object's class
// defines one, else to the C implementation.
#pragma once

#include <Python.h>

#include <optional>
#include <tuple>

#include "kit/classes.hpp"
#include "kit/convert.hpp"
#include "kit/ref.hpp"
#include "kit/signature.hpp"

namespace kit {

// One interned str per name, made on first use.
template <FixedString Name>
PyObject* Interned() {
  static PyObject* s = PyUnicode_InternFromString(Name.c_str());
  return s;
}

namespace detail {

// The arguments an operation passes to a Python override: one object per
// argument, and the values given in an optional-argument block (positional,
// in declaration order).
template <class T>
struct OverrideArgs {
  static constexpr std::size_t kMax = 1;
  static bool Put(T v, PyObject** argv, std::size_t& n) { return (argv[n++] = Convert<T>::ToPy(v)) != nullptr; }
};

template <class... T>
struct OverrideArgs<const Optional<T...>*> {
  static constexpr std::size_t kMax = sizeof...(T);
  static bool Put(const Optional<T...>* opt, PyObject** argv, std::size_t& n) {
    if (!opt) return true;
    const int given = opt->count;
    bool ok = true;
    int i = 0;
    std::apply([&](const T&... v) { ((ok = ok && (i++ >= given || (argv[n++] = Convert<T>::ToPy(v)))), ...); },
               opt->values);
    return ok;
  }
};

}  // namespace detail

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
  PyObject* argv[(detail::OverrideArgs<A>::kMax + ... + 0) + 1] = {};
  std::size_t n = 0;
  const bool ok = (detail::OverrideArgs<A>::Put(args, argv, n) && ...);
  Ref result = ok ? Ref::steal(PyObject_Vectorcall(method.get(), argv, n, nullptr)) : Ref();
  for (PyObject* arg : argv) Py_XDECREF(arg);
  R out = error;
  if (!result || !Convert<R>::FromPy(result.get(), out)) return error;
  return out;
}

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
