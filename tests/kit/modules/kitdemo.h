// Public declarations of the kit's demonstration module: its native table,
// its class layout and table of virtual operations.
#pragma once

#include "kit/kit.hpp"

namespace kitdemo {

using Range = kit::Optional<Py_ssize_t, Py_ssize_t>;

struct Api {
  long long (*Add)(long long a, long long b);
  PyObject* (*Slice)(PyObject* text, const Range* opt);  // text[start:end]
  PyObject** gLabel;                                     // a variable, by address
  int* gCount;
};

using ApiTable = kit::Table<Api,                           //
                            kit::Entry<"Add", &Api::Add>,  //
                            kit::Entry<"Slice", &Api::Slice>, kit::Entry<"gLabel", &Api::gLabel>,
                            kit::Entry<"gCount", &Api::gCount>>;

struct ShapeObject;

struct ShapeVTable {
  kit::Virtual<double(ShapeObject* self)> Area;
  kit::Virtual<PyObject*(ShapeObject* self, PyObject* prefix)> Describe;
};

struct ShapeObject {
  PyObject_HEAD const ShapeVTable* vtab;
  double fSize;
};

}  // namespace kitdemo
