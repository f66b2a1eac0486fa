// textkit's use of duderuro.octetpool: the writable byte buffer that joins
// concatenations too long for the stack buffer.
#pragma once

#include <Python.h>

namespace textkit {

// Binds the buffer classes at load; fails when the module or a class is
// missing.
bool BindOctetPool();

// The concatenation of the UTF-8 forms of the parts that are not None,
// written through a new CWritableOctetPool. Each piece goes in whole.
PyObject* ConcatThroughPool(PyObject* const (&parts)[5]);

}  // namespace textkit
