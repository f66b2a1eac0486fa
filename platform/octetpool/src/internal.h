// What the sources of duderuro.octetpool share (not public).
#pragma once

#include "kit/kit.hpp"
#include "octetpool/octetpool.h"

namespace octetpool {

// writable.cpp
bool MakeWritableClass(PyObject* module);
PyTypeObject* WritableClass();

// reader.cpp
bool MakeReaderClass(PyObject* module);

// pool.cpp: the free list, the pool's table entries and the module functions.
bool StartPool();
PyObject* ObtainWritableOctetPool();
int ReleaseWritableOctetPool(PyObject* pool);
bool AddPoolFunctions(PyObject* module);

}  // namespace octetpool
