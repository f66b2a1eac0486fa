// Virtual operations that Python subclasses may override: a table entry
// dispatches to a Python override of the operation when the object's class
// defines one, else to the C implementation. The entries are made from rows
// under a lookup policy (kit::SlotEntry, kit::Operations in op.hpp).
#pragma once

#include <Python.h>

#include <cstddef>
#include <tuple>

#include "kit/convert.hpp"
#include "kit/signature.hpp"

namespace kit {

// One interned str per name, made on first use.
template <FixedString Name>
PyObject* Interned() {
  static PyObject* s = PyUnicode_InternFromString(Name.c_str());
  return s;
}

namespace detail {

// The arguments of an operation as a Python function standing for it takes
// them: one object per argument, and the values given in an optional-argument
// block (positional, in declaration order).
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

}  // namespace kit
