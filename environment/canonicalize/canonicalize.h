// Public declarations of duderuro.canonicalize (namespace canonicalizer: the
// C library declares a function canonicalize): the frozen layout of
// CResolvedReducer and its table, the native table (the factory
// ResolvedReducer) and the binder with which the engine imports them.
#pragma once

#include <Python.h>

#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "kit/ref.hpp"
#include "kit/table.hpp"

namespace canonicalizer {

inline constexpr const char kModuleName[] = "duderuro.canonicalize";

// --- CResolvedReducer -----------------------------------------------------------------

struct ResolvedReducerObject;

// The class is final: the slot is its own operation.
struct ResolvedReducerVTable {
  // A new set: the records of `resolved` (a set or None) in their reduced
  // form. Null with an exception set.
  PyObject* (*ReduceResolved)(ResolvedReducerObject* self, PyObject* resolved, PyObject* ctx);
};

struct ResolvedReducerObject {
  static constexpr const char* kTypeName = "CResolvedReducer";
  PyObject_HEAD const ResolvedReducerVTable* vtab;
  PyObject* fEngine;  // reached by Python attribute only (its Resolve)
  bool fKeepHints;    // held, not acted on
  bool fKeepAny;      // a hint that resolves to Any stays
};

// --- The native table ------------------------------------------------------------------

struct Api {
  // A new reducer over `engine`; the hint flag comes first.
  PyObject* (*ResolvedReducer)(PyObject* engine, bool keep_hints, bool keep_any);
};

using ApiTable = kit::Table<Api, kit::Entry<"ResolvedReducer", &Api::ResolvedReducer>>;

// --- The binder -------------------------------------------------------------------------

struct Imports {
  kit::ImportedClass<ResolvedReducerObject, ResolvedReducerVTable> resolvedReducer;
  Api api{};

  bool Import(const kit::Binder& b) {
    return b.Class(resolvedReducer, kModuleName, "CResolvedReducer") && b.Table<ApiTable>(kModuleName, api);
  }

  // Reduces `resolved` with a reducer made for this one call.
  PyObject* ReduceResolved(PyObject* engine, bool keep_hints, bool keep_any, PyObject* resolved, PyObject* ctx) const {
    kit::Ref reducer = kit::Ref::steal(api.ResolvedReducer(engine, keep_hints, keep_any));
    if (!reducer) return nullptr;
    auto* r = reinterpret_cast<ResolvedReducerObject*>(reducer.get());
    return r->vtab->ReduceResolved(r, resolved, ctx);
  }
};

}  // namespace canonicalizer
