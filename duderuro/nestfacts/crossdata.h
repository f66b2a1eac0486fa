// What the set-up of _CCrossFileData takes from crossdata.cpp: the class's
// own table entries, its methods and initialiser.
#pragma once

#include <Python.h>

#include "duderuro/nestfacts/crossfile.h"

namespace nestfacts {

// Fills the class's own entries (the base part is copied before).
void FillCrossFileDataOperations(CrossFileDataVTable& vtable);
extern PyMethodDef kCrossFileDataMethods[];
int CrossFileDataInit(PyObject* self, PyObject* args, PyObject* kwds);

}  // namespace nestfacts
