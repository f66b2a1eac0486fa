// The idle callback outside the event dispatch: the pending call that makes
// the idle check, and the idle thread that keeps the debugger responsive
// while the program sits in native code.
#include <atomic>
#include <cstdint>

#include "tracer/core.h"
#include "tracer/dprintf.h"
#include "tracer/helpers.h"
#include "tracer/idle_timing.h"

namespace tsteptrap {
namespace {

// One record per started idle thread. start_idle_thread fills it in, the thread works from it, and
// whoever stops the thread takes the pointer out of g_idle first.
struct idle_thread_data {
  long thread_id = -1;
  // Set only by the idle thread itself. A stopper releases run_lock instead, which also ends the
  // thread's sleep at once.
  volatile bool stop = false;
  void* tstate = nullptr;
  // Held from before the thread starts until someone wants it to end, so the thread's timed wait
  // for it serves as its sleep.
  void* run_lock = nullptr;
  // Held by the idle thread just while it waits for the GIL, so a stopper can find out by trying
  // it.
  void* acquiring_gil_lock = nullptr;
  void* done_lock = nullptr;  // held by the starter until the thread has cleaned up
  // The thread and whoever stops it each hold one; the last one frees it.
  std::atomic<int> holders{2};
};

struct idle_thread_info {
  // Set by idle_atexit and cleared by init_idle_thread_info. at_exit is set by the low-level exit
  // hook and stays set.
  bool exiting = false;
  bool at_exit = false;
  idle_thread_data* single_data_ptr = nullptr;
  void* lock = nullptr;
  // Keeps a second pending call from being queued while one is outstanding; the callback clears
  // it.
  bool pending_call_scheduled = false;
  int64_t scheduled_time = 0;
  bool at_exit_registered = false;
};
idle_thread_info g_idle;

// Success value of both the plain and the timed PyThread lock calls.
constexpr int kLockAcquired = 1;
constexpr long long kStopWaitUs = 2000000;

void raw(const char* text) {
  std::string line(text);
  line += "\n";
  dprintf_raw(line);
}

void lock_info() { api.PyThread_acquire_lock(g_idle.lock, 1); }
void unlock_info() { api.PyThread_release_lock(g_idle.lock); }

// Without free_resources only the record goes and its locks stay allocated. The null checks serve
// a start that failed halfway.
void free_data(idle_thread_data* data, bool free_resources) {
  if (free_resources) {
    if (data->run_lock) api.PyThread_free_lock(data->run_lock);
    if (data->acquiring_gil_lock) api.PyThread_free_lock(data->acquiring_gil_lock);
    if (data->done_lock) api.PyThread_free_lock(data->done_lock);
  }
  delete data;
}

// fetch_sub returns the count before the subtraction, so 1 means this was the last holder.
void drop_holder(idle_thread_data* data) {
  if (data->holders.fetch_sub(1) == 1) free_data(data, !g_idle.exiting && !g_idle.at_exit);
}

bool time_for_idle_call() {
  return gSelf.tracing && !gSelf.idling && gSelf.idle_period_ms > 0 &&
         static_cast<int64_t>(now_ms()) >= gSelf.next_idle_time;
}

// Takes the GIL with the given thread state, or through PyGILState_Ensure when only gil_state is
// given. False means that the GIL is not held and must not be released.
bool acquire_gil_on_idle_thread(idle_thread_data* data, void* tstate, int* gil_state) {
  raw("Entering acquire_gil_on_idle_thread");
  if (!tstate && !gil_state) {
    raw("Failure in acquire_gil_on_idle_thread");
    return false;
  }
  lock_info();
  if (g_idle.exiting) {
    data->stop = true;
    unlock_info();
    return false;
  }
  if (api.PyThread_acquire_lock(data->acquiring_gil_lock, 0) != kLockAcquired) {
    unlock_info();
    raw("Failed to acquire single_data_ptr->acquiring_gil_lock");
    raw("Failure in acquire_gil_on_idle_thread");
    return false;
  }
  // The record's lock must be free before the wait for the GIL: pending_call_callback waits for
  // that lock while holding the GIL, and the two would block each other.
  unlock_info();
  raw("Starting to acquire the GIL in acquire_gil_on_idle_thread");
  if (tstate) {
    api.PyEval_AcquireThread(tstate);
  } else {
    *gil_state = api.PyGILState_Ensure();
  }
  raw("Acquired the GIL in acquire_gil_on_idle_thread");
  api.PyThread_release_lock(data->acquiring_gil_lock);
  raw("Leaving acquire_gil_on_idle_thread");
  return true;
}

void release_gil_on_idle_thread(void* tstate) {
  raw("Entering release_gil_on_idle_thread");
  api.PyEval_ReleaseThread(tstate);
  raw("Leaving release_gil_on_idle_thread");
}

void call_idle_from_idle_thread(idle_thread_data* data) {
  raw("Entering call_idle_from_idle_thread");
  int gil_state = 0;
  if (!acquire_gil_on_idle_thread(data, nullptr, &gil_state)) {
    raw("Failure in call_idle_from_idle_thread: unable to acquire the GIL");
    return;
  }
  check_and_call_stepserver_idle_callback();
  // Done before PyGILState_Release, which may delete the thread state that PyGILState_Ensure
  // created.
  remove_thread_data(api.PyThreadState_Get());
  api.PyGILState_Release(gil_state);
  raw("Leaving call_idle_from_idle_thread");
}

// Run by the interpreter with the GIL held. It returns 0 because any other value would report an
// exception, and it clears the scheduled flag even when tracing has stopped, so that a later tick
// can queue a new call.
int pending_call_callback(void*) {
  lock_info();
  if (gSelf.tracing) check_and_call_stepserver_idle_callback();
  g_idle.pending_call_scheduled = false;
  unlock_info();
  return 0;
}

// One wake-up, entered without the GIL. It decides under the record's lock and acts after
// unlocking, since taking the GIL needs that same lock again.
int idle_thread_tick(idle_thread_data* data) {
  bool nudge = false;
  bool call_here = false;
  lock_info();
  if (g_idle.exiting) {
    data->stop = true;
  } else if (gSelf.tracing && !gSelf.idling && gSelf.mutex_thread_id == -1) {
    int64_t now = static_cast<int64_t>(now_ms());
    if (!g_idle.pending_call_scheduled) {
      // Py_AddPendingCall may be called without the GIL. If it fails, the flag stays false and the
      // next tick tries again.
      if (api.Py_AddPendingCall && api.Py_AddPendingCall(&pending_call_callback, nullptr) == 0) {
        raw("Scheduled pending call");
        g_idle.pending_call_scheduled = true;
        g_idle.scheduled_time = now;
        nudge = true;
      }
    } else if (gSelf.thread_table->entry_count > 1 && now > g_idle.scheduled_time + 2 * gSelf.idle_period_ms) {
      // The queued call has waited more than two periods, as when the main thread sits in native
      // code. With a period of 1000 ms and a call queued at 5000, this starts at 7001.
      call_here = true;
    }
  }
  unlock_info();
  if (nudge) {
    raw("Acquiring and releasing GIL");
    if (acquire_gil_on_idle_thread(data, data->tstate, nullptr)) release_gil_on_idle_thread(data->tstate);
  }
  if (call_here) call_idle_from_idle_thread(data);
  return 0;
}

void cleanup_at_end_of_idle_thread_func(idle_thread_data* data) {
  raw("Entering cleanup_at_end_of_idle_thread_func()");
  lock_info();
  bool release = !g_idle.exiting && !g_idle.at_exit;
  unlock_info();
  // The interpreter lock is never waited for while holding the record's lock.
  if (release && data->tstate) {
    // During finalization the GIL may no longer be obtainable, so the state is then deleted
    // without being cleared.
    if (!api._Py_IsFinalizing()) {
      api.PyEval_AcquireThread(data->tstate);
      api.PyThreadState_Clear(data->tstate);
      // Clearing needs the GIL, but PyThreadState_Delete must not be given the current state, so
      // the GIL goes back in between.
      api.PyEval_ReleaseThread(data->tstate);
    }
    api.PyThreadState_Delete(data->tstate);
    data->tstate = nullptr;
  }
  // Wakes the waiter in stop_idle_thread. It has to come before drop_holder, which may free this
  // lock and the record.
  api.PyThread_release_lock(data->done_lock);
  drop_holder(data);
  raw("Leaving cleanup_at_end_of_idle_thread_func()");
}

void idle_thread_func(void* arg) {
  auto* data = static_cast<idle_thread_data*>(arg);
  raw("entering idle_thread_func())");
  while (!data->stop) {
    if (!gSelf.use_idle_thread) break;  // switched off while running
    // Milliseconds to microseconds: a period of 1500 ms gives 100 ms, so 100000.
    int64_t wait_us = idle_thread_wait_ms(gSelf.idle_period_ms) * 1000;
    // A timeout means an ordinary tick; getting the lock means that a stopper has released it.
    if (api.PyThread_acquire_lock_timed(data->run_lock, wait_us, 0) == kLockAcquired) {
      api.PyThread_release_lock(data->run_lock);
      data->stop = true;
      break;
    }
    if (idle_thread_tick(data) != 0) {
      raw("failure in idle_thread_func())");
      break;
    }
  }
  cleanup_at_end_of_idle_thread_func(data);
  raw("leaving idle_thread_func())");
}

void low_level_py_at_exit_func() {
  raw("Entering low_level_py_at_exit_func()");
  if (g_idle.lock) {
    lock_info();
    g_idle.at_exit = true;
    idle_thread_data* data = gSelf.use_idle_thread ? g_idle.single_data_ptr : nullptr;
    if (data) {
      // Whoever clears the pointer under the lock is the one that releases run_lock, so it is
      // released once.
      g_idle.single_data_ptr = nullptr;
      api.PyThread_release_lock(data->run_lock);
      raw(" Checking if idle thread is acquiring the GIL");
      if (api.PyThread_acquire_lock(data->acquiring_gil_lock, 0) == kLockAcquired)
        api.PyThread_release_lock(data->acquiring_gil_lock);
    }
    unlock_info();
  }
  raw("Leaving low_level_py_at_exit_func()");
}

}  // namespace

// May be called again: the lock and the exit hook are set up once, while the exiting and pending
// flags start afresh. Without the timed lock call the idle thread cannot sleep and is marked
// unusable.
int init_idle_thread_info() {
  if (!g_idle.lock) g_idle.lock = api.PyThread_allocate_lock();
  bool ok = g_idle.lock != nullptr && api.PyThread_acquire_lock_timed != nullptr;
  if (ok && !g_idle.at_exit_registered) {
    if (api.Py_AtExit(&low_level_py_at_exit_func) == 0) {
      g_idle.at_exit_registered = true;
    } else {
      dprintf(kDbgTrace, "Unable to set PyAtExit function\n");
      ok = false;
    }
  }
  g_idle.exiting = false;
  g_idle.pending_call_scheduled = false;
  gSelf.idle_thread_unusable = !ok;
  return ok ? 0 : -1;
}

// Needs the GIL. Returns 0 on every path, also when the idle callback was not due or the mutex
// could not be taken.
int check_and_call_stepserver_idle_callback() {
  dprintf(kDbgTrace, "Entering check_and_call_stepserver_idle_callback()\n");
  void* ts = api.PyThreadState_Get();
  bool in_trace_call = xpy.off.ts_tracing >= 0 && field<int>(ts, xpy.off.ts_tracing) > 0;
  if (gSelf.idling || gSelf.mutex_thread_id != -1 || in_trace_call) {
    dprintf(kDbgTrace,
            "Leaving check_and_call_stepserver_idle_callback(): gSelf.idling = %d, gSelf.mutex_thread_id = %d\n",
            gSelf.idling, static_cast<int>(gSelf.mutex_thread_id));
    return 0;
  }
  if (!time_for_idle_call()) {
    dprintf(kDbgTrace, "Leaving check_and_call_stepserver_idle_callback(): time_for_idle_call() is false\n");
    return 0;
  }
  thread_data* td = current_thread_data();
  if (!td || !acquire_stepserver_mutex(td)) {
    api.PyErr_Clear();
    dprintf(kDbgTrace, "acquire_stepserver_mutex failed: probable OS mutex error\n");
    return 0;
  }
  // Set once the mutex is held, so that a nested check or an idle tick during the callback backs
  // off.
  gSelf.idling = 1;
  dprintf(kDbgTrace, "Calling idle cb\n");
  {
    ErrorStash stash;
    api.PyThreadState_EnterTracing(ts);
    PyObject* args = api.PyTuple_New(0);
    call_debugger_cb(gSelf.idle_cb, args, "idle callback");
    xpy_xdecref(args);
    api.PyThreadState_LeaveTracing(ts);
  }
  gSelf.idling = 0;
  gSelf.idle_counter = 0;
  // Counted from the end of the callback: started at 5000, taking 300 ms with a period of 1000,
  // the next one is due at 6300.
  gSelf.next_idle_time = static_cast<int64_t>(now_ms()) + gSelf.idle_period_ms;
  release_stepserver_mutex(td);
  dprintf(kDbgTrace, "Leaving check_and_call_stepserver_idle_callback()\n");
  return 0;
}

int start_idle_thread() {
  if (!gSelf.use_idle_thread || g_idle.single_data_ptr || !g_idle.lock) return 0;
  lock_info();
  auto* data = new idle_thread_data;
  void* interp = api.PyThreadState_GetInterpreter(api.PyThreadState_Get());
  data->tstate = interp ? api.PyThreadState_New(interp) : nullptr;
  data->run_lock = api.PyThread_allocate_lock();
  data->acquiring_gil_lock = api.PyThread_allocate_lock();
  data->done_lock = api.PyThread_allocate_lock();
  // Both locks are taken before the thread exists; otherwise its first wait would succeed at once
  // and look like a stop request.
  bool ok = data->tstate && data->run_lock && data->acquiring_gil_lock && data->done_lock &&
            api.PyThread_acquire_lock(data->run_lock, 1) == kLockAcquired &&
            api.PyThread_acquire_lock(data->done_lock, 1) == kLockAcquired;
  if (ok) {
    g_idle.single_data_ptr = data;
    unsigned long id = api.PyThread_start_new_thread(&idle_thread_func, data);
    ok = id != static_cast<unsigned long>(-1);
    // Written under the record's lock, which the thread's first tick also takes, so the id is in
    // place before the thread can make an idle call.
    if (ok) data->thread_id = static_cast<long>(id);
  }
  // No thread runs here, so the record is freed directly without counting holders.
  if (!ok) {
    g_idle.single_data_ptr = nullptr;
    if (data->tstate && !g_idle.at_exit) api.PyThreadState_Delete(data->tstate);
    free_data(data, !g_idle.at_exit);
  }
  unlock_info();
  return ok ? 0 : -1;
}

// Call with the GIL held. The wait flag covers only the tenth of a second for a thread that is
// acquiring the GIL; the wait for clean-up happens either way.
void stop_idle_thread(bool wait) {
  if (!g_idle.lock) return;
  lock_info();
  idle_thread_data* data = g_idle.single_data_ptr;
  g_idle.single_data_ptr = nullptr;
  if (data) api.PyThread_release_lock(data->run_lock);
  unlock_info();
  if (!data) return;
  dprintf_raw(" Checking if idle thread is acquiring the GIL\n");
  if (api.PyThread_acquire_lock(data->acquiring_gil_lock, 0) == kLockAcquired) {
    api.PyThread_release_lock(data->acquiring_gil_lock);
  } else if (wait) {
    dprintf_raw(" Waiting .1 seconds for idle thread to acquire the GIL\n");
    void* ts = api.PyEval_SaveThread();
    bool got = api.PyThread_acquire_lock_timed(data->acquiring_gil_lock, 100000, 0) == kLockAcquired;
    api.PyEval_RestoreThread(ts);
    if (got) api.PyThread_release_lock(data->acquiring_gil_lock);
  }
  // Let the thread finish its clean-up before going on, so that it never
  // touches the interpreter while it shuts down (unless it is this thread,
  // stopping from inside its own idle call).
  if (static_cast<long>(api.PyThread_get_thread_ident()) == data->thread_id) {
    // done_lock is released by this same thread's clean-up, later, so waiting here could only time
    // out.
    drop_holder(data);
    return;
  }
  void* ts = api.PyEval_SaveThread();
  // The GIL is given up meanwhile because the clean-up takes it. After a timeout the thread's own
  // hold keeps the record alive.
  bool done = api.PyThread_acquire_lock_timed(data->done_lock, kStopWaitUs, 0) == kLockAcquired;
  api.PyEval_RestoreThread(ts);
  if (done) api.PyThread_release_lock(data->done_lock);
  drop_holder(data);
}

void idle_atexit() {
  // Set before stopping, so that the thread gives up new attempts at the GIL and its clean-up
  // leaves the thread state alone.
  g_idle.exiting = true;
  stop_idle_thread(true);
}

}  // namespace tsteptrap
