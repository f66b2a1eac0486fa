// What other sources make of CScopeDependantCache.
#pragma once

#include <Python.h>

#include "duderuro/nestfacts/nestfacts.h"

namespace nestfacts {

// A new watching-free cache as the constructor makes it (for the
// containers that keep one); null with an exception set.
PyObject* NewScopeDependantCache(const char* name, int cache_size, bool watch_for_changes,
                                 bool track_incomplete_changes);

}  // namespace nestfacts
