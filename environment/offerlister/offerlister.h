// Public declarations of duderuro.offerlister: the layout of COfferLister,
// a class the engine imports so that the module is loaded, and its binder.
#pragma once

#include <Python.h>

#include "kit/classes.hpp"
#include "kit/module.hpp"

namespace offerlister {

inline constexpr const char kModuleName[] = "duderuro.offerlister";

// The class has no operations of its own.
struct OfferListerVTable {};

struct OfferListerObject {
  static constexpr const char* kTypeName = "COfferLister";
  PyObject_HEAD const OfferListerVTable* vtab;
};

struct Imports {
  kit::ImportedClass<OfferListerObject, OfferListerVTable> offerLister;

  bool Import(const kit::Binder& b) { return b.Class(offerLister, kModuleName, "COfferLister"); }
};

}  // namespace offerlister
