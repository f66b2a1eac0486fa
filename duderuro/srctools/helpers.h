// Small inline helpers that every analysis module compiles into itself: byte
// tests and search, the logger's forwarding entries, float-bit conversions,
// the clock and time budget, and the non-nested byte search over the search
// state of _quickpath's CNonNestedSearch (quickpath.h).
//
// A module that uses them calls BindHelpers() when it loads (it binds what
// the helpers need of _quickpath into this module's own copy of gQuickpath)
// and InstallHelperFaces(module) to give the free functions their
// Python-visible faces. The methods of CLogger and CNonNestedSearch are
// _quickpath's own.
#pragma once

#include <Python.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "kit/kit.hpp"
#include "quickpath/quickpath.h"

namespace srctools {

using quickpath::LoggerObject;
using quickpath::LoggerVTable;
using quickpath::NonNestedSearchObject;
using quickpath::NonNestedSearchVTable;
using quickpath::tNonNestedStruct;

// What the helpers use of _quickpath, bound once per module (symbols are
// hidden, so each module has its own).
inline quickpath::Api gQuickpath{};
inline kit::ImportedClass<LoggerObject, LoggerVTable> gLoggerClass;
inline kit::ImportedClass<NonNestedSearchObject, NonNestedSearchVTable> gNonNestedSearchClass;

using HelpersTable = kit::Table<quickpath::Api,  //
                                kit::Entry<"_FindStringEndNonNested", &quickpath::Api::FindStringEndNonNested>,
                                kit::Entry<"__TimeFunc", &quickpath::Api::TimeFunc>>;

inline bool BindHelpers() {
  return gLoggerClass.Import(quickpath::kModuleName, "CLogger") &&
         gNonNestedSearchClass.Import(quickpath::kModuleName, "CNonNestedSearch") &&
         kit::Bind<HelpersTable>(quickpath::kModuleName, gQuickpath);
}

// --- Byte tests and search -------------------------------------------------

// Whether `sub` occurs in `whole`, each read up to its first NUL byte. Both
// must be exactly bytes: -1 with TypeError otherwise.
inline int StrInStr(PyObject* sub, PyObject* whole) {
  if (!sub || !whole || !PyBytes_CheckExact(sub) || !PyBytes_CheckExact(whole)) {
    PyErr_SetString(PyExc_TypeError, "Both sub and whole must be strings");
    return -1;
  }
  return std::strstr(PyBytes_AS_STRING(whole), PyBytes_AS_STRING(sub)) != nullptr;
}

// ASCII classification of a signed byte. Bytes 0x80..0xFF (negative as char)
// are neither letters nor digits; no locale is consulted.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// --- Float bits -----------------------------------------------------------------

inline unsigned long long ULongLongValueForDoubleBits(double f) { return std::bit_cast<unsigned long long>(f); }
inline double DoubleValueForULongLongBits(unsigned long long l) { return std::bit_cast<double>(l); }

// Any int: its low 64 bits in two's complement. -1.0 with an error set when
// `l` is no integer.
inline double DoubleValueForPyIntBits(PyObject* l) {
  kit::Ref index = kit::Ref::steal(PyNumber_Index(l));
  if (!index) return -1.0;
  unsigned long long bits = PyLong_AsUnsignedLongLongMask(index.get());
  if (bits == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return -1.0;
  return DoubleValueForULongLongBits(bits);
}

// --- Clock and time budget ---------------------------------------------------

// Seconds from the clock callable of _quickpath (read afresh on every call);
// -1.0 with the exception set when it fails.
inline double GetNowTime() {
  PyObject* func = gQuickpath.TimeFunc ? *gQuickpath.TimeFunc : nullptr;
  if (!func) {
    PyErr_SetString(PyExc_RuntimeError, "no clock function");
    return -1.0;
  }
  kit::Ref now = kit::Ref::steal(PyObject_CallNoArgs(func));
  if (!now) return -1.0;
  return PyFloat_AsDouble(now.get());
}

// 1 when `end_time` is not after the current time, 0 when it is, -1 with the
// exception set when the clock fails.
inline int OutOfTime(double end_time) {
  double now = GetNowTime();
  if (now == -1.0 && PyErr_Occurred()) return -1;
  return end_time <= now;
}

// --- Non-nested byte search ----------------------------------------------------

using quickpath::InitNonNestedStruct;
using quickpath::NonNestedSearchClear;
using quickpath::NonNestedSearchInitWith;
using quickpath::UpdateStructNestingLevel;

inline Py_ssize_t FindNextNonNestedStruct(tNonNestedStruct* state) {
  return quickpath::FindNextNonNestedStruct(state, gQuickpath.FindStringEndNonNested);
}

inline Py_ssize_t NonNestedSearchFindNext(NonNestedSearchObject* self) {
  return quickpath::NonNestedSearchFindNext(self, gQuickpath.FindStringEndNonNested);
}

// --- Locations and nesting ---------------------------------------------------------

inline bool LocationsEqual(PyObject* loc1, PyObject* loc2) { return loc1 == loc2; }

// `level` moved by the one-bracket text `t` (reversed when not forward);
// -1000 with the exception set when `t` is no str.
inline Py_ssize_t UpdateNestingLevel(Py_ssize_t level, PyObject* t, bool forward = true) {
  if (t == Py_None) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return -1000;
  }
  if (!kit::ExpectType(t, &PyUnicode_Type, false, kit::Match::Subclass)) return -1000;
  if (PyUnicode_GET_LENGTH(t) != 1) return level;
  const Py_UCS4 c = PyUnicode_READ_CHAR(t, 0);
  const int step = forward ? 1 : -1;
  if (c == '(' || c == '[' || c == '{') return level + step;
  if (c == ')' || c == ']' || c == '}') return level - step;
  return level;
}

// --- The logger's forwarding entries --------------------------------------------

// Call the logger's own native operations 1 to 3, whatever a subclass
// overrides in Python.
inline PyObject* Log1(LoggerObject* logger, PyObject* s, PyObject* args) { return logger->vtab->Log1(logger, s, args); }
inline PyObject* Log2(LoggerObject* logger, PyObject* s, PyObject* args) { return logger->vtab->Log2(logger, s, args); }
inline PyObject* Log3(LoggerObject* logger, PyObject* s, PyObject* args) { return logger->vtab->Log3(logger, s, args); }

// --- Python-visible faces ------------------------------------------------------------

namespace helper_faces {

// A signed byte argument (-128..127).
inline bool ToChar(PyObject* obj, char& out) { return kit::ToInteger(obj, out); }

inline PyObject* Py_StrInStr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"StrInStr", {"sub", "whole"}, 2};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  const int r = StrInStr(a[0], a[1]);
  return r < 0 ? nullptr : PyBool_FromLong(r);
}

template <bool (*Test)(char)>
PyObject* CharTest(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const kit::Params<1> p{name, {"c"}, 1};
  std::array<PyObject*, 1> a;
  char c;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !ToChar(a[0], c)) return nullptr;
  return PyBool_FromLong(Test(c));
}

inline PyObject* Py_IsAlnum(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return CharTest<IsAlnum>("IsAlnum", args, nargs, kwnames);
}

inline PyObject* Py_IsDigit(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return CharTest<IsDigit>("IsDigit", args, nargs, kwnames);
}

inline PyObject* Py_ULongLongValueForDoubleBits(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames) {
  static const kit::Params<1> p{"ULongLongValueForDoubleBits", {"f"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  const double f = PyFloat_AsDouble(a[0]);
  if (f == -1.0 && PyErr_Occurred()) return nullptr;
  return PyLong_FromUnsignedLongLong(ULongLongValueForDoubleBits(f));
}

inline PyObject* Py_DoubleValueForULongLongBits(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames) {
  static const kit::Params<1> p{"DoubleValueForULongLongBits", {"l"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  kit::Ref index = kit::Ref::steal(PyNumber_Index(a[0]));
  if (!index) return nullptr;
  const unsigned long long l = PyLong_AsUnsignedLongLong(index.get());
  if (l == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  return PyFloat_FromDouble(DoubleValueForULongLongBits(l));
}

inline PyObject* Py_DoubleValueForPyIntBits(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"DoubleValueForPyIntBits", {"l"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  const double d = DoubleValueForPyIntBits(a[0]);
  if (d == -1.0 && PyErr_Occurred()) return nullptr;
  return PyFloat_FromDouble(d);
}

inline PyObject* Py_GetNowTime(PyObject*, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("GetNowTime", nargs, kwnames)) return nullptr;
  const double now = GetNowTime();
  if (now == -1.0 && PyErr_Occurred()) return nullptr;
  return PyFloat_FromDouble(now);
}

inline PyObject* Py_OutOfTime(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"OutOfTime", {"end_time"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  const double end_time = PyFloat_AsDouble(a[0]);
  if (end_time == -1.0 && PyErr_Occurred()) return nullptr;
  const int r = OutOfTime(end_time);
  return r < 0 ? nullptr : PyBool_FromLong(r);
}

inline PyObject* Py_LocationsEqual(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"LocationsEqual", {"loc1", "loc2"}, 2};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  return PyBool_FromLong(LocationsEqual(a[0], a[1]));
}

inline PyObject* Py_UpdateNestingLevel(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"UpdateNestingLevel", {"level", "t", "forward"}, 2};
  std::array<PyObject*, 3> a;
  Py_ssize_t level;
  bool forward = true;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ToSsize(a[0], level) ||
      (a[2] && !kit::ToBool(a[2], forward)))
    return nullptr;
  const Py_ssize_t r = UpdateNestingLevel(level, a[1], forward);
  return r == -1000 && PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(r);
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

inline PyMethodDef kFunctions[] = {
    {"StrInStr", kit::CFunc(Py_StrInStr), kFast, nullptr},
    {"IsAlnum", kit::CFunc(Py_IsAlnum), kFast, nullptr},
    {"IsDigit", kit::CFunc(Py_IsDigit), kFast, nullptr},
    {"ULongLongValueForDoubleBits", kit::CFunc(Py_ULongLongValueForDoubleBits), kFast, nullptr},
    {"DoubleValueForULongLongBits", kit::CFunc(Py_DoubleValueForULongLongBits), kFast, nullptr},
    {"DoubleValueForPyIntBits", kit::CFunc(Py_DoubleValueForPyIntBits), kFast, nullptr},
    {"GetNowTime", kit::CFunc(Py_GetNowTime), kFast, nullptr},
    {"OutOfTime", kit::CFunc(Py_OutOfTime), kFast, nullptr},
    {"LocationsEqual", kit::CFunc(Py_LocationsEqual), kFast, nullptr},
    {"UpdateNestingLevel", kit::CFunc(Py_UpdateNestingLevel), kFast, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace helper_faces

// Adds the helpers' module functions to `module` (after BindHelpers()).
inline bool InstallHelperFaces(PyObject* module) {
  return PyModule_AddFunctions(module, helper_faces::kFunctions) == 0;
}

}  // namespace srctools
