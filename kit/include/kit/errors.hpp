// The system's standard error texts for argument and type checks, and the
// assertion switch.
#pragma once

#include <Python.h>

#include <cstddef>

#include "kit/ref.hpp"

namespace kit {

// The runtime's __debug__, read once by each module when it loads (see
// module.hpp). Every module has its own copy: symbols are hidden per module.
inline bool gAssertions = true;

// An assertion check: true when it holds or assertions are off; otherwise
// false with AssertionError (no message) set.
inline bool Check(bool cond) noexcept {
  if (cond || !gAssertions) return true;
  PyErr_SetNone(PyExc_AssertionError);
  return false;
}

// Runs a clean-up `finish` (a callable giving false with an error set) after
// a step that gave `ok`, also when the step failed: the step's error is the
// one kept, the clean-up's is dropped. True when both succeeded.
template <class F>
bool FinishAfter(bool ok, F&& finish) {
  Ref error = Ref::steal(ok ? nullptr : PyErr_GetRaisedException());
  const bool finished = finish();
  if (ok) return finished;
  if (!finished) PyErr_Clear();
  PyErr_SetRaisedException(error.release());
  return false;
}

enum class Match { Exact, Subclass };

inline bool IsOfType(PyObject* obj, PyTypeObject* type, Match match) noexcept {
  return match == Match::Exact ? Py_IS_TYPE(obj, type) : PyObject_TypeCheck(obj, type);
}

// Checks an argument of a Python-visible call: "Argument '%.200s' has incorrect
// type (expected %.200s, got %.200s)". None passes when none_ok.
inline bool ArgType(PyObject* obj, PyTypeObject* type, const char* name, bool none_ok = true,
                    Match match = Match::Exact) noexcept {
  if ((none_ok && obj == Py_None) || IsOfType(obj, type, match)) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
               type->tp_name, Py_TYPE(obj)->tp_name);
  return false;
}

// ArgType's TypeError for a value that none of the accepted classes matched
// (`what` names them: "set", or a class of another module as the system
// names it). Returns false.
inline bool UnexpectedArgType(PyObject* obj, const char* name, const char* what) noexcept {
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name, what,
               Py_TYPE(obj)->tp_name);
  return false;
}

// Checks a value inside an operation: "Expected %s, got %.200s". None passes
// when none_ok.
inline bool ExpectType(PyObject* obj, PyTypeObject* type, bool none_ok = true, Match match = Match::Exact) noexcept {
  if ((none_ok && obj == Py_None) || IsOfType(obj, type, match)) return true;
  PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", type->tp_name, Py_TYPE(obj)->tp_name);
  return false;
}

// Checks a value stored into a typed field of an extension class: "Cannot
// convert %.200s to %.200s". None passes when none_ok; subclasses pass.
inline bool ConvertType(PyObject* obj, PyTypeObject* type, bool none_ok = true) noexcept {
  if ((none_ok && obj == Py_None) || PyObject_TypeCheck(obj, type)) return true;
  PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(obj)->tp_name, type->tp_name);
  return false;
}

// An unpacking into `expected` names that found `got` values: ValueError
// "too many values to unpack (expected %zd)" or "need more than %zd
// value%.1s to unpack". Returns false.
inline bool UnpackCountError(Py_ssize_t got, Py_ssize_t expected) noexcept {
  if (got > expected)
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
  else
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", got, got == 1 ? "" : "s");
  return false;
}

// Unpacks exactly N values from an iterable, as `a, b = obj` does (stops
// after N + 1); false with the runtime's or UnpackCountError's exception.
template <std::size_t N>
bool Unpack(PyObject* obj, Ref (&out)[N]) {
  Ref it = Ref::steal(PyObject_GetIter(obj));
  if (!it) return false;
  Ref extra;
  Py_ssize_t got = 0;
  for (; got <= static_cast<Py_ssize_t>(N); ++got) {
    Ref& slot = got < static_cast<Py_ssize_t>(N) ? out[got] : extra;
    slot = Ref::steal(PyIter_Next(it.get()));
    if (!slot) break;
  }
  if (PyErr_Occurred()) return false;
  return got == static_cast<Py_ssize_t>(N) || UnpackCountError(got, static_cast<Py_ssize_t>(N));
}

// Adds a traceback entry naming `func` in `file` to the pending exception
// (nothing when none is pending), as code compiled from that file would.
inline void AddTracebackEntry(const char* func, const char* file, int line = 0) noexcept {
  if (PyErr_Occurred()) _PyTraceback_Add(func, file, line);
}

}  // namespace kit
