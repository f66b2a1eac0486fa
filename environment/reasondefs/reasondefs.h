// Public declarations of duderuro.reasondefs: the is-defined flags, the
// frozen layout of CIsDefinedSupport and its table, and the binder with
// which the engine imports the class.
#pragma once

#include <Python.h>

#include "kit/classes.hpp"
#include "kit/module.hpp"

namespace reasondefs {

inline constexpr const char kModuleName[] = "duderuro.reasondefs";

// The five flags of an is-defined question, in this order.
struct tIsDefinedFlags {
  static constexpr const char* kTypeName = "tIsDefinedFlags";
  bool include_used;
  bool local_only;
  bool pyi_only;
  bool include_names;
  bool include_type_params;
};

// --- CIsDefinedSupport --------------------------------------------------------------

struct IsDefinedSupportObject;

// The class is final: the slot is its own operation.
struct IsDefinedSupportVTable {
  // The location in which `compound_ibytes` (the infos `info`, a CNestFacts,
  // holds for the name) make the name defined: `info.key.for_loc` itself, or
  // None. A new reference; null with an exception set.
  PyObject* (*IsDefinedInBytes)(IsDefinedSupportObject* self, PyObject* fully_scoped, PyObject* compound_ibytes,
                                PyObject* info, const tIsDefinedFlags& flags, PyObject* ctx);
};

struct IsDefinedSupportObject {
  static constexpr const char* kTypeName = "CIsDefinedSupport";
  PyObject_HEAD const IsDefinedSupportVTable* vtab;
  PyObject* fEngine;    // the engine, as given
  PyObject* fLocCache;  // the location memo, or None
};

// --- The binder ----------------------------------------------------------------------

struct Imports {
  kit::ImportedClass<IsDefinedSupportObject, IsDefinedSupportVTable> isDefinedSupport;

  bool Import(const kit::Binder& b) { return b.Class(isDefinedSupport, kModuleName, "CIsDefinedSupport"); }

  // A new support for an engine and its location memo (either may be None).
  PyObject* NewSupport(PyObject* engine, PyObject* loc_cache) const {
    return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(isDefinedSupport.type), engine, loc_cache, nullptr);
  }

  static PyObject* IsDefinedInBytes(PyObject* support, PyObject* fully_scoped, PyObject* compound_ibytes,
                                    PyObject* info, const tIsDefinedFlags& flags, PyObject* ctx) {
    auto* s = reinterpret_cast<IsDefinedSupportObject*>(support);
    return s->vtab->IsDefinedInBytes(s, fully_scoped, compound_ibytes, info, flags, ctx);
  }
};

}  // namespace reasondefs
