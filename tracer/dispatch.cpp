// The per-event heart of the tracer: the C-level trace function, the stop
// test and the line, call and return dispatch.
#include <cerrno>
#include <string>

#include "platform/tracer_os/tick_count.h"
#include "tracer/conames.h"
#include "tracer/core.h"
#include "tracer/dprintf.h"
#include "tracer/helpers.h"
#include "tracer/idle_timing.h"
#include "tracer/rules.h"

namespace tsteptrap {

// Finds the running event through the thread's record, where c_trace puts its dispatch_ctx;
// c_dispatch sets in_event and puts the limit back afterwards. limit_raised makes later calls in
// the same event do nothing, so with a limit of 1000 three callbacks run at 1050, not 1150.
void prepare_python_call() {
  if (!api.Py_GetRecursionLimit || !api.Py_SetRecursionLimit) return;
  thread_data* td = find_thread_data(api.PyThreadState_Get());
  auto* ctx = td ? static_cast<dispatch_ctx*>(td->dispatch_ctx) : nullptr;
  if (!ctx || !ctx->in_event || ctx->limit_raised) return;
  ctx->limit_raised = 1;
  ctx->saved_limit = api.Py_GetRecursionLimit();
  if (ctx->saved_limit > 0) api.Py_SetRecursionLimit(ctx->saved_limit + 50);
}

// prepare_python_call must run before the limit is read. With a limit of 1000 inside an event and
// by = 50, the event raises it to 1050, saved_ becomes 1050 and the limit 1100; the destructor
// goes back to 1050 and c_dispatch to 1000. In the other order the event would save the boosted
// limit and leave it with the program.
RecursionBoost::RecursionBoost(int by) {
  if (!api.Py_GetRecursionLimit || !api.Py_SetRecursionLimit) return;
  prepare_python_call();
  saved_ = api.Py_GetRecursionLimit();
  if (saved_ > 0) api.Py_SetRecursionLimit(saved_ + by);
}

RecursionBoost::~RecursionBoost() {
  if (saved_ > 0) api.Py_SetRecursionLimit(saved_);
}

// PyErr_Fetch hands over the three references and clears the error. PyErr_Restore gives them back
// and replaces whatever is pending by then; if nothing was stashed, it clears an error raised in
// between.
ErrorStash::ErrorStash() { api.PyErr_Fetch(&type_, &value_, &tb_); }
ErrorStash::~ErrorStash() { api.PyErr_Restore(type_, value_, tb_); }

uint64_t now_ms() { return tracer_os::tick_count_ms(); }

long frame_line(PyObject* frame) { return api.PyFrame_GetLineNumber(frame); }

std::string describe_frame(PyObject* frame) {
  if (!frame || !is_frame(frame)) return "<NULL>";
  code_static_str_clear();
  PyObject* code = api.PyFrame_GetCode(frame);
  append_code_static_str(code);
  xpy_xdecref(code);
  return "line " + std::to_string(frame_line(frame)) + " of " + code_static_str();
}

// Null args mean that building the tuple failed with an error pending; this takes the same path as
// a callback that raised. What a successful callback returns is dropped.
int call_debugger_cb(PyObject* callable, PyObject* args, const char* name) {
  prepare_python_call();
  PyObject* r = args ? api.PyObject_CallObject(callable, args) : nullptr;
  if (r) {
    xpy_decref(r);
    return 0;
  }
  // A callback's exception never stays pending past the tracer.
  dprintf(kDbgFailures, "Exception raised by %s\n", name);
  dprintf_exception();
  api.PyErr_Clear();
  return -1;
}

namespace {

const char* kNoName = "(NULL)";

// The text of a file name for debug messages.
const char* printable(const char* name) {
  if (!name) return kNoName;
  for (const char* p = name; *p; ++p)
    if (static_cast<unsigned char>(*p) >= 128) return "(non-ascii string)";
  return name;
}

// The slot holds the new value, with its own reference, before the old one is released. The
// release can run arbitrary Python code that reads the slot, and old and new may be the same
// object.
void set_ref(PyObject*& slot, PyObject* value) {
  PyObject* old = slot;
  slot = value ? xpy_newref(value) : nullptr;
  xpy_xdecref(old);
}

PyObject* tuple_of(std::initializer_list<PyObject*> items) {
  PyObject* t = api.PyTuple_New(static_cast<Py_ssize_t>(items.size()));
  if (!t) return nullptr;
  Py_ssize_t i = 0;
  // PyTuple_SetItem steals a reference, so each item gets a new one and the caller keeps its own.
  // An empty list gives an empty tuple, as the idle and quit callbacks need.
  for (PyObject* o : items) api.PyTuple_SetItem(t, i++, xpy_newref(o));
  return t;
}

int call_cb(PyObject* callable, std::initializer_list<PyObject*> items, const char* name) {
  PyObject* args = tuple_of(items);
  int rc = call_debugger_cb(callable, args, name);
  xpy_xdecref(args);
  return rc;
}

bool frame_has_trace(PyObject* frame) {
  PyObject* t = get_frame_trace(frame);
  return t && t != api.Py_None;
}

// Counts an event for the idle check: true when the idle callback is due.
// The clock is read once the count passes the threshold, which follows the
// event rate (next_idle_threshold); a look that finds the period not yet
// over starts the count again.
bool idle_due() {
  // With a threshold of 10, ten events pass without a clock read and the eleventh reads it. A true
  // answer leaves the count above the threshold, so the idle callback stays due until
  // dispatch_event has run it and reset the count.
  if (++gSelf.idle_counter <= gSelf.idle_threshold) return false;
  auto now = static_cast<int64_t>(now_ms());
  if (now >= gSelf.next_idle_time) return true;
  // The first look has no earlier reading to measure an interval from, so it leaves the threshold
  // as it is.
  if (gSelf.idle_clock_read >= 0)
    gSelf.idle_threshold = next_idle_threshold(gSelf.idle_threshold, now - gSelf.idle_clock_read);
  gSelf.idle_clock_read = now;
  gSelf.idle_counter = 0;
  return false;
}

// The breakpoint hit test at a stop: its answer is not needed, its counting is.
void count_hit(dispatch_ctx* ctx, int kind) { check_breakpoints(ctx->td, ctx->frame, kind); }

// Ends tracing on the calling thread.
void end_tracing_on_thread(thread_data* td) {
  remove_tracer_from_frames(td);
  set_c_trace_for_thread(td, false);
}

// A nonzero result makes dispatch_event end tracing on this thread; 0 goes on, whether or not the
// debugger was called.
int dispatch_line(dispatch_ctx* ctx) {
  thread_data* td = ctx->td;
  if (!gSelf.tracing) return -1;
  if (!is_frame(ctx->frame)) return 0;
  // The line tests and the callback run without the program's pending error, which comes back on
  // each way out of the function.
  ErrorStash stash;
  long line = frame_line(ctx->frame);
  if (dprintf_enabled(kDbgTrace))
    dprintf(kDbgTrace, "in dispatch_line: file=%s, lineno=%d\n", printable(tracer_get_full_path(ctx->frame)),
            static_cast<int>(line));
  // stop_here comes first because it counts a breakpoint hit itself when a stepping rule stops.
  // The breakpoint test below runs when it did not stop, which keeps one line from counting twice.
  if (!stop_here(ctx, 1)) {
    // Without a sub-language hook, a line that has no breakpoint leaves here before the mutex is
    // taken.
    if (!td->sub_language_hook && !any_bp_on_line(ctx->frame, line)) return 0;
    // In a key frame the stop test has already run the breakpoint test;
    // a second run would count the hit twice.
    if (td->sub_language_hook && sub_language_frame_category(td, ctx->frame) == 1) return 0;
    if (!dispatch_ctx_acquire_mutex(ctx)) return 0;
    if (!check_breakpoints(td, ctx->frame, 1)) return 0;
    dprintf(kDbgTrace, "Stopping here for breakpoint\n");
  }
  if (!dispatch_ctx_acquire_mutex(ctx)) return 0;
  return call_cb(gSelf.line_cb, {ctx->frame}, "line callback");
}

// A null return_value means that an exception is leaving the frame; the return callback then gets
// None in its place. A result of -1 ends tracing on the thread.
int dispatch_return(dispatch_ctx* ctx, PyObject* return_value) {
  thread_data* td = ctx->td;
  PyObject* frame = ctx->frame;
  if (dprintf_enabled(kDbgTrace))
    dprintf(kDbgTrace, "entering dispatch_return; frame = %s\n", describe_frame(frame).c_str());
  if (!gSelf.tracing) return -1;
  int rc = 0;
  if (!return_value) {
    if (gSelf.ignoring_top_level_exception) return 0;
    if (handle_exception_leaving_frame(ctx, frame_exc_info(frame)) != 0) rc = -1;
    if (rc == 0 && !frame_has_trace(frame) && !gSelf.tracing) return 0;
  }
  if (rc == 0) {
    bool stop = false;
    // Three cases: a frame with a sub-language category goes by stop_here, the awaited
    // return_frame stops without asking it, and other frames go by stop_here again.
    if (sub_language_frame_category(td, frame) != -1) {
      stop = stop_here(ctx, 2);
    } else if (frame == td->return_frame) {
      bool generator_test = true;
      // From 3.12 on, the generator test is made only while the thread state's what_event field is
      // not negative. An unknown offset counts as -1, and the return is then taken as a real one.
      if (xpy.version.at_least(3, 12)) {
        int what = xpy.off.ts_what_event >= 0 ? field<int>(api.PyThreadState_Get(), xpy.off.ts_what_event) : -1;
        dprintf(kDbgTrace, "get_thread_state_what_event() returned %i\n", what);
        generator_test = what >= 0;
      }
      // A yield arrives as a return event too, but the frame will be resumed. Instead of stopping,
      // the step over is ended, so stop_here no longer walks the callers for it.
      if (generator_test && get_frame_suspended_generator(frame)) {
        td->step_over_active = 0;
      } else {
        stop = true;
        dprintf(kDbgTrace, "Stopping here because frame is return_frame\n");
      }
    } else {
      stop = stop_here(ctx, 2);
      if (stop) dprintf(kDbgTrace, "Stopping here on other stopping point\n");
    }
    if (stop) {
      if (!dispatch_ctx_acquire_mutex(ctx)) return 0;
      ErrorStash stash;
      if (call_cb(gSelf.return_cb, {frame, return_value ? return_value : api.Py_None}, "return callback") != 0) rc = -1;
    } else if (frame == td->bot_frame) {
      // None marks that no bottom frame is set, and the next call event takes its own frame as the
      // new one. The frame outlives the dropped reference because c_dispatch holds another in
      // curr_frame.
      set_ref(td->bot_frame, api.Py_None);
      if (gSelf.autoquit && !gSelf.ignoring_top_level_exception) {
        dprintf(kDbgTrace, "QUIT_CB 2\n");
        if (!dispatch_ctx_acquire_mutex(ctx)) return 0;
        ErrorStash stash;
        call_cb(gSelf.quit_cb, {}, "quit callback");
      }
      gSelf.ignoring_top_level_exception = false;
      // Back to unknown, so the policy found for this bottom frame is not carried over to the next
      // one.
      td->debug_policy = -1;
      if (!frame_has_trace(frame) && !gSelf.tracing) return 0;
    }
  }
  if (forget_frame_exc_info(frame) != 0) rc = -1;
  // The hook goes with its key frame; once both are cleared, stop_here falls back to the ordinary
  // stepping rules.
  if (td->sub_language_key_frame && td->sub_language_key_frame == frame) {
    set_ref(td->sub_language_key_frame, nullptr);
    set_ref(td->sub_language_hook, nullptr);
  }
  return rc;
}

// Returns 0 to go on, -1 to end tracing on the thread, and -2 when a pending exception is to be
// raised in the program instead.
int dispatch_call_without_mutex(dispatch_ctx* ctx) {
  thread_data* td = ctx->td;
  PyObject* frame = ctx->frame;
  if (!gSelf.tracing) return -1;
  if (!is_frame(frame)) return 0;
  PyObject* code = api.PyFrame_GetCode(frame);
  if (!code) return -1;
  // One look at the code's entry serves the module test, the path and the
  // breakpoint answer below.
  co_entry* entry = GetCOEntry(code, false);
  if (!entry) api.PyErr_Clear();  // a failed look is made again, and reported, by LookupCOPathname
  int rc = 0;
  bool toplevel = is_module_toplevel_frame(frame, entry);
  if (dprintf_enabled(kDbgTrace)) {
    PyObject* name = api.PyObject_GetAttrString(code, "co_name");
    const char* path = LookupCOPathname(code);
    // Errors from gathering the debug text are dropped here; otherwise the PyErr_Occurred test
    // below could take one for a failed path lookup and raise it in the program.
    api.PyErr_Clear();
    dprintf(kDbgTrace, "in call: name = %s, filename = %s, lineno = %zd, is module toplevel = %d, thread = %ld\n",
            name ? str_as_utf8(name) : kNoName, printable(path), static_cast<Py_ssize_t>(get_code_firstlineno(code)),
            toplevel ? 1 : 0, gSelf.thread_ident ? static_cast<long>(gSelf.thread_ident()) : 1L);
    xpy_xdecref(name);
  }
  if (!td->thread_name && !is_internal_frame(frame, entry)) set_thread_name_from_frame(td, frame);
  if (toplevel) {
    if (tracer_top_level_call(frame) != 0) {
      dprintf(kDbgTrace, "Exiting dispatch_call on error in __tracer_top_level_call\n");
      rc = -2;
    }
  } else if (!(entry && entry->has_path) && !LookupCOPathname(code)) {
    // A null path has two meanings: with an error pending the lookup failed and the error goes to
    // the program; without one the name is just not known yet and is worked out now.
    if (api.PyErr_Occurred()) {
      rc = -2;
    } else {
      resolve_full_path_for_frame(frame, false);
    }
  }
  // Registration may have made the entry.
  if (!entry && !(entry = GetCOEntry(code, false))) api.PyErr_Clear();
  xpy_decref(code);
  if (rc == 0) {
    // The first call event while the slot is None sets the bottom frame, the outer end of
    // stop_here's walk and the frame whose return can call quit_cb.
    if (td->bot_frame == api.Py_None) {
      set_ref(td->bot_frame, frame);
      dprintf(kDbgTrace, "********************** SET BOT FRAME = %p\n", static_cast<void*>(frame));
    }
    sub_language_on_call(ctx);
    // A stop at a call is reported through the line callback, with kind 0 for the sub-language
    // check.
    if (td->sub_language_hook && sub_language_stop_check(ctx, 0)) {
      if (!dispatch_ctx_acquire_mutex(ctx)) return 0;
      if (call_cb(gSelf.line_cb, {frame}, "line callback") != 0) rc = -1;
    }
    // The frame's local trace is touched only while the thread's trace object is this tracer's
    // own; under another trace function, or with the offset unknown, it is left alone.
    if (rc == 0 && xpy.off.ts_c_traceobj >= 0 &&
        field<PyObject*>(td->tstate, xpy.off.ts_c_traceobj) == gSelf.trace_dispatch &&
        update_frame_trace(td, frame, entry) != 0)
      rc = -1;
  }
  if (rc != 0) {
    dprintf(kDbgFailures, "Failure: dispatch_call_without_mutex()\n");
    dprintf_exception();
  }
  return rc;
}

// The result is 0 on every path; the outcome travels in ctx->stop_tracer, which c_dispatch acts
// on, and ctx->propagate_exception, which c_trace turns into -1.
int dispatch_event(dispatch_ctx* ctx) {
  thread_data* td = ctx->td;
  ++gSelf.instruction_count;
  // While another thread holds the mutex, this one has to get it before running on. Tracing is
  // tested after that because it may have been switched off during the wait.
  if (gSelf.mutex_thread_id != -1 && gSelf.mutex_thread_id != td->thread_id) {
    dprintf(kDbgTrace, "Aquiring stepserver mutex to stop thread %d\n", static_cast<int>(td->thread_id));
    if (!dispatch_ctx_acquire_mutex(ctx)) return 0;
  }
  if (!gSelf.tracing) {
    dprintf(kDbgTrace, "IDLE STOPPED TRACER\n");
    ctx->stop_tracer = 1;
    return 0;
  }
  // The idling flag keeps events that arise during the idle callback from starting it again.
  if (!gSelf.idling && gSelf.idle_period_ms > 0) {
    if (idle_due() && dispatch_ctx_acquire_mutex(ctx)) {
      gSelf.idling = 1;
      dprintf(kDbgTrace, "Calling idle cb\n");
      {
        ErrorStash stash;
        call_cb(gSelf.idle_cb, {}, "idle callback");
      }
      gSelf.idling = 0;
      // The period runs from the end of the callback: if it ends at 5000 ms with a period of 100,
      // the next one is due from 5100.
      gSelf.idle_counter = 0;
      gSelf.idle_clock_read = static_cast<int64_t>(now_ms());
      gSelf.next_idle_time = gSelf.idle_clock_read + gSelf.idle_period_ms;
    }
  }
  int rc = 0;
  switch (ctx->what) {
    case kEventCall:
      rc = dispatch_call_without_mutex(ctx);
      if (rc == -2) {
        dprintf(kDbgTrace, "PROPAGATING EXCEPTION INTO USER CODE\n");
        ctx->propagate_exception = 1;
        return 0;
      }
      if (rc != 0) dprintf(kDbgTrace, "TRACER CALL STOPPED TRACER\n");
      break;
    case kEventException:
      // An exception event takes the mutex before any test, while line and return events first
      // look whether a stop is likely.
      if (!dispatch_ctx_acquire_mutex(ctx)) return 0;
      rc = dispatch_exception(ctx, ctx->arg);
      if (rc != 0) dprintf(kDbgTrace, "TRACER EXC STOPPED TRACER\n");
      break;
    case kEventLine:
      rc = dispatch_line(ctx);
      if (rc != 0) dprintf(kDbgTrace, "TRACER LINE STOPPED TRACER\n");
      break;
    case kEventReturn:
      rc = dispatch_return(ctx, ctx->arg);
      if (rc != 0) dprintf(kDbgTrace, "TRACER RETURN STOPPED TRACER\n");
      break;
    default:
      break;
  }
  if (rc != 0) ctx->stop_tracer = 1;
  return 0;
}

int c_dispatch(dispatch_ctx* ctx) {
  thread_data* td = ctx->td;
  // The global count spares the look at the record in the usual case. The reference moves out of
  // the record, PyErr_SetObject takes its own, and this one is then released; -1 makes the
  // interpreter raise the exception.
  if (gSelf.pending_exception_count && td->pending_exception) {
    PyObject* exc = td->pending_exception;
    td->pending_exception = nullptr;
    --gSelf.pending_exception_count;
    dprintf(kDbgTrace, "Raising pending exception: %p\n", static_cast<void*>(exc));
    // An exception class is raised as "raise cls" would.
    if (xpy_is_instance(exc, api.PyType_Type)) {
      api.PyErr_SetObject(exc, api.Py_None);
    } else {
      api.PyErr_SetObject(xpy_type_of(exc), exc);
    }
    xpy_decref(exc);
    return -1;
  }
  // The thread already holds the mutex, so the event comes from code run during a dispatch, such
  // as a debugger callback, and must not be dispatched again.
  if (gSelf.mutex_thread_id != -1 && gSelf.mutex_thread_id == td->thread_id) {
    dprintf(kDbgTrace, "recursive c_dispatch\n");
    return 0;
  }
  // When not all threads are debugged, the others run on while one holds the mutex; this test
  // keeps them from waiting for it in dispatch_event.
  if (!gSelf.debug_all_threads && gSelf.mutex_thread_id != -1) {
    dprintf(kDbgTrace, "ignoring thread in c_dispatch\n");
    return 0;
  }
  if (gSelf.debug_thread_cb && !thread_policy(td)) {
    dprintf(kDbgTrace, "ignore thread by policy\n");
    return 0;
  }
  // Events can nest, so the outer frame is kept here and put back afterwards. The slot owns its
  // reference, and the one it holds at the end is released after the old value is back.
  PyObject* saved = td->curr_frame;
  td->curr_frame = xpy_newref(ctx->frame);
  ctx->in_event = 1;
  int rc = dispatch_event(ctx);
  ctx->in_event = 0;
  // The program's own limit must be back before its code continues.
  if (ctx->limit_raised) {
    ctx->limit_raised = 0;
    if (ctx->saved_limit > 0) api.Py_SetRecursionLimit(ctx->saved_limit);
  }
  if (ctx->stop_tracer || !gSelf.tracing) end_tracing_on_thread(td);
  PyObject* current = td->curr_frame;
  td->curr_frame = saved;
  xpy_xdecref(current);
  return rc;
}

}  // namespace

// Can be called repeatedly in one event: the first success sets mutex_acquired, later calls return
// at once, and c_trace releases the mutex once at the end.
bool dispatch_ctx_acquire_mutex(dispatch_ctx* ctx) {
  if (ctx->mutex_acquired) return true;
  thread_data* td = ctx->td;
  if (!acquire_stepserver_mutex(td)) {
    dprintf(kDbgTrace, "acquire_stepserver_mutex failed: probable OS mutex error\n");
    return false;
  }
  // Things may have changed while the thread waited, so a callback is allowed only if the record
  // is still tracing, still in the table and belongs to the running thread state. Otherwise the
  // mutex is given back at once.
  if (td->tracing && !td->removed_from_table && td->tstate == api.PyThreadState_Get()) {
    ctx->mutex_acquired = 1;
    return true;
  }
  dprintf(kDbgTrace, "Releasing acquired mutex in dispatch_ctx_acquire_mutex because callback should not be made\n");
  dprintf(kDbgTrace, "  ->tracing = %d, ->removed_from_table = %d\n", td->tracing, td->removed_from_table);
  release_stepserver_mutex(td);
  return false;
}

// Applies the stepping rules in order. kind is 1 for a line and 2 for a return. In stop_frame,
// null asks for no stop, None for a stop in any frame, and a frame for a stop there or, with
// step_over_active, once that frame is gone from the stack.
int stop_here(dispatch_ctx* ctx, int kind) {
  thread_data* td = ctx->td;
  PyObject* frame = ctx->frame;
  if (gSelf.import_cb_active) {
    dprintf(kDbgTrace, "Not stopping here because import callback is active\n");
    return 0;
  }
  if (!gSelf.tracing) {
    dprintf(kDbgTrace, "Not stopping here because no longer tracing\n");
    return 0;
  }
  if (!td) {
    dprintf(kDbgTrace, "ERROR: UNEXPECTED thread_data == NULL (while still tracing)!\n");
    return 0;
  }
  // The sub-language check decides first. If it does not stop, a nonzero sub_language_impl_answer
  // ends the test, and 0 lets the ordinary rules below decide.
  if (td->sub_language_hook) {
    if (sub_language_stop_check(ctx, kind)) {
      dprintf(kDbgTrace, "Stopping here for sub-language\n");
      return 1;
    }
    if (!dispatch_ctx_acquire_mutex(ctx)) return 0;
    if (sub_language_impl_answer(td, frame) != 0) return 0;
  }
  if (!td->stop_frame) {
    dprintf(kDbgTrace, "Not stopping here because stop_frame == NULL\n");
    return 0;
  }
  if (td->stop_frame == api.Py_None) {
    count_hit(ctx, kind);
    dprintf(kDbgTrace, "Stopping here because stop_frame == None\n");
    return 1;
  }
  if (td->stop_frame == frame) {
    long line = td->first_line != -1 ? frame_line(frame) : -1;
    bool in_range = td->first_line != -1 && line >= td->first_line && line <= td->last_line;
    if (!in_range) {
      count_hit(ctx, kind);
      dprintf(kDbgTrace, "Stopping here because stop_frame == current frame\n");
      return 1;
    }
  }
  if (!td->step_over_active) return 0;
  if (!xpy.version.at_least(3, 11) && get_frame_suspended_generator(frame)) {
    td->step_over_active = 0;
    return 0;
  }
  int answer = 0;
  // Walks from the current frame out through its callers, holding one reference at a time.
  // Stepping over B in the stack bot, A, B: in a function C called by B the walk meets B first and
  // does not stop; after B has returned, the walk from A reaches bot_frame first and stops.
  // Meeting neither gives no stop.
  for (PyObject* f = xpy_newref(frame); f;) {
    if (f == td->stop_frame) {
      xpy_decref(f);
      break;
    }
    if (f == td->bot_frame) {
      xpy_decref(f);
      count_hit(ctx, kind);
      dprintf(kDbgTrace, "Stopping because bot_frame is found before the stop frame\n");
      answer = 1;
      break;
    }
    PyObject* back = get_frame_back(f);
    xpy_decref(f);
    f = back;
  }
  // An error from the walk must not stay pending in the traced program.
  api.PyErr_Clear();
  return answer;
}

namespace {

// CPython 3.12 gives a C trace function's return event None, not a null
// argument, when the frame is left by an exception. The instruction the frame
// stopped at tells the two apart: a frame that returns or yields stopped at
// RETURN_VALUE, RETURN_CONST or YIELD_VALUE (3.12's numbering). The
// instruction's offset is read from the interpreter's frame record, the
// instruction from the code's co_code, kept in the code's entry.
bool left_by_exception_312(PyObject* frame) {
  constexpr long kReturnValue = 83, kReturnConst = 121, kYieldValue = 150;
  const Offsets& o = xpy.off;
  // A missing offset makes the answer false, so the event counts as an ordinary return.
  if (o.f_frame < 0 || o.iframe_f_code < 0 || o.iframe_prev_instr < 0 || o.co_code_adaptive < 0) return false;
  void* iframe = field<void*>(frame, o.f_frame);
  PyObject* code = iframe ? field<PyObject*>(iframe, o.iframe_f_code) : nullptr;  // borrowed
  if (!code) return false;
  const char* start = reinterpret_cast<const char*>(code) + o.co_code_adaptive;
  // prev_instr points into the bytecode stored inside the code object, so the difference is a byte
  // offset: 24 bytes past the start means the opcode is byte 24 of co_code. That copy is read
  // because the stored bytecode may hold specialised or instrumented opcodes.
  Py_ssize_t at = field<const char*>(iframe, o.iframe_prev_instr) - start;  // f_lasti, in bytes
  if (at < 0) return false;
  co_entry* entry = GetCOEntry(code, false);
  if (!entry) api.PyErr_Clear();
  PyObject* co_code = entry ? entry->code_bytes : nullptr;
  PyObject* held = nullptr;  // read for this event only: no entry to keep it in
  // The new reference goes to the entry, whose destructor drops it, or to held when there is no
  // entry.
  if (!co_code) {
    co_code = api.PyObject_GetAttrString(code, "co_code");
    if (!co_code) {
      api.PyErr_Clear();
      return false;
    }
    (entry ? entry->code_bytes : held) = co_code;
  }
  long op = at < api.PyBytes_Size(co_code) ? static_cast<unsigned char>(api.PyBytes_AsString(co_code)[at]) : -1;
  xpy_xdecref(held);
  return op != -1 && op != kReturnValue && op != kReturnConst && op != kYieldValue;
}

}  // namespace

int c_trace(PyObject*, PyObject* frame, int what, PyObject* arg) {
  if (what == kEventLine) {
    if (gSelf.pending_f_trace_update_count) {
      thread_data* td = find_thread_data(api.PyThreadState_Get());
      if (td && td->needs_f_trace_update) {
        RecursionBoost boost(50);
        if (update_all_f_trace_in_thread(td, nullptr) != 0) return -1;
        --gSelf.pending_f_trace_update_count;
      }
    }
    // Frames without a local trace deliver their line events to nobody
    // unless the idle callback is due or another thread holds the mutex.
    if (gSelf.pending_exception_count == 0) {
      // A pending exception bypasses this shortcut, so c_dispatch can raise it even in a frame
      // without a local trace. When idle_due answers true here, its count stays above the
      // threshold, and dispatch_event's own call finds the callback due again.
      bool due = gSelf.tracing && !gSelf.idling && gSelf.idle_period_ms > 0 && idle_due();
      if (!due && gSelf.mutex_thread_id == -1 && !frame_has_trace(frame)) return 0;
    }
  } else if (what == kEventReturn && arg == api.Py_None && xpy.version.is(3, 12) && left_by_exception_312(frame)) {
    // Null is what dispatch_return tests to tell an exception from a returned None.
    arg = nullptr;
  }
  dispatch_ctx ctx{frame, what, arg, nullptr, 0, 0, 0, 0, 0, 0};
  int saved_errno = errno;
  thread_data* td = current_thread_data();
  if (!td) return -1;
  ctx.td = td;
  // A callback can cause a nested event on this thread, so the outer context is put back
  // afterwards for prepare_python_call to find. This happens before the mutex release because that
  // may free td.
  void* outer = td->dispatch_ctx;
  td->dispatch_ctx = &ctx;
  int rc = c_dispatch(&ctx);
  td->dispatch_ctx = outer;
  if (ctx.mutex_acquired) release_stepserver_mutex(td);  // may free a record that left the table
  // Comes after the mutex release, so that nothing done for the event, the release included,
  // changes the errno the program sees.
  if (gSelf.save_and_restore_errno) errno = saved_errno;
  return ctx.propagate_exception ? -1 : rc;
}

PyObject* trace_dispatch_entry(PyObject* args) {
  if (api.PyTuple_Size(args) < 3) {
    api.PyErr_Clear();
    return xpy_newref(api.Py_None);
  }
  PyObject* frame = api.PyTuple_GetItem(args, 0);
  PyObject* event = api.PyTuple_GetItem(args, 1);
  PyObject* arg = api.PyTuple_GetItem(args, 2);
  const char* name = is_str(event) ? str_as_utf8(event) : nullptr;
  int what = -1;
  // The first letter is enough to tell call, exception, line and return apart. Other events, such
  // as opcode, leave what at -1 and are not dispatched.
  switch (name ? name[0] : 0) {
    case 'c':
      what = kEventCall;
      break;
    case 'e':
      what = kEventException;
      break;
    case 'l':
      what = kEventLine;
      break;
    case 'r':
      what = kEventReturn;
      break;
    default:
      break;
  }
  // With an exception pending, null raises it in the program; without one, None is returned as the
  // frame's local trace function, which turns its local tracing off.
  if (what >= 0 && c_trace(gSelf.module, frame, what, arg) != 0)
    return api.PyErr_Occurred() ? nullptr : xpy_newref(api.Py_None);
  void* ts = api.PyThreadState_Get();
  // The trace object is this tracer's but the C function is not c_trace, as after sys.settrace.
  // Installing c_trace directly lets later events reach it without going through this Python-level
  // call.
  if (gSelf.trace_dispatch && xpy.off.ts_c_traceobj >= 0 && xpy.off.ts_c_tracefunc >= 0 &&
      field<PyObject*>(ts, xpy.off.ts_c_traceobj) == gSelf.trace_dispatch &&
      field<Py_tracefunc>(ts, xpy.off.ts_c_tracefunc) != &c_trace) {
    api.PyEval_SetTrace(&c_trace, gSelf.trace_dispatch);
    if (thread_data* td = find_thread_data(ts)) td->c_trace_installed = 1;
  }
  // Under the sys.settrace protocol the returned object becomes the frame's local trace function,
  // so returning the tracer itself keeps the frame traced.
  return xpy_newref(gSelf.trace_dispatch ? gSelf.trace_dispatch : api.Py_None);
}

}  // namespace tsteptrap
