// The Python-visible functions of tsteptrap, by the file that holds them,
// and the small helpers they share. module.cpp lists them in its method
// table.
#pragma once

#include "tracer/core.h"
#include "tracer/paths.h"

namespace tsteptrap {

inline PyObject* none() { return xpy_newref(api.Py_None); }
inline PyObject* integer(long long v) { return xpy_int(v); }

// Stores a new reference to value (or null) in slot and drops the old one.
inline void set_owned(PyObject*& slot, PyObject* value) {
  PyObject* old = slot;
  slot = value ? xpy_newref(value) : nullptr;
  xpy_xdecref(old);
}

// The thread record named by a tstate id argument, or null (tracing.cpp).
thread_data* record_for_id(PyObject* id);

// Set-up and settings (settings.cpp).
PyObject* m_init(PyObject*, PyObject*);
PyObject* m_reset(PyObject*, PyObject*);
PyObject* m_destroy(PyObject*, PyObject*);
PyObject* m_set_autoquit(PyObject*, PyObject*);
PyObject* m_set_idle_period(PyObject*, PyObject*);
PyObject* m_set_debug_all_threads(PyObject*, PyObject*);
PyObject* m_set_debug_thread_cb(PyObject*, PyObject*);
PyObject* m_set_dprintf_mask(PyObject*, PyObject*);
PyObject* m_get_dprintf_mask(PyObject*, PyObject*);
PyObject* m_set_exception_mode(PyObject*, PyObject*);
PyObject* m_get_exception_mode(PyObject*, PyObject*);
PyObject* m_set_use_eval_frame(PyObject*, PyObject*);
PyObject* m_get_use_eval_frame(PyObject*, PyObject*);
PyObject* m_set_use_idle_thread(PyObject*, PyObject*);
PyObject* m_get_use_idle_thread(PyObject*, PyObject*);
PyObject* m_set_save_and_restore_errno(PyObject*, PyObject*);
PyObject* m_get_save_and_restore_errno(PyObject*, PyObject*);
PyObject* m_set_use_canonical_pathnames(PyObject*, PyObject*);
PyObject* m_get_use_canonical_pathnames(PyObject*, PyObject*);
PyObject* m_enable_checksums(PyObject*, PyObject*);
PyObject* m_set_always_stop_excepts(PyObject*, PyObject*);
PyObject* m_get_always_stop_excepts(PyObject*, PyObject*);
PyObject* m_set_never_stop_excepts(PyObject*, PyObject*);
PyObject* m_get_never_stop_excepts(PyObject*, PyObject*);

// Tracing and threads (tracing.cpp).
PyObject* m_start_trace(PyObject*, PyObject*);
PyObject* m_stop_trace(PyObject*, PyObject*);
PyObject* m_get_threads(PyObject*, PyObject*);
PyObject* m_get_curr_frame(PyObject*, PyObject*);
PyObject* m_get_thread_name(PyObject*, PyObject*);
PyObject* m_is_botframe(PyObject*, PyObject*);
PyObject* m_get_tracing(PyObject*, PyObject*);
PyObject* m_get_current_tstate_id(PyObject*, PyObject*);
PyObject* m_get_thread_ident_for_tstate_id(PyObject*, PyObject*);
PyObject* m_raise_exception(PyObject*, PyObject*);
PyObject* m_is_internal_frame(PyObject*, PyObject*);
PyObject* m_bootstrap_new_thread(PyObject*, PyObject*);
PyObject* m_thread_exiting(PyObject*, PyObject*);
PyObject* m_add_to_tstate_tracing(PyObject*, PyObject*);
PyObject* m_get_tstate_tracing(PyObject*, PyObject*);
PyObject* m_set_tstate_use_tracing(PyObject*, PyObject*);
PyObject* m_get_tstate_use_tracing(PyObject*, PyObject*);
PyObject* m_acquire_stepserver_mutex(PyObject*, PyObject*);
PyObject* m_release_stepserver_mutex(PyObject*, PyObject*);
PyObject* m_is_stepserver_mutex_held(PyObject*, PyObject*);
PyObject* m_breakpointhook(PyObject*, PyObject*);
PyObject* m_exiting_on_exception(PyObject*, PyObject*);

// Stepping commands (stepping.cpp).
PyObject* m_step_into(PyObject*, PyObject*);
PyObject* m_step_over(PyObject*, PyObject*);
PyObject* m_step_over_line(PyObject*, PyObject*);
PyObject* m_step_over_line_range(PyObject*, PyObject*);
PyObject* m_step_out(PyObject*, PyObject*);
PyObject* m_step_out_to_frame(PyObject*, PyObject*);
PyObject* m_continue_run(PyObject*, PyObject*);
PyObject* m_stop(PyObject*, PyObject*);

// Path services (path_services.cpp).
PyObject* m_lookup_canonical_pathname(PyObject*, PyObject*);
PyObject* m_register_canonical_pathname(PyObject*, PyObject*);
PyObject* m_get_frame_file(PyObject*, PyObject*);
// The services of the path state, through the interpreter's os module.
PathServices python_path_services();

// Pass-throughs, debug output, imports and modules (passthroughs.cpp).
PyObject* m_fork_ok(PyObject*, PyObject*);
PyObject* m_getpid(PyObject*, PyObject*);
PyObject* m_PyFile_SetEncoding(PyObject*, PyObject*);
PyObject* m_PyFile_WriteObject(PyObject*, PyObject*);
PyObject* m_GetFileBufferCount(PyObject*, PyObject*);
PyObject* m_CopyIntoBuffer(PyObject*, PyObject*);
PyObject* m_PyFrame_LocalsToFast(PyObject*, PyObject*);
PyObject* m_set_dprintf_file(PyObject*, PyObject*);
PyObject* m_trace_dispatch(PyObject*, PyObject*);
PyObject* m_import(PyObject*, PyObject*, PyObject*);
PyObject* m_get_new_imports(PyObject*, PyObject*);
PyObject* m_register_module(PyObject*, PyObject*);
PyObject* m_get_registered_module_count(PyObject*, PyObject*);
PyObject* m_atexit_func(PyObject*, PyObject*);

}  // namespace tsteptrap
