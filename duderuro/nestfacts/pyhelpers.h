// Small runtime helpers shared by the caches, containers and merging code:
// printing, signal emission, pair unpacking with the runtime's messages and
// set updates. Results follow the module's rule: null or false with an
// exception set.
#pragma once

#include <Python.h>

#include <cstdarg>

#include "kit/kit.hpp"

namespace nestfacts::py {

// print(text) through the builtins, so a redirected sys.stdout sees it.
inline bool Print(PyObject* text) {
  PyObject* builtins = PyEval_GetBuiltins();
  PyObject* print = builtins ? PyDict_GetItemString(builtins, "print") : nullptr;
  if (!print) {
    PyErr_SetString(PyExc_RuntimeError, "print is not available");
    return false;
  }
  kit::Ref r = kit::Ref::steal(PyObject_CallOneArg(print, text));
  return static_cast<bool>(r);
}

// print() of a PyUnicode_FromFormat text.
inline bool PrintFormat(const char* format, ...) {
  va_list va;
  va_start(va, format);
  kit::Ref text = kit::Ref::steal(PyUnicode_FromFormatV(format, va));
  va_end(va);
  return text && Print(text.get());
}

// obj.emit(signal, *args); handler errors are logged by the emitter.
template <class... A>
bool Emit(PyObject* obj, PyObject* signal, A... args) {
  kit::Ref r = kit::Ref::steal(PyObject_CallMethodObjArgs(obj, kit::Interned<"emit">(), signal, args..., nullptr));
  return static_cast<bool>(r);
}

// Splits a (first, second) tuple, borrowed; TypeError "Expected tuple, got X"
// for another type, and the runtime's unpacking ValueError for another size.
inline bool UnpackPair(PyObject* pair, PyObject*& first, PyObject*& second) {
  if (!kit::ExpectType(pair, &PyTuple_Type, false, kit::Match::Subclass)) return false;
  const Py_ssize_t n = PyTuple_GET_SIZE(pair);
  if (n > 2) {
    PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    return false;
  }
  if (n < 2) {
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", n);
    return false;
  }
  first = PyTuple_GET_ITEM(pair, 0);
  second = PyTuple_GET_ITEM(pair, 1);
  return true;
}

// The same for any iterable, as `a, b = value` does (new references).
inline bool UnpackTwo(PyObject* value, kit::Ref& first, kit::Ref& second) {
  kit::Ref it = kit::Ref::steal(PyObject_GetIter(value));
  if (!it) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value)->tp_name);
    }
    return false;
  }
  kit::Ref items[3];
  Py_ssize_t n = 0;
  for (; n < 3; ++n) {
    items[n] = kit::Ref::steal(PyIter_Next(it.get()));
    if (!items[n]) break;
  }
  if (PyErr_Occurred()) return false;
  if (n != 2) {
    if (n > 2) {
      PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    } else {
      PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", n);
    }
    return false;
  }
  first = items[0];
  second = items[1];
  return true;
}

// AttributeError as the runtime words it for a missing attribute of None.
inline bool NoneHasNo(const char* attr) {
  PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", attr);
  return false;
}

// dict.get(key) as a borrowed reference; null without an error when absent.
inline PyObject* DictGet(PyObject* d, PyObject* key) { return PyDict_GetItemWithError(d, key); }

// dict.pop(key, None) without raising for a missing key.
inline bool DictDiscard(PyObject* d, PyObject* key) {
  const int r = PyDict_DelItem(d, key);
  if (r < 0 && PyErr_ExceptionMatches(PyExc_KeyError)) {
    PyErr_Clear();
    return true;
  }
  return r == 0;
}

// The value stored under key, made by `make` and stored when absent (new
// reference).
template <class Make>
PyObject* DictSetDefault(PyObject* d, PyObject* key, Make make) {
  PyObject* v = PyDict_GetItemWithError(d, key);
  if (v) return Py_NewRef(v);
  if (PyErr_Occurred()) return nullptr;
  kit::Ref made = kit::Ref::steal(make());
  if (!made || PyDict_SetItem(d, key, made.get()) < 0) return nullptr;
  return made.release();
}

// set |= iterable.
inline bool SetUpdate(PyObject* set, PyObject* iterable) {
  if (PyAnySet_Check(set)) return _PySet_Update(set, iterable) == 0;
  kit::Ref r = kit::Ref::steal(PyObject_CallMethod(set, "update", "O", iterable));
  return static_cast<bool>(r);
}

// Calls f(item) (a borrowed reference) for each item of an iterable, until f
// returns false; false when iterating or f failed.
template <class F>
bool ForEach(PyObject* iterable, F f) {
  kit::Ref it = kit::Ref::steal(PyObject_GetIter(iterable));
  if (!it) return false;
  while (kit::Ref item = kit::Ref::steal(PyIter_Next(it.get()))) {
    if (!f(item.get())) return false;
  }
  return !PyErr_Occurred();
}

// A new list of the items of any iterable (a snapshot to walk while the
// source may change).
inline PyObject* Snapshot(PyObject* iterable) { return PySequence_List(iterable); }

// Floor of a / b for b > 0, as Python's // gives it.
constexpr long long FloorDiv(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace nestfacts::py
