// The Python faces of the shared inline helpers (helpers.h): module functions
// of the same names and parameters, compiled into every module that offers
// them, whose set-up calls InstallHelperFaces(module) once the helpers are
// bound. The method faces of CLogger and CNonNestedSearch are _quickpath's
// own.
#pragma once

#include <Python.h>

#include "duderuro/srctools/helpers.h"
#include "kit/convert.hpp"
#include "kit/method.hpp"
#include "kit/ref.hpp"

namespace srctools {

namespace helper_faces {

inline kit::Truth StrInStrFace(PyObject* sub, PyObject* whole) { return {StrInStr(sub, whole)}; }

// Any integer with an index conversion, up to 64 bits unsigned.
inline PyObject* DoubleValueForULongLongBitsFace(PyObject* l) {
  kit::Ref index = kit::Ref::steal(PyNumber_Index(l));
  if (!index) return nullptr;
  const unsigned long long bits = PyLong_AsUnsignedLongLong(index.get());
  if (bits == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  return PyFloat_FromDouble(DoubleValueForULongLongBits(bits));
}

inline kit::Truth OutOfTimeFace(double end_time) { return {OutOfTime(end_time)}; }

inline PyObject* UpdateNestingLevelFace(Py_ssize_t level, PyObject* t, kit::Opt<bool> forward) {
  const Py_ssize_t r = UpdateNestingLevel(level, t, forward.or_(true));
  return r == -1000 && PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(r);
}

}  // namespace helper_faces

inline PyMethodDef kHelperFunctions[] = {
    kit::Def<"StrInStr", helper_faces::StrInStrFace, "sub", "whole">::Function(),
    kit::Def<"IsAlnum", IsAlnum, "c">::Function(),
    kit::Def<"IsDigit", IsDigit, "c">::Function(),
    kit::Def<"ULongLongValueForDoubleBits", ULongLongValueForDoubleBits, "f">::Function(),
    kit::Def<"DoubleValueForULongLongBits", helper_faces::DoubleValueForULongLongBitsFace, "l">::Function(),
    kit::Def<"DoubleValueForPyIntBits", DoubleValueForPyIntBits, "l">::Function(),
    kit::Def<"GetNowTime", GetNowTime>::Function(),
    kit::Def<"OutOfTime", helper_faces::OutOfTimeFace, "end_time">::Function(),
    kit::Def<"LocationsEqual", LocationsEqual, "loc1", "loc2">::Function(),
    kit::Def<"UpdateNestingLevel", helper_faces::UpdateNestingLevelFace, "level", "t", "forward">::Function(),
    kit::kEnd,
};

// Adds the helpers' Python faces to `module`.
inline bool InstallHelperFaces(PyObject* module) { return PyModule_AddFunctions(module, kHelperFunctions) == 0; }

}  // namespace srctools
