// Frame, code and string helpers that hide the differences between
// interpreter versions.
#pragma once

#include "tracer/xpy.h"

namespace tsteptrap {

inline bool is_frame(PyObject* o) { return xpy_is_instance(o, api.PyFrame_Type); }
PyObject* call_with_arg(PyObject* callable, PyObject* arg);  // new
int get_bool_attr(PyObject* o, const char* name);            // true 1, false 0, failed -1
PyObject* borrow_attrib(PyObject* o, const char* name);      // borrowed
PyObject* get_frame_back(PyObject* frame);                   // new
PyObject* get_frame_globals(PyObject* frame);                // new
PyObject* get_frame_locals(PyObject* frame);                 // new
PyObject* get_frame_trace_slow(PyObject* frame);
// The frame's local trace (borrowed), read in place where the offset is known.
inline PyObject* get_frame_trace(PyObject* frame) {
  if (xpy.off.f_trace >= 0 && is_frame(frame)) return field<PyObject*>(frame, xpy.off.f_trace);
  return get_frame_trace_slow(frame);
}
PyObject* get_frame_co_name(PyObject* frame);  // new
void set_frame_trace(PyObject* frame, PyObject* trace);
int set_frame_trace_lines(PyObject* frame, bool flag);
int get_frame_suspended_generator(PyObject* frame);
int set_trace_for_tstate(void* tstate, Py_tracefunc func, PyObject* obj);
long get_code_firstlineno(PyObject* code);
const char* str_as_utf8(PyObject* s);  // borrowed
char* str_dup_utf8(PyObject* s);       // caller frees
int str_equal(PyObject* a, PyObject* b);
bool is_str(PyObject* o);
// sys._current_frames() without an import (new reference or null).
PyObject* call_sys_current_frames();
// The os module, imported once (borrowed or null).
PyObject* os_module();

}  // namespace tsteptrap
