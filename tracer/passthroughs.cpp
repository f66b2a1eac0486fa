// Module functions that pass through to the interpreter and the process
// (file objects, buffers, frame locals), the debug output file, the trace
// function and import hook entries, and the module records.
#include <cstdint>
#include <cstring>

#include "platform/tracer_os/environment.h"
#include "tracer/core.h"
#include "tracer/dprintf.h"
#include "tracer/faces.h"
#include "tracer/helpers.h"

namespace tsteptrap {

// ---- process and interpreter pass-throughs ----

PyObject* m_fork_ok(PyObject*, PyObject*) {
  // Clears the low 32 bits and keeps the high ones: 0x512345678 becomes 0x500000000. The cast
  // comes before the inversion because ~0xffffffff in 32 bits is 0, which would wipe the whole
  // value.
  gSelf.next_idle_time &= ~static_cast<int64_t>(0xffffffff);
  return none();
}

PyObject* m_getpid(PyObject*, PyObject*) { return integer(tracer_os::process_id()); }

PyObject* m_PyFile_SetEncoding(PyObject*, PyObject* a) {
  PyObject* file = nullptr;
  const char* enc = nullptr;
  if (!parse_args(a, "Os", &file, &enc)) return nullptr;
  if (!api.PyFile_SetEncoding)
    return xpy_raise(api.PyExc_RuntimeError, "Unable to resolve C function: PyFile_SetEncoding");
  // PyFile_SetEncoding returns 0 on failure, the reverse of PyFile_WriteObject below, where 0 is
  // success.
  if (!api.PyFile_SetEncoding(file, enc)) return nullptr;
  return none();
}

PyObject* m_PyFile_WriteObject(PyObject*, PyObject* a) {
  PyObject *obj = nullptr, *file = nullptr;
  int flags = 0;
  if (!parse_args(a, "OOi", &obj, &file, &flags)) return nullptr;
  if (api.PyFile_WriteObject(obj, file, flags) != 0) return nullptr;
  return none();
}

PyObject* m_GetFileBufferCount(PyObject*, PyObject* a) {
  PyObject* file = nullptr;
  if (!parse_args(a, "O", &file)) return nullptr;
  dprintf(kDbgTrace, "Entering WrapGetFileBufferCount\n");
  return integer(-1);
}

// Copies data into a writable buffer from offset on and returns the number of bytes copied. Data
// that does not fit is cut: with a 10-byte buffer, offset 8 and 5 bytes of data, room is 2 and so
// is the result. An offset at or past the end copies nothing and gives 0.
PyObject* m_CopyIntoBuffer(PyObject*, PyObject* a) {
  int offset = 0;
  const char* data = nullptr;
  Py_ssize_t data_len = 0;
  char* buf = nullptr;
  Py_ssize_t buf_len = 0;
  alignas(16) char view[256] = {};  // the interpreter's buffer record, filled by "w*"
  // "w#" takes only old-style buffers (2.x); "w*" the buffer protocol.
  bool has_view = xpy.kind == 3;
  if (!has_view && !parse_args(a, "w#is#", &buf, &buf_len, &offset, &data, &data_len)) {
    // A TypeError may just mean that the object has no old-style buffer, so the arguments are
    // parsed once more with "w*"; another kind of exception goes to the caller.
    if (!api.PyErr_GivenExceptionMatches(api.PyErr_Occurred(), api.PyExc_TypeError)) return nullptr;
    api.PyErr_Clear();
    has_view = true;
  }
  if (has_view) {
    if (!parse_args(a, "w*is#", view, &offset, &data, &data_len)) return nullptr;
    // The record starts with the data pointer and the owner pointer, followed by the length, which
    // puts the length at byte 16 with 8-byte pointers.
    buf = field<char*>(view, 0);
    buf_len = field<Py_ssize_t>(view, 2 * xpy.model.ptr);
  }
  PyObject* result = nullptr;
  // The error does not return from here, because the buffer view still has to be released below.
  if (offset < 0) {
    api.PyErr_SetString(api.PyExc_ValueError, "CopyIntoBuffer: negative offset");
  } else {
    Py_ssize_t room = offset < buf_len ? buf_len - offset : 0;
    Py_ssize_t n = data_len < room ? data_len : room;
    if (n > 0) std::memcpy(buf + offset, data, static_cast<size_t>(n));
    result = integer(n);
  }
  // An unreleased view keeps its owner locked; a bytearray, for one, could no longer be resized.
  if (has_view && api.PyBuffer_Release) api.PyBuffer_Release(view);
  return result;
}

PyObject* m_PyFrame_LocalsToFast(PyObject*, PyObject* a) {
  PyObject* frame = nullptr;
  int clear = 0;
  if (!parse_args(a, "O!i:PyFrame_LocalsToFast", api.PyFrame_Type, &frame, &clear)) return nullptr;
  if (!api.PyFrame_LocalsToFast)
    return xpy_raise(api.PyExc_RuntimeError, "Unable to resolve C function: PyFrame_LocalsToFast");
  api.PyFrame_LocalsToFast(frame, clear);
  // PyFrame_LocalsToFast returns nothing, so a pending exception is the one sign of failure.
  if (api.PyErr_Occurred()) return nullptr;
  return none();
}

// ---- debug output, the trace function, imports and modules ----

PyObject* m_set_dprintf_file(PyObject*, PyObject* a) {
  PyObject* file = nullptr;
  Py_ssize_t number = -1, handle = 0;
  if (!parse_args(a, "Onn:set_dprintf_file", &file, &number, &handle)) return nullptr;
  set_dprintf_output(file, static_cast<long>(number), static_cast<intptr_t>(handle));
  return none();
}

PyObject* m_trace_dispatch(PyObject*, PyObject* a) { return trace_dispatch_entry(a); }

PyObject* m_import(PyObject* self, PyObject* a, PyObject* kw) { return import_hook(self, a, kw); }

PyObject* m_get_new_imports(PyObject*, PyObject*) {
  PyObject* list = gSelf.new_imports ? gSelf.new_imports : api.PyList_New(0);
  if (!list) return nullptr;
  // The reference held by gSelf passes to the caller and an empty list takes its place, so a
  // recorded path is handed out once. Null after a failed allocation is allowed, as
  // detect_module_reloads makes a list on demand.
  gSelf.new_imports = api.PyList_New(0);
  if (!gSelf.new_imports) api.PyErr_Clear();
  return list;
}

PyObject* m_register_module(PyObject*, PyObject* a) {
  PyObject* module = nullptr;
  if (!parse_args(a, "O:register_module", &module)) return nullptr;
  if (!xpy_is_instance(module, api.PyModule_Type))
    return xpy_raise(api.PyExc_TypeError, "object is not a module instance");
  const char* file = register_module_direct(module);
  return file ? xpy_str(file) : none();
}

PyObject* m_get_registered_module_count(PyObject*, PyObject* a) {
  if (!parse_args(a, ":get_registered_module_count")) return nullptr;
  return integer(registered_module_count());
}

PyObject* m_atexit_func(PyObject*, PyObject* a) {
  if (!parse_args(a, ":atexit_func")) return nullptr;
  idle_atexit();
  return none();
}

}  // namespace tsteptrap
