// The stepping commands: each sets the calling thread's stepping fields,
// then the trace functions of its frames.
#include "tracer/core.h"
#include "tracer/faces.h"
#include "tracer/helpers.h"

namespace tsteptrap {
namespace {

enum class Step { kInto, kOver, kOverLine, kOverRange, kOut, kOutToFrame, kContinue, kStop };

// Works out the new stepping fields in locals and writes them to the thread record only after the
// switch, so an early return leaves the record unchanged. As step_code_of reads the result, a step
// into gives 0, a step over from a frame gives 2 and a continue gives -1.
PyObject* step_command(Step step, PyObject* target, int first, int last) {
  thread_data* td = current_thread_data();
  if (!td) return nullptr;
  PyObject* curr = td->curr_frame ? td->curr_frame : api.Py_None;
  // Held because the hook call below can run Python code, and return_frame borrows this reference
  // until it is stored.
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
      // A stop keeps the thread's present return_frame, whereas a step into sets it to None.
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
      // The outermost frame has no caller, so None becomes the stop frame, as in a step into; an
      // error from the lookup is dropped.
      stop_frame = is_frame(curr) ? get_frame_back(curr) : nullptr;
      if (!stop_frame) stop_frame = xpy_newref(api.Py_None);
      api.PyErr_Clear();
      break;
    case Step::kOutToFrame:
      stop_frame = xpy_newref(target);
      break;
    // stop_frame stays null here, unlike the None of a step into; step_code_of tells the two
    // apart.
    case Step::kContinue:
      over = 0;
      return_frame = api.Py_None;
      break;
  }
  set_owned(td->stop_frame, stop_frame);
  xpy_xdecref(stop_frame);
  set_owned(td->return_frame, return_frame ? return_frame : api.Py_None);
  // return_frame may be curr itself, so this release has to follow the line that stores it.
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

}  // namespace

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

}  // namespace tsteptrap
