// The operations of CScopeDependantCache that its set-up gives the class:
// the table, the Python-visible methods and computed attributes, and the
// initialiser.
#pragma once

#include <Python.h>

#include "duderuro/nestfacts/nestfacts.h"

namespace nestfacts {

extern const ScopeDependantCacheVTable kScopeCacheVTable;
extern PyMethodDef kScopeCacheMethods[];
extern PyGetSetDef kScopeCacheGetSets[];
int ScopeCacheInit(PyObject* self, PyObject* args, PyObject* kwds);

// A new watching-free cache as the constructor makes it (for the
// containers that keep one); null with an exception set.
PyObject* NewScopeDependantCache(const char* name, int cache_size, bool watch_for_changes,
                                 bool track_incomplete_changes);

}  // namespace nestfacts
