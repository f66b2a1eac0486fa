/*
 * Wraps interpreter calls for attributes, frames, code objects and strings, smoothing over
 * differences between Python versions. Real frames are read through the frame API or field
 * offsets, and other frame-like objects through their attributes. Ownership varies: most object
 * getters return a new reference, but borrow_attrib(), get_frame_trace_slow() and os_module()
 * return one the caller must not release. Error handling varies too: some helpers log and clear
 * the exception, others leave it pending for the caller.
 */
#include "tracer/helpers.h"

#include <cstdlib>
#include <cstring>

#include "tracer/dprintf.h"

namespace tsteptrap {
namespace {

PyObject* attr_or_null(PyObject* o, const char* name) {
  PyObject* v = api.PyObject_GetAttrString(o, name);
  if (!v) return nullptr;
  // A None f_back becomes null without an exception, matching what PyFrame_GetBack reports for the
  // outermost frame. A failed lookup also gives null, but with an exception pending.
  if (v == api.Py_None && std::strcmp(name, "f_back") == 0) {
    xpy_decref(v);
    return nullptr;
  }
  return v;
}

const char* describe(PyObject* s) {
  if (!s) return "(NULL PyObject*)";
  if (!is_str(s)) return "(non-PyString PyObject*)";
  // Null means the object really is a string, so the conversion itself must have failed.
  return nullptr;
}

}  // namespace

bool is_str(PyObject* o) {
  if (!o) return false;
  if (xpy.kind == 2) return xpy_is_instance(o, api.PyString_Type) || xpy_is_instance(o, api.PyUnicode_Type);
  return xpy_is_instance(o, api.PyUnicode_Type);
}

PyObject* call_with_arg(PyObject* callable, PyObject* arg) {
  PyObject* args = api.PyTuple_New(1);
  if (!args) return nullptr;
  // PyTuple_SetItem takes over a reference, so this extra one leaves the caller's own intact when
  // the tuple is released.
  xpy_incref(arg);
  api.PyTuple_SetItem(args, 0, arg);
  PyObject* r = api.PyObject_CallObject(callable, args);
  xpy_decref(args);
  return r;
}

int get_bool_attr(PyObject* o, const char* name) {
  PyObject* v = api.PyObject_GetAttrString(o, name);
  // -1 covers both a missing attribute and a failed truth test, with the exception left pending.
  if (!v) return -1;
  int r = v == api.Py_True ? 1 : v == api.Py_False ? 0 : api.PyObject_IsTrue(v);
  xpy_decref(v);
  return r;
}

PyObject* borrow_attrib(PyObject* o, const char* name) {
  PyObject* v = api.PyObject_GetAttrString(o, name);
  // A count of 1 means only this function holds the value, so releasing it would destroy the
  // object about to be returned. It is turned into an error and takes the failure path below.
  // Otherwise the result lasts only as long as its other holder keeps it.
  if (v && xpy_refcount(v) == 1) {
    xpy_decref(v);
    v = nullptr;
    api.PyErr_SetString(api.PyExc_ValueError, name);
  }
  if (!v) {
    dprintf(kDbgFailures, "borrow_attrib failed\n");
    dprintf_exception();
    api.PyErr_Clear();
    return nullptr;
  }
  xpy_decref(v);
  return v;
}

PyObject* get_frame_back(PyObject* frame) {
  if (!is_frame(frame)) return attr_or_null(frame, "f_back");
  return api.PyFrame_GetBack(frame);
}

PyObject* get_frame_globals(PyObject* frame) {
  if (!is_frame(frame)) return api.PyObject_GetAttrString(frame, "f_globals");
  return api.PyFrame_GetGlobals(frame);
}

PyObject* get_frame_locals(PyObject* frame) {
  if (!is_frame(frame)) return api.PyObject_GetAttrString(frame, "f_locals");
  return api.PyFrame_GetLocals(frame);
}

PyObject* get_frame_trace_slow(PyObject* frame) {
  PyObject* t = borrow_attrib(frame, "f_trace");
  // Null stands for both no trace function and a failed lookup.
  return t == api.Py_None ? nullptr : t;
}

PyObject* get_frame_co_name(PyObject* frame) {
  PyObject* code = api.PyFrame_GetCode(frame);
  // No code object and no error yields None, so a null result always comes with an exception.
  if (!code) return api.PyErr_Occurred() ? nullptr : xpy_newref(api.Py_None);
  PyObject* name = api.PyObject_GetAttrString(code, "co_name");
  xpy_decref(code);
  return name;
}

void set_frame_trace(PyObject* frame, PyObject* trace) {
  if (is_frame(frame) && xpy.off.f_trace >= 0) {
    PyObject*& slot = field<PyObject*>(frame, xpy.off.f_trace);
    PyObject* old = slot;
    // The slot is emptied before the old function is released, because its destruction can run
    // code that looks at this frame.
    slot = nullptr;
    xpy_xdecref(old);
    if (trace) slot = xpy_newref(trace);
    return;
  }
  if (api.PyObject_SetAttrString(frame, "f_trace", trace ? trace : api.Py_None) != 0) {
    dprintf(kDbgFailures, "Exception raised when setting f_trace on frame\n");
    dprintf_exception();
    api.PyErr_Clear();
  }
}

int set_frame_trace_lines(PyObject* frame, bool flag) {
  // The f_trace_lines attribute first appeared in Python 3.7; earlier versions report success
  // without doing anything.
  if (!xpy.version.at_least(3, 7)) return 0;
  return api.PyObject_SetAttrString(frame, "f_trace_lines", flag ? api.Py_True : api.Py_False);
}

int get_frame_suspended_generator(PyObject* frame) {
  if (!is_frame(frame)) return 0;
  const Version& v = xpy.version;
  if (v.major == 2 || (v.major == 3 && v.minor <= 9)) {
    if (xpy.off.f_stacktop < 0) return 0;
    void* top = field<void*>(frame, xpy.off.f_stacktop);
    dprintf(kDbgTrace, "STACKTOP OF FRAME: %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(top)));
    return top ? 1 : 0;
  }
  if (v.is(3, 10)) {
    if (xpy.off.f_state < 0) return 0;
    auto state = field<signed char>(frame, xpy.off.f_state);
    dprintf(kDbgTrace, "STATE OF FRAME: %i\n", static_cast<int>(state));
    return state == -1 || state == 0;
  }
  // From 3.11 on the generator's own flag is asked. Frames without a generator, and owners that
  // are neither generator nor coroutine, give 0.
  PyObject* gen = api.PyFrame_GetGenerator(frame);
  if (!gen) return 0;
  int r = 0;
  if (xpy_is_instance(gen, api.PyGen_Type)) {
    r = get_bool_attr(gen, "gi_suspended");
  } else if (xpy_is_instance(gen, api.PyCoro_Type)) {
    r = get_bool_attr(gen, "cr_suspended");
  }
  xpy_decref(gen);
  // A failed flag lookup is logged and reported as not suspended, so callers do not see -1.
  if (r < 0) {
    dprintf(kDbgFailures, "Failure in get_frame_suspended_generator()\n");
    dprintf_exception();
    api.PyErr_Clear();
    return 0;
  }
  return r;
}

int set_trace_for_tstate(void* tstate, Py_tracefunc func, PyObject* obj) {
  if (tstate == api.PyThreadState_Get()) {
    api.PyEval_SetTrace(func, obj);
    return 0;
  }
  const Version& v = xpy.version;
  // Another thread's trace function can be set only on these three versions; 3.9, for example,
  // returns -1 with no exception set.
  if (!(v.is(3, 10) || v.is(3, 11) || v.is(3, 12))) return -1;
  int r = api._PyEval_SetTrace(tstate, func, obj);
  if (r != 0 && api.PyErr_Occurred()) {
    dprintf(kDbgFailures, "_PyEval_SetTrace raised exception\n");
    dprintf_exception();
    api.PyErr_Clear();
  }
  return r;
}

long get_code_firstlineno(PyObject* code) {
  PyObject* v = api.PyObject_GetAttrString(code, "co_firstlineno");
  long long n = v ? xpy_as_long(v) : -1;
  xpy_xdecref(v);
  // The number alone cannot signal failure, since -1 could also be a converted value, so the
  // pending exception is checked too.
  if (!v || api.PyErr_Occurred()) {
    dprintf(kDbgFailures, "get_code_firstlineno\n");
    dprintf_exception();
    api.PyErr_Clear();
    return -1;
  }
  return static_cast<long>(n);
}

// The returned text belongs to the string object: do not free it, and keep the object alive while
// using it. Null means not a string or not convertible, with the error already cleared.
const char* str_as_utf8(PyObject* s) {
  const char* text = nullptr;
  if (is_str(s)) text = xpy.kind == 2 ? api.PyString_AsString(s) : api.PyUnicode_AsUTF8(s);
  if (!text) {
    api.PyErr_Clear();
    if (dprintf_enabled(kDbgPaths)) {
      const char* d = describe(s);
      dprintf(kDbgPaths, "FAILURE: Could not convert unicode to UTF-8: %s\n", d ? d : "(NULL)");
    }
  }
  return text;
}

// The copy outlives the string object and must be released with free().
char* str_dup_utf8(PyObject* s) {
  const char* text = str_as_utf8(s);
  if (!text) return nullptr;
  char* copy = strdup(text);
  if (!copy) {
    api.PyErr_Clear();
    dprintf(kDbgPaths, "FAILURE: Out of memory copying string: %s\n", text);
  }
  return copy;
}

// Non-strings and failed conversions compare as unequal, even an object with itself.
int str_equal(PyObject* a, PyObject* b) {
  if (!is_str(a) || !is_str(b)) return 0;
  const char* ta = str_as_utf8(a);
  const char* tb = str_as_utf8(b);
  return ta && tb && std::strcmp(ta, tb) == 0 ? 1 : 0;
}

PyObject* call_sys_current_frames() {
  PyObject* fn = api.PySys_GetObject("_current_frames");
  if (!fn) {
    // PySys_GetObject returns null without raising, so an exception is set here to explain the
    // null result.
    api.PyErr_SetString(api.PyExc_RuntimeError, "sys._current_frames is missing");
    return nullptr;
  }
  return api.PyObject_CallObject(fn, nullptr);
}

PyObject* os_module() {
  static PyObject* os = nullptr;
  // A successful import is kept for the life of the process; a failed one leaves null, so the next
  // call tries again.
  if (!os) os = api.PyImport_ImportModule("os");
  return os;
}

}  // namespace tsteptrap
