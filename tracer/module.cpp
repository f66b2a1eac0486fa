// The module surface of tsteptrap: its method table and its initialisation,
// for 2.x (Py_InitModule4) and 3.x (PyModule_Create2). The functions live in
// the files faces.h names; the work in the C++ core beside them.
#include <memory>
#include <string>

#include "platform/tracer_os/os_mutex.h"
#include "tracer/core.h"
#include "tracer/dprintf.h"
#include "tracer/faces.h"
#include "tracer/helpers.h"
#include "tracer/rules.h"

namespace tsteptrap {
namespace {

// F is deduced from the argument, so functions of different signatures fit one column of the
// table, such as m_import with its keyword dictionary beside those that take only self and a
// tuple. The cast drops the signature, which leaves the METH_ flags in g_methods as the only
// record of how to call the function: a flag that disagrees with the real parameters would still
// compile.
template <class F>
PyCFunction fn(F f) {
  // The step through void (*)() is there because compilers that warn about casts between unlike
  // function types accept that type as a neutral middle; the address itself does not change. The
  // function must be called again through the type its flags imply.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef g_methods[] = {
    {"init", fn(m_init), METH_VARARGS,
     "init($module, idle_period, exception_mode, install_thread_hooks_cb, get_checksum_cb, idle_cb, line_cb,"
     " return_cb, exception_cb, quit_cb, import_cb, default_import, internal_modules_map, /)\n--\n\n"
     "Initialise the tracer with its idle period, exception mode and the debugger's callbacks."},
    {"reset", fn(m_reset), METH_VARARGS,
     "reset($module, /)\n--\n\n"
     "Stop tracing and clear threads, breakpoints, exception settings and module tables."},
    {"destroy", fn(m_destroy), METH_VARARGS,
     "destroy($module, /)\n--\n\n"
     "Stop tracing and clear the tracer's state, as reset() does."},
    {"set_autoquit", fn(m_set_autoquit), METH_VARARGS,
     "set_autoquit($module, flag, /)\n--\n\n"
     "Set whether quit_cb is called when the bottom frame returns."},
    {"set_idle_period", fn(m_set_idle_period), METH_VARARGS,
     "set_idle_period($module, seconds, /)\n--\n\n"
     "Set how often the idle callback is called; 0 turns it off."},
    {"set_debug_all_threads", fn(m_set_debug_all_threads), METH_VARARGS,
     "set_debug_all_threads($module, flag, /)\n--\n\n"
     "Set whether other threads wait for the debugger while one is stopped (else their events are ignored)."},
    {"set_debug_thread_cb", fn(m_set_debug_thread_cb), METH_VARARGS,
     "set_debug_thread_cb($module, cb, /)\n--\n\n"
     "Set the callable that decides per thread whether it is debugged."},
    {"set_dprintf_mask", fn(m_set_dprintf_mask), METH_VARARGS,
     "set_dprintf_mask($module, mask, /)\n--\n\n"
     "Set the bit mask of debug output categories."},
    {"get_dprintf_mask", fn(m_get_dprintf_mask), METH_VARARGS,
     "get_dprintf_mask($module, /)\n--\n\n"
     "Return the bit mask of debug output categories."},
    {"start_trace", fn(m_start_trace), METH_VARARGS,
     "start_trace($module, /)\n--\n\n"
     "Start tracing every thread."},
    {"stop_trace", fn(m_stop_trace), METH_VARARGS,
     "stop_trace($module, /)\n--\n\n"
     "Stop tracing every thread."},
    {"step_into", fn(m_step_into), METH_VARARGS,
     "step_into($module, /)\n--\n\n"
     "Stop at the next event of the calling thread."},
    {"step_over", fn(m_step_over), METH_VARARGS,
     "step_over($module, /)\n--\n\n"
     "Stop at the next event in the current frame or a caller."},
    {"step_over_line", fn(m_step_over_line), METH_VARARGS,
     "step_over_line($module, /)\n--\n\n"
     "Stop at the next line of the current frame or a caller."},
    {"step_over_line_range", fn(m_step_over_line_range), METH_VARARGS,
     "step_over_line_range($module, first, last, /)\n--\n\n"
     "Step over, not stopping on lines first to last of the current frame."},
    {"step_out", fn(m_step_out), METH_VARARGS,
     "step_out($module, /)\n--\n\n"
     "Stop when the current frame returns."},
    {"step_out_to_frame", fn(m_step_out_to_frame), METH_VARARGS,
     "step_out_to_frame($module, frame, /)\n--\n\n"
     "Stop at the next event in frame or one of its callers."},
    {"continue_run", fn(m_continue_run), METH_VARARGS,
     "continue_run($module, /)\n--\n\n"
     "Run on, stopping only at breakpoints and exceptions."},
    {"stop", fn(m_stop), METH_VARARGS,
     "stop($module, /)\n--\n\n"
     "Stop at the next event of the calling thread."},
    {"get_threads", fn(m_get_threads), METH_VARARGS,
     "get_threads($module, /)\n--\n\n"
     "Return the list of tstate ids of the known threads."},
    {"get_curr_frame", fn(m_get_curr_frame), METH_VARARGS,
     "get_curr_frame($module, tstate_id, /)\n--\n\n"
     "Return the frame in which the given thread is stopped."},
    {"get_thread_name", fn(m_get_thread_name), METH_VARARGS,
     "get_thread_name($module, tstate_id, /)\n--\n\n"
     "Return the name of the given thread, or None."},
    {"is_botframe", fn(m_is_botframe), METH_VARARGS,
     "is_botframe($module, frame, /)\n--\n\n"
     "Return 1 when frame is the calling thread's bottom frame, else 0."},
    {"get_tracing", fn(m_get_tracing), METH_VARARGS,
     "get_tracing($module, /)\n--\n\n"
     "Return 1 when any thread is known to the tracer, else 0."},
    {"set_break", fn(m_set_break), METH_VARARGS,
     "set_break($module, filename, checksum, lineno, enabled, temporary, cond, ignore_count, /)\n--\n\n"
     "Add a breakpoint and return its id."},
    {"clear_breaks", fn(m_clear_breaks), METH_VARARGS,
     "clear_breaks($module, filename, lineno, /)\n--\n\n"
     "Remove the breakpoints at that file and line."},
    {"enable_breaks", fn(m_enable_breaks), METH_VARARGS,
     "enable_breaks($module, filename, lineno, flag, /)\n--\n\n"
     "Enable or disable the breakpoints at that file and line."},
    {"ignore_breaks", fn(m_ignore_breaks), METH_VARARGS,
     "ignore_breaks($module, filename, lineno, count, /)\n--\n\n"
     "Set the ignore count of the breakpoints at that file and line."},
    {"set_breaks_cond", fn(m_set_breaks_cond), METH_VARARGS,
     "set_breaks_cond($module, filename, lineno, cond, /)\n--\n\n"
     "Set the condition (None for none) of the breakpoints at that file and line."},
    {"clear_all_breaks", fn(m_clear_all_breaks), METH_VARARGS,
     "clear_all_breaks($module, /)\n--\n\n"
     "Remove every breakpoint."},
    {"get_breaks", fn(m_get_breaks), METH_VARARGS,
     "get_breaks($module, filename, lineno, /)\n--\n\n"
     "Return (id, enabled, temporary, cond, ignore_count, hit_count) for each breakpoint at that file and line."},
    {"get_file_breaks", fn(m_get_file_breaks), METH_VARARGS,
     "get_file_breaks($module, filename, /)\n--\n\n"
     "Return (lineno, id, enabled, temporary, cond, ignore_count, hit_count) for each breakpoint of that file."},
    {"set_exception_mode", fn(m_set_exception_mode), METH_VARARGS,
     "set_exception_mode($module, mode, /)\n--\n\n"
     "Set when exceptions stop: 0 never, 1 always, 2 unhandled only, 4 and 5 by the catch-info list."},
    {"get_exception_mode", fn(m_get_exception_mode), METH_VARARGS,
     "get_exception_mode($module, /)\n--\n\n"
     "Return the exception mode."},
    {"ignore_exception_loc", fn(m_ignore_exception_loc), METH_VARARGS,
     "ignore_exception_loc($module, filename, lineno, ignore, /)\n--\n\n"
     "Ignore exceptions at that location, or stop ignoring them when ignore is 0."},
    {"exception_loc_ignored", fn(m_exception_loc_ignored), METH_VARARGS,
     "exception_loc_ignored($module, filename, lineno, /)\n--\n\n"
     "Return 1 when exceptions at that location are ignored, else 0."},
    {"clear_exception_ignores", fn(m_clear_exception_ignores), METH_VARARGS,
     "clear_exception_ignores($module, /)\n--\n\n"
     "Forget every ignored exception location."},
    {"exiting_on_exception", fn(m_exiting_on_exception), METH_VARARGS,
     "exiting_on_exception($module, /)\n--\n\n"
     "Return 1 when the calling thread is exiting on an unhandled exception with autoquit on, else 0."},
    {"set_always_stop_excepts", fn(m_set_always_stop_excepts), METH_VARARGS,
     "set_always_stop_excepts($module, exceptions, /)\n--\n\n"
     "Set the tuple of exception types that always stop; () clears it."},
    {"get_always_stop_excepts", fn(m_get_always_stop_excepts), METH_VARARGS,
     "get_always_stop_excepts($module, /)\n--\n\n"
     "Return the tuple of exception types that always stop."},
    {"set_never_stop_excepts", fn(m_set_never_stop_excepts), METH_VARARGS,
     "set_never_stop_excepts($module, exceptions, /)\n--\n\n"
     "Set the tuple of exception types that never stop; () clears it."},
    {"get_never_stop_excepts", fn(m_get_never_stop_excepts), METH_VARARGS,
     "get_never_stop_excepts($module, /)\n--\n\n"
     "Return the tuple of exception types that never stop."},
    {"set_exc_catch_info_list", fn(m_set_exc_catch_info_list), METH_VARARGS,
     "set_exc_catch_info_list($module, catch_infos, /)\n--\n\n"
     "Set the list of catch-info objects used by exception modes 4 and 5."},
    {"get_new_imports", fn(m_get_new_imports), METH_VARARGS,
     "get_new_imports($module, /)\n--\n\n"
     "Return the file names of modules run since the last call and start a new list."},
    {"register_module", fn(m_register_module), METH_VARARGS,
     "register_module($module, module, /)\n--\n\n"
     "Register a loaded module and return its file name, or None."},
    {"get_registered_module_count", fn(m_get_registered_module_count), METH_VARARGS,
     "get_registered_module_count($module, /)\n--\n\n"
     "Return the number of registered modules."},
    {"register_sub_language_hook", fn(m_register_sub_language_hook), METH_VARARGS,
     "register_sub_language_hook($module, hook, /)\n--\n\n"
     "Add a sub-language hook to be loaded."},
    {"sub_language_get_active_hook", fn(m_sub_language_get_active_hook), METH_VARARGS,
     "sub_language_get_active_hook($module, tstate_id, /)\n--\n\n"
     "Return the given thread's active sub-language hook, or None."},
    {"sub_language_get_frame_category", fn(m_sub_language_get_frame_category), METH_VARARGS,
     "sub_language_get_frame_category($module, tstate_id, frame, /)\n--\n\n"
     "Return the sub-language category of frame for that thread: 1, 0 or -1."},
    {"add_to_tstate_tracing", fn(m_add_to_tstate_tracing), METH_VARARGS,
     "add_to_tstate_tracing($module, value, /)\n--\n\n"
     "Enter (value > 0) or leave (value < 0) the calling thread's tracing state that many times."},
    {"get_tstate_tracing", fn(m_get_tstate_tracing), METH_VARARGS,
     "get_tstate_tracing($module, /)\n--\n\n"
     "Return the calling thread state's tracing counter."},
    {"set_tstate_use_tracing", fn(m_set_tstate_use_tracing), METH_VARARGS,
     "set_tstate_use_tracing($module, value, /)\n--\n\n"
     "Set the calling thread state's use_tracing flag where the interpreter has one."},
    {"get_tstate_use_tracing", fn(m_get_tstate_use_tracing), METH_VARARGS,
     "get_tstate_use_tracing($module, /)\n--\n\n"
     "Return the calling thread state's use_tracing flag, or 1 where the interpreter has none."},
    {"set_use_eval_frame", fn(m_set_use_eval_frame), METH_VARARGS,
     "set_use_eval_frame($module, flag, /)\n--\n\n"
     "Set whether the frame-evaluation hook is installed while tracing."},
    {"get_use_eval_frame", fn(m_get_use_eval_frame), METH_VARARGS,
     "get_use_eval_frame($module, /)\n--\n\n"
     "Return whether the frame-evaluation hook is used."},
    {"set_use_idle_thread", fn(m_set_use_idle_thread), METH_VARARGS,
     "set_use_idle_thread($module, flag, /)\n--\n\n"
     "Set whether the idle thread runs while tracing (3.7 and later)."},
    {"get_use_idle_thread", fn(m_get_use_idle_thread), METH_VARARGS,
     "get_use_idle_thread($module, /)\n--\n\n"
     "Return whether the idle thread is used."},
    {"set_save_and_restore_errno", fn(m_set_save_and_restore_errno), METH_VARARGS,
     "set_save_and_restore_errno($module, flag, /)\n--\n\n"
     "Set whether errno is saved and restored around each dispatch."},
    {"get_save_and_restore_errno", fn(m_get_save_and_restore_errno), METH_VARARGS,
     "get_save_and_restore_errno($module, /)\n--\n\n"
     "Return whether errno is saved and restored around each dispatch."},
    {"set_use_canonical_pathnames", fn(m_set_use_canonical_pathnames), METH_VARARGS,
     "set_use_canonical_pathnames($module, flag, /)\n--\n\n"
     "Set whether files are identified through canonical path names."},
    {"get_use_canonical_pathnames", fn(m_get_use_canonical_pathnames), METH_VARARGS,
     "get_use_canonical_pathnames($module, /)\n--\n\n"
     "Return whether canonical path names are used."},
    {"acquire_stepserver_mutex", fn(m_acquire_stepserver_mutex), METH_VARARGS,
     "acquire_stepserver_mutex($module, /)\n--\n\n"
     "Take the debugger-server mutex for the calling thread; return 1 or 0."},
    {"release_stepserver_mutex", fn(m_release_stepserver_mutex), METH_VARARGS,
     "release_stepserver_mutex($module, /)\n--\n\n"
     "Release the debugger-server mutex once."},
    {"is_stepserver_mutex_held", fn(m_is_stepserver_mutex_held), METH_VARARGS,
     "is_stepserver_mutex_held($module, /)\n--\n\n"
     "Return 1 when the calling thread holds the debugger-server mutex, else 0."},
    {"raise_exception", fn(m_raise_exception), METH_VARARGS,
     "raise_exception($module, thread, exc, /)\n--\n\n"
     "Raise exc in the calling thread at its next event; None clears it (thread is not used)."},
    {"get_frame_file", fn(m_get_frame_file), METH_VARARGS,
     "get_frame_file($module, frame, /)\n--\n\n"
     "Return the full path of the frame's file, or None."},
    {"get_current_tstate_id", fn(m_get_current_tstate_id), METH_VARARGS,
     "get_current_tstate_id($module, /)\n--\n\n"
     "Return the calling thread's tstate id."},
    {"get_thread_ident_for_tstate_id", fn(m_get_thread_ident_for_tstate_id), METH_VARARGS,
     "get_thread_ident_for_tstate_id($module, tstate_id, /)\n--\n\n"
     "Return the thread id for a tstate id, or None."},
    {"is_internal_frame", fn(m_is_internal_frame), METH_VARARGS,
     "is_internal_frame($module, frame, /)\n--\n\n"
     "Return whether the frame's file is a key of internal_modules_map."},
    {"fork_ok", fn(m_fork_ok), METH_VARARGS,
     "fork_ok($module, /)\n--\n\n"
     "Reset the idle timing in the child process after a fork."},
    {"getpid", fn(m_getpid), METH_VARARGS,
     "getpid($module, /)\n--\n\n"
     "Return the process id."},
    {"enable_checksums", fn(m_enable_checksums), METH_VARARGS,
     "enable_checksums($module, flag, /)\n--\n\n"
     "Set whether breakpoint files are also identified by checksum."},
    {"get_changed_bps_lists", fn(m_get_changed_bps_lists), METH_VARARGS,
     "get_changed_bps_lists($module, /)\n--\n\n"
     "Return (removed_ids, changed) for breakpoints changed since the last call."},
    {"PyFile_SetEncoding", fn(m_PyFile_SetEncoding), METH_VARARGS,
     "PyFile_SetEncoding($module, file, encoding, /)\n--\n\n"
     "Set the encoding of a file object through the interpreter."},
    {"PyFile_WriteObject", fn(m_PyFile_WriteObject), METH_VARARGS,
     "PyFile_WriteObject($module, object, file, flags, /)\n--\n\n"
     "Write object to file through the interpreter."},
    {"GetFileBufferCount", fn(m_GetFileBufferCount), METH_VARARGS,
     "GetFileBufferCount($module, file, /)\n--\n\n"
     "Return -1: the buffer count of a file is not known."},
    {"CopyIntoBuffer", fn(m_CopyIntoBuffer), METH_VARARGS,
     "CopyIntoBuffer($module, buffer, offset, data, /)\n--\n\n"
     "Copy data into buffer from offset, cut to fit; return the count copied."},
    {"PyFrame_LocalsToFast", fn(m_PyFrame_LocalsToFast), METH_VARARGS,
     "PyFrame_LocalsToFast($module, frame, clear, /)\n--\n\n"
     "Copy the frame's locals dictionary back into its fast locals."},
    {"breakpointhook", fn(m_breakpointhook), METH_VARARGS,
     "breakpointhook($module, /)\n--\n\n"
     "Stop in the caller now (the target of breakpoint())."},
    {"atexit_func", fn(m_atexit_func), METH_VARARGS,
     "atexit_func($module, /)\n--\n\n"
     "Stop the idle thread at process exit."},
    {"trace_dispatch", fn(m_trace_dispatch), METH_VARARGS,
     "trace_dispatch($module, frame, event, arg, /)\n--\n\n"
     "The tracer's trace function."},
    {"bootstrap_new_thread", fn(m_bootstrap_new_thread), METH_VARARGS,
     "bootstrap_new_thread($module, frame, event, arg, /)\n--\n\n"
     "The trace function that starts tracing a new thread."},
    {"thread_exiting", fn(m_thread_exiting), METH_VARARGS,
     "thread_exiting($module, /)\n--\n\n"
     "Forget the calling thread."},
    {"__import__", fn(m_import), METH_VARARGS | METH_KEYWORDS,
     "__import__($module, *args, **kwargs)\n--\n\n"
     "Import through the interpreter's __import__ and register the imported module."},
    {"lookup_canonical_pathname", fn(m_lookup_canonical_pathname), METH_VARARGS,
     "lookup_canonical_pathname($module, pathname, checksum=None, /)\n--\n\n"
     "Return the canonical name of a path, or None."},
    {"register_canonical_pathname", fn(m_register_canonical_pathname), METH_VARARGS,
     "register_canonical_pathname($module, pathname, checksum=None, /)\n--\n\n"
     "Register a path; return (canonical name or None, is_new)."},
    {"set_dprintf_file", fn(m_set_dprintf_file), METH_VARARGS,
     "set_dprintf_file($module, file, fileno, handle, /)\n--\n\n"
     "Set the file object, file number and handle the debug output goes to."},
    {nullptr, nullptr, 0, nullptr},
};
// The count is of rows, end marker included, so adding or dropping a function means changing the
// 88 and the 87 in the message together. The interpreter gets no length and reads rows until it
// meets a null name, so the marker must stay last: a function placed after it would not be
// registered, though this check could still pass.
static_assert(sizeof(g_methods) / sizeof(g_methods[0]) == 88, "87 functions and the end marker");

// Fails the module's set-up with ImportError: the reason, and the text of
// the interpreter's own error when one is pending. A module made by
// PyModule_Create2 (3.x) is released; 2.x's belongs to sys.modules.
PyObject* setup_failed(std::string reason, PyObject* module = nullptr) {
  // A failing interpreter call usually leaves its own error pending. Its text is folded into
  // reason here, because the ImportError set at the end takes its place. With nothing pending,
  // reason goes out as it was passed.
  if (api.PyErr_Occurred()) {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    // PyErr_Fetch clears the pending error and hands its three references to this function, which
    // is why they are released below. It has to come before PyObject_Repr, which should not run
    // with an error pending.
    api.PyErr_Fetch(&type, &value, &tb);
    // The fetched value may be null or a bare argument instead of an exception object. Normalizing
    // makes it an instance, so that its repr names the exception type too. The call may replace
    // each of the three pointers, hence the addresses.
    api.PyErr_NormalizeException(&type, &value, &tb);
    PyObject* text = value ? api.PyObject_Repr(value) : nullptr;
    const char* utf8 = text ? str_as_utf8(text) : nullptr;
    // The characters are copied into reason while text is still held, since utf8 may point into
    // that object and would dangle once it is released. A failed repr or conversion gives null,
    // and reason then stays without a suffix. With a MemoryError pending, "out of memory" becomes
    // "out of memory: MemoryError()".
    if (utf8) reason += std::string(": ") + utf8;
    xpy_xdecref(text);
    xpy_xdecref(type);
    xpy_xdecref(value);
    xpy_xdecref(tb);
    // The repr or the conversion above can raise an error of its own; it is dropped so that it
    // cannot mix with the ImportError set below.
    api.PyErr_Clear();
  }
  // Callers pass module only once it exists; the two failures before that point in init_module
  // leave it null. On 3.x PyModule_Create2 gave a new reference, and since the import gets
  // nullptr, this is the place that has to drop it.
  if (module && xpy.kind == 3) xpy_decref(module);
  // init_module stores this pointer without taking a reference, so after the release above it
  // could refer to a freed module.
  gSelf.module = nullptr;
  // This comes last because PyErr_Clear above would otherwise wipe the new error. Returning null
  // with an error set is how a 3.x init function reports failure, so callers can simply return the
  // result of setup_failed.
  xpy_import_error(reason);
  return nullptr;
}

// Both entry points at the end run this. xpy_init has to succeed before api and xpy are used to
// make the module, and the module has to exist before its attribute is set. A failure returns null
// with an exception set; members of gSelf such as paths that were made before it stay in place,
// and a later attempt reuses them.
PyObject* init_module() {
  if (xpy_init() != 0) {
    // No module exists yet and this run has not touched gSelf.module, so there is nothing for
    // setup_failed to undo; xpy.failure carries the reason.
    xpy_import_error(xpy.failure);
    return nullptr;
  }
  PyObject* module = nullptr;
  if (xpy.kind == 2) {
    // The last argument is the API version the module claims to be built for. The interpreter
    // compares it with its own and warns when they differ, so it comes from xpy.version at run
    // time instead of a constant fixed at build time. The reference returned is borrowed.
    module = api.Py_InitModule4("tsteptrap", g_methods, nullptr, nullptr, xpy.version.api);
  } else {
    // The structure is built at run time because its layout depends on the interpreter version;
    // the template only supplies the values. The size of -1 declares that the module keeps its
    // state in globals, as it does in gSelf, and so does not support separate copies per
    // sub-interpreter. g_methods is the same table that 2.x gets.
    ModuleDefTemplate tpl{"tsteptrap", nullptr, -1, g_methods, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    PyObject* def = xpy_build_module_def(tpl);
    if (!def) return setup_failed("the module definition could not be built");
    // The module keeps a pointer to def, so the definition has to stay alive as long as the module
    // does.
    module = api.PyModule_Create2(def, xpy.version.api);
  }
  // Both branches end here. A null module usually comes with an interpreter error pending, which
  // setup_failed adds to the message; no module is passed, as there is none to release.
  if (!module) return setup_failed("the module could not be created");
  gSelf.module = module;
  dprintf(kDbgTrace, "Initialize steptrap module started\n");
  // The minor number counts only together with major 2: 2.5 is turned away, while 2.6, 2.7 and 3.1
  // go on. The error is a RuntimeError, unlike the ImportError of the other failures.
  if (xpy.version.major == 2 && xpy.version.minor <= 5)
    return xpy_raise(api.PyExc_RuntimeError, "Python 2.5 and before are not supported");
  // PyObject_SetAttrString takes its own reference to the value, so Py_False needs no extra count
  // here. It returns -1 with an error pending on failure, which setup_failed then reports while
  // also releasing the module on 3.x.
  if (api.PyObject_SetAttrString(module, "kUsesSysMonitoring", api.Py_False) != 0)
    return setup_failed("the module's attributes could not be set", module);
  // This stores the address of the interpreter's function and does not call it; the ident is found
  // anew on each call through the pointer.
  gSelf.thread_ident = api.PyThread_get_thread_ident;
  dprintf(kDbgTrace, "Thread ident function is %p\n", reinterpret_cast<void*>(gSelf.thread_ident));
  dprintf(kDbgTrace, "In init_tracercore()\n");
  // The guards here and on file_string and mutex make each object once. If a run fails further
  // down, for instance when the string cannot be made, the next run finds paths already set and
  // keeps it along with whatever it has gathered.
  if (!gSelf.paths) gSelf.paths = std::make_unique<PathState>(python_path_services());
  // This stands outside the guard, so a PathState kept from an earlier run also follows the
  // current setting; any nonzero value counts as on.
  gSelf.paths->canonical_mode = gSelf.use_canonical_pathnames != 0;
  // The assignment sits inside the condition: the string is made only when none is stored, and the
  // failure branch runs only when making it gave null. The module exists by now, so it is passed
  // along to be released on 3.x.
  if (!gSelf.file_string && !(gSelf.file_string = xpy_str("__file__"))) return setup_failed("out of memory", module);
  if (!gSelf.mutex) gSelf.mutex = std::make_unique<tracer_os::OsMutex>();
  // Like canonical_mode, this is rewritten on each run that gets this far, whether the mutex is
  // new or kept.
  gSelf.mutex_thread_id = -1;
  dprintf(kDbgTrace, "Initialize steptrap module complete\n");
  // On 3.x the new reference passes to the import machinery. On 2.x the pointer is borrowed and
  // inittsteptrap drops it, so no count is owed.
  return module;
}

}  // namespace
}  // namespace tsteptrap

// The 3.x import looks up PyInit_ followed by the module's name, so this symbol must change along
// with the name. extern "C" keeps it unmangled, and the visibility attribute keeps it exported
// even when the library is built with hidden symbols by default.
extern "C" __attribute__((visibility("default"))) tsteptrap::PyObject* PyInit_tsteptrap() {
  return tsteptrap::init_module();
}

// The 2.x import looks up init followed by the module's name, so one binary can carry both entry
// points. The function returns nothing: the interpreter checks for a pending exception after the
// call and finds the module in sys.modules. Each failing path of init_module therefore has to
// leave an exception set, or the failure would go unnoticed here.
extern "C" __attribute__((visibility("default"))) void inittsteptrap() { tsteptrap::init_module(); }
