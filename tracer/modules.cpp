// Module registration: modules loaded before tracing, the import hook,
// modules registered by the debugger, and reload detection.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tracer/code_filename.h"
#include "tracer/conames.h"
#include "tracer/core.h"
#include "tracer/dprintf.h"
#include "tracer/helpers.h"
#include "tracer/rules.h"

namespace tsteptrap {
namespace {

// Logging comes first, because clearing the exception discards what dprintf_exception prints. The
// caller then goes on with none pending.
void report_failure(const char* text) {
  dprintf(kDbgFailures, "%s", text);
  dprintf_exception();
  api.PyErr_Clear();
}

// Calls import_cb with a module; its exception is reported and cleared.
void process_imported_module(PyObject* module) {
  // The flag stops recursion: an import made inside the callback comes back here through
  // import_hook and returns at once. None counts as no callback.
  if (gSelf.import_cb_active || !gSelf.import_cb || gSelf.import_cb == api.Py_None) return;
  gSelf.import_cb_active = true;
  PyObject* args = api.PyTuple_New(1);
  if (args) api.PyTuple_SetItem(args, 0, xpy_newref(module));
  call_debugger_cb(gSelf.import_cb, args, "import callback");
  xpy_xdecref(args);
  gSelf.import_cb_active = false;
}

// The prefix has 25 characters, and detect_module_reloads tests for that length as a literal, so
// the two must change together.
const char* kShellPrefix = "x-trelide-python-shell://";

// Appends the file path to gSelf.new_imports when the code object is the top level of a real file.
// Returns 0 when a path was added or the code was skipped, and -1 on an error. Duplicates are
// kept, so a module body that runs twice before the list is taken is in it twice.
int detect_module_reloads(PyObject* code) {
  const char* path = LookupCOPathname(code);
  if (dprintf_enabled(kDbgTrace)) {
    const char* shown = path ? path : "(NULL)";
    for (const char* p = path; p && *p; ++p)
      if (static_cast<unsigned char>(*p) >= 128) shown = "(non-ascii string)";
    dprintf(kDbgTrace, "MODULE RELOAD DETECTION: %s\n", shown);
  }
  if (!path && api.PyErr_Occurred()) {
    dprintf(kDbgTrace, "Exception occurred in __tracer_detect_module_reloads\n");
    return -1;
  }
  PyObject* name = api.PyObject_GetAttrString(code, "co_name");
  const char* text = name ? str_as_utf8(name) : nullptr;
  bool module_code = text && (std::strcmp(text, "<module>") == 0 || std::strcmp(text, "?") == 0);
  if (!module_code) dprintf(kDbgTrace, "NON-BLANK/UNKNOWN CODE NAME: %s\n", text ? text : "(NULL)");
  xpy_xdecref(name);
  api.PyErr_Clear();
  if (!module_code) return 0;
  if (!path) {
    dprintf(kDbgTrace, "NULL FILE NAME\n");
    return 0;
  }
  std::string_view file = path;
  // Names such as <string> have no file behind them. The empty test must come first, as front()
  // and back() are undefined on an empty view.
  if (file.empty() || (file.front() == '<' && file.back() == '>')) {
    dprintf(kDbgTrace, "PSEUDO FILE NAME\n");
    return 0;
  }
  if (file.size() >= 25 && file.starts_with(kShellPrefix)) {
    dprintf(kDbgTrace, "SPECIAL FILE NAME\n");
    return 0;
  }
  if (!gSelf.new_imports && !(gSelf.new_imports = api.PyList_New(0))) return -1;
  PyObject* entry = xpy_str(path);
  int rc = entry ? api.PyList_Append(gSelf.new_imports, entry) : -1;
  xpy_xdecref(entry);
  if (rc != 0) return -1;
  dprintf(kDbgTrace, "ADDED TO MODULE LIST\n");
  return 0;
}

PyObject* call_default_import(PyObject* args, PyObject* kwargs) {
  if (api.PyObject_Call) return api.PyObject_Call(gSelf.default_import, args, kwargs);
  return api.PyEval_CallObjectWithKeywords(gSelf.default_import, args, kwargs);
}

}  // namespace

// The new list is in place before the old one is released. If the allocation fails the field
// becomes null, and detect_module_reloads makes a list when it needs one.
void reset_new_imports() {
  PyObject* fresh = api.PyList_New(0);
  PyObject* old = gSelf.new_imports;
  gSelf.new_imports = fresh;
  xpy_xdecref(old);
  api.PyErr_Clear();
}

// True when the frame's locals and globals are the same dict, which holds for module code but not
// for functions or class bodies. A failure is logged and answers false.
bool is_module_toplevel_frame(PyObject* frame, co_entry* entry) {
  // Function code always gets locals of its own: no need to build them. The
  // flags are read once per code object and kept in its entry.
  long flags = entry ? entry->co_flags : -1;
  // -1 stands for flags not known yet. If reading co_flags fails, -1 stays in entry, so the next
  // call tries again and this one falls through to comparing the dicts.
  if (flags < 0) {
    if (PyObject* code = api.PyFrame_GetCode(frame)) {
      PyObject* value = api.PyObject_GetAttrString(code, "co_flags");
      long long v = value ? xpy_as_long(value) : -1;
      xpy_xdecref(value);
      xpy_decref(code);
      if (v >= 0) flags = static_cast<long>(v);
      if (entry) entry->co_flags = flags;
    }
    api.PyErr_Clear();
  }
  constexpr long kNewLocals = 0x0002;
  if (flags >= 0 && (flags & kNewLocals)) return false;
  PyObject* locals = get_frame_locals(frame);
  PyObject* globals = locals ? get_frame_globals(frame) : nullptr;
  bool answer = globals && locals == globals;
  if (!globals) report_failure("Failure in is_module_toplevel_frame\n");
  xpy_xdecref(locals);
  xpy_xdecref(globals);
  return answer;
}

// Has the path of the frame's code resolved before detect_module_reloads looks it up. If that
// leaves no path and a pending exception, detect_module_reloads returns -1 for it.
int tracer_top_level_call(PyObject* frame) {
  if (!is_frame(frame)) return 0;
  PyObject* code = api.PyFrame_GetCode(frame);
  if (!code) return -1;
  int rc = 0;
  if (!LookupCOPathname(code)) {
    if (api.PyErr_Occurred()) {
      rc = -1;
    } else {
      resolve_full_path_for_frame(frame, true);
    }
  }
  if (rc == 0 && detect_module_reloads(code) != 0) rc = -1;
  xpy_decref(code);
  return rc;
}

// Runs the import callback, works out the module's full path, then resolves breakpoints for the
// module and for the path. The returned pointer leads into a static string that the next call may
// overwrite, so copy it before registering another module. Null means no path was found.
const char* register_module_direct(PyObject* module) {
  dprintf(kDbgTrace, "Entering register_module_direct()\n");
  DPRINTF_REPR(kDbgTrace, "mod = ", module);
  process_imported_module(module);
  static std::string file;
  const char* answer = nullptr;
  PyObject* dict = api.PyObject_GetAttrString(module, "__dict__");
  if (dict && xpy_is_instance(dict, api.PyDict_Type)) {
    PyObject* mod_file = api.PyDict_GetItem(dict, gSelf.file_string);
    if (const char* full = get_full_path_using_canonical_pathnames(dict, mod_file, nullptr, true)) {
      file = full;
      answer = file.c_str();
    }
  }
  xpy_xdecref(dict);
  api.PyErr_Clear();
  resolve_bp_filenames_for_module(module);
  if (answer) tracer_resolve_bp_filenames(answer);
  dprintf(kDbgTrace, "Leaving register_module_direct()\n");
  return answer;
}

void initial_module_scan() {
  PyObject* modules = api.PySys_GetObject("modules");
  PyObject* values = nullptr;
  if (modules)
    values = api.PyMapping_Values ? api.PyMapping_Values(modules) : api.PyObject_CallMethod(modules, "values", nullptr);
  // The list is a snapshot: the import callback may import more modules during the loop, and that
  // must not change what is being walked. It also makes a values() view indexable.
  PyObject* list = values ? call_with_arg(api.PyList_Type, values) : nullptr;
  xpy_xdecref(values);
  if (!list) {
    report_failure("Failure in initial_module_scan\n");
    return;
  }
  Py_ssize_t n = api.PyList_Size(list);
  dprintf(kDbgTrace, "INITIAL MODULE SCAN: %i PREVIOUSLY LOADED MODULES\n", static_cast<int>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* m = api.PyList_GetItem(list, i);
    if (xpy_is_instance(m, api.PyModule_Type)) register_module_direct(m);
  }
  xpy_decref(list);
  PyObject* argv = api.PySys_GetObject("argv");
  if (argv && xpy_is_instance(argv, api.PyList_Type) && api.PyList_Size(argv) > 0) {
    PyObject* script = api.PyList_GetItem(argv, 0);
    const char* text = script && is_str(script) ? str_as_utf8(script) : nullptr;
    if (text && *text) {
      if (const char* full = get_full_path_using_canonical_pathnames(nullptr, script, nullptr, false))
        tracer_resolve_bp_filenames(std::string(full).c_str());
    }
  }
  if (api.PyErr_Occurred()) report_failure("Failure in initial_module_scan\n");
}

// Walks each thread's stack from the innermost frame outwards and passes module-level frames to
// tracer_top_level_call, so modules whose bodies are still running get into the new import list.
// One failure ends the whole scan, not just that thread.
void initial_frame_scan() {
  void* me = api.PyThreadState_Get();
  void* interp = api.PyThreadState_GetInterpreter(me);
  if (!interp) return;
  std::vector<void*> states;
  for (void* ts = api.PyInterpreterState_ThreadHead(interp); ts; ts = api.PyThreadState_Next(ts)) states.push_back(ts);
  for (void* ts : states) {
    for (PyObject* f = api.PyThreadState_GetFrame(ts); f;) {
      if (!is_internal_frame(f) && is_module_toplevel_frame(f) && tracer_top_level_call(f) != 0) {
        xpy_decref(f);
        report_failure("Failure in initial_frame_scan\n");
        return;
      }
      PyObject* back = get_frame_back(f);
      xpy_decref(f);
      f = back;
    }
  }
  api.PyErr_Clear();
}

// Puts this module's __import__ into the builtins dict of the current frame. Once
// gSelf.import_hook is set, a further call returns 0 and changes nothing.
int install_import_hook() {
  dprintf(kDbgTrace, "********************* INSTALLING TRACE HOOK ***********************\n");
  if (gSelf.import_hook) {
    dprintf(kDbgTrace, "NOT INSTALLING TRACE HOOK\n");
    return 0;
  }
  PyObject* hook = api.PyObject_GetAttrString(gSelf.module, "__import__");
  if (!hook) return -1;
  PyObject* home = xpy_str(xpy.kind == 2 ? "__builtin__" : "builtins");
  int rc = home ? api.PyObject_SetAttrString(hook, "__module__", home) : -1;
  xpy_xdecref(home);
  if (rc != 0) {
    xpy_decref(hook);
    return -1;
  }
  // The 2 asks for equality: 1 means equal, 0 different and -1 an error. Both nonzero results are
  // refused, since a hook that had itself as default import would call itself without end.
  int same = api.PyObject_RichCompareBool(hook, gSelf.default_import, 2);
  if (same != 0) {
    xpy_decref(hook);
    api.PyErr_Clear();
    xpy_raise(api.PyExc_AssertionError, "The default import hook cannot be equal to our import hook");
    return -1;
  }
  PyObject* frame = api.PyThreadState_GetFrame(api.PyThreadState_Get());
  if (!frame) {
    dprintf(kDbgTrace, "Did not install __import__ hook: no PyFrame found\n");
    gSelf.import_hook = hook;
  } else {
    PyObject* builtins = nullptr;
    // PyFrame_GetBuiltins returns a new reference while the field read yields a borrowed one; the
    // extra incref lets both paths share the single release below.
    if (api.PyFrame_GetBuiltins) {
      builtins = api.PyFrame_GetBuiltins(frame);
    } else if (xpy.off.f_builtins >= 0) {
      builtins = field<PyObject*>(frame, xpy.off.f_builtins);
      if (builtins) xpy_incref(builtins);
    }
    xpy_decref(frame);
    PyObject* key = xpy_str("__import__");
    if (key && builtins && xpy_is_instance(builtins, api.PyDict_Type) && api.PyDict_SetItem(builtins, key, hook) == 0) {
      gSelf.import_hook = hook;
    } else {
      xpy_decref(hook);
      rc = -1;
    }
    xpy_xdecref(key);
    xpy_xdecref(builtins);
  }
  dprintf(kDbgTrace, "********************* DONE INSTALLING TRACE HOOK ***********************\n");
  return rc;
}

// Does the real import first and hands its result back unchanged, null included. Breakpoints and
// the import callback follow, and just for threads under trace. errno is put back to its value on
// entry.
PyObject* import_hook(PyObject*, PyObject* args, PyObject* kwargs) {
  int saved_errno = errno;
  void* ts = api.PyThreadState_Get();
  ensure_thread_traced(ts);
  thread_data* td = find_thread_data(ts);
  ++gSelf.import_hook_calls;
  PyObject* result = call_default_import(args, kwargs);
  if (gSelf.tracing && td && td->tracing) {
    if (!result) {
      dprintf(kDbgFailures, "IMPORT HOOK returning NULL\n");
      dprintf_exception();
    } else {
      bool took = false;
      // A thread that already holds the mutex must not take it again: with mutex_thread_id 7 and
      // td->thread_id 7, took stays false and the release below is skipped too.
      if (gSelf.mutex_thread_id == -1 || gSelf.mutex_thread_id != td->thread_id) {
        took = acquire_stepserver_mutex(td);
        if (!took) dprintf(kDbgFailures, "Failed to acquire mutex in process_imported_module!");
      }
      api.PyThreadState_EnterTracing(ts);
      // For "import a.b" without a from list, __import__ returns package a, so that is the module
      // handled here.
      resolve_bp_filenames_for_module(result);
      process_imported_module(result);
      sub_language_after_import(td);
      api.PyThreadState_LeaveTracing(ts);
      if (took) release_stepserver_mutex(td);
    }
  }
  errno = saved_errno;
  return result;
}

// Returns a new reference and never null: None stands for disabled checksums, a missing callback
// and failures alike.
PyObject* get_file_checksum(const char* file_name) {
  if (!gSelf.checksums_enabled || !gSelf.get_checksum_cb) return xpy_newref(api.Py_None);
  dprintf(kDbgBreaks, "Getting checksum for %s\n", file_name);
  prepare_python_call();
  thread_data* td = current_thread_data();
  if (!td) {
    api.PyErr_Clear();
    return xpy_newref(api.Py_None);
  }
  auto* ctx = static_cast<dispatch_ctx*>(td->dispatch_ctx);
  bool took = false;
  // With a dispatch context the mutex is taken through it and not released here; without one this
  // function takes it and must release it, which took records.
  if (ctx) {
    if (!dispatch_ctx_acquire_mutex(ctx)) return xpy_newref(api.Py_None);
  } else {
    if (!acquire_stepserver_mutex(td)) return xpy_newref(api.Py_None);
    took = true;
  }
  PyObject* name = xpy_str(file_name);
  PyObject* result = name ? call_with_arg(gSelf.get_checksum_cb, name) : nullptr;
  xpy_xdecref(name);
  if (took) release_stepserver_mutex(td);
  if (!result) {
    report_failure("Failure: get_file_checksum()\n");
    return xpy_newref(api.Py_None);
  }
  return result;
}

}  // namespace tsteptrap
