// Exceptions as the interpreter delivers them: ignored locations, the
// exception information kept per frame, the catch-info list, and the
// decision to report an exception to the debugger.
#include <cstring>
#include <string>

#include "tracer/bp_files.h"
#include "tracer/conames.h"
#include "tracer/dprintf.h"
#include "tracer/exceptions.h"
#include "tracer/faces.h"
#include "tracer/helpers.h"
#include "tracer/rules.h"

namespace tsteptrap {
namespace {

// Limits one collection pass, whose keys sit in an array on the stack; entries beyond 100 wait for
// a later pass.
constexpr int kMaxGcFrames = 100;
constexpr int kMaxTracebackChain = 1000;

// Owns both dictionaries and, through the release callback, the line number objects in the ignore
// list. Either dictionary may be null, which readers take as empty.
struct ExcState {
  ExcIgnores ignores{[](void* lineno) { xpy_xdecref(static_cast<PyObject*>(lineno)); }};
  PyObject* frame_exc_info = nullptr;  // frame -> (type, value, traceback)
  PyObject* catch_infos = nullptr;     // co_name -> [catch info, ...]
};

ExcState& exc() {
  // Allocated and never destroyed, so no static destructor releases Python objects at exit, when
  // the interpreter may already be gone.
  static ExcState* s = new ExcState;  // lives as long as the process
  return *s;
}

int samefile(std::string_view a, std::string_view b) { return gSelf.paths ? gSelf.paths->samefile(a, b) : (a == b); }

// The location key of a line number object; false with an error pending.
bool location_key(PyObject* lineno, int32_t* key) {
  long long sum = 0;
  if (xpy_is_instance(lineno, api.PyTuple_Type)) {
    // A tuple's first two items are added up: (120, 4) gives the key 124.
    for (Py_ssize_t i = 0; i < 2; ++i) {
      PyObject* item = api.PyTuple_GetItem(lineno, i);
      // The value -1 is legal, so it counts as a failure only together with a pending error.
      long long v = item ? xpy_as_long(item) : -1;
      if (!item || (v == -1 && api.PyErr_Occurred())) return false;
      sum += v;
    }
  } else {
    sum = xpy_as_long(lineno);
    if (sum == -1 && api.PyErr_Occurred()) return false;
  }
  *key = static_cast<int32_t>(sum);
  return true;
}

// Null and None both mean that there is no caller. Any error is cleared on the way, including one
// that was pending before the call.
bool has_caller(PyObject* frame) {
  PyObject* back = get_frame_back(frame);
  api.PyErr_Clear();
  bool any = back && back != api.Py_None;
  xpy_xdecref(back);
  return any;
}

void say(const char* text) { dprintf(kDbgExceptions, "%s", text); }

// Class of the catch info: 1 match, 0 no match, -1 failure.
int containing_class_matches(PyObject* info, PyObject* frame) {
  PyObject* wanted = api.PyObject_GetAttrString(info, "containing_class");
  if (!wanted) return -1;
  int rc = -1;
  const char* text = is_str(wanted) ? str_as_utf8(wanted) : nullptr;
  // The wildcard matches without looking up a class, so it also accepts plain functions, for which
  // the lookup below finds none and answers 0.
  if (text && std::strcmp(text, "*") == 0) {
    rc = 1;
  } else if (text) {
    PyObject* globals = get_frame_globals(frame);
    PyObject* code = api.PyFrame_GetCode(frame);
    PyObject* cls = globals && code ? FindContainingClass(globals, code) : nullptr;
    if (!cls || cls == api.Py_None) {
      rc = api.PyErr_Occurred() ? -1 : 0;
    } else {
      PyObject* name = GetPyClassName(cls);
      // Only the bare class name is compared; a name that cannot be read counts as no match, not
      // as a failure.
      rc = name && is_str(name) && str_equal(name, wanted) == 1 ? 1 : 0;
      xpy_xdecref(name);
    }
    xpy_xdecref(cls);
    xpy_xdecref(code);
    xpy_xdecref(globals);
  }
  xpy_decref(wanted);
  return rc;
}

// The catch info of the frame (new reference) or null; never leaves an error.
PyObject* find_catch_info(PyObject* frame) {
  say("entering find_catch_info\n");
  ExcState& s = exc();
  if (!s.catch_infos || !is_frame(frame)) {
    say("  null dict or not frame\n");
    return nullptr;
  }
  PyObject* co_name = get_frame_co_name(frame);
  // The list is borrowed from the dictionary, which keeps it alive after co_name is released.
  PyObject* list = co_name ? api.PyDict_GetItem(s.catch_infos, co_name) : nullptr;
  if (!list) {
    if (dprintf_enabled(kDbgExceptions))
      dprintf(kDbgExceptions, "  null info_list; looking for %s\n",
              co_name && is_str(co_name) ? str_as_utf8(co_name) : "(NULL)");
    xpy_xdecref(co_name);
    api.PyErr_Clear();
    return nullptr;
  }
  xpy_decref(co_name);
  if (!xpy_is_instance(list, api.PyList_Type)) {
    say("  not list\n");
    say("  failure\n");
    api.PyErr_Clear();
    return nullptr;
  }
  PyObject* found = nullptr;
  bool failed = false;
  // The first entry whose module and class both match wins, so the order given by the debugger
  // counts. A failure in one entry ends the whole search with null; later entries are not tried.
  for (Py_ssize_t i = 0, n = api.PyList_Size(list); i < n && !found && !failed; ++i) {
    PyObject* info = api.PyList_GetItem(list, i);
    PyObject* mod_name = info ? api.PyObject_GetAttrString(info, "mod_name") : nullptr;
    if (!mod_name) {
      failed = true;
      break;
    }
    // An entry whose mod_name is not a string is passed over. Otherwise it must be "*" or equal
    // the __name__ in the frame's globals.
    bool skip = !is_str(mod_name);
    if (!skip && std::strcmp(str_as_utf8(mod_name), "*") != 0) {
      PyObject* globals = get_frame_globals(frame);
      PyObject* key = globals ? xpy_str("__name__") : nullptr;
      PyObject* name = key ? api.PyDict_GetItem(globals, key) : nullptr;
      xpy_xdecref(key);
      if (!name) {
        failed = true;
      } else {
        // Operation 2 is Py_EQ; the result is 1 for equal, 0 for different and -1 for an error.
        int eq = is_str(name) ? api.PyObject_RichCompareBool(name, mod_name, 2) : 0;
        if (eq < 0) failed = true;
        skip = eq != 1;
      }
      xpy_xdecref(globals);
    }
    xpy_decref(mod_name);
    if (failed || skip) continue;
    say("  match1\n");
    int cls = containing_class_matches(info, frame);
    if (cls < 0) {
      failed = true;
    } else if (cls == 1) {
      say("  match2\n");
      found = xpy_newref(info);
    }
  }
  if (failed) {
    say("  failure\n");
    api.PyErr_Clear();
    return nullptr;
  }
  return found;
}

// 0, or -1 when an attribute is missing.
int get_prints_and_parent(PyObject* info, int* prints, int* parent) {
  *prints = get_bool_attr(info, "prints");
  // Returns before parent is read, so callers must not use *parent after -1.
  if (*prints < 0) return -1;
  *parent = get_bool_attr(info, "parent");
  return *parent < 0 ? -1 : 0;
}

// Counts how often the frame is met when each traceback entry's frame is followed back through its
// callers. If A called B and both have an entry, A counts 2, once from its own entry and once
// behind B, while B counts 1. The collector subtracts this number from the frame's reference
// count.
Py_ssize_t occurrences_in_traceback(PyObject* frame, PyObject* tb) {
  Py_ssize_t count = 0;
  int chain = 0;
  PyObject* cur = xpy_newref(tb);
  while (cur && cur != api.Py_None) {
    // An overlong chain answers 0, so nothing is subtracted and the collector tends to keep the
    // entry.
    if (++chain > kMaxTracebackChain) {
      xpy_decref(cur);
      return 0;
    }
    PyObject* f = api.PyObject_GetAttrString(cur, "tb_frame");
    while (f && is_frame(f)) {
      if (f == frame) ++count;
      PyObject* back = get_frame_back(f);
      xpy_decref(f);
      f = back;
    }
    xpy_xdecref(f);
    PyObject* next = api.PyObject_GetAttrString(cur, "tb_next");
    xpy_decref(cur);
    cur = next;
  }
  xpy_xdecref(cur);
  api.PyErr_Clear();
  return count;
}

// Drops entries whose frame is kept alive only by this dictionary and by the traceback stored with
// it. Without this, frame and traceback would hold each other here for good. Returns -1 with an
// error pending when a deletion fails.
int gc_exc_info_for_frame() {
  ExcState& s = exc();
  if (!s.frame_exc_info) return 0;
  PyObject* dead[kMaxGcFrames];
  int n = 0;
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  PyObject* tb_type = api.PyTraceBack_Type;
  while (n < kMaxGcFrames && api.PyDict_Next(s.frame_exc_info, &pos, &key, &value)) {
    Py_ssize_t refs = xpy_refcount(key);
    // One reference belongs to the dictionary key, so a count below 2 means nobody else holds the
    // frame.
    bool collect = refs < 2;
    if (!collect && xpy_type_of(value) == api.PyTuple_Type && api.PyTuple_Size(value) >= 3) {
      PyObject* tb = api.PyTuple_GetItem(value, 2);
      // A frame with 3 references that is met twice in its own traceback leaves 1, so it is
      // collected; with 4 it leaves 2 and stays.
      if (tb && tb_type && xpy_type_of(tb) == tb_type) collect = refs - occurrences_in_traceback(key, tb) < 2;
    }
    // Keys are only gathered here, because a dictionary must not change size while PyDict_Next
    // walks it. The extra reference keeps the frame valid until its deletion below.
    if (collect) dead[n++] = xpy_newref(key);
  }
  int rc = 0;
  for (int i = 0; i < n; ++i) {
    // After a failed deletion the loop goes on only to release the remaining references.
    if (rc == 0 && api.PyDict_DelItem(s.frame_exc_info, dead[i]) != 0) {
      say("PyDict_DelItem failed in gc_exc_info_for_frame()\n");
      rc = -1;
    }
    xpy_decref(dead[i]);
  }
  return rc;
}

// Records the exception under its frame, replacing an earlier one. Dead entries are collected
// first, which keeps the dictionary from growing with each exception. Failures are logged and
// cleared, so the caller sees no error.
void set_frame_exc_info(PyObject* frame, PyObject* exc_tuple) {
  if (dprintf_enabled(kDbgExceptions))
    dprintf(kDbgExceptions, "entering set_frame_exc_info for frame %s\n", describe_frame(frame).c_str());
  ExcState& s = exc();
  if (!s.frame_exc_info) {
    s.frame_exc_info = api.PyDict_New();
  } else if (gc_exc_info_for_frame() != 0) {
    say("  set_frame_exc_info cleared exception\n");
    api.PyErr_Clear();
  }
  if (!s.frame_exc_info || api.PyDict_SetItem(s.frame_exc_info, frame, exc_tuple) != 0) {
    say("  set_frame_exc_info failed\n");
    api.PyErr_Clear();
  }
}

bool ignored_top_level_exception(PyObject* frame) {
  PyObject* name = get_frame_co_name(frame);
  const char* text = name && is_str(name) ? str_as_utf8(name) : nullptr;
  bool ignored = false;
  if (text) {
    std::string co_name(text);
    ignored = ignored_top_level_code(co_name, has_caller(frame), [](const std::string& t) { say(t.c_str()); });
  } else {
    say("entering ignored_top_level_exception()\n");
  }
  xpy_xdecref(name);
  api.PyErr_Clear();
  return ignored;
}

bool matches(PyObject* exc_type, PyObject* tuple) {
  return tuple && exc_type && api.PyErr_GivenExceptionMatches(exc_type, tuple);
}

int try_block_count(PyObject* frame) { return xpy.off.f_iblock >= 0 ? field<int>(frame, xpy.off.f_iblock) : -1; }

// Gathers the facts about the frame and the exception type, then leaves the choice to
// stop_at_exception_no_filters.
bool exception_stop_no_filters(dispatch_ctx* ctx, PyObject* exc_type) {
  PyObject* frame = ctx->frame;
  ExceptionFacts f;
  f.ignoring_top_level = gSelf.ignoring_top_level_exception;
  f.mode = gSelf.exception_mode;
  f.never_stop_match = matches(exc_type, gSelf.never_stop_excepts);
  f.always_stop_match = matches(exc_type, gSelf.always_stop_excepts);
  f.is_bottom_frame = is_frame(frame) && frame == ctx->td->bot_frame;
  f.try_block_count = is_frame(frame) ? try_block_count(frame) : -1;
  // The catch infos matter only in modes 4 and 5, so other modes skip the search, as does an
  // exception ignored at top level.
  if (!f.ignoring_top_level && f.mode != 1 && (f.mode == 4 || f.mode == 5)) {
    PyObject* info = find_catch_info(frame);
    f.has_catch_info = info != nullptr;
    if (info && get_prints_and_parent(info, &f.prints, &f.parent) != 0) {
      // Marks the attributes as unreadable, while has_catch_info still says that an entry was
      // found.
      f.prints = -1;
      api.PyErr_Clear();
    }
    xpy_xdecref(info);
  }
  ExceptionDecision d = stop_at_exception_no_filters(f, [](const std::string& t) { say(t.c_str()); });
  if (d.exiting_on_exception) ctx->td->exiting_on_exception = 1;
  return d.stop;
}

// Tells whether the exception counts as leaving this frame without a handler. In modes 4 and 5, a
// frame without a caller says yes. One with a caller needs a catch info with both prints and
// parent set: prints 1 and parent 0 give no, and so does a missing info.
bool exception_leaves_unhandled(dispatch_ctx* ctx, bool* flag_out) {
  PyObject* frame = ctx->frame;
  if (!is_frame(frame)) return false;
  bool answer = false;
  if (gSelf.exception_mode == 4 || gSelf.exception_mode == 5) {
    PyObject* info = find_catch_info(frame);
    bool caller = has_caller(frame);
    answer = !caller;
    if (caller && info) {
      int prints = 0, parent = 0;
      if (get_prints_and_parent(info, &prints, &parent) != 0) {
        api.PyErr_Clear();
        answer = false;
      } else {
        answer = prints && parent;
      }
    }
    xpy_xdecref(info);
  }
  // This rule holds in every mode and overrides a no from above. An unknown block field is enough
  // for the bottom frame to count as unhandled.
  if (frame == ctx->td->bot_frame && (xpy.off.f_iblock < 0 || try_block_count(frame) == -1)) {
    answer = true;
    if (flag_out) *flag_out = true;
  }
  return answer;
}

// The last traceback entry of a chain (new reference), or null.
PyObject* last_traceback(PyObject* tb) {
  PyObject* cur = xpy_newref(tb);
  // The walk is bounded at 1000 * 100 = 100000 entries, and beyond that the entry reached so far
  // is returned. Null means that tb_next could not be read, with the error still pending.
  for (int i = 0; i < kMaxTracebackChain * 100; ++i) {
    PyObject* next = api.PyObject_GetAttrString(cur, "tb_next");
    if (!next) {
      xpy_decref(cur);
      return nullptr;
    }
    if (next == api.Py_None) {
      xpy_decref(next);
      return cur;
    }
    xpy_decref(cur);
    cur = next;
  }
  return cur;
}

bool ends_with(std::string_view s, std::string_view tail) {
  // The length test must come first: for a shorter s the subtraction would wrap around and substr
  // would throw.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Works out where the exception was raised, applies the location filters and calls the debugger's
// exception callback. Unusable arguments and filtered exceptions give 0, a traceback that cannot
// be read gives -1, and otherwise the callback's result is returned.
int report_exception_stop(PyObject* frame, PyObject* exc_tuple) {
  if (!is_frame(frame) || !exc_tuple || !xpy_is_instance(exc_tuple, api.PyTuple_Type) ||
      api.PyTuple_Size(exc_tuple) < 3)
    return 0;
  PyObject* tb = api.PyTuple_GetItem(exc_tuple, 2);
  if (!tb) {
    api.PyErr_Clear();
    return 0;
  }
  PyObject* last = nullptr;
  PyObject* stop_frame = nullptr;  // new reference
  if (tb == api.Py_None) {
    stop_frame = xpy_newref(frame);
  } else {
    // The last entry is the point of the raise, which can lie deeper than the frame being
    // dispatched. The debugger is shown that frame.
    last = last_traceback(tb);
    stop_frame = last ? api.PyObject_GetAttrString(last, "tb_frame") : nullptr;
    if (!stop_frame) {
      xpy_xdecref(last);
      api.PyErr_Clear();
      return -1;
    }
  }
  thread_data* td = current_thread_data();
  int rc = 0;
  bool report = true;
  std::optional<std::string> file;
  long line = -1;
  int category = td ? sub_language_frame_category(td, stop_frame) : -1;
  // Category 1 has its position translated into the sub-language's file and line, and may be
  // refused there. Category 0 is not reported. Everything else is handled as ordinary Python.
  if (category == 1) {
    SubLanguageLocation where;
    if (!sub_language_stop_and_translate(td, stop_frame, -1, -1, 1, &where,
                                         "__tracer_sub_language_get_frame_category")) {
      report = false;
    } else if (where.translated && where.file) {
      file = where.file;
      line = where.line;
    }
  } else if (category == 0) {
    report = false;
  } else if (td && !td->step_over_active) {
    PyObject* type = api.PyTuple_GetItem(exc_tuple, 0);
    // StopIteration is how iteration normally ends, so outside the sub-language it is dropped
    // unless step_over_active is set.
    if (matches(type, api.PyExc_StopIteration)) report = false;
  }
  if (report && !file) {
    const char* path = tracer_get_full_path(stop_frame);
    if (path) file = std::string(path);
    if (last) {
      // The traceback keeps the line of the raise, while the frame's own line may have moved on
      // into a handler.
      PyObject* n = api.PyObject_GetAttrString(last, "tb_lineno");
      line = n ? static_cast<long>(xpy_as_long(n)) : -1;
      xpy_xdecref(n);
      if (!n || (line == -1 && api.PyErr_Occurred())) {
        api.PyErr_Clear();
        rc = -1;
        report = false;
      }
    } else {
      line = frame_line(stop_frame);
    }
  }
  // After a translation this searches with the sub-language's file and line, not the Python ones.
  // Without a known file, this filter and the next are skipped and the exception is still
  // reported.
  if (report && file && exc().ignores.find(static_cast<int32_t>(line), *file, samefile)) report = false;
  if (report && file && ends_with(*file, "sre_parse.py")) {
    int excluded = sre_parse_excluded_line(xpy.version.major, xpy.version.minor);
    // A result of 0 from the version lookup means that no line is excluded.
    if (excluded && frame_line(stop_frame) == excluded) report = false;
  }
  if (report) {
    RecursionBoost boost(100);
    PyObject* args = api.PyTuple_New(2);
    if (args) {
      // PyTuple_SetItem takes over the reference it is given, so each object gets an extra one and
      // both stay valid for the releases below.
      api.PyTuple_SetItem(args, 0, xpy_newref(stop_frame));
      api.PyTuple_SetItem(args, 1, xpy_newref(exc_tuple));
    }
    rc = call_debugger_cb(gSelf.exception_cb, args, "exception callback");
    xpy_xdecref(args);
  }
  xpy_xdecref(last);
  xpy_decref(stop_frame);
  return rc;
}

}  // namespace

// ---- module functions ----

PyObject* m_ignore_exception_loc(PyObject*, PyObject* args) {
  const char* filename = nullptr;
  PyObject* lineno = nullptr;
  int ignore = 0;
  if (!parse_args(args, "sOi:tracer_ignore_exception_loc", &filename, &lineno, &ignore)) return nullptr;
  int32_t key = 0;
  if (!location_key(lineno, &key)) return nullptr;
  if (ignore) {
    // The list receives its own reference to the line number object and gives it back through the
    // release callback in ExcState.
    if (!exc().ignores.add(key, filename, xpy_newref(lineno), samefile))
      return xpy_raise(api.PyExc_MemoryError, "Out of memory");
  } else {
    exc().ignores.remove(key, filename);
  }
  return none();
}

PyObject* m_exception_loc_ignored(PyObject*, PyObject* args) {
  const char* filename = nullptr;
  PyObject* lineno = nullptr;
  if (!parse_args(args, "sO:tracer_exception_loc_ignored", &filename, &lineno)) return nullptr;
  int32_t key = 0;
  if (!location_key(lineno, &key)) return nullptr;
  return xpy_int(exc().ignores.find(key, filename, samefile) ? 1 : 0);
}

PyObject* m_clear_exception_ignores(PyObject*, PyObject*) {
  exc().ignores.clear();
  return none();
}

// Replaces the catch infos, grouped by co_name so that a frame's candidates are found with one
// lookup. Infos for f, g, f become f: [first, third] and g: [second], which keeps the given order
// within each name. The old set is dropped first, so after a failure only the entries added so far
// remain.
PyObject* m_set_exc_catch_info_list(PyObject*, PyObject* args) {
  PyObject* list = nullptr;
  if (!parse_args(args, "O!:set_exc_catch_info_list", api.PyList_Type, &list)) return nullptr;
  ExcState& s = exc();
  xpy_xdecref(s.catch_infos);
  s.catch_infos = nullptr;
  Py_ssize_t n = api.PyList_Size(list);
  // An empty list leaves the dictionary null, and find_catch_info then returns at once.
  if (n == 0) return none();
  s.catch_infos = api.PyDict_New();
  if (!s.catch_infos) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* info = api.PyList_GetItem(list, i);
    PyObject* name = info ? api.PyObject_GetAttrString(info, "co_name") : nullptr;
    if (!name) return nullptr;
    PyObject* bucket = api.PyDict_GetItem(s.catch_infos, name);
    bool ok = true;
    if (!bucket) {
      bucket = api.PyList_New(0);
      ok = bucket && api.PyDict_SetItem(s.catch_infos, name, bucket) == 0;
      xpy_xdecref(bucket);  // the dictionary holds it
    }
    // A bucket that could not be stored may already be freed; ok is false then, and the append is
    // not evaluated.
    ok = ok && api.PyList_Append(bucket, info) == 0;
    xpy_decref(name);
    if (!ok) return nullptr;
  }
  return none();
}

void reset_exception_state(bool drop_catch_infos) {
  ExcState& s = exc();
  s.ignores.clear();
  if (drop_catch_infos) {
    PyObject* infos = s.catch_infos;
    s.catch_infos = nullptr;
    xpy_xdecref(infos);
  }
  PyObject* old = s.frame_exc_info;
  // The pointer is cleared before the release, because freeing frames and tracebacks can run
  // Python code that comes back to this state.
  s.frame_exc_info = nullptr;
  xpy_xdecref(old);
}

// ---- the operations of the dispatch ----

PyObject* frame_exc_info(PyObject* frame) {
  ExcState& s = exc();
  return s.frame_exc_info && frame ? api.PyDict_GetItem(s.frame_exc_info, frame) : nullptr;
}

int forget_frame_exc_info(PyObject* frame) {
  if (dprintf_enabled(kDbgExceptions))
    dprintf(kDbgExceptions, "entering forget_frame_exc_info for frame %s\n", describe_frame(frame).c_str());
  ExcState& s = exc();
  if (!s.frame_exc_info) return 0;
  ErrorStash stash;
  // The lookup comes first because deleting a missing key would raise KeyError, and most calls may
  // concern frames without an entry.
  if (frame && api.PyDict_GetItem(s.frame_exc_info, frame) && api.PyDict_DelItem(s.frame_exc_info, frame) != 0)
    api.PyErr_Clear();
  if (gc_exc_info_for_frame() != 0) api.PyErr_Clear();
  // An empty dictionary is dropped altogether, so later calls return at the null test;
  // set_frame_exc_info makes a new one when needed.
  if (!xpy_is_instance(s.frame_exc_info, api.PyDict_Type) || api.PyDict_Size(s.frame_exc_info) == 0) {
    PyObject* old = s.frame_exc_info;
    s.frame_exc_info = nullptr;
    xpy_decref(old);
  }
  return 0;
}

// Decides whether an exception event stops in the debugger, and then whether its details must be
// kept. Returns -1 when tracing is off or the report failed, and 0 otherwise, even when nothing
// was reported.
int dispatch_exception(dispatch_ctx* ctx, PyObject* exc_tuple) {
  dprintf(kDbgTrace, "---EXCEPTION---\n");
  prepare_python_call();  // the filters read the debugger's catch infos
  if (!gSelf.tracing) return -1;
  PyObject* frame = ctx->frame;
  if (!is_frame(frame) || !exc_tuple || xpy_type_of(exc_tuple) != api.PyTuple_Type ||
      api.PyTuple_Size(exc_tuple) == 0) {
    dprintf(kDbgTrace, "  exit 0\n");
    return 0;
  }
  // Computed before the stop decision, which reads it from gSelf. It stays there for
  // handle_exception_leaving_frame, where it holds back the quit callback.
  gSelf.ignoring_top_level_exception = ignored_top_level_exception(frame);
  PyObject* exc_type = api.PyTuple_GetItem(exc_tuple, 0);
  if (dprintf_enabled(kDbgTrace)) DPRINTF_REPR(kDbgTrace, "exc_type: ", exc_type);
  // When stop_here already says yes, the mode and type rules are not consulted, so
  // exiting_on_exception is not set on that path.
  if (stop_here(ctx, -1) || exception_stop_no_filters(ctx, exc_type)) {
    dprintf(kDbgTrace, "  dispatched=TRUE\n");
    if (report_exception_stop(frame, exc_tuple) != 0) {
      dprintf(kDbgTrace, "  failure\n");
      return -1;
    }
  }
  if (gSelf.ignoring_top_level_exception) return 0;
  if (!exception_leaves_unhandled(ctx, nullptr)) return 0;
  // Stored so that frame_exc_info can still supply the type, value and traceback once the frame is
  // being left.
  set_frame_exc_info(frame, exc_tuple);
  return 0;
}

// Reports an exception that leaves its frame unhandled and, at the bottom frame, ends the
// debugging of the thread. The info is the stored exception tuple; when it is null, the pending
// error is used.
int handle_exception_leaving_frame(dispatch_ctx* ctx, PyObject* info) {
  prepare_python_call();
  PyObject* frame = ctx->frame;
  thread_data* td = ctx->td;
  if (!is_frame(frame)) return 0;
  int rc = 0;
  if (exception_leaves_unhandled(ctx, nullptr)) {
    // Without the mutex the function returns at once, so the bottom-frame steps below are skipped
    // too.
    if (!dispatch_ctx_acquire_mutex(ctx)) return 0;
    PyObject* tuple = info ? xpy_newref(info) : nullptr;
    if (!tuple) {
      PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
      api.PyErr_Fetch(&type, &value, &tb);
      // The tuple gets references of its own, since PyErr_Restore takes back the fetched ones.
      // None stands in for a null part, which lets report_exception_stop recognise a missing
      // traceback.
      tuple = api.PyTuple_New(3);
      if (tuple) {
        api.PyTuple_SetItem(tuple, 0, xpy_newref(type ? type : api.Py_None));
        api.PyTuple_SetItem(tuple, 1, xpy_newref(value ? value : api.Py_None));
        api.PyTuple_SetItem(tuple, 2, xpy_newref(tb ? tb : api.Py_None));
      }
      api.PyErr_Restore(type, value, tb);
      if (!tuple) return -1;
    }
    {
      ErrorStash stash;
      rc = report_exception_stop(frame, tuple);
    }
    xpy_decref(tuple);
  }
  if (frame == td->bot_frame) {
    PyObject* old = td->bot_frame;
    // None marks a bottom frame that is gone, and no real frame compares equal to it. The old
    // reference is released only after the replacement is in place.
    td->bot_frame = xpy_newref(api.Py_None);
    xpy_xdecref(old);
    if (gSelf.autoquit && !gSelf.ignoring_top_level_exception) {
      dprintf(kDbgTrace, "QUIT_CB 1\n");
      if (dispatch_ctx_acquire_mutex(ctx)) {
        ErrorStash stash;
        PyObject* args = api.PyTuple_New(0);
        call_debugger_cb(gSelf.quit_cb, args, "quit callback");
        xpy_xdecref(args);
      }
    }
    // Set whether or not the quit callback ran. That callback's result is not passed on; the
    // caller gets the result of the report.
    td->debug_policy = -1;
  }
  return rc;
}

}  // namespace tsteptrap
