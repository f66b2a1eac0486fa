// The tracer's set-up and settings as module functions: init, reset and
// destroy, the flags and periods, and the always- and never-stop tuples.
#include <cstdint>
#include <cstdio>

#include "tracer/conames.h"
#include "tracer/core.h"
#include "tracer/dprintf.h"
#include "tracer/faces.h"
#include "tracer/helpers.h"
#include "tracer/rules.h"

namespace tsteptrap {
namespace {

int64_t seconds_to_ms(double seconds) { return static_cast<int64_t>(seconds * 1000.0); }

// ---- init, reset, destroy ----

const char* const kCallableChecks[] = {"install_thread_hooks_cb must be callable",
                                       "get_checksum_cb must be callable",
                                       "idle_cb must be callable",
                                       "line_cb must be callable",
                                       "return_cb must be callable",
                                       "exception_cb must be callable",
                                       "quit_cb must be callable"};

}  // namespace

// Checks every argument and fetches both trace functions before it writes to gSelf, so a call
// refused up to that point leaves the earlier set-up as it was. Then the callbacks are stored,
// settings and tables are reset, the import hook is installed and initialised is set.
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
  // cb[0] to cb[6] are tested in the order of kCallableChecks, so the index picks the message too:
  // a bad cb[3] raises "line_cb must be callable". A new callback has to take the same position in
  // the argument list, the message table and the slots array below.
  for (int i = 0; i < 7; ++i)
    if (!api.PyCallable_Check(cb[i])) return xpy_raise(api.PyExc_TypeError, kCallableChecks[i]);
  // Of the nine callables only this one may be None.
  if (cb[7] != api.Py_None && !api.PyCallable_Check(cb[7]))
    return xpy_raise(api.PyExc_TypeError, "import_cb must be None or callable");
  if (!api.PyCallable_Check(cb[8])) return xpy_raise(api.PyExc_TypeError, "default_import must be callable");
  if (!xpy_is_instance(cb[9], api.PyDict_Type))
    return xpy_raise(api.PyExc_TypeError, "internal_modules_map must be a dict");

  dprintf(kDbgTrace, "INIT CORE\n");
  // PyObject_GetAttrString gives a new reference and PySys_GetObject a borrowed one, so the
  // failure path below releases dispatch alone.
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
  // The order must match the ten objects of the format string, since cb[i] goes to slots[i]. The
  // arguments are borrowed from the args tuple, so set_owned has to hold each one beyond this
  // call.
  PyObject** slots[] = {&gSelf.install_thread_hooks_cb,
                        &gSelf.get_checksum_cb,
                        &gSelf.idle_cb,
                        &gSelf.line_cb,
                        &gSelf.return_cb,
                        &gSelf.exception_cb,
                        &gSelf.quit_cb,
                        &gSelf.import_cb,
                        &gSelf.default_import,
                        &gSelf.internal_modules_map};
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
  // True drops the exception catch infos as well; reset_core passes false and keeps them.
  reset_exception_state(true);
  reset_sub_language();
  // The installer may fail without raising, so an error is supplied when none is pending: Python
  // does not accept a null result with no exception set. The fields written above keep their new
  // values.
  if (install_import_hook() != 0) {
    if (!api.PyErr_Occurred()) xpy_raise(api.PyExc_RuntimeError, "Unable to install the import hook");
    return nullptr;
  }
  // A failure here does not fail init. It only sets the flag that makes m_set_use_idle_thread turn
  // each later request into 0.
  if (init_idle_thread_info() != 0) gSelf.idle_thread_unusable = true;
  gSelf.save_and_restore_errno = 0;
  gSelf.initialised = true;
  dprintf(kDbgTrace, "DONE WITH INIT STEPTRAP\n");
  return none();
}

namespace {

// Work shared by reset and destroy: stop_trace() runs first, while the thread records still exist,
// and the tables are emptied after it. Unlike init, nothing here assigns the callback slots, the
// idle period or the exception mode.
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

}  // namespace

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

namespace {

// ---- settings ----

template <class T>
PyObject* set_int_setting(PyObject* args, const char* format, T& target) {
  // The "i" format writes a full int, so the value goes through a local and is then cast to the
  // field's own type. A parse error returns before the assignment and leaves the setting as it
  // was.
  int v = 0;
  if (!parse_args(args, format, &v)) return nullptr;
  target = static_cast<T>(v);
  return none();
}

}  // namespace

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
  // Each known thread's debug_policy goes back to -1, so a value settled under the previous
  // callback does not outlive it.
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
  // Applied only after a successful parse; on an error r is null and the setting is unchanged.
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
  // The request is overruled to 0 below Python 3.7 or when init marked the idle thread as
  // unusable. No error is raised, so a caller learns the outcome from get_use_idle_thread.
  if (!xpy.version.at_least(3, 7) || gSelf.idle_thread_unusable) v = 0;
  bool was = gSelf.use_idle_thread != 0;
  gSelf.use_idle_thread = static_cast<uint8_t>(v != 0);
  // Outside tracing only the field is stored. During tracing a real change in either direction
  // schedules an f_trace update, and switching on starts the thread first. A request of 5 with the
  // field at 1 is no change, as both count as true.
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
  // The path state keeps its own copy of the mode, so both are updated together; gSelf.paths may
  // be null, and then just the flag is stored.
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

namespace {

// ---- exceptions: the always- and never-stop tuples ----

PyObject* set_tuple(PyObject* a, const char* format, PyObject*& slot) {
  PyObject* t = nullptr;
  if (!parse_args(a, format, api.PyTuple_Type, &t)) return nullptr;
  // An empty tuple is stored as null, so a slot set here holds either null or a tuple with at
  // least one item. get_tuple turns null back into an empty tuple.
  set_owned(slot, api.PyTuple_Size(t) == 0 ? nullptr : t);
  return none();
}
PyObject* get_tuple(PyObject* a, const char* format, PyObject* slot) {
  if (!parse_args(a, format)) return nullptr;
  return slot ? xpy_newref(slot) : api.PyTuple_New(0);
}

}  // namespace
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

}  // namespace tsteptrap
