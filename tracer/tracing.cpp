// Tracing and threads as module functions: starting and stopping, the
// thread records, thread-state flags, the debugger-server mutex and the
// breakpoint hook.
#include "tracer/core.h"
#include "tracer/dprintf.h"
#include "tracer/faces.h"
#include "tracer/helpers.h"

namespace tsteptrap {
namespace {

// Checks Python arguments and turns them into calls on the per-thread records, the tracing
// switches and the debugger-server mutex. Functions that act on the calling thread get its record
// through current_thread_data or get_thread_data, which create one when needed, while those given
// a tstate id go through record_for_id, which only looks one up. Ids are thread state addresses as
// Python integers. A null return means that a Python exception is set, so this helper adds a
// RuntimeError if the lookup left none.
thread_data* calling_record_or_raise() {
  thread_data* td = current_thread_data();
  if (!td && !api.PyErr_Occurred())
    api.PyErr_SetString(api.PyExc_RuntimeError, "Unable to get debugger per-thread data");
  return td;
}

}  // namespace

// The thread record named by a tstate id argument, or null.
thread_data* record_for_id(PyObject* id) {
  // An argument that is no usable integer is treated like an unknown id: the conversion error is
  // cleared, and each caller chooses its own answer to null.
  void* ts = api.PyLong_AsVoidPtr(id);
  if (api.PyErr_Occurred()) {
    api.PyErr_Clear();
    return nullptr;
  }
  return find_thread_data(ts);
}

// ---- tracing and threads ----

PyObject* m_start_trace(PyObject*, PyObject*) {
  if (!gSelf.initialised) return xpy_raise(api.PyExc_RuntimeError, "tsteptrap.init() has not been called");
  // A failed start returns null without raising anything here, relying on the exception set where
  // the failure happened.
  if (start_trace() != 0) return nullptr;
  return none();
}

PyObject* m_stop_trace(PyObject*, PyObject* a) {
  if (!parse_args(a, ":tracer_stop_trace")) return nullptr;
  // The counters are logged before tracing is switched off.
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
    // PyList_Append takes its own reference, so the one from PyLong_FromVoidPtr has to be given up
    // on success as well as on failure.
    xpy_decref(id);
  }
  return list;
}

PyObject* m_get_curr_frame(PyObject*, PyObject* a) {
  PyObject* id = api.PyTuple_GetItem(a, 0);
  if (!id) return nullptr;
  thread_data* td = record_for_id(id);
  // An unknown id raises here, whereas m_get_thread_name answers None for it.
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
  // Compares identity, not equality, so no code of the frame object is run.
  return integer(td->bot_frame == frame ? 1 : 0);
}

PyObject* m_get_tracing(PyObject*, PyObject* a) {
  if (!parse_args(a, ":get_tracing")) return nullptr;
  // The answer rests on the record table: it is 1 as soon as one record exists, whatever
  // gSelf.tracing says.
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
  // An exception still waiting is dropped and uncounted first. Replacing one with another thus
  // takes the count from 1 to 0 and back to 1, while passing None leaves it at 0.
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
  // Wipes whatever the record held from earlier use. This also resets c_trace_installed, without
  // which set_c_trace_for_thread below could return early and install nothing.
  reinit_thread_data(td, ts);
  // A thread the policy turns down loses its trace function and keeps an otherwise fresh record.
  if (!thread_policy(td)) {
    api.PyEval_SetTrace(nullptr, nullptr);
    return none();
  }
  install_tracer_into_frames(td);
  set_c_trace_for_thread(td, true);
  // The arguments are passed on as a trace event, so the event that brought the thread here is
  // handled too. This needs the bottom frame and trace installed above.
  return trace_dispatch_entry(a);
}

PyObject* m_thread_exiting(PyObject*, PyObject*) {
  // If the thread still holds the mutex, its record is set aside and freed by the last release.
  remove_thread_data(api.PyThreadState_Get());
  return none();
}

PyObject* m_add_to_tstate_tracing(PyObject*, PyObject* a) {
  int v = 0;
  if (!parse_args(a, "i:add_to_tstate_tracing", &v)) return nullptr;
  void* ts = api.PyThreadState_Get();
  // The sign picks the direction: 2 enters tracing twice, -1 leaves it once, and 0 does nothing.
  // Callers must balance their calls, or the thread's tracing stays suspended.
  for (; v > 0; --v) api.PyThreadState_EnterTracing(ts);
  for (; v < 0; ++v) api.PyThreadState_LeaveTracing(ts);
  return none();
}

PyObject* m_get_tstate_tracing(PyObject*, PyObject* a) {
  if (!parse_args(a, ":get_tstate_tracing")) return nullptr;
  // Where the interpreter has no readable field, 0 is reported, meaning not suspended.
  if (xpy.off.ts_tracing < 0) return integer(0);
  return integer(field<int>(api.PyThreadState_Get(), xpy.off.ts_tracing));
}

PyObject* m_set_tstate_use_tracing(PyObject*, PyObject* a) {
  int v = 0;
  if (!parse_args(a, "i:set_tstate_use_tracing", &v)) return nullptr;
  // Does nothing when the field is absent; the getter then reports 1.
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
  // A result of 1 must be paired with one release, as takes by the same thread nest.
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
  // True only for the calling thread's own hold. The test against -1 keeps a free mutex from
  // matching a thread id.
  return integer(gSelf.mutex_thread_id != -1 && gSelf.mutex_thread_id == td->thread_id ? 1 : 0);
}

PyObject* m_breakpointhook(PyObject*, PyObject* a) {
  if (!parse_args(a, ":breakpointhook")) return nullptr;
  if (!gSelf.line_cb) return none();
  void* ts = api.PyThreadState_Get();
  thread_data* td = get_thread_data(ts);
  if (!td) return nullptr;
  // Covers a thread that runs while tracing is on but has no trace function yet, provided the
  // policy accepts it.
  if (gSelf.tracing && !td->c_trace_installed && thread_policy(td)) {
    install_tracer_into_frames(td);
    set_c_trace_for_thread(td, true);
  }
  // Without the mutex the callback is skipped and the program simply continues.
  if (!acquire_stepserver_mutex(td)) return none();
  // Keeps the callback from being traced in this thread. Leaving tracing and releasing the mutex
  // below happen even when the callback raises.
  api.PyThreadState_EnterTracing(ts);
  PyObject* frame = api.PyThreadState_GetFrame(ts);
  PyObject* r = call_with_arg(gSelf.line_cb, frame ? frame : api.Py_None);
  xpy_xdecref(frame);
  if (r) {
    xpy_decref(r);
  } else {
    dprintf(kDbgFailures, "Exception in breakpointhook\n");
    dprintf_exception();
    // The error is logged and cleared, so a failing callback does not raise into the program that
    // hit the breakpoint.
    api.PyErr_Clear();
  }
  api.PyThreadState_LeaveTracing(ts);
  release_stepserver_mutex(td);
  return none();
}

PyObject* m_exiting_on_exception(PyObject*, PyObject* a) {
  if (!parse_args(a, ":exiting_on_exception")) return nullptr;
  thread_data* td = current_thread_data();
  if (!td) return nullptr;
  return integer(gSelf.autoquit && td->exiting_on_exception ? 1 : 0);
}

}  // namespace tsteptrap
