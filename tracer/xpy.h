// Run-time binding of the interpreter: every interpreter call goes through
// the table `api`, named after the interpreter's own functions, and every
// structure is read through the offsets in `xpy`. No interpreter header or
// library is used at build time.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "tracer/layout.h"

namespace tsteptrap {

struct PyObject;  // opaque interpreter object
using Py_ssize_t = intptr_t;
using Py_tracefunc = int (*)(PyObject*, PyObject*, int, PyObject*);
using PyCFunction = PyObject* (*)(PyObject*, PyObject*);

// The interpreter reads this record directly, so the order and types of the fields are fixed by
// its ABI. An array of them ends with an entry whose ml_name is null. Functions made from an entry
// keep a pointer to it, so the entry must outlive them.
struct PyMethodDef {
  const char* ml_name;
  PyCFunction ml_meth;
  int ml_flags;
  const char* ml_doc;
};
// These bits are the interpreter's own values and combine in ml_flags. With both set (1 | 2 = 3),
// ml_meth is called with a third argument, the keyword dict, so a three-parameter function has to
// be cast to PyCFunction.
inline constexpr int METH_VARARGS = 0x0001;
inline constexpr int METH_KEYWORDS = 0x0002;

// A version-neutral description of a module, the input of xpy_build_module_def. It is not the
// interpreter's own definition struct, so its field order matters only to this program.
struct ModuleDefTemplate {
  const char* name;
  const char* doc;
  Py_ssize_t state_size;
  PyMethodDef* methods;
  void* create;
  void* exec;
  void* multiple_interpreters;
  void* traverse;
  void* clear;
  void* free;
};

// Each member must have exactly the signature the interpreter exports, because nothing checks it
// at build time. An entry can be null where the running interpreter lacks the function, as
// parse_args allows for one of them, so an entry that not every version has needs a test before
// the call.
struct Api {
  // core
  PyObject* (*Py_BuildValue)(const char*, ...);
  int (*PyArg_ParseTuple)(PyObject*, const char*, ...);
  // Writes the length of a '#' format as Py_ssize_t instead of int. parse_args chooses between the
  // two parsers.
  int (*_PyArg_ParseTuple_SizeT)(PyObject*, const char*, ...);
  void (*Py_IncRef)(PyObject*);
  void (*Py_DecRef)(PyObject*);
  int (*Py_GetRecursionLimit)();
  void (*Py_SetRecursionLimit)(int);
  int (*Py_AtExit)(void (*)());
  int (*PyCallable_Check)(PyObject*);
  int (*_Py_IsFinalizing)();
  // errors
  PyObject* (*PyErr_Occurred)();
  void (*PyErr_Clear)();
  // Clears the pending error and hands its three references to the caller. PyErr_Restore takes
  // them back, so a fetched error must be either restored or released.
  void (*PyErr_Fetch)(PyObject**, PyObject**, PyObject**);
  void (*PyErr_Restore)(PyObject*, PyObject*, PyObject*);
  void (*PyErr_NormalizeException)(PyObject**, PyObject**, PyObject**);
  void (*PyErr_Display)(PyObject*, PyObject*, PyObject*);
  void (*PyErr_Print)();
  void (*PyErr_SetString)(PyObject*, const char*);
  void (*PyErr_SetObject)(PyObject*, PyObject*);
  PyObject* (*PyErr_NoMemory)();
  int (*PyErr_GivenExceptionMatches)(PyObject*, PyObject*);
  void (*_PyErr_BadInternalCall)(const char*, int);
  // numbers, strings
  Py_ssize_t (*PyInt_AsSsize_t)(PyObject*);
  PyObject* (*PyInt_FromLong)(long);
  Py_ssize_t (*PyLong_AsSsize_t)(PyObject*);
  PyObject* (*PyLong_FromSsize_t)(Py_ssize_t);
  long long (*PyLong_AsLongLong)(PyObject*);
  PyObject* (*PyLong_FromLongLong)(long long);
  void* (*PyLong_AsVoidPtr)(PyObject*);
  PyObject* (*PyLong_FromVoidPtr)(void*);
  // Returns a pointer into the object itself, which is valid only while the object lives and must
  // not be freed.
  char* (*PyBytes_AsString)(PyObject*);
  PyObject* (*PyBytes_FromString)(const char*);
  Py_ssize_t (*PyBytes_Size)(PyObject*);
  PyObject* (*PyString_FromString)(const char*);
  PyObject* (*PyString_FromFormatV)(const char*, va_list);
  char* (*PyString_AsString)(PyObject*);
  PyObject* (*PyUnicode_FromString)(const char*);
  PyObject* (*PyUnicode_FromFormatV)(const char*, va_list);
  const char* (*PyUnicode_AsUTF8)(PyObject*);
  // objects
  PyObject* (*PyObject_GetAttr)(PyObject*, PyObject*);
  PyObject* (*PyObject_GetAttrString)(PyObject*, const char*);
  int (*PyObject_SetAttr)(PyObject*, PyObject*, PyObject*);
  int (*PyObject_SetAttrString)(PyObject*, const char*, PyObject*);
  PyObject* (*PyObject_GetItem)(PyObject*, PyObject*);
  PyObject* (*PyObject_CallObject)(PyObject*, PyObject*);
  PyObject* (*PyObject_CallMethod)(PyObject*, const char*, const char*, ...);
  int (*PyObject_IsTrue)(PyObject*);
  PyObject* (*PyObject_Repr)(PyObject*);
  // Returns 1, 0, or -1 with an error pending, so the result can't be used as a plain bool.
  // Identical objects count as equal without their comparison being called.
  int (*PyObject_RichCompareBool)(PyObject*, PyObject*, int);
  int (*PyType_IsSubtype)(PyObject*, PyObject*);
  PyObject* (*PyCFunction_NewEx)(PyMethodDef*, PyObject*, PyObject*);
  PyObject* (*PyObject_Call)(PyObject*, PyObject*, PyObject*);
  PyObject* (*PyEval_CallObjectWithKeywords)(PyObject*, PyObject*, PyObject*);
  // Null means either the end or an error, and only PyErr_Occurred tells which.
  PyObject* (*PyIter_Next)(PyObject*);
  // running code (breakpoint conditions)
  PyObject* (*PyRun_String)(const char*, int, PyObject*, PyObject*);
  PyObject* (*Py_CompileString)(const char*, const char*, int);
  PyObject* (*PyEval_EvalCode)(PyObject*, PyObject*, PyObject*);
  // Yields the address of the object's dict slot, not the dict. The address is null for objects
  // without such a slot, and the slot itself may still hold null.
  PyObject** (*_PyObject_GetDictPtr)(PyObject*);
  // Queues the function to run later from the evaluation loop. It returns -1 when the queue is
  // full, in which case the function won't run.
  int (*Py_AddPendingCall)(int (*)(void*), void*);
  // containers
  PyObject* (*PyDict_New)();
  // The result is borrowed, and null covers both a missing key and a failed lookup because errors
  // are suppressed.
  PyObject* (*PyDict_GetItem)(PyObject*, PyObject*);
  int (*PyDict_SetItem)(PyObject*, PyObject*, PyObject*);
  int (*PyDict_DelItem)(PyObject*, PyObject*);
  // The position must start at 0. Key and value are borrowed, and the dict must not gain or lose
  // keys during the walk.
  int (*PyDict_Next)(PyObject*, Py_ssize_t*, PyObject**, PyObject**);
  Py_ssize_t (*PyDict_Size)(PyObject*);
  PyObject* (*PyDict_Values)(PyObject*);
  PyObject* (*PyMapping_Values)(PyObject*);
  PyObject* (*PyList_New)(Py_ssize_t);
  int (*PyList_Append)(PyObject*, PyObject*);
  Py_ssize_t (*PyList_Size)(PyObject*);
  PyObject* (*PyList_GetItem)(PyObject*, Py_ssize_t);
  // Takes over the reference to the item, even when it fails, as PyTuple_SetItem does.
  // PyList_Append and PyDict_SetItem take their own reference instead.
  int (*PyList_SetItem)(PyObject*, Py_ssize_t, PyObject*);
  PyObject* (*PyTuple_New)(Py_ssize_t);
  int (*PyTuple_SetItem)(PyObject*, Py_ssize_t, PyObject*);
  PyObject* (*PyTuple_GetItem)(PyObject*, Py_ssize_t);
  Py_ssize_t (*PyTuple_Size)(PyObject*);
  // sys, modules
  PyObject* (*PySys_GetObject)(const char*);
  PyObject* (*PyImport_ImportModule)(const char*);
  PyObject* (*PyModule_GetDict)(PyObject*);
  // files, frames, buffers
  int (*PyFile_WriteObject)(PyObject*, PyObject*, int);
  int (*PyFile_SetEncoding)(PyObject*, const char*);
  // Copies the locals dict back into the frame's fast variables. A nonzero second argument also
  // clears the variables that are absent from the dict.
  void (*PyFrame_LocalsToFast)(PyObject*, int);
  void (*PyFrame_FastToLocals)(PyObject*);
  int (*PyFrame_GetLineNumber)(PyObject*);
  // Returns a new reference, or null for the outermost frame.
  PyObject* (*PyFrame_GetBack)(PyObject*);
  PyObject* (*PyFrame_GetCode)(PyObject*);
  PyObject* (*PyFrame_GetGlobals)(PyObject*);
  PyObject* (*PyFrame_GetLocals)(PyObject*);
  PyObject* (*PyFrame_GetGenerator)(PyObject*);
  PyObject* (*PyFrame_GetBuiltins)(PyObject*);
  // per-code extra data
  Py_ssize_t (*_PyEval_RequestCodeExtraIndex)(void (*)(void*));
  int (*_PyCode_GetExtra)(PyObject*, Py_ssize_t, void**);
  int (*_PyCode_SetExtra)(PyObject*, Py_ssize_t, void*);
  void (*PyBuffer_Release)(void*);
  // threads and evaluation
  void* (*PyThreadState_Get)();
  void* (*PyThreadState_Next)(void*);
  void* (*PyInterpreterState_ThreadHead)(void*);
  PyObject* (*PyThreadState_GetFrame)(void*);
  void* (*PyThreadState_GetInterpreter)(void*);
  // Suspends tracing for the thread state until the matching PyThreadState_LeaveTracing, so the
  // two calls must be paired on every path.
  void (*PyThreadState_EnterTracing)(void*);
  void (*PyThreadState_LeaveTracing)(void*);
  // Releases the GIL and returns the thread state, which must go back through PyEval_RestoreThread
  // before any object is touched again.
  void* (*PyEval_SaveThread)();
  void (*PyEval_RestoreThread)(void*);
  void (*PyEval_AcquireThread)(void*);
  void (*PyEval_ReleaseThread)(void*);
  // The returned value records the state before the call, and PyGILState_Release needs that same
  // value on the same thread.
  int (*PyGILState_Ensure)();
  void (*PyGILState_Release)(int);
  void* (*PyThreadState_New)(void*);
  void (*PyThreadState_Clear)(void*);
  void (*PyThreadState_Delete)(void*);
  unsigned long (*PyThread_start_new_thread)(void (*)(void*), void*);
  void* (*PyThread_allocate_lock)();
  void (*PyThread_free_lock)(void*);
  int (*PyThread_acquire_lock)(void*, int);
  // The timeout is in microseconds, and a negative one waits without limit.
  int (*PyThread_acquire_lock_timed)(void*, long long, int);
  void (*PyThread_release_lock)(void*);
  // Sets the trace function of the calling thread only. The next two entries reach all threads, or
  // one given thread state.
  void (*PyEval_SetTrace)(Py_tracefunc, PyObject*);
  void (*PyEval_SetTraceAllThreads)(Py_tracefunc, PyObject*);
  int (*_PyEval_SetTrace)(void*, Py_tracefunc, PyObject*);
  unsigned long (*PyThread_get_thread_ident)();
  void* (*_PyInterpreterState_GetEvalFrameFunc)(void*);
  void (*_PyInterpreterState_SetEvalFrameFunc)(void*, void*);
  // module creation
  PyObject* (*Py_InitModule4)(const char*, PyMethodDef*, const char*, PyObject*, int);
  PyObject* (*PyModule_Create2)(void*, int);
  // data
  PyObject* Py_None;
  PyObject* Py_True;
  PyObject* Py_False;
  PyObject* PyExc_RuntimeError;
  PyObject* PyExc_TypeError;
  PyObject* PyExc_ValueError;
  PyObject* PyExc_IndexError;
  PyObject* PyExc_MemoryError;
  PyObject* PyExc_NotImplementedError;
  PyObject* PyExc_OSError;
  PyObject* PyExc_KeyError;
  PyObject* PyExc_AssertionError;
  PyObject* PyExc_StopIteration;
  // Type objects are held as PyObject* so they compare directly with what xpy_type_of returns. A
  // type that is null here never matches in xpy_is_instance.
  PyObject* PyModule_Type;
  PyObject* PyFunction_Type;
  PyObject* PyMethod_Type;
  PyObject* PyType_Type;
  PyObject* PyClass_Type;
  PyObject* PyFrame_Type;
  PyObject* PyTuple_Type;
  PyObject* PyList_Type;
  PyObject* PyDict_Type;
  PyObject* PyCode_Type;
  PyObject* PyUnicode_Type;
  PyObject* PyString_Type;
  PyObject* PyBytes_Type;
  PyObject* PyCoro_Type;
  PyObject* PyGen_Type;
  PyObject* PyTraceBack_Type;
};

// What was found out about the running interpreter. The inline helpers below read `off` and
// `direct_refcount` on each use, so both must be settled before any object is handled.
struct Binding {
  Version version;
  DataModel model{};
  void* library = nullptr;
  std::string library_path;
  int kind = 0;  // 2: Py_InitModule4 family, 3: PyModule_Create2 family
  bool trace_refs = false;
  bool cygwin = false;
  // When set, the helpers below change the count in memory; otherwise each change goes through
  // Py_IncRef or Py_DecRef.
  bool direct_refcount = false;
  bool bound = false;
  Offsets off;
  std::unordered_map<std::string, void*> symbols;  // every name bound, by name
  int missing_required = 0;
  std::string failure;  // why binding failed
};

extern Api api;
extern Binding xpy;

// Binds everything once per process: 0, or -1 when no interpreter is found.
int xpy_init();
PyObject* xpy_build_module_def(const ModuleDefTemplate& tpl);

// Structure fields by offset (the offset must not be -1).
template <class T>
T& field(void* base, int offset) {
  // Offsets count bytes, hence the cast to char*. Nothing checks the offset or T: -1 would address
  // the byte before the object, and a T of the wrong width would read into the neighbouring field.
  return *reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

inline Py_ssize_t xpy_refcount(PyObject* o) { return field<Py_ssize_t>(o, xpy.off.ob_refcnt); }
inline PyObject* xpy_type_of(PyObject* o) { return field<PyObject*>(o, xpy.off.ob_type); }
inline bool xpy_is_instance(PyObject* o, PyObject* type) {  // type or a subtype
  if (!o || !type) return false;
  PyObject* t = xpy_type_of(o);
  // An exact match is settled without a call; only a different type costs the walk through its
  // bases.
  return t == type || api.PyType_IsSubtype(t, type);
}

// Needs the GIL, since the direct increment is not atomic, and a non-null object, since the direct
// path dereferences it.
inline void xpy_incref(PyObject* o) {
  if (xpy.direct_refcount) {
    ++field<Py_ssize_t>(o, xpy.off.ob_refcnt);
  } else {
    api.Py_IncRef(o);
  }
}
inline void xpy_decref(PyObject* o) {
  // The direct path only serves counts that stay above zero: 2 becomes 1 in place, while a count
  // of 1 goes to Py_DecRef, which also deallocates the object. Decrementing 1 in place would leave
  // a dead object that is never freed.
  if (xpy.direct_refcount && xpy_refcount(o) > 1) {
    --field<Py_ssize_t>(o, xpy.off.ob_refcnt);
  } else {
    api.Py_DecRef(o);
  }
}
inline void xpy_xdecref(PyObject* o) {
  if (o) xpy_decref(o);
}
// A new reference to the object (for returning borrowed values).
inline PyObject* xpy_newref(PyObject* o) {
  xpy_incref(o);
  return o;
}
inline PyObject* xpy_xnewref(PyObject* o) { return o ? xpy_newref(o) : nullptr; }

// Parses an argument tuple, taking the size_t-clean parser for '#' formats.
template <class... A>
int parse_args(PyObject* args, const char* format, A... out) {
  bool sized = false;
  // The scan stops at ':' because the function name for messages follows it. "s#:load" counts as
  // sized, "O:a#b" does not.
  for (const char* p = format; *p && *p != ':'; ++p) sized |= (*p == '#');
  // `out` passes through C varargs, so each argument must be a pointer of exactly the type its
  // format unit expects.
  if (sized && api._PyArg_ParseTuple_SizeT) return api._PyArg_ParseTuple_SizeT(args, format, out...);
  return api.PyArg_ParseTuple(args, format, out...);
}

// Text and integer objects of the running version.
PyObject* xpy_str(const char* utf8);
PyObject* xpy_int(long long value);
long long xpy_as_long(PyObject* o);  // -1 with an error pending on failure

// Raises an exception of the given type with the text.
PyObject* xpy_raise(PyObject* type, const char* text);
// Raises ImportError for a failed set-up of the module with the reason. It
// works before binding too, through the entry points the process has; with
// none, the reason goes to standard error.
void xpy_import_error(const std::string& reason);

}  // namespace tsteptrap
