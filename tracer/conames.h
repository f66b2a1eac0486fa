// The table from code objects to the full names of their files, with the
// cached answer whether any breakpoint applies to the code.
#pragma once

#include "tracer/xpy.h"

namespace tsteptrap {

// Path name of a code object (owned by its entry), or null.
const char* LookupCOPathname(PyObject* code);
int RegisterCOPathname(PyObject* code, const char* path, bool force);
// Full name of a frame's file; null when unknown. Valid until the next call.
const char* tracer_get_full_path(PyObject* frame);
const char* resolve_full_path_for_frame(PyObject* frame, bool register_matching);
const char* get_full_path_using_canonical_pathnames(PyObject* globals, PyObject* co_filename, PyObject* code,
                                                    bool register_matching);
// True, False or None (new reference); null on error.
PyObject* GetAnyBpsFromCodeObject(PyObject* code);
int SetAnyBpsInCodeObject(PyObject* code, PyObject* answer);
int ClearAnyBpsInAllCodeObjects();
PyObject* FindContainingClass(PyObject* dict, PyObject* code);  // new reference
PyObject* GetPyClassName(PyObject* object);                     // new reference
// The code-extra slot, or -1 when entries live in the fallback dictionary.
long co_path_extra_index();

}  // namespace tsteptrap
