// What the set-up of CInfoCache takes from infocacheops.cpp: the eight
// operations of its table, its methods, class text and initialiser.
#pragma once

#include <Python.h>

#include "duderuro/nestfacts/nestfacts.h"

namespace nestfacts {

// Fills the eight operations (the base part is copied before).
void FillInfoCacheOperations(InfoCacheVTable& vtable);
extern PyMethodDef kInfoCacheMethods[];
extern const PyType_Slot kInfoCacheSlots[];
int InfoCacheInit(PyObject* self, PyObject* args, PyObject* kwds);

}  // namespace nestfacts
