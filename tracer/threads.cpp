// Per-thread records, the debugger-server mutex and trace installation.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tracer/conames.h"
#include "tracer/core.h"
#include "tracer/dprintf.h"
#include "tracer/helpers.h"

namespace tsteptrap {

// Keeps one record per Python thread state in gSelf.thread_table and uses it to install, update
// and remove the trace function on threads and their frames. start_trace collects the thread
// states, gets a record for each and hands it to set_c_trace_for_thread and
// install_tracer_into_frames; stop_trace undoes this, dealing with the calling thread last.
// update_frame_trace decides for a single frame, and schedule_f_trace_update repeats that decision
// across threads. Nested takes of the stepserver mutex are counted in the record. The table and
// the lookup cache have no lock of their own, so callers need to hold the GIL.
GlobalState gSelf;

namespace {

// The memset turns pointers null and counters zero without releasing anything, so this is for raw
// memory only; on a live record the references it holds would leak. The -1 values mean that no
// policy or line range is known yet.
void init_record(thread_data* td) {
  std::memset(td, 0, sizeof(*td));
  td->debug_policy = -1;
  td->bot_frame = xpy_newref(api.Py_None);
  td->return_frame = xpy_newref(api.Py_None);
  td->curr_frame = xpy_newref(api.Py_None);
  td->first_line = -1;
  td->last_line = -1;
  td->needs_f_trace_update = 1;
}

// The slot is emptied before the reference is given up, because the last decref can run a
// finalizer, and code reached from there must not find a dying object in the record.
void drop(PyObject*& o) {
  PyObject* old = o;
  o = nullptr;
  xpy_xdecref(old);
}

// Leaves the object slots null rather than None, so reinit_thread_data has to fill the frame slots
// again. Zeroing mutex_count does not unlock the mutex, which is why retire_record tests the count
// before it frees a record.
void clear_record(thread_data* td) {
  for (PyObject** o : {&td->thread_name, &td->bot_frame, &td->stop_frame, &td->return_frame, &td->curr_frame,
                       &td->sub_language_key_frame, &td->sub_language_hook, &td->pending_exception})
    drop(*o);
  td->tracing = td->c_trace_installed = td->step_over_active = td->exiting_on_exception = td->mutex_count = 0;
  td->debug_policy = td->first_line = td->last_line = -1;
  td->needs_f_trace_update = 1;
  td->tstate = nullptr;
}

void free_record(thread_data* td) {
  clear_record(td);
  std::free(td);
}

// Records that left the table while their thread held the mutex; the
// thread's next take or release of the mutex still reaches them.
std::vector<thread_data*> g_retired;

thread_data* retired_holder(void* tstate) {
  // A retired record can still be matched by tstate because clear_record has not yet run on it.
  for (thread_data* td : g_retired)
    if (td->tstate == tstate && td->mutex_count > 0) return td;
  return nullptr;
}

// Frees the record, or leaves it to the mutex release while its thread holds it.
void retire_record(thread_data* td) {
  if (td->mutex_count > 0) {
    // release_stepserver_mutex tests this flag once the count is back at zero, and then frees the
    // record.
    td->removed_from_table = 1;
    g_retired.push_back(td);
  } else {
    free_record(td);
  }
}

template <class F>
void for_each_record(F f) {
  hash_search s;
  for (hash_entry* e = hash_first(gSelf.thread_table.get(), &s); e; e = hash_next(&s))
    if (e->value) f(static_cast<thread_data*>(e->value));
}

template <class F>
void for_each_tstate(F f) {
  void* me = api.PyThreadState_Get();
  void* interp = api.PyThreadState_GetInterpreter(me);
  if (!interp) return;
  for (void* ts = api.PyInterpreterState_ThreadHead(interp); ts; ts = api.PyThreadState_Next(ts)) f(ts);
}

// Whether a frame gets trace_dispatch as its local trace: 1, 0, or -1 on error.
int frame_wants_trace(thread_data* td, PyObject* frame, co_entry* entry) {
  // A stop_frame of None asks for the trace in every frame, while null matches no frame. Otherwise
  // only the stop frame itself qualifies here.
  if (td->stop_frame && (td->stop_frame == frame || td->stop_frame == api.Py_None)) return 1;
  int any = tracer_any_bps(frame, entry);
  // Passes on both a hit and an error, since either one settles the answer.
  if (any != 0) return any;
  return td->sub_language_hook && sub_language_frame_category(td, frame) >= 0 ? 1 : 0;
}

}  // namespace

int update_frame_trace(thread_data* td, PyObject* frame, co_entry* entry) {
  int wants = frame_wants_trace(td, frame, entry);
  // On error the frame keeps the trace it has.
  if (wants < 0) return -1;
  bool on = wants == 1;
  PyObject* trace = on ? gSelf.trace_dispatch : nullptr;
  if (dprintf_enabled(kDbgTrace)) {
    std::string where = describe_frame(frame);
    dprintf(kDbgTrace, "Setting f_trace in frame %p to %p -- %s\n", static_cast<void*>(frame),
            static_cast<void*>(trace), where.c_str());
  }
  set_frame_trace(frame, trace);
  if (gSelf.use_idle_thread) {
    // Example: thread 7 holds the mutex and this frame belongs to thread 9. Even when the frame
    // gets no local trace its line events stay on, so thread 9 notices the mutex at its next line.
    // With no holder (-1) they follow the trace decision alone.
    bool other_holds = gSelf.mutex_thread_id != -1 && gSelf.mutex_thread_id != td->thread_id;
    if (set_frame_trace_lines(frame, on || other_holds) != 0) return -1;
  }
  return 0;
}

namespace {

// A failing callback is logged and its exception cleared, so that start_trace and stop_trace can
// go on with their remaining steps.
void call_hooks_cb(int flag) {
  if (!gSelf.install_thread_hooks_cb) return;
  PyObject* arg = xpy_int(flag);
  PyObject* r = arg ? call_with_arg(gSelf.install_thread_hooks_cb, arg) : nullptr;
  xpy_xdecref(arg);
  if (r) {
    xpy_decref(r);
  } else {
    dprintf(kDbgFailures, "Failure calling install_thread_hooks_cb\n");
    dprintf_exception();
    api.PyErr_Clear();
  }
}

}  // namespace

void remove_tracer_from_frames(thread_data* td) {
  dprintf(kDbgTrace, "Setting thread_data->tracing to FALSE\n");
  td->tracing = 0;
  PyObject* frame = api.PyThreadState_GetFrame(td->tstate);
  while (frame) {
    // Only frames that carry the tracer's own dispatch function are changed; a local trace set by
    // other code stays in place.
    if (gSelf.trace_dispatch && get_frame_trace(frame) == gSelf.trace_dispatch) {
      dprintf(kDbgTrace, "\tremoving from thread state; frame = %p\n", static_cast<void*>(frame));
      set_frame_trace(frame, nullptr);
    }
    // The outer frame is fetched before the current one is released, because that release may free
    // the current frame.
    PyObject* back = get_frame_back(frame);
    xpy_decref(frame);
    frame = back;
  }
  api.PyErr_Clear();
}

long tstate_thread_id(void* tstate) {
  // A negative offset means the field cannot be read in this interpreter, and 0 then stands for an
  // unknown id.
  if (!tstate || xpy.off.ts_thread_id < 0) return 0;
  return field<long>(tstate, xpy.off.ts_thread_id);
}

namespace {

// The record found last: most events come from the thread of the event
// before. Forgotten whenever a record leaves the table.
void* g_last_tstate = nullptr;
thread_data* g_last_record = nullptr;

void forget_last_record() {
  g_last_tstate = nullptr;
  g_last_record = nullptr;
}

thread_data* remember(void* tstate, thread_data* td) {
  g_last_tstate = tstate;
  g_last_record = td;
  return td;
}

}  // namespace

thread_data* find_thread_data(void* tstate) {
  // Without the test for null, a null tstate would count as a hit on the empty cache.
  if (tstate && tstate == g_last_tstate) return g_last_record;
  hash_entry* e = hash_find(gSelf.thread_table.get(), &tstate);
  return e && e->value ? remember(tstate, static_cast<thread_data*>(e->value)) : nullptr;
}

// Finds the record or creates it. A null result comes with MemoryError set, and thread_id is read
// afresh on each hit.
thread_data* get_thread_data(void* tstate) {
  if (thread_data* td = find_thread_data(tstate)) {
    td->thread_id = tstate_thread_id(tstate);
    return td;
  }
  int is_new = 0;
  hash_entry* e = hash_create(gSelf.thread_table.get(), &tstate, &is_new);
  auto* td = e ? static_cast<thread_data*>(std::malloc(sizeof(thread_data))) : nullptr;
  if (!td) {
    // hash_create has already put the entry in the table, so a failed malloc must take it out
    // again or an entry without a record would remain.
    if (e) hash_delete_entry(e);
    xpy_raise(api.PyExc_MemoryError, "Out of memory");
    return nullptr;
  }
  init_record(td);
  td->tstate = tstate;
  td->thread_id = tstate_thread_id(tstate);
  e->value = td;
  return remember(tstate, td);
}

thread_data* current_thread_data() { return get_thread_data(api.PyThreadState_Get()); }

void remove_thread_data(void* tstate) {
  // Comes first because the steps below may free the cached record, and find_thread_data would
  // then return a dangling pointer.
  forget_last_record();
  hash_entry* e = hash_find(gSelf.thread_table.get(), &tstate);
  if (!e) return;
  if (e->value) retire_record(static_cast<thread_data*>(e->value));
  hash_delete_entry(e);
}

void reset_thread_table() {
  dprintf(kDbgTrace, "RESET THREAD TABLE\n");
  forget_last_record();
  // Must run before the reset: the table entries are the path to the records, which would leak if
  // the entries went first.
  for_each_record(retire_record);
  gSelf.thread_table.reset();
}

void reinit_thread_data(thread_data* td, void* tstate) {
  // Both values are read before clear_record, which sets tstate to null and the policy to -1. The
  // policy is carried over only for the same thread state, so the callback is not asked again
  // about a thread it has already judged.
  bool same = td->tstate == tstate;
  int policy = td->debug_policy;
  clear_record(td);
  PyObject* none = api.Py_None;
  td->bot_frame = xpy_newref(none);
  td->return_frame = xpy_newref(none);
  td->curr_frame = xpy_newref(none);
  td->tstate = tstate;
  td->thread_id = tstate_thread_id(tstate);
  td->debug_policy = same ? policy : -1;
}

int thread_policy(thread_data* td) {
  // Without a callback every thread is traced. The answer is not stored, so a callback set later
  // still gets asked.
  if (!gSelf.debug_thread_cb) return 1;
  if (td->debug_policy != -1) return td->debug_policy;
  int saved_errno = errno;
  prepare_python_call();
  void* ts = api.PyThreadState_Get();
  // Tracing is suspended in this thread while the callback runs, so the callback is not traced
  // itself. LeaveTracing below is reached on success and failure alike, which keeps the pair
  // balanced.
  api.PyThreadState_EnterTracing(ts);
  PyObject* id = api.PyLong_FromVoidPtr(td->tstate);
  PyObject* r = id ? call_with_arg(gSelf.debug_thread_cb, id) : nullptr;
  xpy_xdecref(id);
  // The default is to trace: a callback that raises, or a result that is no integer, leaves 1. A
  // result of 0 gives 0 and a result of 5 gives 1. Whatever comes out is cached in debug_policy.
  int answer = 1;
  if (r) {
    long long v = xpy_as_long(r);
    xpy_decref(r);
    if (api.PyErr_Occurred()) {
      api.PyErr_Clear();
    } else {
      answer = v != 0 ? 1 : 0;
    }
  } else {
    dprintf(kDbgTrace, "ignoring failure to call debug_thread_cb\n");
    api.PyErr_Clear();
  }
  api.PyThreadState_LeaveTracing(ts);
  if (gSelf.save_and_restore_errno) errno = saved_errno;
  td->debug_policy = answer;
  return answer;
}

namespace {

// While the idle thread is in use, frames without a local trace deliver no
// line events; the innermost frame of every other thread must deliver them
// while some thread holds the mutex, so that thread waits at its next line.
void update_trace_lines_in_other_leaf_frames() {
  if (!gSelf.use_idle_thread || !xpy.version.at_least(3, 7)) return;
  ErrorStash stash;
  PyObject* frames = call_sys_current_frames();
  PyObject* me = api.PyThreadState_GetFrame(api.PyThreadState_Get());
  bool ok = frames != nullptr;
  if (ok) {
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *frame = nullptr;
    while (ok && api.PyDict_Next(frames, &pos, &key, &frame)) {
      // The calling thread's own frame is left alone. PyDict_Next lends its references, so neither
      // key nor frame is released here.
      if (frame == me || !is_frame(frame)) continue;
      PyObject* trace = get_frame_trace(frame);
      // While a holder is recorded this is true for every frame visited; once mutex_thread_id is
      // back at -1, only frames with a local trace keep their line events.
      bool on = gSelf.mutex_thread_id != -1 || (trace && trace != api.Py_None);
      ok = set_frame_trace_lines(frame, on) == 0;
    }
  }
  xpy_xdecref(me);
  xpy_xdecref(frames);
  if (!ok) {
    dprintf(kDbgFailures, "Failure in update_trace_lines_in_other_leaf_frames()\n");
    dprintf_exception();
    api.PyErr_Clear();
  }
}

}  // namespace

// A nested take only raises the count and succeeds at once. False means that there is no mutex or
// that locking failed, and then nothing may be released.
bool acquire_stepserver_mutex(thread_data* td) {
  // The table can hold a newer record for the same thread state while the retired one still owns
  // the lock. Counting on the retired record keeps the thread from waiting for itself.
  if (thread_data* held = td->mutex_count == 0 ? retired_holder(td->tstate) : nullptr) td = held;
  if (td->mutex_count > 0) {
    ++td->mutex_count;
    return true;
  }
  if (!gSelf.mutex) return false;
  int saved_errno = errno;
  // An uncontended lock is taken without giving up the GIL. When it is taken, the GIL must be
  // released for the wait, or the holder could not run Python code and reach its own release.
  bool ok = gSelf.mutex->try_lock();
  if (!ok) {
    void* ts = api.PyEval_SaveThread();
    ok = gSelf.mutex->lock();
    api.PyEval_RestoreThread(ts);
  }
  errno = saved_errno;
  if (!ok) return false;
  // Written only after the GIL has been taken back, as other threads read this id under the GIL.
  gSelf.mutex_thread_id = td->thread_id;
  ++td->mutex_count;
  update_trace_lines_in_other_leaf_frames();
  return true;
}

void release_stepserver_mutex(thread_data* td) {
  if (thread_data* held = td->mutex_count == 0 ? retired_holder(td->tstate) : nullptr) td = held;
  if (td->mutex_count <= 0) return;  // not held by this thread: nothing to release
  // Two takes leave the count at 2: the first release brings it to 1 and keeps the lock, the
  // second brings it to 0 and unlocks.
  if (--td->mutex_count == 0 && gSelf.mutex_thread_id == td->thread_id) {
    int saved_errno = errno;
    gSelf.mutex->unlock();
    errno = saved_errno;
    gSelf.mutex_thread_id = -1;
    update_trace_lines_in_other_leaf_frames();
  }
  // Comes last because the steps above still read td. The pointer leaves g_retired before the
  // memory is freed, so retired_holder cannot meet a freed record.
  if (td->mutex_count == 0 && td->removed_from_table) {
    std::erase(g_retired, td);
    free_record(td);
  }
}

int update_all_f_trace_in_thread(thread_data* td, PyObject* frame) {
  int rc = 0;
  // Without a given frame the walk starts at the thread's current one. Either way the loop owns a
  // reference to f and releases it at each step.
  PyObject* f = frame ? xpy_newref(frame) : api.PyThreadState_GetFrame(td->tstate);
  while (f) {
    // One failing frame does not end the walk; the outer frames are still updated and the caller
    // learns of the failure through rc.
    if (update_frame_trace(td, f) != 0) rc = -1;
    PyObject* back = get_frame_back(f);
    xpy_decref(f);
    f = back;
  }
  td->needs_f_trace_update = 0;
  return rc;
}

namespace {

// Brings every traced thread's frames up to date now, from the frames that
// sys._current_frames() reports; false when that cannot be done.
bool sync_update_f_trace_in_all_threads() {
  PyObject* frames = call_sys_current_frames();
  if (!frames) {
    dprintf(kDbgFailures, "Failure in call_sys_current_frame()\n");
    dprintf_exception();
    api.PyErr_Clear();
    return false;
  }
  // bot_frame -> record, as an integer key so frames need not be hashable
  PyObject* by_bot = api.PyDict_New();
  bool ok = by_bot != nullptr;
  for_each_record([&](thread_data* td) {
    // A record without a known bottom frame cannot be matched to a stack, so it is left out of the
    // map.
    if (!ok || !td->bot_frame || td->bot_frame == api.Py_None || td->removed_from_table) return;
    PyObject* key = api.PyLong_FromVoidPtr(td->bot_frame);
    PyObject* value = api.PyLong_FromVoidPtr(td);
    ok = key && value && api.PyDict_SetItem(by_bot, key, value) == 0;
    xpy_xdecref(key);
    xpy_xdecref(value);
  });
  PyObject* items = ok ? api.PyObject_CallMethod(frames, "items", nullptr) : nullptr;
  // Copying the items into a list gives the loop a fixed length. What is read from the list is
  // borrowed and must not be released.
  PyObject* list = items ? call_with_arg(api.PyList_Type, items) : nullptr;
  xpy_xdecref(items);
  for (Py_ssize_t i = 0, n = list ? api.PyList_Size(list) : 0; i < n; ++i) {
    PyObject* top = api.PyTuple_GetItem(api.PyList_GetItem(list, i), 1);
    thread_data* owner = nullptr;
    // Walks outwards until a frame is some record's bottom frame. For a stack c, b, a with
    // bot_frame a, the hit comes at a, and the update below then starts again from c. A stack
    // without a hit has no owner and is skipped without an error.
    for (PyObject* f = top ? xpy_newref(top) : nullptr; f;) {
      PyObject* key = api.PyLong_FromVoidPtr(f);
      PyObject* hit = key ? api.PyDict_GetItem(by_bot, key) : nullptr;
      xpy_xdecref(key);
      if (hit) owner = static_cast<thread_data*>(api.PyLong_AsVoidPtr(hit));
      PyObject* back = hit ? nullptr : get_frame_back(f);
      xpy_decref(f);
      f = back;
    }
    if (owner && update_all_f_trace_in_thread(owner, top) != 0) ok = false;
  }
  if (!list) ok = false;
  xpy_xdecref(list);
  xpy_xdecref(by_bot);
  xpy_decref(frames);
  if (!ok) {
    dprintf(kDbgFailures, "Failure in sync_update_f_trace_in_all_threads()\n");
    dprintf_exception();
    api.PyErr_Clear();
  }
  return ok;
}

}  // namespace

int schedule_f_trace_update() {
  thread_data* me = current_thread_data();
  if (!me) return -1;
  if (sync_update_f_trace_in_all_threads()) return 0;
  // Otherwise the calling thread now, the others at their next line event.
  int rc = update_all_f_trace_in_thread(me, nullptr);
  for_each_record([&](thread_data* td) {
    // Only a change from 0 to 1 raises the pending count, so scheduling twice before a thread
    // catches up counts that thread once.
    if (td != me && !td->removed_from_table && !td->needs_f_trace_update) {
      td->needs_f_trace_update = 1;
      ++gSelf.pending_f_trace_update_count;
    }
  });
  return rc;
}

void install_tracer_into_frames(thread_data* td) {
  drop(td->curr_frame);
  td->curr_frame = xpy_newref(api.Py_None);
  drop(td->bot_frame);
  td->bot_frame = xpy_newref(api.Py_None);
  drop(td->thread_name);
  PyObject* f = api.PyThreadState_GetFrame(td->tstate);
  while (f) {
    // Each step outwards replaces the last choice, so the loop ends with the outermost frame. A
    // thread without a Python frame keeps the None set above.
    drop(td->bot_frame);
    td->bot_frame = xpy_newref(f);
    PyObject* back = get_frame_back(f);
    xpy_decref(f);
    f = back;
  }
  dprintf(kDbgTrace, "install_tracer_into_frames(): thread_data->bot_frame = %p (Py_None is %p)\n",
          static_cast<void*>(td->bot_frame), static_cast<void*>(api.Py_None));
  if (update_all_f_trace_in_thread(td, nullptr) != 0) api.PyErr_Clear();
  td->tracing = 1;
}

void set_c_trace_for_thread(thread_data* td, bool on) {
  // Makes repeated calls harmless: when the flag already matches the request, the thread state is
  // not touched.
  if (on == (td->c_trace_installed != 0)) return;
  void* me = api.PyThreadState_Get();
  int rc = on ? set_trace_for_tstate(td->tstate, &c_trace, gSelf.trace_dispatch)
              : set_trace_for_tstate(td->tstate, nullptr, nullptr);
  // The flag changes only on success, so a later call tries again after a failure.
  if (rc == 0) {
    td->c_trace_installed = on ? 1 : 0;
  } else {
    dprintf(kDbgTrace, "Unable to set tracer in tstate %p, current tstate is %p\n", td->tstate, me);
  }
}

int start_trace() {
  dprintf(kDbgTrace, "START TRACING\n");
  // The counter reset and the scans belong to the change from off to on; calling start_trace again
  // only goes over the threads.
  if (!gSelf.tracing) {
    gSelf.instruction_count = 0;
    gSelf.tracing = 1;
    initial_module_scan();
    initial_frame_scan();
  }
  std::vector<void*> states;
  // The thread states are collected first so that no record or trace work happens in the middle of
  // walking the interpreter's list.
  for_each_tstate([&](void* ts) { states.push_back(ts); });
  if (xpy.version.at_least(3, 12)) {
    if (api.PyEval_SetTraceAllThreads) api.PyEval_SetTraceAllThreads(&c_trace, gSelf.trace_dispatch);
    for (void* ts : states) {
      thread_data* td = get_thread_data(ts);
      if (!td) return -1;
      // With this mark set, set_c_trace_for_thread in the loop below returns early, and only the
      // frames remain to be handled.
      td->c_trace_installed = 1;
    }
  }
  for (void* ts : states) {
    thread_data* td = get_thread_data(ts);
    if (!td) return -1;
    set_c_trace_for_thread(td, true);
    install_tracer_into_frames(td);
  }
  thread_data* me = current_thread_data();
  if (!me) return -1;
  set_c_trace_for_thread(me, true);
  call_hooks_cb(1);
  apply_eval_frame_setting();
  if (gSelf.use_idle_thread && start_idle_thread() != 0) dprintf(kDbgTrace, "Unable to start the idle thread\n");
  return 0;
}

void stop_trace() {
  dprintf(kDbgTrace, "in __tracer_stop_trace()\n");
  gSelf.tracing = 0;
  void* me = api.PyThreadState_Get();
  std::vector<void*> states;
  for_each_tstate([&](void* ts) { states.push_back(ts); });
  if (xpy.version.at_least(3, 12)) {
    if (api.PyEval_SetTraceAllThreads) api.PyEval_SetTraceAllThreads(nullptr, nullptr);
    for_each_record([](thread_data* td) { td->c_trace_installed = 0; });
  } else {
    // Only the threads still alive: a record may outlive its thread, whose
    // thread state is then gone and has no trace to remove.
    for (void* ts : states) {
      // The calling thread is held back here; its own trace goes near the end, after the frames
      // have been cleaned.
      thread_data* td = ts != me ? find_thread_data(ts) : nullptr;
      if (td && td->c_trace_installed) set_c_trace_for_thread(td, false);
    }
    for_each_record([&](thread_data* td) {
      if (td->tstate != me) td->c_trace_installed = 0;
    });
  }
  for (void* ts : states)
    if (thread_data* td = find_thread_data(ts)) remove_tracer_from_frames(td);
  if (thread_data* td = find_thread_data(me)) set_c_trace_for_thread(td, false);
  call_hooks_cb(0);
  apply_eval_frame_setting();
  stop_idle_thread(false);
}

namespace {

// The key a file is listed under in internal_modules_map: its full name
// without the final letter of a compiled-file suffix (new reference).
PyObject* module_key(const char* path) {
  std::string name(path);
  // "pkg/mod.pyc" becomes "pkg/mod.py", so compiled and source names share one key.
  if (name.size() >= 4 && (name.ends_with(".pyc") || name.ends_with(".pyo"))) name.pop_back();
  return xpy_str(name.c_str());
}

}  // namespace

bool is_internal_frame(PyObject* frame, co_entry* entry) {
  if (!gSelf.internal_modules_map) return false;
  PyObject* key = nullptr;
  if (!entry && is_frame(frame)) {
    if (PyObject* code = api.PyFrame_GetCode(frame)) {
      entry = GetCOEntry(code, false);
      xpy_decref(code);
    }
    api.PyErr_Clear();
  }
  // With path debugging on, the stored key is passed over and the path is worked out again through
  // tracer_get_full_path.
  if (entry && entry->has_path && !dprintf_enabled(kDbgPaths)) {
    // The frame's full name is the one its code entry keeps: the key is made once.
    if (!entry->module_key) entry->module_key = module_key(entry->path.c_str());
    key = xpy_xnewref(entry->module_key);
  } else if (const char* path = tracer_get_full_path(frame)) {
    key = module_key(path);
  }
  bool internal = key && api.PyDict_GetItem(gSelf.internal_modules_map, key) != nullptr;
  xpy_xdecref(key);
  api.PyErr_Clear();
  return internal;
}

namespace {

std::string code_name_of(PyObject* frame) {
  PyObject* name = frame ? get_frame_co_name(frame) : nullptr;
  const char* text = name && is_str(name) ? str_as_utf8(name) : nullptr;
  // The text is copied because it belongs to the name object, which is released next. A failure
  // gives an empty string.
  std::string out = text ? text : "";
  xpy_xdecref(name);
  api.PyErr_Clear();
  return out;
}

// "Class.function" of the frame's code, or the bare function name.
PyObject* derive_thread_name(PyObject* frame) {
  PyObject* code = api.PyFrame_GetCode(frame);
  PyObject* globals = code ? get_frame_globals(frame) : nullptr;
  // For a method run of class Worker the result is "Worker.run"; when no class is found it is just
  // "run".
  PyObject* cls = globals && xpy_is_instance(globals, api.PyDict_Type) ? FindContainingClass(globals, code) : nullptr;
  PyObject* class_name = cls ? GetPyClassName(cls) : nullptr;
  PyObject* co_name = code ? api.PyObject_GetAttrString(code, "co_name") : nullptr;
  PyObject* name = nullptr;
  if (co_name) {
    const char* fn = str_as_utf8(co_name);
    const char* owner = class_name && class_name != api.Py_None ? str_as_utf8(class_name) : nullptr;
    std::string text = owner ? std::string(owner) + "." + (fn ? fn : "") : std::string(fn ? fn : "");
    name = xpy_str(text.c_str());
  }
  if (!name) {
    dprintf(kDbgFailures, "Failure in __get_thread_name\n");
    dprintf_exception();
    api.PyErr_Clear();
  }
  xpy_xdecref(co_name);
  xpy_xdecref(class_name);
  xpy_xdecref(cls);
  xpy_xdecref(globals);
  xpy_xdecref(code);
  return name;
}

}  // namespace

void set_thread_name_from_frame(thread_data* td, PyObject* frame) {
  prepare_python_call();  // class lookups may run the program's code
  PyObject* caller = get_frame_back(frame);
  PyObject* grand = caller ? get_frame_back(caller) : nullptr;
  const char* bootstrap = xpy.kind == 2 ? "__bootstrap_inner" : "_bootstrap_inner";
  PyObject* name = nullptr;
  bool decided = false;
  // This pattern of callers marks frame as having been called from a thread's run method.
  if (caller && grand && code_name_of(caller) == "run" && code_name_of(grand) == bootstrap) {
    PyObject* code = api.PyFrame_GetCode(caller);
    PyObject* file = code ? api.PyObject_GetAttrString(code, "co_filename") : nullptr;
    const char* text = file ? str_as_utf8(file) : nullptr;
    std::string f = text ? text : "";
    if (f.ends_with(".pyc") || f.ends_with(".pyo")) f.pop_back();
    xpy_xdecref(file);
    xpy_xdecref(code);
    api.PyErr_Clear();
    // A run inside threading.py is the stock one, so frame is the target function and gives the
    // name. Any other file means an overridden run, and the name comes from that method instead.
    name = derive_thread_name(f.ends_with("threading.py") ? frame : caller);
    // Set even if no name could be derived, so the fallback below does not replace a failed
    // attempt.
    decided = true;
  }
  if (!decided) {
    int count = 0;
    PyObject* outermost = nullptr;
    for (PyObject* f = xpy_newref(frame); f;) {
      if (!is_internal_frame(f)) {
        ++count;
        PyObject* old = outermost;
        outermost = xpy_newref(f);
        xpy_xdecref(old);
      }
      PyObject* back = get_frame_back(f);
      xpy_decref(f);
      f = back;
    }
    api.PyErr_Clear();
    // Example: with five frames outside the debugger's own modules the outermost one gives the
    // name; with four, no name is set.
    if (count > 4 && outermost) {
      std::string outer = code_name_of(outermost);
      if (outer != "_bootstrap" && outer != "__bootstrap") name = xpy_str(outer.c_str());
    }
    xpy_xdecref(outermost);
  }
  xpy_xdecref(grand);
  xpy_xdecref(caller);
  // Without a new name the old one stays. Otherwise the record takes over the reference, so it is
  // not released here.
  if (name) {
    dprintf(kDbgTrace, "SET THREAD NAME %s\n", str_as_utf8(name));
    drop(td->thread_name);
    td->thread_name = name;
  }
  api.PyErr_Clear();
}

}  // namespace tsteptrap
