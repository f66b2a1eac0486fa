// Public declarations of duderuro.reasonquirks: the frozen layout of
// CSpecialCasedTypesSupport (a CDestroyable) and its table, and the binder
// with which the engine imports the class.
#pragma once

#include <Python.h>

#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace reasonquirks {

inline constexpr const char kModuleName[] = "duderuro.reasonquirks";

struct SpecialCasedTypesSupportObject;

// CDestroyable's three operations, then the support's own. The class is
// final: its slots are its own operations. The three Resolve operations take
// the set resolved so far, the trailer text and the inference context, and
// give a new reference (None: no special case), null with an exception set.
struct SpecialCasedTypesSupportVTable : destroyable::DestroyableVTable {
  using Self = SpecialCasedTypesSupportObject;
  PyObject* (*_destroy_impl)(Self* self);
  PyObject* (*ResolveGetItem)(Self* self, PyObject* running_set, PyObject* trailer_text, PyObject* ctx);
  PyObject* (*ResolveGetAttr)(Self* self, PyObject* running_set, PyObject* trailer_text, PyObject* ctx);
  PyObject* (*ResolveCall)(Self* self, PyObject* running_set, PyObject* trailer_text, PyObject* ctx);
};

struct SpecialCasedTypesSupportObject : destroyable::DestroyableObject {
  static constexpr const char* kTypeName = "CSpecialCasedTypesSupport";
  PyObject* fEngine;         // None once destroyed
  PyObject* fTypingSupport;  // None once destroyed
};

inline const SpecialCasedTypesSupportVTable* VTableOf(const SpecialCasedTypesSupportObject* s) {
  return static_cast<const SpecialCasedTypesSupportVTable*>(s->vtab);
}

// --- The binder ---------------------------------------------------------------------

struct Imports {
  kit::ImportedClass<SpecialCasedTypesSupportObject, SpecialCasedTypesSupportVTable> specialCasedTypesSupport;

  bool Import(const kit::Binder& b) {
    return b.Class(specialCasedTypesSupport, kModuleName, "CSpecialCasedTypesSupport");
  }

  // A new support for an engine and its typing support.
  PyObject* NewSupport(PyObject* engine, PyObject* typing_support) const {
    return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(specialCasedTypesSupport.type), engine,
                                        typing_support, nullptr);
  }

  static PyObject* ResolveGetItem(PyObject* support, PyObject* running_set, PyObject* trailer_text, PyObject* ctx) {
    auto* s = reinterpret_cast<SpecialCasedTypesSupportObject*>(support);
    return VTableOf(s)->ResolveGetItem(s, running_set, trailer_text, ctx);
  }
  static PyObject* ResolveGetAttr(PyObject* support, PyObject* running_set, PyObject* trailer_text, PyObject* ctx) {
    auto* s = reinterpret_cast<SpecialCasedTypesSupportObject*>(support);
    return VTableOf(s)->ResolveGetAttr(s, running_set, trailer_text, ctx);
  }
  static PyObject* ResolveCall(PyObject* support, PyObject* running_set, PyObject* trailer_text, PyObject* ctx) {
    auto* s = reinterpret_cast<SpecialCasedTypesSupportObject*>(support);
    return VTableOf(s)->ResolveCall(s, running_set, trailer_text, ctx);
  }
};

}  // namespace reasonquirks
