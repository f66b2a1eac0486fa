// The record of a class's instance scope.
#pragma once

#include "duderuro/nestwalker/internal.h"

namespace nestwalker {

// The instance-scope record of the class record `cls_info`, with the
// instance tables of the records of `method_info_list` merged in (the list
// is sorted in place by scope name); the key carries `scan_name`.
PyObject* CreateClassInstInfo(PyObject* cls_info, PyObject* method_info_list, PyObject* scan_name);

// Adds CreateClassInstInfo and _MethodInfoSortKey to the module.
bool AddClassInstInfoFunctions(PyObject* m);

}  // namespace nestwalker
