// The frame-evaluation hook (3.6 to 3.11): the first frame of a thread makes
// sure the thread is traced, then the interpreter's own function runs it.
#include "tracer/core.h"
#include "tracer/dprintf.h"

namespace tsteptrap {
namespace {

using EvalNoThreadState = PyObject* (*)(PyObject*, int);
using EvalWithThreadState = PyObject* (*)(void*, PyObject*, int);
using EvalInterpreterFrame = PyObject* (*)(void*, void*, int);

// The hooks call through this pointer without a null test, so it has to be set before any frame
// runs through them. It keeps its value after a reset, which lets a hook call still in progress
// finish.
void* g_kept = nullptr;  // the interpreter's function, called on
bool g_installed = false;
thread_local bool t_in_hook = false;

}  // namespace

// Starts tracing on a thread that has no trace object yet, provided tracing is on and the thread
// is not inside a trace call. The thread's data is refreshed first because thread_policy decides
// from it; only on a yes are the existing frames prepared and the C trace function set.
void ensure_thread_traced(void* ts) {
  if (t_in_hook) return;  // the policy callback runs Python frames of its own
  t_in_hook = true;
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  // A frame resumed by a generator's throw() starts with its exception already pending. It is set
  // aside here and restored at the end, or the policy code would run with it set and the clear
  // below would lose it.
  api.PyErr_Fetch(&type, &value, &tb);
  // A negative offset means the field's place is unknown; both tests then read as false and do not
  // hold tracing back.
  bool has_trace = xpy.off.ts_c_traceobj >= 0 && field<PyObject*>(ts, xpy.off.ts_c_traceobj) != nullptr;
  bool in_tracing = xpy.off.ts_tracing >= 0 && field<int>(ts, xpy.off.ts_tracing) != 0;
  if (!has_trace && gSelf.tracing && !in_tracing) {
    if (thread_data* td = get_thread_data(ts)) {
      reinit_thread_data(td, ts);
      if (thread_policy(td)) {
        install_tracer_into_frames(td);
        set_c_trace_for_thread(td, true);
      }
    }
    api.PyErr_Clear();
  }
  api.PyErr_Restore(type, value, tb);
  t_in_hook = false;
}

namespace {

PyObject* treldb_eval_frame(PyObject* frame, int throwflag) {
  // A frame without a predecessor is the outermost one on its thread, so the check costs nested
  // calls one pointer read. With an unknown offset the call is simply passed on.
  if (xpy.off.f_back >= 0 && field<PyObject*>(frame, xpy.off.f_back) == nullptr) {
    void* ts = api.PyThreadState_Get();
    dprintf(kDbgTrace, "In treldb_eval_frame(); thread:%ld\n", tstate_thread_id(ts));
    ensure_thread_traced(ts);
  }
  return reinterpret_cast<EvalNoThreadState>(g_kept)(frame, throwflag);
}

PyObject* treldb_eval_frame_with_thread_state(void* ts, PyObject* frame, int throwflag) {
  if (xpy.off.f_back >= 0 && field<PyObject*>(frame, xpy.off.f_back) == nullptr) {
    dprintf(kDbgTrace, "In treldb_eval_frame(); thread:%ld\n", tstate_thread_id(ts));
    ensure_thread_traced(ts);
  }
  return reinterpret_cast<EvalWithThreadState>(g_kept)(ts, frame, throwflag);
}

PyObject* treldb_eval_frame_py_interpreter_frame(void* ts, void* frame, int throwflag) {
  // Here the frame is an internal structure and not a Python object, so the hook looks at the
  // thread instead: no current frame means that nothing was running on it before this one.
  if (xpy.off.ts_cframe >= 0 && xpy.off.cframe_current_frame >= 0) {
    void* cframe = field<void*>(ts, xpy.off.ts_cframe);
    if (!cframe || field<void*>(cframe, xpy.off.cframe_current_frame) == nullptr) {
      dprintf(kDbgTrace, "In treldb_eval_frame_py_interpreter_frame(); thread:%ld\n", tstate_thread_id(ts));
      ensure_thread_traced(ts);
    }
  }
  return reinterpret_cast<EvalInterpreterFrame>(g_kept)(ts, frame, throwflag);
}

enum class HookKind { kNone, kNoThreadState, kWithThreadState, kInterpreterFrame };

// The hook's signature depends on the version: 3.8 gets no thread state, 3.9 and 3.10 get one, and
// 3.11 gets one plus an internal frame. For 3.5 or 3.12 the answer is kNone and nothing is
// installed.
HookKind hook_kind() {
  const Version& v = xpy.version;
  if (v.major != 3 || v.minor < 6 || v.minor > 11) return HookKind::kNone;
  if (v.minor <= 8) return HookKind::kNoThreadState;
  if (v.minor <= 10) return HookKind::kWithThreadState;
  return HookKind::kInterpreterFrame;
}

// Writes a frame-evaluation function into the interpreter state; answers the
// one it replaced, or null on failure.
void* swap_eval_frame(HookKind kind, void* function) {
  void* ts = api.PyThreadState_Get();
  void* interp = ts ? api.PyThreadState_GetInterpreter(ts) : nullptr;
  if (!interp) return nullptr;
  // Up to 3.8 the function is swapped directly in the interpreter state at a known offset; later
  // versions go through the accessor pair.
  if (kind == HookKind::kNoThreadState) {
    if (xpy.off.interp_eval_frame < 0) return nullptr;
    void* old = field<void*>(interp, xpy.off.interp_eval_frame);
    field<void*>(interp, xpy.off.interp_eval_frame) = function;
    return old;
  }
  if (!api._PyInterpreterState_GetEvalFrameFunc || !api._PyInterpreterState_SetEvalFrameFunc) return nullptr;
  void* old = api._PyInterpreterState_GetEvalFrameFunc(interp);
  api._PyInterpreterState_SetEvalFrameFunc(interp, function);
  return old;
}

}  // namespace

// Compares the wanted state with the installed one and acts only on a difference, so repeated
// calls are harmless. Installing twice would store the hook itself in g_kept and make it call
// itself forever.
void apply_eval_frame_setting() {
  HookKind kind = hook_kind();
  if (kind == HookKind::kNone) return;
  const bool want = gSelf.tracing && gSelf.use_eval_frame;
  const char* name = kind == HookKind::kNoThreadState     ? "eval_frame_no_thread_state function (no tstate)"
                     : kind == HookKind::kWithThreadState ? "eval_frame_with_thread_state function"
                                                          : "eval_frame_py_interpreter_frame function";
  if (want && !g_installed) {
    void* hook = kind == HookKind::kNoThreadState ? reinterpret_cast<void*>(&treldb_eval_frame)
                 : kind == HookKind::kWithThreadState
                     ? reinterpret_cast<void*>(&treldb_eval_frame_with_thread_state)
                     : reinterpret_cast<void*>(&treldb_eval_frame_py_interpreter_frame);
    void* old = swap_eval_frame(kind, hook);
    if (old) {
      // Stored before the message is printed, because writing to a Python file object can run
      // frames that already pass through the new hook.
      g_kept = old;
      g_installed = true;
      dprintf(kDbgTrace, "Succeeded to set %s\n", name);
    } else {
      dprintf(kDbgTrace, "Failed to set %s\n", name);
    }
  } else if (!want && g_installed) {
    // If the swap fails, g_installed stays true, so the next call tries the reset again.
    if (swap_eval_frame(kind, g_kept)) {
      g_installed = false;
    } else {
      const char* what = kind == HookKind::kNoThreadState     ? "eval_frame_no_thread_state"
                         : kind == HookKind::kWithThreadState ? "eval_frame_with_thread_state"
                                                              : "eval_frame_py_interpreter_frame";
      dprintf(kDbgTrace, "Failed to reset %s function back to the default\n", what);
    }
  }
}

}  // namespace tsteptrap
