// Sub-language hooks: registration and loading of hook objects, the start
// of a sub-language on a thread, frame categories and the hook's stops.
#include <string>
#include <utility>
#include <vector>

#include "tracer/conames.h"
#include "tracer/dprintf.h"
#include "tracer/faces.h"
#include "tracer/helpers.h"
#include "tracer/rules.h"
#include "tracer/sublang.h"

namespace tsteptrap {
namespace {

// State shared by all threads. Registration creates the tables and queues the hook in waiting; a
// later call event loads it into the three dicts. waiting goes back to null once every queued hook
// has loaded, while the dicts stay.
struct SubLanguages {
  PyObject* waiting = nullptr;       // hooks still to load
  PyObject* marker_codes = nullptr;  // code -> hook: a call starts the sub-language
  PyObject* module_paths = nullptr;  // hook -> [(prefix, value), ...]
  PyObject* key_codes = nullptr;     // code -> hook: key frames
  bool registered = false;
  // Answers of the implementation test per code object; each entry holds its
  // code object, and the cache is emptied whenever the hooks change.
  ImplCache impl{[](void* o) { xpy_incref(static_cast<PyObject*>(o)); },
                 [](void* o) { xpy_decref(static_cast<PyObject*>(o)); }};

  void drop_tables() {
    // Each slot is emptied before its old value is released, because the release can run Python
    // code that comes back here and must not find a dying object.
    for (PyObject** slot : {&waiting, &marker_codes, &module_paths, &key_codes}) {
      PyObject* old = *slot;
      *slot = nullptr;
      xpy_xdecref(old);
    }
    registered = false;
    impl.clear();
  }
};

SubLanguages& subs() {
  static SubLanguages* s = new SubLanguages;  // lives as long as the process
  return *s;
}

void report_and_clear(int category, const char* text) {
  dprintf(category, "%s", text);
  dprintf_exception();
  api.PyErr_Clear();
}

// Calls fn for every item of an iterable answer; false on an error.
template <class F>
bool for_each_item(PyObject* iterable, F fn) {
  PyObject* iter = api.PyObject_CallMethod(iterable, "__iter__", nullptr);
  if (!iter) return false;
  bool ok = true;
  while (PyObject* item = api.PyIter_Next(iter)) {
    if (ok) ok = fn(item);
    xpy_decref(item);
  }
  xpy_decref(iter);
  // PyIter_Next returns null both at the end and on an error, so only the pending error tells a
  // full walk from a broken one.
  return ok && !api.PyErr_Occurred();
}

// True when the answer is a non-empty sequence.
bool non_empty(PyObject* answer) {
  PyObject* n = api.PyObject_CallMethod(answer, "__len__", nullptr);
  long long count = n ? xpy_as_long(n) : 0;
  xpy_xdecref(n);
  api.PyErr_Clear();
  return count > 0;
}

// Enters each code object of the answer into the table under the hook.
bool enter_codes(PyObject* table, PyObject* answer, PyObject* hook) {
  return for_each_item(answer, [&](PyObject* code) { return api.PyDict_SetItem(table, code, hook) == 0; });
}

// Runs when a hook is loaded and again after imports. New key codes are added to those already
// present; none are removed. Returns 0, or -1 with the error cleared.
int load_sub_language_frames(PyObject* hook) {
  SubLanguages& s = subs();
  ErrorStash stash;
  PyObject* answer = api.PyObject_CallMethod(hook, "_GetSubLanguageFrames", nullptr);
  if (!answer) {
    report_and_clear(kDbgTrace, "Exception from _GetSubLanguageFrames in __tracer_load_sub_language_frames\n");
    return -1;
  }
  bool ok = s.key_codes && enter_codes(s.key_codes, answer, hook);
  xpy_decref(answer);
  if (!ok) {
    api.PyErr_Clear();
    return -1;
  }
  s.impl.clear();
  return 0;
}

// Loads one waiting hook: true when it is loaded, false to keep it waiting.
bool load_hook(PyObject* hook) {
  // Three answers are needed in turn: non-empty markers, non-empty module paths and the key
  // frames. The first failure skips the later calls, and since the hook then stays in waiting, a
  // later call event asks for all three again.
  SubLanguages& s = subs();
  prepare_python_call();
  ErrorStash stash;
  PyObject* markers = api.PyObject_CallMethod(hook, "_GetMarkerFrames", nullptr);
  bool ok = markers && non_empty(markers) && enter_codes(s.marker_codes, markers, hook);
  xpy_xdecref(markers);
  PyObject* paths = ok ? api.PyObject_CallMethod(hook, "_GetModulePaths", nullptr) : nullptr;
  ok = paths && non_empty(paths) && api.PyDict_SetItem(s.module_paths, hook, paths) == 0;
  xpy_xdecref(paths);
  if (ok) ok = load_sub_language_frames(hook) == 0;
  if (api.PyErr_Occurred()) {
    dprintf(kDbgTrace, "Exception while loading a sub-language hook\n");
    dprintf_exception();
    api.PyErr_Clear();
  }
  return ok;
}

void load_sub_language_hooks(dispatch_ctx* ctx) {
  SubLanguages& s = subs();
  if (!s.waiting) return;
  PyObject* keep = api.PyList_New(0);
  if (!keep) {
    api.PyErr_Clear();
    return;
  }
  Py_ssize_t n = api.PyList_Size(s.waiting);
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The mutex is asked for before each hook. On a refusal waiting is left whole, so hooks
    // already loaded in this round are loaded again next time, which overwrites their own entries.
    if (!dispatch_ctx_acquire_mutex(ctx)) {  // try again at a later call
      xpy_decref(keep);
      return;
    }
    PyObject* hook = api.PyList_GetItem(s.waiting, i);
    if (hook && !load_hook(hook) && api.PyList_Append(keep, hook) != 0) api.PyErr_Clear();
  }
  // The list of failed hooks takes the place of waiting before the old list is released. With none
  // left, waiting is null and later calls return at the top without work.
  PyObject* old = s.waiting;
  if (api.PyList_Size(keep) > 0) {
    s.waiting = keep;
  } else {
    s.waiting = nullptr;
    xpy_decref(keep);
  }
  xpy_decref(old);
  s.impl.clear();
}

PyObject* code_of(PyObject* frame) {
  PyObject* code = api.PyFrame_GetCode(frame);
  if (!code) api.PyErr_Clear();
  return code;
}

// The hook the code object maps to in a table (borrowed), or null.
PyObject* hook_for_code(PyObject* table, PyObject* code) {
  if (!table || !code) return nullptr;
  PyObject* hook = api.PyDict_GetItem(table, code);
  api.PyErr_Clear();
  return hook;
}

// The implementation test: the value of the matching path prefix, or -1.
int sub_language_in_impl(thread_data* td, PyObject* code) {
  // Gives 1 when the first matching prefix has a non-zero value, 0 when it has not or no paths are
  // known, and -1 on an error. With [("/lib/tmpl", 1), ("/lib", 0)], "/lib/tmpl/a.py" gives 1 and
  // "/lib/x.py" gives 0.
  SubLanguages& s = subs();
  PyObject* pairs = s.module_paths ? api.PyDict_GetItem(s.module_paths, td->sub_language_hook) : nullptr;
  if (!pairs) return 0;
  prepare_python_call();
  const char* path = LookupCOPathname(code);
  if (!path && api.PyErr_Occurred()) {
    if (dprintf_enabled(kDbgTrace)) {
      PyObject* file = api.PyObject_GetAttrString(code, "co_filename");
      PyObject* name = api.PyObject_GetAttrString(code, "co_name");
      dprintf(kDbgTrace, "Could not find code object in __tracer_sub_language_in_impl: %s:%s\n",
              file && is_str(file) ? str_as_utf8(file) : "(NULL)", name && is_str(name) ? str_as_utf8(name) : "(NULL)");
      xpy_xdecref(file);
      xpy_xdecref(name);
    }
    report_and_clear(kDbgFailures, "");
    return -1;
  }
  std::vector<std::pair<std::string, int64_t>> prefixes;
  bool ok = for_each_item(pairs, [&](PyObject* pair) {
    PyObject* prefix = api.PyObject_CallMethod(pair, "__getitem__", "i", 0);
    PyObject* value = prefix ? api.PyObject_CallMethod(pair, "__getitem__", "i", 1) : nullptr;
    const char* text = prefix && is_str(prefix) ? str_as_utf8(prefix) : nullptr;
    long long v = value ? xpy_as_long(value) : -1;
    // -1 is also a legal value, so it counts as a failure only with an error pending. The line
    // below copies text, which belongs to prefix, before prefix is released.
    bool good = text && value && !(v == -1 && api.PyErr_Occurred());
    if (good) prefixes.emplace_back(text, v);
    xpy_xdecref(prefix);
    xpy_xdecref(value);
    return good;
  });
  if (!ok) {
    report_and_clear(kDbgFailures, "Bad module path list of a sub-language hook\n");
    return -1;
  }
  return static_cast<int>(sub_language_prefix_value(prefixes, path ? path : "")) != 0 ? 1 : 0;
}

// The cached implementation answer; -1 when there is none (an error may be pending).
int cached_impl_answer(thread_data* td, PyObject* code) {
  SubLanguages& s = subs();
  int answer = -1;
  if (s.impl.lookup(code, &answer)) return answer;
  answer = sub_language_in_impl(td, code);
  // An error is not cached, so the test is run again the next time this code object is asked
  // about.
  if (answer != -1) s.impl.store(code, answer);
  return answer;
}

// Sums up the stepping fields for _StopHere: 2 when a return frame is set, 0 when the stop frame
// is None, 1 when it is a key frame, and -1 for other frames or no stop frame. The order matters:
// a step over from a frame sets both fields and has to give 2.
int step_code_of(thread_data* td) {
  if (!td->stop_frame) return -1;
  if (td->return_frame && td->return_frame != api.Py_None) return 2;
  if (td->stop_frame == api.Py_None) return 0;
  PyObject* code = is_frame(td->stop_frame) ? code_of(td->stop_frame) : nullptr;
  int answer = hook_for_code(subs().key_codes, code) ? 1 : -1;
  xpy_xdecref(code);
  return answer;
}

}  // namespace

// Answers 1 for a key frame, 0 for a frame of the implementation and -1 for the rest. The key
// table is asked first, so a key frame under an implementation path still gives 1.
int sub_language_frame_category(thread_data* td, PyObject* frame) {
  if (!td || !td->sub_language_hook || !is_frame(frame)) return -1;
  SubLanguages& s = subs();
  PyObject* code = code_of(frame);
  if (!code) return -1;
  int category = -1;
  if (hook_for_code(s.key_codes, code)) {
    category = 1;
  } else {
    int answer = cached_impl_answer(td, code);
    if (answer == -1 && api.PyErr_Occurred()) {
      report_and_clear(kDbgFailures, "__tracer_sub_language_get_frame_category failed");
    } else {
      // Any non-zero answer gives 0, and that includes a -1 whose error was already cleared in
      // sub_language_in_impl.
      category = answer == 0 ? -1 : 0;
    }
  }
  xpy_decref(code);
  return category;
}

int sub_language_impl_answer(thread_data* td, PyObject* frame) {
  if (!td || !td->sub_language_hook) return 0;
  PyObject* code = code_of(frame);
  if (!code) return 1;
  int answer = cached_impl_answer(td, code);
  api.PyErr_Clear();
  xpy_decref(code);
  return answer;  // -1 (an error) counts as non-zero
}

int sub_language_stop_and_translate(thread_data* td, PyObject* frame, int kind, int step_code, int flag,
                                    SubLanguageLocation* where, const char* caller) {
  PyObject* hook = td ? td->sub_language_hook : nullptr;
  if (!hook) return 0;
  prepare_python_call();
  ErrorStash stash;
  // Held across both calls, because Python code run by _StopHere can lead to the thread's hook
  // being replaced.
  xpy_incref(hook);
  PyObject* stop = api.PyObject_CallMethod(hook, "_StopHere", "Oii", frame, kind, step_code);
  int truth = stop ? api.PyObject_IsTrue(stop) : -1;
  xpy_xdecref(stop);
  if (truth < 0) {
    dprintf(kDbgTrace, "Exception from _StopHere in %s\n", caller);
    api.PyErr_Clear();
  }
  if (truth != 1) {
    xpy_decref(hook);
    return 0;
  }
  PyObject* place = api.PyObject_CallMethod(hook, "_TranslateFrame", "Oi", frame, flag);
  xpy_decref(hook);
  // The stop is already settled at this point: a failed translation still returns 1, with where
  // left untouched.
  if (!place) {
    dprintf(kDbgTrace, "Exception from _TranslateFrame in %s\n", caller);
    api.PyErr_Clear();
    return 1;
  }
  PyObject* file = api.PyObject_CallMethod(place, "__getitem__", "i", 0);
  PyObject* line = file ? api.PyObject_CallMethod(place, "__getitem__", "i", 1) : nullptr;
  long long n = line ? xpy_as_long(line) : -1;
  // The line decides whether the place counts as translated. For (None, 12) translated is true,
  // line is 12 and file stays as it was.
  if (line && !(n == -1 && api.PyErr_Occurred())) {
    where->translated = true;
    where->line = static_cast<long>(n);
    if (file && is_str(file))
      if (const char* text = str_as_utf8(file)) where->file = std::string(text);
  } else {
    dprintf(kDbgTrace, "Exception from _TranslateFrame in %s\n", caller);
  }
  xpy_xdecref(file);
  xpy_xdecref(line);
  xpy_decref(place);
  api.PyErr_Clear();
  return 1;
}

void sub_language_on_call(dispatch_ctx* ctx) {
  SubLanguages& s = subs();
  if (!s.registered) return;
  load_sub_language_hooks(ctx);
  thread_data* td = ctx->td;
  // A thread that already has a key frame does not start another sub-language, so nested marker
  // calls are passed over.
  if (!s.marker_codes || td->sub_language_key_frame) return;
  PyObject* code = code_of(ctx->frame);
  PyObject* hook = hook_for_code(s.marker_codes, code);
  xpy_xdecref(code);
  if (!hook) return;
  td->sub_language_key_frame = xpy_newref(ctx->frame);
  PyObject* old = td->sub_language_hook;
  td->sub_language_hook = xpy_newref(hook);
  xpy_xdecref(old);
}

int sub_language_stop_check(dispatch_ctx* ctx, int kind) {
  thread_data* td = ctx->td;
  if (!gSelf.tracing || !td || !td->sub_language_hook || !is_frame(ctx->frame)) return 0;
  PyObject* code = code_of(ctx->frame);
  PyObject* hook = hook_for_code(subs().key_codes, code);
  xpy_xdecref(code);
  if (!hook) return 0;
  if (!dispatch_ctx_acquire_mutex(ctx)) return 0;
  int step_code = step_code_of(td);
  prepare_python_call();
  ErrorStash stash;
  xpy_incref(hook);
  PyObject* answer = api.PyObject_CallMethod(hook, "_StopHere", "Oii", ctx->frame, kind, step_code);
  xpy_decref(hook);
  int truth = answer ? api.PyObject_IsTrue(answer) : -1;
  xpy_xdecref(answer);
  if (truth < 0) {
    dprintf(kDbgTrace, "Exception from _StopHere in sub_language_stop_check\n");
    api.PyErr_Clear();
    return 0;
  }
  // A no from the hook does not settle the matter: check_breakpoints has the last word. A failed
  // call has already returned 0.
  if (truth == 1) return 1;
  return check_breakpoints(td, ctx->frame, kind);
}

void sub_language_after_import(thread_data* td) {
  if (td && td->sub_language_hook && subs().key_codes) load_sub_language_frames(td->sub_language_hook);
}

// Only the cached answers go. Registered hooks and their tables outlive init, reset and destroy,
// which all call this.
void reset_sub_language() { subs().impl.clear(); }

// ---- module functions ----

PyObject* m_register_sub_language_hook(PyObject*, PyObject* args) {
  PyObject* hook = nullptr;
  if (!parse_args(args, "O:register_sub_language_hook", &hook)) return nullptr;
  SubLanguages& s = subs();
  bool ok = true;
  // Only missing tables are created, so earlier hooks are kept. The first failure stops the rest,
  // and drop_tables() then releases all of them.
  for (PyObject** slot : {&s.marker_codes, &s.module_paths, &s.key_codes})
    if (ok && !*slot) ok = (*slot = api.PyDict_New()) != nullptr;
  if (ok && !s.waiting) ok = (s.waiting = api.PyList_New(0)) != nullptr;
  if (!ok) {
    s.drop_tables();
    return nullptr;
  }
  // The hook is only queued here and none of its methods are called; sub_language_on_call() loads
  // it once registered is set.
  if (api.PyList_Append(s.waiting, hook) != 0) return nullptr;
  s.registered = true;
  s.impl.clear();
  return none();
}

PyObject* m_sub_language_get_active_hook(PyObject*, PyObject* args) {
  PyObject* id = nullptr;
  if (!parse_args(args, "O:sub_language_get_active_hook", &id)) return nullptr;
  thread_data* td = record_for_id(id);
  // An unknown thread and one with no active hook both read as None and not as an error.
  if (!subs().registered || !td || !td->sub_language_hook) return none();
  return xpy_newref(td->sub_language_hook);
}

PyObject* m_sub_language_get_frame_category(PyObject*, PyObject* args) {
  PyObject *id = nullptr, *frame = nullptr;
  if (!parse_args(args, "OO:sub_language_get_frame_category", &id, &frame)) return nullptr;
  return xpy_int(sub_language_frame_category(record_for_id(id), frame));
}

}  // namespace tsteptrap
