// The Python-visible face of tsteptrap: module initialisation, the method
// table and the settings. The work lives in the C++ core beside it.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/tracer_os/environment.h"
#include "platform/tracer_os/module_handle.h"
#include "tracer/conames.h"
#include "tracer/core.h"
#include "tracer/dprintf.h"
#include "tracer/helpers.h"
#include "tracer/rules.h"

namespace tsteptrap {
namespace {

PyObject* none() { return xpy_newref(api.Py_None); }
PyObject* integer(long long v) { return xpy_int(v); }

void set_owned(PyObject*& slot, PyObject* value) {
  PyObject* old = slot;
  slot = value ? xpy_newref(value) : nullptr;
  xpy_xdecref(old);
}

thread_data* calling_record_or_raise() {
  thread_data* td = current_thread_data();
  if (!td && !api.PyErr_Occurred())
    api.PyErr_SetString(api.PyExc_RuntimeError, "Unable to get debugger per-thread data");
  return td;
}

int64_t seconds_to_ms(double seconds) { return static_cast<int64_t>(seconds * 1000.0); }

// ---- init, reset, destroy ----

const char* const kCallableChecks[] = {"install_thread_hooks_cb must be callable", "get_checksum_cb must be callable",
                                       "idle_cb must be callable",      "line_cb must be callable",
                                       "return_cb must be callable",    "exception_cb must be callable",
                                       "quit_cb must be callable"};

PyObject* m_init(PyObject*, PyObject* args) {
  dprintf(kDbgTrace, "STARTING STEPTRAP INIT\n");
  std::fflush(stdout);
  std::fflush(stderr);
  float idle = 0;
  int mode = 0;
  PyObject* cb[10] = {};
  if (!parse_args(args, "fiOOOOOOOOOO:tracer_init", &idle, &mode, &cb[0], &cb[1], &cb[2], &cb[3], &cb[4], &cb[5],
                  &cb[6], &cb[7], &cb[8], &cb[9]))
    return nullptr;
  for (int i = 0; i < 7; ++i)
    if (!api.PyCallable_Check(cb[i])) return xpy_raise(api.PyExc_TypeError, kCallableChecks[i]);
  if (cb[7] != api.Py_None && !api.PyCallable_Check(cb[7]))
    return xpy_raise(api.PyExc_TypeError, "import_cb must be None or callable");
  if (!api.PyCallable_Check(cb[8])) return xpy_raise(api.PyExc_TypeError, "default_import must be callable");
  if (!xpy_is_instance(cb[9], api.PyDict_Type))
    return xpy_raise(api.PyExc_TypeError, "internal_modules_map must be a dict");

  dprintf(kDbgTrace, "INIT CORE\n");
  PyObject* dispatch = api.PyObject_GetAttrString(gSelf.module, "trace_dispatch");
  if (!dispatch) return nullptr;
  PyObject* settrace = api.PySys_GetObject("settrace");
  if (!settrace) {
    xpy_decref(dispatch);
    return xpy_raise(api.PyExc_RuntimeError, "Missing sys attribute: settrace");
  }
  gSelf.idle_period_ms = seconds_to_ms(idle);
  gSelf.tracing = 0;
  gSelf.idling = 0;
  gSelf.exception_mode = mode;
  PyObject** slots[] = {&gSelf.install_thread_hooks_cb, &gSelf.get_checksum_cb, &gSelf.idle_cb, &gSelf.line_cb,
                        &gSelf.return_cb, &gSelf.exception_cb, &gSelf.quit_cb, &gSelf.import_cb,
                        &gSelf.default_import, &gSelf.internal_modules_map};
  for (int i = 0; i < 10; ++i) set_owned(*slots[i], cb[i]);
  reset_thread_table();
  set_owned(gSelf.trace_dispatch, dispatch);
  xpy_decref(dispatch);
  set_owned(gSelf.sys_settrace, settrace);
  set_owned(gSelf.always_stop_excepts, nullptr);
  set_owned(gSelf.never_stop_excepts, nullptr);
  gSelf.autoquit = 1;
  gSelf.debug_all_threads = 1;
  set_owned(gSelf.debug_thread_cb, nullptr);
  gSelf.idle_counter = 0;
  gSelf.idle_threshold = 10;
  gSelf.next_idle_time = 0;
  gSelf.idle_clock_read = -1;
  gSelf.checksums_enabled = true;
  gSelf.instruction_count = gSelf.import_hook_calls = gSelf.unique_imports = 0;
  gSelf.pending_exception_count = gSelf.pending_f_trace_update_count = 0;
  gSelf.use_eval_frame = 1;
  gSelf.use_idle_thread = 0;
  gSelf.ignoring_top_level_exception = false;
  gSelf.import_cb_active = false;
  reset_new_imports();
  reset_registered_modules();
  reset_exception_state(true);
  reset_sub_language();
  if (install_import_hook() != 0) {
    if (!api.PyErr_Occurred()) xpy_raise(api.PyExc_RuntimeError, "Unable to install the import hook");
    return nullptr;
  }
  if (init_idle_thread_info() != 0) gSelf.idle_thread_unusable = true;
  gSelf.save_and_restore_errno = 0;
  gSelf.initialised = true;
  dprintf(kDbgTrace, "DONE WITH INIT STEPTRAP\n");
  return none();
}

void reset_core() {
  if (gSelf.tracing || gSelf.initialised) stop_trace();
  reset_thread_table();
  gSelf.autoquit = 1;
  gSelf.debug_all_threads = 1;
  set_owned(gSelf.debug_thread_cb, nullptr);
  set_owned(gSelf.always_stop_excepts, nullptr);
  set_owned(gSelf.never_stop_excepts, nullptr);
  reset_new_imports();
  reset_registered_modules();
  reset_exception_state(false);
  reset_sub_language();
  ClearAnyBpsInAllCodeObjects();
  apply_eval_frame_setting();
}

PyObject* m_reset(PyObject*, PyObject*) {
  dprintf(kDbgTrace, "RESET REACHED\n");
  reset_core();
  return none();
}

PyObject* m_destroy(PyObject*, PyObject*) {
  dprintf(kDbgTrace, "DESTROY REACHED\n");
  reset_core();
  return none();
}

// ---- settings ----

template <class T>
PyObject* set_int_setting(PyObject* args, const char* format, T& target) {
  int v = 0;
  if (!parse_args(args, format, &v)) return nullptr;
  target = static_cast<T>(v);
  return none();
}

PyObject* m_set_autoquit(PyObject*, PyObject* a) { return set_int_setting(a, "i:set_autoquit", gSelf.autoquit); }
PyObject* m_set_idle_period(PyObject*, PyObject* a) {
  float seconds = 0;
  if (!parse_args(a, "f:tracer_set_idle_period", &seconds)) return nullptr;
  gSelf.idle_period_ms = seconds_to_ms(seconds);
  return none();
}
PyObject* m_set_debug_all_threads(PyObject*, PyObject* a) {
  return set_int_setting(a, "i:set_debug_all_threads", gSelf.debug_all_threads);
}
PyObject* m_set_debug_thread_cb(PyObject*, PyObject* a) {
  PyObject* cb = nullptr;
  if (!parse_args(a, "O:set_debug_thread_cb", &cb)) return nullptr;
  set_owned(gSelf.debug_thread_cb, cb);
  hash_search s;
  for (hash_entry* e = hash_first(gSelf.thread_table.get(), &s); e; e = hash_next(&s))
    static_cast<thread_data*>(e->value)->debug_policy = -1;
  return none();
}
PyObject* m_set_dprintf_mask(PyObject*, PyObject* a) {
  int mask = 0;
  if (!parse_args(a, "i:set_dprintf_mask", &mask)) return nullptr;
  set_dprintf_mask(mask);
  return none();
}
PyObject* m_get_dprintf_mask(PyObject*, PyObject* a) {
  if (!parse_args(a, ":get_dprintf_mask")) return nullptr;
  return integer(dprintf_get_state().dprintf_mask);
}
PyObject* m_set_exception_mode(PyObject*, PyObject* a) {
  return set_int_setting(a, "i:tracer_set_exception_mode", gSelf.exception_mode);
}
PyObject* m_get_exception_mode(PyObject*, PyObject*) { return integer(gSelf.exception_mode); }
PyObject* m_set_use_eval_frame(PyObject*, PyObject* a) {
  PyObject* r = set_int_setting(a, "i:set_use_eval_frame", gSelf.use_eval_frame);
  if (r) apply_eval_frame_setting();
  return r;
}
PyObject* m_get_use_eval_frame(PyObject*, PyObject* a) {
  if (!parse_args(a, ":get_use_eval_frame")) return nullptr;
  return integer(gSelf.use_eval_frame);
}
PyObject* m_set_use_idle_thread(PyObject*, PyObject* a) {
  int v = 0;
  if (!parse_args(a, "i:set_use_idle_thread", &v)) return nullptr;
  if (!xpy.version.at_least(3, 7) || gSelf.idle_thread_unusable) v = 0;
  bool was = gSelf.use_idle_thread != 0;
  gSelf.use_idle_thread = static_cast<uint8_t>(v != 0);
  if (gSelf.tracing && was != (v != 0)) {
    if (v && start_idle_thread() != 0) dprintf(kDbgTrace, "tracer_set_use_idle_thread() failed\n");
    if (schedule_f_trace_update() != 0) api.PyErr_Clear();
  }
  return none();
}
PyObject* m_get_use_idle_thread(PyObject*, PyObject* a) {
  if (!parse_args(a, ":get_use_idle_thread")) return nullptr;
  return integer(gSelf.use_idle_thread);
}
PyObject* m_set_save_and_restore_errno(PyObject*, PyObject* a) {
  return set_int_setting(a, "i:set_save_and_restore_errno", gSelf.save_and_restore_errno);
}
PyObject* m_get_save_and_restore_errno(PyObject*, PyObject* a) {
  if (!parse_args(a, ":get_save_and_restore_errno")) return nullptr;
  return integer(gSelf.save_and_restore_errno);
}
PyObject* m_set_use_canonical_pathnames(PyObject*, PyObject* a) {
  int v = 0;
  if (!parse_args(a, "i:set_use_canonical_pathnames", &v)) return nullptr;
  gSelf.use_canonical_pathnames = static_cast<uint8_t>(v != 0);
  if (gSelf.paths) gSelf.paths->canonical_mode = v != 0;
  return none();
}
PyObject* m_get_use_canonical_pathnames(PyObject*, PyObject* a) {
  if (!parse_args(a, ":get_use_canonical_pathnames")) return nullptr;
  return integer(gSelf.use_canonical_pathnames);
}
PyObject* m_enable_checksums(PyObject*, PyObject* a) {
  int v = 0;
  if (!parse_args(a, "i:enable_checksums", &v)) return nullptr;
  gSelf.checksums_enabled = v != 0;
  return none();
}

// ---- tracing and threads ----

PyObject* m_start_trace(PyObject*, PyObject*) {
  if (!gSelf.initialised) return xpy_raise(api.PyExc_RuntimeError, "tsteptrap.init() has not been called");
  if (start_trace() != 0) return nullptr;
  return none();
}

PyObject* m_stop_trace(PyObject*, PyObject* a) {
  if (!parse_args(a, ":tracer_stop_trace")) return nullptr;
  dprintf(kDbgTrace, "STOP TRACE AFTER %i INSTRUCTIONS\n", static_cast<int>(gSelf.instruction_count));
  dprintf(kDbgTrace, "%i IMPORT HOOK CALLS WERE MADE\n", static_cast<int>(gSelf.import_hook_calls));
  dprintf(kDbgTrace, "%i UNIQUE IMPORTS WERE MADE\n", static_cast<int>(gSelf.unique_imports));
  stop_trace();
  return none();
}

PyObject* m_get_threads(PyObject*, PyObject*) {
  PyObject* list = api.PyList_New(0);
  if (!list) return xpy_raise(api.PyExc_MemoryError, "Out of memory");
  hash_search s;
  for (hash_entry* e = hash_first(gSelf.thread_table.get(), &s); e; e = hash_next(&s)) {
    PyObject* id = api.PyLong_FromVoidPtr(static_cast<thread_data*>(e->value)->tstate);
    if (!id || api.PyList_Append(list, id) != 0) {
      xpy_xdecref(id);
      xpy_decref(list);
      return xpy_raise(api.PyExc_MemoryError, "Out of memory");
    }
    xpy_decref(id);
  }
  return list;
}

// The thread record named by a tstate id argument, or null.
thread_data* record_for_id(PyObject* id) {
  void* ts = api.PyLong_AsVoidPtr(id);
  if (api.PyErr_Occurred()) {
    api.PyErr_Clear();
    return nullptr;
  }
  return find_thread_data(ts);
}

PyObject* m_get_curr_frame(PyObject*, PyObject* a) {
  PyObject* id = api.PyTuple_GetItem(a, 0);
  if (!id) return nullptr;
  thread_data* td = record_for_id(id);
  if (!td) return xpy_raise(api.PyExc_IndexError, "get_curr_frame called for unknown or terminated thread");
  return xpy_newref(td->curr_frame ? td->curr_frame : api.Py_None);
}

PyObject* m_get_thread_name(PyObject*, PyObject* a) {
  PyObject* id = nullptr;
  if (!parse_args(a, "O:get_thread_name", &id)) return nullptr;
  thread_data* td = record_for_id(id);
  return xpy_newref(td && td->thread_name ? td->thread_name : api.Py_None);
}

PyObject* m_is_botframe(PyObject*, PyObject* a) {
  PyObject* frame = api.PyTuple_GetItem(a, 0);
  if (!frame) return nullptr;
  thread_data* td = current_thread_data();
  if (!td) return nullptr;
  return integer(td->bot_frame == frame ? 1 : 0);
}

PyObject* m_get_tracing(PyObject*, PyObject* a) {
  if (!parse_args(a, ":get_tracing")) return nullptr;
  return integer(gSelf.thread_table->entry_count > 0 ? 1 : 0);
}

PyObject* m_get_current_tstate_id(PyObject*, PyObject* a) {
  if (!parse_args(a, ":get_current_tstate_id")) return nullptr;
  return api.PyLong_FromVoidPtr(api.PyThreadState_Get());
}

PyObject* m_get_thread_ident_for_tstate_id(PyObject*, PyObject* a) {
  PyObject* id = nullptr;
  if (!parse_args(a, "O:get_thread_ident_for_tstate_id", &id)) return nullptr;
  thread_data* td = record_for_id(id);
  if (!td) return none();
  return integer(td->thread_id);
}

PyObject* m_raise_exception(PyObject*, PyObject* a) {
  PyObject *thread = nullptr, *exc = nullptr;
  if (!parse_args(a, "OO:raise_exception", &thread, &exc)) return nullptr;
  thread_data* td = current_thread_data();
  if (!td) return nullptr;
  if (td->pending_exception) {
    set_owned(td->pending_exception, nullptr);
    --gSelf.pending_exception_count;
  }
  if (exc == api.Py_None) {
    dprintf(kDbgTrace, "Clearing pending exception\n");
  } else {
    dprintf(kDbgTrace, "Setting pending exception to %p\n", static_cast<void*>(exc));
    set_owned(td->pending_exception, exc);
    ++gSelf.pending_exception_count;
  }
  return none();
}

PyObject* m_is_internal_frame(PyObject*, PyObject* a) {
  PyObject* frame = nullptr;
  if (!parse_args(a, "O!:is_internal_frame", api.PyFrame_Type, &frame)) return nullptr;
  return integer(is_internal_frame(frame) ? 1 : 0);
}

PyObject* m_bootstrap_new_thread(PyObject*, PyObject* a) {
  void* ts = api.PyThreadState_Get();
  thread_data* td = get_thread_data(ts);
  if (!td) return nullptr;
  reinit_thread_data(td, ts);
  if (!thread_policy(td)) {
    api.PyEval_SetTrace(nullptr, nullptr);
    return none();
  }
  install_tracer_into_frames(td);
  set_c_trace_for_thread(td, true);
  return trace_dispatch_entry(a);
}

PyObject* m_thread_exiting(PyObject*, PyObject*) {
  remove_thread_data(api.PyThreadState_Get());
  return none();
}

PyObject* m_add_to_tstate_tracing(PyObject*, PyObject* a) {
  int v = 0;
  if (!parse_args(a, "i:add_to_tstate_tracing", &v)) return nullptr;
  void* ts = api.PyThreadState_Get();
  for (; v > 0; --v) api.PyThreadState_EnterTracing(ts);
  for (; v < 0; ++v) api.PyThreadState_LeaveTracing(ts);
  return none();
}

PyObject* m_get_tstate_tracing(PyObject*, PyObject* a) {
  if (!parse_args(a, ":get_tstate_tracing")) return nullptr;
  if (xpy.off.ts_tracing < 0) return integer(0);
  return integer(field<int>(api.PyThreadState_Get(), xpy.off.ts_tracing));
}

PyObject* m_set_tstate_use_tracing(PyObject*, PyObject* a) {
  int v = 0;
  if (!parse_args(a, "i:set_tstate_use_tracing", &v)) return nullptr;
  if (xpy.off.ts_use_tracing >= 0) field<int>(api.PyThreadState_Get(), xpy.off.ts_use_tracing) = v;
  return none();
}

PyObject* m_get_tstate_use_tracing(PyObject*, PyObject* a) {
  if (!parse_args(a, ":get_tstate_use_tracing")) return nullptr;
  if (xpy.off.ts_use_tracing < 0) return integer(1);
  return integer(field<int>(api.PyThreadState_Get(), xpy.off.ts_use_tracing));
}

// ---- the debugger-server mutex ----

PyObject* m_acquire_stepserver_mutex(PyObject*, PyObject* a) {
  if (!parse_args(a, ":acquire_stepserver_mutex")) return nullptr;
  thread_data* td = calling_record_or_raise();
  if (!td) return nullptr;
  return integer(acquire_stepserver_mutex(td) ? 1 : 0);
}

PyObject* m_release_stepserver_mutex(PyObject*, PyObject* a) {
  if (!parse_args(a, ":release_stepserver_mutex")) return nullptr;
  thread_data* td = calling_record_or_raise();
  if (!td) return nullptr;
  release_stepserver_mutex(td);
  return none();
}

PyObject* m_is_stepserver_mutex_held(PyObject*, PyObject* a) {
  if (!parse_args(a, ":is_stepserver_mutex_held")) return nullptr;
  thread_data* td = calling_record_or_raise();
  if (!td) return nullptr;
  return integer(gSelf.mutex_thread_id != -1 && gSelf.mutex_thread_id == td->thread_id ? 1 : 0);
}

PyObject* m_breakpointhook(PyObject*, PyObject* a) {
  if (!parse_args(a, ":breakpointhook")) return nullptr;
  if (!gSelf.line_cb) return none();
  void* ts = api.PyThreadState_Get();
  thread_data* td = get_thread_data(ts);
  if (!td) return nullptr;
  if (gSelf.tracing && !td->c_trace_installed && thread_policy(td)) {
    install_tracer_into_frames(td);
    set_c_trace_for_thread(td, true);
  }
  if (!acquire_stepserver_mutex(td)) return none();
  api.PyThreadState_EnterTracing(ts);
  PyObject* frame = api.PyThreadState_GetFrame(ts);
  PyObject* r = call_with_arg(gSelf.line_cb, frame ? frame : api.Py_None);
  xpy_xdecref(frame);
  if (r) {
    xpy_decref(r);
  } else {
    dprintf(kDbgFailures, "Exception in breakpointhook\n");
    dprintf_exception();
    api.PyErr_Clear();
  }
  api.PyThreadState_LeaveTracing(ts);
  release_stepserver_mutex(td);
  return none();
}

// ---- exceptions: the always- and never-stop tuples ----

PyObject* set_tuple(PyObject* a, const char* format, PyObject*& slot) {
  PyObject* t = nullptr;
  if (!parse_args(a, format, api.PyTuple_Type, &t)) return nullptr;
  set_owned(slot, api.PyTuple_Size(t) == 0 ? nullptr : t);
  return none();
}
PyObject* get_tuple(PyObject* a, const char* format, PyObject* slot) {
  if (!parse_args(a, format)) return nullptr;
  return slot ? xpy_newref(slot) : api.PyTuple_New(0);
}
PyObject* m_set_always_stop_excepts(PyObject*, PyObject* a) {
  return set_tuple(a, "O!:set_always_stop_excepts", gSelf.always_stop_excepts);
}
PyObject* m_get_always_stop_excepts(PyObject*, PyObject* a) {
  return get_tuple(a, ":get_always_stop_excepts", gSelf.always_stop_excepts);
}
PyObject* m_set_never_stop_excepts(PyObject*, PyObject* a) {
  return set_tuple(a, "O!:set_never_stop_excepts", gSelf.never_stop_excepts);
}
PyObject* m_get_never_stop_excepts(PyObject*, PyObject* a) {
  return get_tuple(a, ":get_never_stop_excepts", gSelf.never_stop_excepts);
}
PyObject* m_exiting_on_exception(PyObject*, PyObject* a) {
  if (!parse_args(a, ":exiting_on_exception")) return nullptr;
  thread_data* td = current_thread_data();
  if (!td) return nullptr;
  return integer(gSelf.autoquit && td->exiting_on_exception ? 1 : 0);
}

// ---- process and interpreter pass-throughs ----

PyObject* m_fork_ok(PyObject*, PyObject*) {
  gSelf.next_idle_time &= ~static_cast<int64_t>(0xffffffff);
  return none();
}

PyObject* m_getpid(PyObject*, PyObject*) { return integer(tracer_os::process_id()); }

PyObject* m_PyFile_SetEncoding(PyObject*, PyObject* a) {
  PyObject* file = nullptr;
  const char* enc = nullptr;
  if (!parse_args(a, "Os", &file, &enc)) return nullptr;
  if (!api.PyFile_SetEncoding) return xpy_raise(api.PyExc_RuntimeError, "Unable to resolve C function: PyFile_SetEncoding");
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
    if (!api.PyErr_GivenExceptionMatches(api.PyErr_Occurred(), api.PyExc_TypeError)) return nullptr;
    api.PyErr_Clear();
    has_view = true;
  }
  if (has_view) {
    if (!parse_args(a, "w*is#", view, &offset, &data, &data_len)) return nullptr;
    buf = field<char*>(view, 0);
    buf_len = field<Py_ssize_t>(view, 2 * xpy.model.ptr);
  }
  PyObject* result = nullptr;
  if (offset < 0) {
    api.PyErr_SetString(api.PyExc_ValueError, "CopyIntoBuffer: negative offset");
  } else {
    Py_ssize_t room = offset < buf_len ? buf_len - offset : 0;
    Py_ssize_t n = data_len < room ? data_len : room;
    if (n > 0) std::memcpy(buf + offset, data, static_cast<size_t>(n));
    result = integer(n);
  }
  if (has_view && api.PyBuffer_Release) api.PyBuffer_Release(view);
  return result;
}

PyObject* m_PyFrame_LocalsToFast(PyObject*, PyObject* a) {
  PyObject* frame = nullptr;
  int clear = 0;
  if (!parse_args(a, "O!i:PyFrame_LocalsToFast", api.PyFrame_Type, &frame, &clear)) return nullptr;
  if (!api.PyFrame_LocalsToFast) return xpy_raise(api.PyExc_RuntimeError, "Unable to resolve C function: PyFrame_LocalsToFast");
  api.PyFrame_LocalsToFast(frame, clear);
  if (api.PyErr_Occurred()) return nullptr;
  return none();
}

// ---- canonical path names, debug output ----

PyObject* optional_text(const std::optional<std::string>& s) { return s ? xpy_str(s->c_str()) : none(); }

PyObject* m_lookup_canonical_pathname(PyObject*, PyObject* a) {
  const char* name = nullptr;
  const char* checksum = nullptr;
  if (!parse_args(a, "s|z:lookup_canonical_pathname", &name, &checksum)) return nullptr;
  return optional_text(gSelf.paths->lookup_canonical(name, checksum ? checksum : ""));
}

PyObject* m_register_canonical_pathname(PyObject*, PyObject* a) {
  const char* name = nullptr;
  const char* checksum = nullptr;
  if (!parse_args(a, "s|z:register_canonical_pathname", &name, &checksum)) return nullptr;
  bool is_new = false;
  auto canonical = gSelf.paths->register_canonical(name, checksum ? checksum : "", &is_new);
  PyObject* text = optional_text(canonical);
  if (!text) return nullptr;
  PyObject* r = api.Py_BuildValue("(Ni)", text, is_new ? 1 : 0);
  return r;
}

PyObject* m_set_dprintf_file(PyObject*, PyObject* a) {
  PyObject* file = nullptr;
  Py_ssize_t number = -1, handle = 0;
  if (!parse_args(a, "Onn:set_dprintf_file", &file, &number, &handle)) return nullptr;
  set_dprintf_output(file, static_cast<long>(number), static_cast<intptr_t>(handle));
  return none();
}

PyObject* m_trace_dispatch(PyObject*, PyObject* a) { return trace_dispatch_entry(a); }

PyObject* m_import(PyObject* self, PyObject* a, PyObject* kw) { return import_hook(self, a, kw); }

// ---- stepping commands: set the stepping fields, then the frames' traces ----

enum class Step { kInto, kOver, kOverLine, kOverRange, kOut, kOutToFrame, kContinue, kStop };

PyObject* step_command(Step step, PyObject* target, int first, int last) {
  thread_data* td = current_thread_data();
  if (!td) return nullptr;
  PyObject* curr = td->curr_frame ? td->curr_frame : api.Py_None;
  xpy_incref(curr);
  long curr_line = is_frame(curr) ? frame_line(curr) : -1;
  PyObject* stop_frame = nullptr;  // new reference; null means absent
  int over = 1;
  PyObject* return_frame = curr;
  int lo = -1, hi = -1;
  switch (step) {
    case Step::kInto:
    case Step::kStop:
      stop_frame = xpy_newref(api.Py_None);
      over = 0;
      return_frame = step == Step::kStop ? td->return_frame : api.Py_None;
      break;
    case Step::kOver:
      stop_frame = xpy_newref(curr);
      break;
    case Step::kOverLine:
      stop_frame = xpy_newref(curr);
      lo = hi = static_cast<int>(curr_line);
      break;
    case Step::kOverRange:
      stop_frame = xpy_newref(curr);
      lo = first;
      hi = last;
      break;
    case Step::kOut:
      if (td->sub_language_hook) {
        // The hook chooses; its error goes to the caller with nothing changed.
        stop_frame = api.PyObject_CallMethod(td->sub_language_hook, "_GetStepOutFrame", "O", curr);
        if (!stop_frame) {
          xpy_decref(curr);
          return nullptr;
        }
        break;
      }
      stop_frame = is_frame(curr) ? get_frame_back(curr) : nullptr;
      if (!stop_frame) stop_frame = xpy_newref(api.Py_None);
      api.PyErr_Clear();
      break;
    case Step::kOutToFrame:
      stop_frame = xpy_newref(target);
      break;
    case Step::kContinue:
      over = 0;
      return_frame = api.Py_None;
      break;
  }
  set_owned(td->stop_frame, stop_frame);
  xpy_xdecref(stop_frame);
  set_owned(td->return_frame, return_frame ? return_frame : api.Py_None);
  xpy_decref(curr);
  td->step_over_active = over;
  td->first_line = lo;
  td->last_line = hi;
  if (update_all_f_trace_in_thread(td, nullptr) != 0) {
    if (!api.PyErr_Occurred()) xpy_raise(api.PyExc_RuntimeError, "Failed to set update_all_f_ftrace_in_thread");
    return nullptr;
  }
  return none();
}

PyObject* m_step_into(PyObject*, PyObject* a) {
  if (!parse_args(a, ":step_into")) return nullptr;
  return step_command(Step::kInto, nullptr, -1, -1);
}
PyObject* m_step_over(PyObject*, PyObject*) { return step_command(Step::kOver, nullptr, -1, -1); }
PyObject* m_step_over_line(PyObject*, PyObject*) { return step_command(Step::kOverLine, nullptr, -1, -1); }
PyObject* m_step_over_line_range(PyObject*, PyObject* a) {
  int first = 0, last = 0;
  if (!parse_args(a, "ii", &first, &last)) return nullptr;
  return step_command(Step::kOverRange, nullptr, first, last);
}
PyObject* m_step_out(PyObject*, PyObject*) { return step_command(Step::kOut, nullptr, -1, -1); }
PyObject* m_step_out_to_frame(PyObject*, PyObject* a) {
  PyObject* frame = nullptr;
  if (!parse_args(a, "O:step_out_to_frame", &frame)) return nullptr;
  return step_command(Step::kOutToFrame, frame, -1, -1);
}
PyObject* m_continue_run(PyObject*, PyObject*) { return step_command(Step::kContinue, nullptr, -1, -1); }
PyObject* m_stop(PyObject*, PyObject*) { return step_command(Step::kStop, nullptr, -1, -1); }

// ---- modules, frame files, at-exit ----

PyObject* m_get_new_imports(PyObject*, PyObject*) {
  PyObject* list = gSelf.new_imports ? gSelf.new_imports : api.PyList_New(0);
  if (!list) return nullptr;
  gSelf.new_imports = api.PyList_New(0);
  if (!gSelf.new_imports) api.PyErr_Clear();
  return list;
}

PyObject* m_register_module(PyObject*, PyObject* a) {
  PyObject* module = nullptr;
  if (!parse_args(a, "O:register_module", &module)) return nullptr;
  if (!xpy_is_instance(module, api.PyModule_Type)) return xpy_raise(api.PyExc_TypeError, "object is not a module instance");
  const char* file = register_module_direct(module);
  return file ? xpy_str(file) : none();
}

PyObject* m_get_registered_module_count(PyObject*, PyObject* a) {
  if (!parse_args(a, ":get_registered_module_count")) return nullptr;
  return integer(registered_module_count());
}

PyObject* m_get_frame_file(PyObject*, PyObject* a) {
  PyObject* frame = nullptr;
  if (!parse_args(a, "O!:get_frame_file", api.PyFrame_Type, &frame)) return nullptr;
  const char* path = tracer_get_full_path(frame);
  if (!path) return none();
  return xpy_str(path);
}

PyObject* m_atexit_func(PyObject*, PyObject* a) {
  if (!parse_args(a, ":atexit_func")) return nullptr;
  idle_atexit();
  return none();
}

template <class F>
PyCFunction fn(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef g_methods[] = {
    {"init", fn(m_init), METH_VARARGS,
     "init($module, idle_period, exception_mode, install_thread_hooks_cb, get_checksum_cb, idle_cb, line_cb,"
     " return_cb, exception_cb, quit_cb, import_cb, default_import, internal_modules_map, /)\n--\n\n"
     "Initialise the tracer with its idle period, exception mode and the debugger's callbacks."},
    {"reset", fn(m_reset), METH_VARARGS,
     "reset($module, /)\n--\n\n"
     "Stop tracing and clear threads, breakpoints, exception settings and module tables."},
    {"destroy", fn(m_destroy), METH_VARARGS,
     "destroy($module, /)\n--\n\n"
     "Stop tracing and clear the tracer's state, as reset() does."},
    {"set_autoquit", fn(m_set_autoquit), METH_VARARGS,
     "set_autoquit($module, flag, /)\n--\n\n"
     "Set whether quit_cb is called when the bottom frame returns."},
    {"set_idle_period", fn(m_set_idle_period), METH_VARARGS,
     "set_idle_period($module, seconds, /)\n--\n\n"
     "Set how often the idle callback is called; 0 turns it off."},
    {"set_debug_all_threads", fn(m_set_debug_all_threads), METH_VARARGS,
     "set_debug_all_threads($module, flag, /)\n--\n\n"
     "Set whether other threads wait for the debugger while one is stopped (else their events are ignored)."},
    {"set_debug_thread_cb", fn(m_set_debug_thread_cb), METH_VARARGS,
     "set_debug_thread_cb($module, cb, /)\n--\n\n"
     "Set the callable that decides per thread whether it is debugged."},
    {"set_dprintf_mask", fn(m_set_dprintf_mask), METH_VARARGS,
     "set_dprintf_mask($module, mask, /)\n--\n\n"
     "Set the bit mask of debug output categories."},
    {"get_dprintf_mask", fn(m_get_dprintf_mask), METH_VARARGS,
     "get_dprintf_mask($module, /)\n--\n\n"
     "Return the bit mask of debug output categories."},
    {"start_trace", fn(m_start_trace), METH_VARARGS,
     "start_trace($module, /)\n--\n\n"
     "Start tracing every thread."},
    {"stop_trace", fn(m_stop_trace), METH_VARARGS,
     "stop_trace($module, /)\n--\n\n"
     "Stop tracing every thread."},
    {"step_into", fn(m_step_into), METH_VARARGS,
     "step_into($module, /)\n--\n\n"
     "Stop at the next event of the calling thread."},
    {"step_over", fn(m_step_over), METH_VARARGS,
     "step_over($module, /)\n--\n\n"
     "Stop at the next event in the current frame or a caller."},
    {"step_over_line", fn(m_step_over_line), METH_VARARGS,
     "step_over_line($module, /)\n--\n\n"
     "Stop at the next line of the current frame or a caller."},
    {"step_over_line_range", fn(m_step_over_line_range), METH_VARARGS,
     "step_over_line_range($module, first, last, /)\n--\n\n"
     "Step over, not stopping on lines first to last of the current frame."},
    {"step_out", fn(m_step_out), METH_VARARGS,
     "step_out($module, /)\n--\n\n"
     "Stop when the current frame returns."},
    {"step_out_to_frame", fn(m_step_out_to_frame), METH_VARARGS,
     "step_out_to_frame($module, frame, /)\n--\n\n"
     "Stop at the next event in frame or one of its callers."},
    {"continue_run", fn(m_continue_run), METH_VARARGS,
     "continue_run($module, /)\n--\n\n"
     "Run on, stopping only at breakpoints and exceptions."},
    {"stop", fn(m_stop), METH_VARARGS,
     "stop($module, /)\n--\n\n"
     "Stop at the next event of the calling thread."},
    {"get_threads", fn(m_get_threads), METH_VARARGS,
     "get_threads($module, /)\n--\n\n"
     "Return the list of tstate ids of the known threads."},
    {"get_curr_frame", fn(m_get_curr_frame), METH_VARARGS,
     "get_curr_frame($module, tstate_id, /)\n--\n\n"
     "Return the frame in which the given thread is stopped."},
    {"get_thread_name", fn(m_get_thread_name), METH_VARARGS,
     "get_thread_name($module, tstate_id, /)\n--\n\n"
     "Return the name of the given thread, or None."},
    {"is_botframe", fn(m_is_botframe), METH_VARARGS,
     "is_botframe($module, frame, /)\n--\n\n"
     "Return 1 when frame is the calling thread's bottom frame, else 0."},
    {"get_tracing", fn(m_get_tracing), METH_VARARGS,
     "get_tracing($module, /)\n--\n\n"
     "Return 1 when any thread is known to the tracer, else 0."},
    {"set_break", fn(m_set_break), METH_VARARGS,
     "set_break($module, filename, checksum, lineno, enabled, temporary, cond, ignore_count, /)\n--\n\n"
     "Add a breakpoint and return its id."},
    {"clear_breaks", fn(m_clear_breaks), METH_VARARGS,
     "clear_breaks($module, filename, lineno, /)\n--\n\n"
     "Remove the breakpoints at that file and line."},
    {"enable_breaks", fn(m_enable_breaks), METH_VARARGS,
     "enable_breaks($module, filename, lineno, flag, /)\n--\n\n"
     "Enable or disable the breakpoints at that file and line."},
    {"ignore_breaks", fn(m_ignore_breaks), METH_VARARGS,
     "ignore_breaks($module, filename, lineno, count, /)\n--\n\n"
     "Set the ignore count of the breakpoints at that file and line."},
    {"set_breaks_cond", fn(m_set_breaks_cond), METH_VARARGS,
     "set_breaks_cond($module, filename, lineno, cond, /)\n--\n\n"
     "Set the condition (None for none) of the breakpoints at that file and line."},
    {"clear_all_breaks", fn(m_clear_all_breaks), METH_VARARGS,
     "clear_all_breaks($module, /)\n--\n\n"
     "Remove every breakpoint."},
    {"get_breaks", fn(m_get_breaks), METH_VARARGS,
     "get_breaks($module, filename, lineno, /)\n--\n\n"
     "Return (id, enabled, temporary, cond, ignore_count, hit_count) for each breakpoint at that file and line."},
    {"get_file_breaks", fn(m_get_file_breaks), METH_VARARGS,
     "get_file_breaks($module, filename, /)\n--\n\n"
     "Return (lineno, id, enabled, temporary, cond, ignore_count, hit_count) for each breakpoint of that file."},
    {"set_exception_mode", fn(m_set_exception_mode), METH_VARARGS,
     "set_exception_mode($module, mode, /)\n--\n\n"
     "Set when exceptions stop: 0 never, 1 always, 2 unhandled only, 4 and 5 by the catch-info list."},
    {"get_exception_mode", fn(m_get_exception_mode), METH_VARARGS,
     "get_exception_mode($module, /)\n--\n\n"
     "Return the exception mode."},
    {"ignore_exception_loc", fn(m_ignore_exception_loc), METH_VARARGS,
     "ignore_exception_loc($module, filename, lineno, ignore, /)\n--\n\n"
     "Ignore exceptions at that location, or stop ignoring them when ignore is 0."},
    {"exception_loc_ignored", fn(m_exception_loc_ignored), METH_VARARGS,
     "exception_loc_ignored($module, filename, lineno, /)\n--\n\n"
     "Return 1 when exceptions at that location are ignored, else 0."},
    {"clear_exception_ignores", fn(m_clear_exception_ignores), METH_VARARGS,
     "clear_exception_ignores($module, /)\n--\n\n"
     "Forget every ignored exception location."},
    {"exiting_on_exception", fn(m_exiting_on_exception), METH_VARARGS,
     "exiting_on_exception($module, /)\n--\n\n"
     "Return 1 when the calling thread is exiting on an unhandled exception with autoquit on, else 0."},
    {"set_always_stop_excepts", fn(m_set_always_stop_excepts), METH_VARARGS,
     "set_always_stop_excepts($module, exceptions, /)\n--\n\n"
     "Set the tuple of exception types that always stop; () clears it."},
    {"get_always_stop_excepts", fn(m_get_always_stop_excepts), METH_VARARGS,
     "get_always_stop_excepts($module, /)\n--\n\n"
     "Return the tuple of exception types that always stop."},
    {"set_never_stop_excepts", fn(m_set_never_stop_excepts), METH_VARARGS,
     "set_never_stop_excepts($module, exceptions, /)\n--\n\n"
     "Set the tuple of exception types that never stop; () clears it."},
    {"get_never_stop_excepts", fn(m_get_never_stop_excepts), METH_VARARGS,
     "get_never_stop_excepts($module, /)\n--\n\n"
     "Return the tuple of exception types that never stop."},
    {"set_exc_catch_info_list", fn(m_set_exc_catch_info_list), METH_VARARGS,
     "set_exc_catch_info_list($module, catch_infos, /)\n--\n\n"
     "Set the list of catch-info objects used by exception modes 4 and 5."},
    {"get_new_imports", fn(m_get_new_imports), METH_VARARGS,
     "get_new_imports($module, /)\n--\n\n"
     "Return the file names of modules run since the last call and start a new list."},
    {"register_module", fn(m_register_module), METH_VARARGS,
     "register_module($module, module, /)\n--\n\n"
     "Register a loaded module and return its file name, or None."},
    {"get_registered_module_count", fn(m_get_registered_module_count), METH_VARARGS,
     "get_registered_module_count($module, /)\n--\n\n"
     "Return the number of registered modules."},
    {"register_sub_language_hook", fn(m_register_sub_language_hook), METH_VARARGS,
     "register_sub_language_hook($module, hook, /)\n--\n\n"
     "Add a sub-language hook to be loaded."},
    {"sub_language_get_active_hook", fn(m_sub_language_get_active_hook), METH_VARARGS,
     "sub_language_get_active_hook($module, tstate_id, /)\n--\n\n"
     "Return the given thread's active sub-language hook, or None."},
    {"sub_language_get_frame_category", fn(m_sub_language_get_frame_category), METH_VARARGS,
     "sub_language_get_frame_category($module, tstate_id, frame, /)\n--\n\n"
     "Return the sub-language category of frame for that thread: 1, 0 or -1."},
    {"add_to_tstate_tracing", fn(m_add_to_tstate_tracing), METH_VARARGS,
     "add_to_tstate_tracing($module, value, /)\n--\n\n"
     "Enter (value > 0) or leave (value < 0) the calling thread's tracing state that many times."},
    {"get_tstate_tracing", fn(m_get_tstate_tracing), METH_VARARGS,
     "get_tstate_tracing($module, /)\n--\n\n"
     "Return the calling thread state's tracing counter."},
    {"set_tstate_use_tracing", fn(m_set_tstate_use_tracing), METH_VARARGS,
     "set_tstate_use_tracing($module, value, /)\n--\n\n"
     "Set the calling thread state's use_tracing flag where the interpreter has one."},
    {"get_tstate_use_tracing", fn(m_get_tstate_use_tracing), METH_VARARGS,
     "get_tstate_use_tracing($module, /)\n--\n\n"
     "Return the calling thread state's use_tracing flag, or 1 where the interpreter has none."},
    {"set_use_eval_frame", fn(m_set_use_eval_frame), METH_VARARGS,
     "set_use_eval_frame($module, flag, /)\n--\n\n"
     "Set whether the frame-evaluation hook is installed while tracing."},
    {"get_use_eval_frame", fn(m_get_use_eval_frame), METH_VARARGS,
     "get_use_eval_frame($module, /)\n--\n\n"
     "Return whether the frame-evaluation hook is used."},
    {"set_use_idle_thread", fn(m_set_use_idle_thread), METH_VARARGS,
     "set_use_idle_thread($module, flag, /)\n--\n\n"
     "Set whether the idle thread runs while tracing (3.7 and later)."},
    {"get_use_idle_thread", fn(m_get_use_idle_thread), METH_VARARGS,
     "get_use_idle_thread($module, /)\n--\n\n"
     "Return whether the idle thread is used."},
    {"set_save_and_restore_errno", fn(m_set_save_and_restore_errno), METH_VARARGS,
     "set_save_and_restore_errno($module, flag, /)\n--\n\n"
     "Set whether errno is saved and restored around each dispatch."},
    {"get_save_and_restore_errno", fn(m_get_save_and_restore_errno), METH_VARARGS,
     "get_save_and_restore_errno($module, /)\n--\n\n"
     "Return whether errno is saved and restored around each dispatch."},
    {"set_use_canonical_pathnames", fn(m_set_use_canonical_pathnames), METH_VARARGS,
     "set_use_canonical_pathnames($module, flag, /)\n--\n\n"
     "Set whether files are identified through canonical path names."},
    {"get_use_canonical_pathnames", fn(m_get_use_canonical_pathnames), METH_VARARGS,
     "get_use_canonical_pathnames($module, /)\n--\n\n"
     "Return whether canonical path names are used."},
    {"acquire_stepserver_mutex", fn(m_acquire_stepserver_mutex), METH_VARARGS,
     "acquire_stepserver_mutex($module, /)\n--\n\n"
     "Take the debugger-server mutex for the calling thread; return 1 or 0."},
    {"release_stepserver_mutex", fn(m_release_stepserver_mutex), METH_VARARGS,
     "release_stepserver_mutex($module, /)\n--\n\n"
     "Release the debugger-server mutex once."},
    {"is_stepserver_mutex_held", fn(m_is_stepserver_mutex_held), METH_VARARGS,
     "is_stepserver_mutex_held($module, /)\n--\n\n"
     "Return 1 when the calling thread holds the debugger-server mutex, else 0."},
    {"raise_exception", fn(m_raise_exception), METH_VARARGS,
     "raise_exception($module, thread, exc, /)\n--\n\n"
     "Raise exc in the calling thread at its next event; None clears it (thread is not used)."},
    {"get_frame_file", fn(m_get_frame_file), METH_VARARGS,
     "get_frame_file($module, frame, /)\n--\n\n"
     "Return the full path of the frame's file, or None."},
    {"get_current_tstate_id", fn(m_get_current_tstate_id), METH_VARARGS,
     "get_current_tstate_id($module, /)\n--\n\n"
     "Return the calling thread's tstate id."},
    {"get_thread_ident_for_tstate_id", fn(m_get_thread_ident_for_tstate_id), METH_VARARGS,
     "get_thread_ident_for_tstate_id($module, tstate_id, /)\n--\n\n"
     "Return the thread id for a tstate id, or None."},
    {"is_internal_frame", fn(m_is_internal_frame), METH_VARARGS,
     "is_internal_frame($module, frame, /)\n--\n\n"
     "Return whether the frame's file is a key of internal_modules_map."},
    {"fork_ok", fn(m_fork_ok), METH_VARARGS,
     "fork_ok($module, /)\n--\n\n"
     "Reset the idle timing in the child process after a fork."},
    {"getpid", fn(m_getpid), METH_VARARGS,
     "getpid($module, /)\n--\n\n"
     "Return the process id."},
    {"enable_checksums", fn(m_enable_checksums), METH_VARARGS,
     "enable_checksums($module, flag, /)\n--\n\n"
     "Set whether breakpoint files are also identified by checksum."},
    {"get_changed_bps_lists", fn(m_get_changed_bps_lists), METH_VARARGS,
     "get_changed_bps_lists($module, /)\n--\n\n"
     "Return (removed_ids, changed) for breakpoints changed since the last call."},
    {"PyFile_SetEncoding", fn(m_PyFile_SetEncoding), METH_VARARGS,
     "PyFile_SetEncoding($module, file, encoding, /)\n--\n\n"
     "Set the encoding of a file object through the interpreter."},
    {"PyFile_WriteObject", fn(m_PyFile_WriteObject), METH_VARARGS,
     "PyFile_WriteObject($module, object, file, flags, /)\n--\n\n"
     "Write object to file through the interpreter."},
    {"GetFileBufferCount", fn(m_GetFileBufferCount), METH_VARARGS,
     "GetFileBufferCount($module, file, /)\n--\n\n"
     "Return -1: the buffer count of a file is not known."},
    {"CopyIntoBuffer", fn(m_CopyIntoBuffer), METH_VARARGS,
     "CopyIntoBuffer($module, buffer, offset, data, /)\n--\n\n"
     "Copy data into buffer from offset, cut to fit; return the count copied."},
    {"PyFrame_LocalsToFast", fn(m_PyFrame_LocalsToFast), METH_VARARGS,
     "PyFrame_LocalsToFast($module, frame, clear, /)\n--\n\n"
     "Copy the frame's locals dictionary back into its fast locals."},
    {"breakpointhook", fn(m_breakpointhook), METH_VARARGS,
     "breakpointhook($module, /)\n--\n\n"
     "Stop in the caller now (the target of breakpoint())."},
    {"atexit_func", fn(m_atexit_func), METH_VARARGS,
     "atexit_func($module, /)\n--\n\n"
     "Stop the idle thread at process exit."},
    {"trace_dispatch", fn(m_trace_dispatch), METH_VARARGS,
     "trace_dispatch($module, frame, event, arg, /)\n--\n\n"
     "The tracer's trace function."},
    {"bootstrap_new_thread", fn(m_bootstrap_new_thread), METH_VARARGS,
     "bootstrap_new_thread($module, frame, event, arg, /)\n--\n\n"
     "The trace function that starts tracing a new thread."},
    {"thread_exiting", fn(m_thread_exiting), METH_VARARGS,
     "thread_exiting($module, /)\n--\n\n"
     "Forget the calling thread."},
    {"__import__", fn(m_import), METH_VARARGS | METH_KEYWORDS,
     "__import__($module, *args, **kwargs)\n--\n\n"
     "Import through the interpreter's __import__ and register the imported module."},
    {"lookup_canonical_pathname", fn(m_lookup_canonical_pathname), METH_VARARGS,
     "lookup_canonical_pathname($module, pathname, checksum=None, /)\n--\n\n"
     "Return the canonical name of a path, or None."},
    {"register_canonical_pathname", fn(m_register_canonical_pathname), METH_VARARGS,
     "register_canonical_pathname($module, pathname, checksum=None, /)\n--\n\n"
     "Register a path; return (canonical name or None, is_new)."},
    {"set_dprintf_file", fn(m_set_dprintf_file), METH_VARARGS,
     "set_dprintf_file($module, file, fileno, handle, /)\n--\n\n"
     "Set the file object, file number and handle the debug output goes to."},
    {nullptr, nullptr, 0, nullptr},
};
static_assert(sizeof(g_methods) / sizeof(g_methods[0]) == 88, "87 functions and the end marker");

// Path services through the interpreter's os module.
PathServices python_path_services() {
  PathServices s;
  s.getcwd = []() -> std::optional<std::string> {
    prepare_python_call();
    PyObject* os = os_module();
    PyObject* cwd = os ? api.PyObject_CallMethod(os, "getcwd", nullptr) : nullptr;
    const char* text = cwd ? str_as_utf8(cwd) : nullptr;
    std::optional<std::string> out;
    if (text) out = text;
    if (!cwd) {
      dprintf(kDbgFailures, "Call to os.getcwd() failed\n");
      dprintf_exception();
    }
    xpy_xdecref(cwd);
    api.PyErr_Clear();
    return out;
  };
  s.identify = [](const std::string& name) {
    FileIdentity id;
    prepare_python_call();
    PyObject* os = os_module();
    PyObject* st = os ? api.PyObject_CallMethod(os, "stat", "s", name.c_str()) : nullptr;
    if (!st) {
      bool os_error = api.PyErr_Occurred() &&
                      api.PyErr_GivenExceptionMatches(api.PyErr_Occurred(), api.PyExc_OSError);
      id.status = os_error ? FileIdentity::kMissing : FileIdentity::kError;
      if (!os_error) dprintf_exception();
      api.PyErr_Clear();
      return id;
    }
    PyObject* dev = api.PyObject_GetAttrString(st, "st_dev");
    PyObject* ino = dev ? api.PyObject_GetAttrString(st, "st_ino") : nullptr;
    if (dev && ino) {
      id.dev = static_cast<uint64_t>(xpy_as_long(dev));
      id.ino = static_cast<uint64_t>(xpy_as_long(ino));
      id.status = api.PyErr_Occurred() ? FileIdentity::kError : FileIdentity::kFound;
    } else {
      id.status = FileIdentity::kError;
    }
    xpy_xdecref(dev);
    xpy_xdecref(ino);
    xpy_decref(st);
    api.PyErr_Clear();
    return id;
  };
  s.now_seconds = []() { return static_cast<int64_t>(std::time(nullptr)); };
  s.report = [](int category, const std::string& text) { dprintf(category, "%s", text.c_str()); };
  return s;
}

// Fails the module's set-up with ImportError: the reason, and the text of
// the interpreter's own error when one is pending. A module made by
// PyModule_Create2 (3.x) is released; 2.x's belongs to sys.modules.
PyObject* setup_failed(std::string reason, PyObject* module = nullptr) {
  if (api.PyErr_Occurred()) {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    api.PyErr_Fetch(&type, &value, &tb);
    api.PyErr_NormalizeException(&type, &value, &tb);
    PyObject* text = value ? api.PyObject_Repr(value) : nullptr;
    const char* utf8 = text ? str_as_utf8(text) : nullptr;
    if (utf8) reason += std::string(": ") + utf8;
    xpy_xdecref(text);
    xpy_xdecref(type);
    xpy_xdecref(value);
    xpy_xdecref(tb);
    api.PyErr_Clear();
  }
  if (module && xpy.kind == 3) xpy_decref(module);
  gSelf.module = nullptr;
  xpy_import_error(reason);
  return nullptr;
}

PyObject* init_module() {
  if (xpy_init() != 0) {
    xpy_import_error(xpy.failure);
    return nullptr;
  }
  PyObject* module = nullptr;
  if (xpy.kind == 2) {
    module = api.Py_InitModule4("tsteptrap", g_methods, nullptr, nullptr, xpy.version.api);
  } else {
    ModuleDefTemplate tpl{"tsteptrap", nullptr, -1, g_methods, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    PyObject* def = xpy_build_module_def(tpl);
    if (!def) return setup_failed("the module definition could not be built");
    module = api.PyModule_Create2(def, xpy.version.api);
  }
  if (!module) return setup_failed("the module could not be created");
  gSelf.module = module;
  dprintf(kDbgTrace, "Initialize steptrap module started\n");
  if (xpy.version.major == 2 && xpy.version.minor <= 5)
    return xpy_raise(api.PyExc_RuntimeError, "Python 2.5 and before are not supported");
  if (api.PyObject_SetAttrString(module, "kUsesSysMonitoring", api.Py_False) != 0)
    return setup_failed("the module's attributes could not be set", module);
  gSelf.thread_ident = api.PyThread_get_thread_ident;
  dprintf(kDbgTrace, "Thread ident function is %p\n", reinterpret_cast<void*>(gSelf.thread_ident));
  dprintf(kDbgTrace, "In init_tracercore()\n");
  if (!gSelf.paths) gSelf.paths = std::make_unique<PathState>(python_path_services());
  gSelf.paths->canonical_mode = gSelf.use_canonical_pathnames != 0;
  if (!gSelf.file_string && !(gSelf.file_string = xpy_str("__file__")))
    return setup_failed("out of memory", module);
  if (!gSelf.mutex) gSelf.mutex = std::make_unique<tracer_os::OsMutex>();
  gSelf.mutex_thread_id = -1;
  dprintf(kDbgTrace, "Initialize steptrap module complete\n");
  return module;
}

}  // namespace
}  // namespace tsteptrap

extern "C" __attribute__((visibility("default"))) tsteptrap::PyObject* PyInit_tsteptrap() {
  return tsteptrap::init_module();
}

extern "C" __attribute__((visibility("default"))) void inittsteptrap() { tsteptrap::init_module(); }
