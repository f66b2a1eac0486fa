// Small inline helpers that every analysis module compiles into itself: byte
// tests, float-bit conversions, the clock and time budget, the non-nested byte
// search over the state of _quickpath's CNonNestedSearch (quickpath.h),
// nesting counts and the logger's forwarding entries. Their Python faces are
// in helper_faces.h; the methods of CLogger and CNonNestedSearch are
// _quickpath's own.
//
// A module that uses them binds what they need of _quickpath in its bind
// phase with BindHelpers(binder), into this module's own gQuickpath.
#pragma once

#include <Python.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "kit/classes.hpp"
#include "kit/errors.hpp"
#include "kit/module.hpp"
#include "kit/ref.hpp"
#include "kit/runtime.hpp"
#include "quickpath/quickpath.h"

namespace srctools {

using quickpath::LoggerObject;
using quickpath::LoggerVTable;
using quickpath::NonNestedSearchObject;
using quickpath::NonNestedSearchVTable;
using quickpath::tNonNestedStruct;

// What the helpers use of _quickpath, bound once per module (symbols are
// hidden, so each module has its own). A module may bind further entries of
// its own into gQuickpath.
inline quickpath::Api gQuickpath{};
inline kit::ImportedClass<LoggerObject, LoggerVTable> gLoggerClass;
inline kit::ImportedClass<NonNestedSearchObject, NonNestedSearchVTable> gNonNestedSearchClass;

using HelpersTable = quickpath::ApiTable::Pick<&quickpath::Api::FindStringEndNonNested, &quickpath::Api::TimeFunc>;

// Binds CLogger and CNonNestedSearch (sizes compared) and HelpersTable, in
// the module's bind phase.
inline bool BindHelpers(const kit::Binder& b) {
  return b.Class(gLoggerClass, quickpath::kModuleName, "CLogger") &&
         b.Class(gNonNestedSearchClass, quickpath::kModuleName, "CNonNestedSearch") &&
         b.Table<HelpersTable>(quickpath::kModuleName, gQuickpath);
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

// The search and CNonNestedSearch.FindNext with the literal end this module
// bound.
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
    kit::NoLen(t);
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

using quickpath::Log1;
using quickpath::Log2;
using quickpath::Log3;

}  // namespace srctools

// Transitional: modules that reach InstallHelperFaces through this header
// (stmtspan, namefacts) include helper_faces.h themselves once they move.
#include "duderuro/srctools/helper_faces.h"
