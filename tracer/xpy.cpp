/*
 * Binds the tracer at run time to the Python interpreter, 2.x or 3.x, found in the process.
 * xpy_init picks the library or program, reads its version, collects symbol addresses in
 * xpy.symbols, copies them into the typed pointers of api and finally computes structure offsets
 * into xpy.off. Where a version lacks an entry, a Backup_ function can stand in, several of them
 * reading interpreter structures through those offsets. The xpy_ functions at the end hide
 * differences between the major versions on top of api, except xpy_import_error, which looks up
 * its own symbols so that it also works after a failed binding.
 */
#include "tracer/xpy.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/tracer_os/environment.h"
#include "platform/tracer_os/loaded_modules.h"
#include "platform/tracer_os/module_handle.h"
#include "tracer/libname.h"

namespace tsteptrap {

// Holds null pointers until xpy_init runs. An optional entry without a replacement stays null
// afterwards, so its callers must test it first.
Api api{};
// Describes the interpreter in use: its library, kind (2 or 3), version, raw symbols and field
// offsets. The backups below read it on every call, so it has to stay in step with api; xpy_init
// resets both together.
Binding xpy{};

namespace {

// Writes to the C stderr and not to Python's sys.stderr, so messages come out even before any
// interpreter has been bound.
void say(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// ---- replacements for entry points a version lacks ----
Py_ssize_t Backup_PyLong_AsSsize_t(PyObject* o) {
  return static_cast<Py_ssize_t>(static_cast<int32_t>(api.PyLong_AsLongLong(o)));
}
// An int is enough here because the lookup falls back to this function on interpreters without
// PyLong_FromSsize_t, and those have PyInt_FromLong.
PyObject* Backup_PyLong_FromSsize_t(Py_ssize_t v) { return api.PyInt_FromLong(static_cast<long>(v)); }
// Without either finalizing query the interpreter is reported as still running.
int Backup_IsFinalizing() { return 0; }
void Backup_PyEval_SetTraceAllThreads(Py_tracefunc, PyObject*) { say("Backup_PyEval_SetTraceAllThreads called"); }
// Returns -1, the failure result, so a caller can tell that no trace function was installed.
int BackupPrivate_PyEval_SetTrace(void*, Py_tracefunc, PyObject*) {
  say("Backup__PyEval_SetTrace() called");
  return -1;
}
// Returns a new reference, as the real PyFrame_GetBack does, so callers release the result the
// same way whichever one is bound. Null means either the outermost frame or a version whose f_back
// offset is unknown; no Python error is set.
PyObject* Backup_PyFrame_GetBack(PyObject* f) {
  if (xpy.off.f_back < 0) return nullptr;
  PyObject* back = field<PyObject*>(f, xpy.off.f_back);
  if (back) xpy_incref(back);
  return back;
}
// Shared by the three field getters below. A negative offset means the field is unknown for this
// version and gives null. A null field gives None when none_for_null is set, which matters for
// f_locals, since a frame may not have built its locals dict yet. The result is a new reference in
// every non-null case.
PyObject* read_frame_field(PyObject* f, int offset, bool none_for_null) {
  if (offset < 0) return nullptr;
  PyObject* v = field<PyObject*>(f, offset);
  if (!v && none_for_null) v = api.Py_None;
  if (v) xpy_incref(v);
  return v;
}
PyObject* Backup_PyFrame_GetCode(PyObject* f) { return read_frame_field(f, xpy.off.f_code, false); }
PyObject* Backup_PyFrame_GetGlobals(PyObject* f) { return read_frame_field(f, xpy.off.f_globals, true); }
PyObject* Backup_PyFrame_GetLocals(PyObject* f) { return read_frame_field(f, xpy.off.f_locals, true); }
PyObject* Backup_PyFrame_GetGenerator(PyObject*) { return nullptr; }
// Goes through the f_lineno attribute and not the structure field, because the interpreter keeps
// that field current only while the frame is traced; the attribute getter works the line out from
// the current instruction. Any failure gives -1 with the Python error cleared, so asking for a
// line never leaves an exception pending.
int Backup_PyFrame_GetLineNumber(PyObject* f) {
  PyObject* line = api.PyObject_GetAttrString(f, "f_lineno");
  // 2.x returns the line number as an int, 3.x as a long, so the conversion follows the kind.
  Py_ssize_t n = line ? (xpy.kind == 2 ? api.PyInt_AsSsize_t(line) : api.PyLong_AsSsize_t(line)) : -1;
  xpy_xdecref(line);
  if (!line || n == -1) api.PyErr_Clear();
  return static_cast<int>(n);
}
// Gives a new reference like the real PyThreadState_GetFrame, or null when the thread runs no
// Python frame or the offset is unknown.
PyObject* Backup_PyThreadState_GetFrame(void* ts) {
  if (xpy.off.ts_frame < 0) return nullptr;
  PyObject* frame = field<PyObject*>(ts, xpy.off.ts_frame);
  if (frame) xpy_incref(frame);
  return frame;
}
// Interpreter states are not reference counted, so the pointer is handed out as it is read.
void* Backup_PyThreadState_GetInterpreter(void* ts) {
  if (xpy.off.ts_interp < 0) {
    say("Backup_PyThreadState_GetInterpreter called");
    return nullptr;
  }
  return field<void*>(ts, xpy.off.ts_interp);
}
// Before 3.11 the tracing counter is the thread state's own field; on 3.10
// the trace function is installed again so the interpreter recomputes
// whether the thread is traced.
void change_tracing(void* ts, int delta) {
  // No known offset means there is no counter to adjust, and the call does nothing.
  if (xpy.off.ts_tracing < 0) return;
  // A reference into the live thread state: the addition below changes the interpreter's own
  // counter. Calls must come in matching +1 and -1 pairs, or the thread stays marked as inside a
  // trace function.
  int& tracing = field<int>(ts, xpy.off.ts_tracing);
  int old = tracing;
  tracing += delta;
  // Only the steps from and to zero change whether the thread is traced. Entering twice and
  // leaving twice goes 0, 1, 2, 1, 0: the first and last steps reinstall the function, the two in
  // the middle do not. PyEval_SetTrace works on the current thread, so for another thread's state
  // only the counter is changed.
  if (xpy.version.is(3, 10) && (old == 0 || tracing == 0) && xpy.off.ts_c_tracefunc >= 0 &&
      ts == api.PyThreadState_Get()) {
    auto func = field<Py_tracefunc>(ts, xpy.off.ts_c_tracefunc);
    PyObject* obj = field<PyObject*>(ts, xpy.off.ts_c_traceobj);
    // PyEval_SetTrace drops the thread state's reference to the old trace object before it stores
    // the new one. Here both are the same object, so this extra reference keeps it alive through
    // the swap.
    if (obj) xpy_incref(obj);
    api.PyEval_SetTrace(func, obj);
    xpy_xdecref(obj);
  }
}
// Does nothing from 3.11 on, where the counter is no longer handled through this field.
// Backup_LeaveTracing applies the same version test, so the two stay balanced.
void Backup_EnterTracing(void* ts) {
  if (!xpy.version.at_least(3, 11)) change_tracing(ts, 1);
}
void Backup_LeaveTracing(void* ts) {
  if (!xpy.version.at_least(3, 11)) change_tracing(ts, -1);
}
// Gets the text by parsing a one-element tuple with the "s" format, which works on versions
// without a direct accessor. The pointer belongs to the string object, not to the tuple, so it
// outlives the tuple but must not be used after the caller lets go of the string. A failed parse
// returns null and leaves the Python error set.
const char* Backup_PyUnicode_AsUTF8(PyObject* o) {
  if (!xpy_is_instance(o, api.PyUnicode_Type)) {
    if (api._PyErr_BadInternalCall) api._PyErr_BadInternalCall(__FILE__, __LINE__);
    return nullptr;
  }
  PyObject* tuple = api.PyTuple_New(1);
  if (!tuple) return nullptr;
  // PyTuple_SetItem takes over a reference. Without this increment, releasing the tuple would also
  // release the caller's reference to the string.
  xpy_incref(o);
  api.PyTuple_SetItem(tuple, 0, o);
  const char* text = nullptr;
  int ok = api.PyArg_ParseTuple(tuple, "s", &text);
  xpy_decref(tuple);
  return ok ? text : nullptr;
}

// ---- the names bound, by group ----
enum Mode { kRequired, kOptional, kData, kDataPointer };
// The mode decides how bind_name treats the symbol. kOptional may be missing without a message,
// while the other three are reported and counted. kData means the symbol's address is the object
// itself; kDataPointer means the symbol is a variable that holds the pointer.
struct Name {
  const char* name;
  Mode mode;
  int kind;  // 0 both kinds, else only that kind
};

// An entry here only puts the address into xpy.symbols. To be callable through api, a name also
// needs a take line in bind_calls, or an obj line in bind_objects for data. Names whose spelling
// depends on the Unicode width are left to unicode_function.
const Name kNames[] = {
    // core
    {"Py_AtExit", kRequired, 0},
    {"Py_BuildValue", kRequired, 0},
    {"Py_FatalError", kRequired, 0},
    {"Py_GetRecursionLimit", kRequired, 0},
    {"Py_SetRecursionLimit", kRequired, 0},
    {"Py_IncRef", kRequired, 0},
    {"Py_DecRef", kRequired, 0},
    {"PyArg_ParseTuple", kRequired, 0},
    {"PyArg_ParseTupleAndKeywords", kRequired, 0},
    {"_PyArg_ParseTuple_SizeT", kOptional, 0},
    {"PyCallable_Check", kRequired, 0},
    {"PyCFunction_NewEx", kRequired, 0},
    {"Py_AddPendingCall", kOptional, 0},
    {"_Py_IsFinalizing", kOptional, 0},
    {"Py_IsFinalizing", kOptional, 0},
    // bytes and strings
    {"PyBytes_AsString", kRequired, 3},
    {"PyBytes_FromString", kRequired, 3},
    {"PyBytes_Size", kRequired, 3},
    {"PyString_AsString", kRequired, 2},
    {"PyString_FromFormatV", kRequired, 2},
    {"PyString_FromFormat", kRequired, 2},
    {"PyString_FromString", kRequired, 2},
    {"PyString_FromStringAndSize", kRequired, 2},
    {"PyString_Size", kRequired, 2},
    // integers
    {"PyInt_AsSsize_t", kRequired, 2},
    {"PyInt_AsLong", kRequired, 2},
    {"PyInt_FromLong", kRequired, 2},
    {"PyInt_FromSsize_t", kRequired, 2},
    {"PyLong_AsLongLong", kRequired, 0},
    {"PyLong_AsVoidPtr", kRequired, 0},
    {"PyLong_FromLongLong", kRequired, 0},
    {"PyLong_FromVoidPtr", kRequired, 0},
    {"PyLong_AsSsize_t", kOptional, 0},
    {"PyLong_FromSsize_t", kOptional, 0},
    // capsules, code extras
    {"PyCObject_AsVoidPtr", kOptional, 0},
    {"PyCObject_FromVoidPtr", kOptional, 0},
    {"PyCObject_SetVoidPtr", kOptional, 0},
    {"PyCapsule_GetPointer", kOptional, 0},
    {"PyCapsule_New", kOptional, 0},
    {"PyCapsule_SetDestructor", kOptional, 0},
    {"_PyCode_GetExtra", kOptional, 0},
    {"PyUnstable_Code_GetExtra", kOptional, 0},
    {"_PyCode_SetExtra", kOptional, 0},
    {"PyUnstable_Code_SetExtra", kOptional, 0},
    {"_PyEval_RequestCodeExtraIndex", kOptional, 0},
    {"PyUnstable_Eval_RequestCodeExtraIndex", kOptional, 0},
    // dicts and mappings
    {"PyDict_DelItem", kRequired, 0},
    {"PyDict_GetItem", kRequired, 0},
    {"PyDict_GetItemString", kRequired, 0},
    {"PyDict_Next", kRequired, 0},
    {"PyDict_New", kRequired, 0},
    {"PyDict_SetItem", kRequired, 0},
    {"PyDict_SetItemString", kRequired, 0},
    {"PyDict_Size", kRequired, 0},
    {"PyDict_Values", kRequired, 0},
    {"PyMapping_Values", kRequired, 3},
    // errors
    {"_PyErr_BadInternalCall", kRequired, 0},
    {"PyErr_Clear", kRequired, 0},
    {"PyErr_Display", kRequired, 0},
    {"PyErr_Fetch", kRequired, 0},
    {"PyErr_Format", kRequired, 0},
    {"PyErr_GivenExceptionMatches", kRequired, 0},
    {"PyErr_Restore", kRequired, 0},
    {"PyErr_NoMemory", kRequired, 0},
    {"PyErr_NormalizeException", kRequired, 0},
    {"PyErr_Print", kRequired, 0},
    {"PyErr_SetString", kRequired, 0},
    {"PyErr_SetObject", kRequired, 0},
    {"PyErr_Occurred", kRequired, 0},
    {"PyErr_GetHandledException", kOptional, 0},
    {"PyErr_SetHandledException", kOptional, 0},
    {"PyErr_GetRaisedException", kOptional, 0},
    {"PyErr_SetRaisedException", kOptional, 0},
    // evaluation
    {"PyEval_AcquireThread", kRequired, 0},
    {"PyEval_ReleaseThread", kRequired, 0},
    {"PyEval_RestoreThread", kRequired, 0},
    {"PyEval_SaveThread", kRequired, 0},
    {"PyEval_CallObjectWithKeywords", kRequired, 0},
    {"PyEval_GetBuiltins", kRequired, 0},
    {"PyEval_SetTrace", kRequired, 0},
    {"_PyEval_SetTrace", kOptional, 0},
    // files, frames
    {"PyFile_SetEncoding", kRequired, 2},
    {"PyFile_WriteObject", kRequired, 0},
    {"PyFrame_FastToLocals", kRequired, 0},
    {"PyFrame_LocalsToFast", kRequired, 0},
    {"PyFrame_GetBack", kOptional, 0},
    {"PyFrame_GetBuiltins", kOptional, 0},
    {"PyFrame_GetGlobals", kOptional, 0},
    {"PyFrame_GetLocals", kOptional, 0},
    {"PyFrame_GetCode", kOptional, 0},
    {"PyFrame_GetLineNumber", kOptional, 0},
    {"PyFrame_GetGenerator", kOptional, 0},
    // thread state and threads
    {"PyGILState_Ensure", kRequired, 0},
    {"PyGILState_Release", kRequired, 0},
    {"PyInterpreterState_ThreadHead", kRequired, 0},
    {"PyThreadState_Clear", kRequired, 0},
    {"PyThreadState_Get", kRequired, 0},
    {"PyThreadState_Next", kRequired, 0},
    {"PyThreadState_New", kRequired, 0},
    {"PyThreadState_Delete", kRequired, 0},
    {"_PyThreadState_Init", kOptional, 0},
    {"PyThread_start_new_thread", kRequired, 0},
    {"PyThread_get_thread_ident", kRequired, 0},
    {"PyThread_allocate_lock", kRequired, 0},
    {"PyThread_free_lock", kRequired, 0},
    {"PyThread_acquire_lock", kRequired, 0},
    {"PyThread_release_lock", kRequired, 0},
    {"PyThreadState_GetDict", kOptional, 0},
    {"PyThreadState_GetFrame", kOptional, 0},
    {"PyThreadState_GetInterpreter", kOptional, 0},
    {"_PyThreadState_SetCurrent", kOptional, 0},
    {"PyThreadState_EnterTracing", kOptional, 0},
    {"PyThreadState_LeaveTracing", kOptional, 0},
    {"PyThread_acquire_lock_timed", kOptional, 0},
    {"PyThread_tss_alloc", kOptional, 0},
    {"PyThread_tss_create", kOptional, 0},
    {"PyThread_tss_set", kOptional, 0},
    {"PyThread_tss_get", kOptional, 0},
    {"PyThread_tss_free", kOptional, 0},
    {"PyThread_tss_delete", kOptional, 0},
    // import, iteration, containers
    {"PyImport_ImportModule", kRequired, 0},
    {"PyIter_Next", kRequired, 0},
    {"PyList_Append", kRequired, 0},
    {"PyList_GetItem", kRequired, 0},
    {"PyList_New", kRequired, 0},
    {"PyList_SetItem", kRequired, 0},
    {"PyList_Size", kRequired, 0},
    {"PySequence_GetItem", kRequired, 0},
    {"PySequence_Length", kRequired, 0},
    {"PySet_New", kRequired, 0},
    {"PySet_Add", kRequired, 0},
    {"PySet_Contains", kRequired, 0},
    {"PySet_Discard", kRequired, 0},
    {"PySet_Size", kRequired, 0},
    {"PyTuple_GetItem", kRequired, 0},
    {"PyTuple_New", kRequired, 0},
    {"PyTuple_SetItem", kRequired, 0},
    {"PyTuple_Size", kRequired, 0},
    {"PyWeakref_NewRef", kRequired, 0},
    // modules
    {"PyModule_GetDict", kRequired, 0},
    {"PyModule_GetName", kRequired, 0},
    {"PyModule_New", kRequired, 0},
    {"PyModule_GetState", kOptional, 0},
    {"PyModuleDef_Init", kOptional, 0},
    // objects and types
    {"_PyObject_GetDictPtr", kRequired, 0},
    {"PyObject_CallMethod", kRequired, 0},
    {"PyObject_CallObject", kRequired, 0},
    {"PyObject_Compare", kRequired, 2},
    {"PyObject_DelItem", kRequired, 0},
    {"PyObject_GetAttr", kRequired, 0},
    {"PyObject_GetAttrString", kRequired, 0},
    {"PyObject_GetItem", kRequired, 0},
    {"PyObject_IsTrue", kRequired, 0},
    {"PyObject_Repr", kRequired, 0},
    {"PyObject_RichCompareBool", kRequired, 0},
    {"PyObject_SetAttr", kRequired, 0},
    {"PyObject_SetAttrString", kRequired, 0},
    {"PyObject_SetItem", kRequired, 0},
    {"PyObject_Type", kRequired, 0},
    {"PyRun_String", kOptional, 0},
    {"Py_CompileString", kOptional, 0},
    {"PyEval_EvalCode", kOptional, 0},
    {"PySys_GetObject", kRequired, 0},
    {"PySys_SetObject", kRequired, 0},
    {"PyType_IsSubtype", kRequired, 0},
    {"PyObject_VectorcallDict", kOptional, 0},
    {"PyVectorcall_NARGS", kOptional, 0},
    {"PyObject_Call", kOptional, 0},
    {"PyType_FromModuleAndSpec", kOptional, 0},
    {"PyType_GetModule", kOptional, 0},
    {"PyType_GetModuleState", kOptional, 0},
    {"PyType_GetSlot", kOptional, 0},
    {"_PyInterpreterState_GetEvalFrameFunc", kOptional, 0},
    {"_PyInterpreterState_SetEvalFrameFunc", kOptional, 0},
    {"PyBuffer_Release", kOptional, 0},
    // data: pointer variables
    {"Py_FileSystemDefaultEncoding", kDataPointer, 0},
    {"PyExc_AssertionError", kDataPointer, 0},
    {"PyExc_AttributeError", kDataPointer, 0},
    {"PyExc_IndexError", kDataPointer, 0},
    {"PyExc_KeyError", kDataPointer, 0},
    {"PyExc_MemoryError", kDataPointer, 0},
    {"PyExc_OSError", kDataPointer, 0},
    {"PyExc_RuntimeError", kDataPointer, 0},
    {"PyExc_TypeError", kDataPointer, 0},
    {"PyExc_ValueError", kDataPointer, 0},
    {"PyExc_StopIteration", kDataPointer, 0},
    {"PyExc_NotImplementedError", kDataPointer, 0},
    // data: objects
    {"_Py_NoneStruct", kData, 0},
    {"_Py_TrueStruct", kData, 0},
    {"_Py_FalseStruct", kData, 3},
    {"_Py_ZeroStruct", kData, 2},
    {"PyBytes_Type", kData, 3},
    {"PyCode_Type", kData, 0},
    {"PyClass_Type", kData, 2},
    {"PyDict_Type", kData, 0},
    {"PyFrame_Type", kData, 0},
    {"PyFunction_Type", kData, 0},
    {"PyList_Type", kData, 0},
    {"PyLong_Type", kData, 0},
    {"PyMethod_Type", kData, 0},
    {"PyModule_Type", kData, 0},
    {"PyString_Type", kData, 2},
    {"PyTuple_Type", kData, 0},
    {"PyTraceBack_Type", kData, 0},
    {"PyType_Type", kData, 0},
    {"PyUnicode_Type", kData, 0},
};

// Optional data objects: bound quietly.
const char* const kOptionalData[] = {"PyGen_Type", "PyCoro_Type"};

// Needs xpy.library, so nothing may call it before scan_for_interpreter has succeeded.
void* lookup(const char* name) { return tracer_os::entry_point(xpy.library, name); }

// Relies on xpy.kind being set already: a name for the other kind is skipped and does not count as
// missing. A missing required name does not stop the binding; it is logged and added to
// xpy.missing_required.
void bind_name(const Name& n) {
  if (n.kind && n.kind != xpy.kind) return;
  void* p = lookup(n.name);
  if (!p) {
    if (n.mode != kOptional) {
      say(std::string("GetPtr() failed for ") + n.name);
      ++xpy.missing_required;
    }
    return;
  }
  // Exported variables such as PyExc_KeyError hold a pointer to the object, so one more read gives
  // the object. The value is taken once, at binding time, and a later change of the variable is
  // not seen.
  if (n.mode == kDataPointer) p = *static_cast<void**>(p);
  xpy.symbols[n.name] = p;
}

// Unicode family: prefix + "PyUnicode" + variant + suffix.
void* unicode_function(const char* prefix, const char* suffix, bool logged) {
  // 2.x builds carry their character width in these names. For "_FromString" the tries are
  // PyUnicode_FromString, PyUnicodeUCS2_FromString and PyUnicodeUCS4_FromString, and the first one
  // exported wins.
  for (const char* variant : {"", "UCS2", "UCS4"}) {
    std::string name = std::string(prefix) + "PyUnicode" + variant + suffix;
    if (void* p = lookup(name.c_str())) {
      // Stored without the width, so the rest of the code asks for PyUnicode_FromString on every
      // build.
      xpy.symbols[std::string(prefix) + "PyUnicode" + suffix] = p;
      return p;
    }
  }
  if (logged) say(std::string("GetUnicodeFunction() failed for: ") + suffix);
  return nullptr;
}

// A name never looked up and a name stored with a null address both come back as null, so callers
// need only one test.
void* sym(const char* name) {
  auto it = xpy.symbols.find(name);
  return it == xpy.symbols.end() ? nullptr : it->second;
}

// Overwrites the member in every case, with the replacement or null if the name was not bound. F
// is deduced from the member and from the replacement, so a backup whose signature differs from
// the member's does not compile.
template <class F>
void take(F& member, const char* name, F replacement = nullptr) {
  void* p = sym(name);
  member = p ? reinterpret_cast<F>(p) : replacement;
}

// For entries that were renamed between versions: the first name wins if both exist, and the
// replacement is used only when neither does. The replacement must not go to the first call, since
// a non-null member would keep the second name from being tried.
template <class F>
void take2(F& member, const char* first, const char* second, F replacement = nullptr) {
  take(member, first, static_cast<F>(nullptr));
  if (!member) take(member, second, replacement);
}

// Finding one of these names answers two questions at once: which major version is present and
// whether the build traces references, which changes the object header and with it the field
// offsets.
struct CreationEntry {
  const char* name;
  int kind;
  bool trace_refs;
};
// The 64-bit builds of 2.x name the entry with a _64 suffix.
const CreationEntry kCreationEntries[] = {{"Py_InitModule4", 2, false},         {"Py_InitModule4_64", 2, false},
                                          {"Py_InitModule4TraceRefs", 2, true}, {"Py_InitModule4TraceRefs_64", 2, true},
                                          {"PyModule_Create2", 3, false},       {"PyModule_Create2TraceRefs", 3, true}};

// Serves as the test that a module really is an interpreter, since a matching file name alone does
// not prove it.
bool has_creation_entry(void* handle) {
  for (const auto& e : kCreationEntries)
    if (tracer_os::entry_point(handle, e.name)) return true;
  return false;
}

// Finds the interpreter. A program with the interpreter linked in (as
// distributions build theirs) is the interpreter running, whatever
// libraries are loaded too; otherwise the last loaded interpreter library
// that qualifies wins. With a preferred handle only that one is accepted.
bool scan_for_interpreter(void* preferred) {
  // Checked before any library. With a preferred handle that differs from the program's, this step
  // is passed over and the loaded modules are searched.
  void* program = tracer_os::program_handle();
  if (program && (!preferred || program == preferred) && has_creation_entry(program)) {
    xpy.library = program;
    xpy.library_path = "the program";
    return true;
  }
  void* chosen = nullptr;
  std::string chosen_path;
  for (const auto& mod : tracer_os::loaded_modules()) {
    std::string base = tracer_os::base_name(mod.path);
    // The name test comes first, so modules that cannot be an interpreter are dropped before a
    // handle is asked for.
    if (!library_name(base).accepted) continue;
    void* handle = tracer_os::module_handle(mod.path.c_str());
    if (!handle || (preferred && handle != preferred) || !has_creation_entry(handle)) continue;
    // No break here: a later match replaces an earlier one, which is how the last loaded library
    // wins. xpy.library is written only after the loop, so a failed scan leaves it untouched.
    chosen = handle;
    chosen_path = mod.path;
  }
  if (!chosen) return false;
  xpy.library = chosen;
  xpy.library_path = chosen_path;
  return true;
}

// Lets the environment name the module to bind to, for processes that hold more than one
// interpreter. A null result means no preference.
void* preferred_handle() {
  auto text = tracer_os::env_var("TRELDB_XPY_PREFERRED_DLLHANDLE");
  return reinterpret_cast<void*>(parse_preferred_handle(text ? text->c_str() : nullptr));
}

// Sets xpy.kind, which nearly all later steps branch on, so it must run before any other binding.
// The two kinds have creation functions with different signatures, so just one of the two api
// members is filled and callers choose by kind.
bool find_creation_entry() {
  for (const auto& e : kCreationEntries) {
    if (void* p = lookup(e.name)) {
      xpy.kind = e.kind;
      xpy.trace_refs = e.trace_refs;
      if (e.kind == 2) {
        api.Py_InitModule4 = reinterpret_cast<decltype(api.Py_InitModule4)>(p);
      } else {
        api.PyModule_Create2 = reinterpret_cast<decltype(api.PyModule_Create2)>(p);
      }
      return true;
    }
  }
  say("Failed to find module init function");
  xpy.failure = "the interpreter in " + xpy.library_path + " has no module-creation entry";
  return false;
}

// Returns -1 for a null object or a failed conversion. A Python error is left pending on purpose,
// for bind_version to print. Version numbers are not negative, so -1 cannot be mistaken for a real
// value.
int read_int(PyObject* o) {
  if (!o) return -1;
  Py_ssize_t v = xpy.kind == 2 ? api.PyInt_AsSsize_t(o) : api.PyLong_AsSsize_t(o);
  if (api.PyErr_Occurred()) return -1;
  return static_cast<int>(v);
}

// Runs before the full binding and may use only the entries bind_version has taken so far. For
// 3.8.10 the loop reads items 0, 1 and 2 of sys.version_info into major 3, minor 8 and micro 10.
// PySys_GetObject returns borrowed references, so info is not released, whereas each item and
// index is.
bool read_version() {
  PyObject* info = api.PySys_GetObject("version_info");
  if (!info) return false;
  int* parts[] = {&xpy.version.major, &xpy.version.minor, &xpy.version.micro};
  for (int i = 0; i < 3; ++i) {
    // Indexes are built with the integer type of the kind, since PyInt_FromLong does not exist in
    // 3.x.
    PyObject* index = xpy.kind == 2 ? api.PyInt_FromLong(i) : api.PyLong_FromSsize_t(i);
    if (!index) return false;
    PyObject* item = api.PyObject_GetItem(info, index);
    *parts[i] = read_int(item);
    xpy_xdecref(item);
    api.Py_DecRef(index);
    if (*parts[i] == -1) return false;
  }
  xpy.version.api = read_int(api.PySys_GetObject("api_version"));
  return xpy.version.api != -1;
}

// The interpreter library (or the program) and its module-creation entry.
bool find_interpreter() {
  void* preferred = preferred_handle();
  // A preferred handle is a wish, not a demand: if it does not lead to an interpreter, a second
  // scan accepts any that qualifies.
  if (!(preferred && scan_for_interpreter(preferred)) && !scan_for_interpreter(nullptr)) {
    xpy.failure =
        "no Python interpreter found in this process (no interpreter library is loaded and the program "
        "does not export the C API)";
    return false;
  }
  return find_creation_entry();
}

// The few entries reading the version needs, then the version.
void bind_version() {
  // The version decides what bind_symbols and bind_calls do, and reading it already takes some API
  // calls, so these few are bound ahead of the rest. They are plain exported names in both kinds.
  for (const char* n : {"Py_DecRef", "PyErr_Occurred", "PyObject_GetItem", "PySys_GetObject", "PyErr_Print"})
    xpy.symbols[n] = lookup(n);
  take(api.Py_DecRef, "Py_DecRef");
  take(api.PyErr_Occurred, "PyErr_Occurred");
  take(api.PyObject_GetItem, "PyObject_GetItem");
  take(api.PySys_GetObject, "PySys_GetObject");
  take(api.PyErr_Print, "PyErr_Print");
  // Some of these are absent depending on the version, so a miss is not logged. PyLong_AsLongLong
  // and PyInt_FromLong are included because the two backups taken below call them.
  for (const char* n :
       {"PyInt_AsSsize_t", "PyInt_FromLong", "PyLong_AsSsize_t", "PyLong_FromSsize_t", "PyLong_AsLongLong"})
    if (void* p = lookup(n)) xpy.symbols[n] = p;
  take(api.PyInt_AsSsize_t, "PyInt_AsSsize_t");
  take(api.PyInt_FromLong, "PyInt_FromLong");
  take(api.PyLong_AsLongLong, "PyLong_AsLongLong");
  take(api.PyLong_AsSsize_t, "PyLong_AsSsize_t", &Backup_PyLong_AsSsize_t);
  take(api.PyLong_FromSsize_t, "PyLong_FromSsize_t", &Backup_PyLong_FromSsize_t);
  if (!read_version()) {
    say("Unable to get version numbers");
    // PyErr_Print also clears the error, so the API calls that follow do not start with an
    // exception pending.
    if (api.PyErr_Occurred && api.PyErr_Occurred()) api.PyErr_Print();
  }
}

// The named C API (kNames), the optional data symbols and the families whose
// names differ by version (Unicode, and 2.x's string names under the bytes ones).
void bind_symbols() {
  // Comes after bind_version, as the kind filter and the version tests below need its results.
  for (const auto& n : kNames) bind_name(n);
  for (const char* n : kOptionalData)
    if (void* p = lookup(n)) xpy.symbols[n] = p;
  // Kept out of kNames because that table cannot express a minimum version: the function is
  // expected from 3.12 on, and its absence before that is not worth a message.
  if (xpy.version.at_least(3, 12)) {
    if (void* p = lookup("PyEval_SetTraceAllThreads")) {
      xpy.symbols["PyEval_SetTraceAllThreads"] = p;
    } else {
      say("GetPtr() failed for PyEval_SetTraceAllThreads");
    }
  }
  // Unicode family.
  if (!unicode_function("_", "_AsString", false) && xpy.kind == 3) unicode_function("", "_AsUTF8", true);
  unicode_function("", "_AsEncodedString", true);
  unicode_function("", "_FromEncodedObject", true);
  // The last argument limits the message to 3.x, so a 2.x interpreter without the function is
  // passed over quietly.
  unicode_function("", "_FromFormatV", xpy.kind == 3);
  unicode_function("", "_FromString", xpy.kind == 3);
  unicode_function("", "_FromStringAndSize", xpy.kind == 3);
  if (xpy.kind == 3) unicode_function("", "_FromFormat", true);
  unicode_function("", "_FromWideChar", true);
  unicode_function("", "_AsUTF8AndSize", false);
  if (xpy.kind == 2) {  // the rest of the tracer uses the bytes names everywhere
    // Stores the string address under the bytes name too, so PyBytes_AsString reaches
    // PyString_AsString on 2.x. This must follow the kNames loop, which puts the PyString names
    // into the map.
    for (auto [bytes, str] : {std::pair{"PyBytes_AsString", "PyString_AsString"},
                              {"PyBytes_FromString", "PyString_FromString"},
                              {"PyBytes_Size", "PyString_Size"},
                              {"PyBytes_Type", "PyString_Type"}})
      xpy.symbols[bytes] = sym(str);
  }
}

// The typed entries of api, each with its backup where a version lacks it.
void bind_calls() {
  // Looks nothing up itself: take reads xpy.symbols, so bind_symbols has to run first. A name
  // missing from the map gives the backup or null.
  take(api.Py_BuildValue, "Py_BuildValue");
  take(api.PyArg_ParseTuple, "PyArg_ParseTuple");
  take(api._PyArg_ParseTuple_SizeT, "_PyArg_ParseTuple_SizeT");
  take(api.Py_IncRef, "Py_IncRef");
  take(api.Py_GetRecursionLimit, "Py_GetRecursionLimit");
  take(api.Py_SetRecursionLimit, "Py_SetRecursionLimit");
  take(api.Py_AtExit, "Py_AtExit");
  take(api.PyCallable_Check, "PyCallable_Check");
  // With no finalizing query under either name, the backup answers 0, so callers can use this
  // member without a null test.
  take2(api._Py_IsFinalizing, "_Py_IsFinalizing", "Py_IsFinalizing", &Backup_IsFinalizing);
  take(api.PyErr_Clear, "PyErr_Clear");
  take(api.PyErr_Fetch, "PyErr_Fetch");
  take(api.PyErr_Restore, "PyErr_Restore");
  take(api.PyErr_NormalizeException, "PyErr_NormalizeException");
  take(api.PyErr_Display, "PyErr_Display");
  take(api.PyErr_SetString, "PyErr_SetString");
  take(api.PyErr_SetObject, "PyErr_SetObject");
  take(api.PyErr_NoMemory, "PyErr_NoMemory");
  take(api.PyErr_GivenExceptionMatches, "PyErr_GivenExceptionMatches");
  take(api._PyErr_BadInternalCall, "_PyErr_BadInternalCall");
  take(api.PyLong_FromLongLong, "PyLong_FromLongLong");
  take(api.PyLong_AsVoidPtr, "PyLong_AsVoidPtr");
  take(api.PyLong_FromVoidPtr, "PyLong_FromVoidPtr");
  take(api.PyBytes_AsString, "PyBytes_AsString");
  take(api.PyBytes_FromString, "PyBytes_FromString");
  take(api.PyBytes_Size, "PyBytes_Size");
  take(api.PyString_FromString, "PyString_FromString");
  take(api.PyString_FromFormatV, "PyString_FromFormatV");
  take(api.PyString_AsString, "PyString_AsString");
  take(api.PyUnicode_FromString, "PyUnicode_FromString");
  take(api.PyUnicode_FromFormatV, "PyUnicode_FromFormatV");
  take(api.PyUnicode_AsUTF8, "_PyUnicode_AsString");
  // Tried only when the older _PyUnicode_AsString is not bound. The backup comes last, so this
  // member is never null.
  if (!api.PyUnicode_AsUTF8) take(api.PyUnicode_AsUTF8, "PyUnicode_AsUTF8", &Backup_PyUnicode_AsUTF8);
  take(api.PyObject_GetAttr, "PyObject_GetAttr");
  take(api.PyObject_GetAttrString, "PyObject_GetAttrString");
  take(api.PyObject_SetAttr, "PyObject_SetAttr");
  take(api.PyObject_SetAttrString, "PyObject_SetAttrString");
  take(api.PyObject_CallObject, "PyObject_CallObject");
  take(api.PyObject_CallMethod, "PyObject_CallMethod");
  take(api.PyObject_IsTrue, "PyObject_IsTrue");
  take(api.PyObject_Repr, "PyObject_Repr");
  take(api.PyObject_RichCompareBool, "PyObject_RichCompareBool");
  take(api.PyType_IsSubtype, "PyType_IsSubtype");
  take(api.PyCFunction_NewEx, "PyCFunction_NewEx");
  take(api.PyObject_Call, "PyObject_Call");
  take(api.PyEval_CallObjectWithKeywords, "PyEval_CallObjectWithKeywords");
  take(api.PyIter_Next, "PyIter_Next");
  take(api.PyRun_String, "PyRun_String");
  take(api.Py_CompileString, "Py_CompileString");
  take(api.PyEval_EvalCode, "PyEval_EvalCode");
  take(api._PyObject_GetDictPtr, "_PyObject_GetDictPtr");
  take(api.Py_AddPendingCall, "Py_AddPendingCall");
  take(api.PyDict_DelItem, "PyDict_DelItem");
  take(api.PyDict_Next, "PyDict_Next");
  take(api.PyDict_Size, "PyDict_Size");
  take(api.PyDict_Values, "PyDict_Values");
  take(api.PyMapping_Values, "PyMapping_Values");
  take(api.PyFrame_GetBuiltins, "PyFrame_GetBuiltins");
  // The public PyUnstable name is preferred, and the underscored one serves versions that do not
  // have it yet.
  take2(api._PyEval_RequestCodeExtraIndex, "PyUnstable_Eval_RequestCodeExtraIndex", "_PyEval_RequestCodeExtraIndex");
  take2(api._PyCode_GetExtra, "PyUnstable_Code_GetExtra", "_PyCode_GetExtra");
  take2(api._PyCode_SetExtra, "PyUnstable_Code_SetExtra", "_PyCode_SetExtra");
  take(api.PyEval_AcquireThread, "PyEval_AcquireThread");
  take(api.PyEval_ReleaseThread, "PyEval_ReleaseThread");
  take(api.PyGILState_Ensure, "PyGILState_Ensure");
  take(api.PyGILState_Release, "PyGILState_Release");
  take(api.PyThreadState_New, "PyThreadState_New");
  take(api.PyThreadState_Clear, "PyThreadState_Clear");
  take(api.PyThreadState_Delete, "PyThreadState_Delete");
  take(api.PyThread_start_new_thread, "PyThread_start_new_thread");
  take(api.PyThread_allocate_lock, "PyThread_allocate_lock");
  take(api.PyThread_free_lock, "PyThread_free_lock");
  take(api.PyThread_acquire_lock, "PyThread_acquire_lock");
  take(api.PyThread_acquire_lock_timed, "PyThread_acquire_lock_timed");
  take(api.PyThread_release_lock, "PyThread_release_lock");
  take(api.PyDict_New, "PyDict_New");
  take(api.PyDict_GetItem, "PyDict_GetItem");
  take(api.PyDict_SetItem, "PyDict_SetItem");
  take(api.PyList_New, "PyList_New");
  take(api.PyList_Append, "PyList_Append");
  take(api.PyList_Size, "PyList_Size");
  take(api.PyList_GetItem, "PyList_GetItem");
  take(api.PyList_SetItem, "PyList_SetItem");
  take(api.PyTuple_New, "PyTuple_New");
  take(api.PyTuple_SetItem, "PyTuple_SetItem");
  take(api.PyTuple_GetItem, "PyTuple_GetItem");
  take(api.PyTuple_Size, "PyTuple_Size");
  take(api.PyImport_ImportModule, "PyImport_ImportModule");
  take(api.PyModule_GetDict, "PyModule_GetDict");
  take(api.PyFile_WriteObject, "PyFile_WriteObject");
  take(api.PyFile_SetEncoding, "PyFile_SetEncoding");
  take(api.PyFrame_LocalsToFast, "PyFrame_LocalsToFast");
  take(api.PyFrame_FastToLocals, "PyFrame_FastToLocals");
  // The frame and thread-state backups below depend on xpy.off, which is filled by read_layout at
  // the end of xpy_init. They can be installed here but must not be called before that.
  take(api.PyFrame_GetLineNumber, "PyFrame_GetLineNumber", &Backup_PyFrame_GetLineNumber);
  take(api.PyFrame_GetBack, "PyFrame_GetBack", &Backup_PyFrame_GetBack);
  take(api.PyFrame_GetCode, "PyFrame_GetCode", &Backup_PyFrame_GetCode);
  take(api.PyFrame_GetGlobals, "PyFrame_GetGlobals", &Backup_PyFrame_GetGlobals);
  take(api.PyFrame_GetLocals, "PyFrame_GetLocals", &Backup_PyFrame_GetLocals);
  take(api.PyFrame_GetGenerator, "PyFrame_GetGenerator", &Backup_PyFrame_GetGenerator);
  take(api.PyBuffer_Release, "PyBuffer_Release");
  take(api.PyThreadState_Get, "PyThreadState_Get");
  take(api.PyThreadState_Next, "PyThreadState_Next");
  take(api.PyInterpreterState_ThreadHead, "PyInterpreterState_ThreadHead");
  take(api.PyThreadState_GetFrame, "PyThreadState_GetFrame", &Backup_PyThreadState_GetFrame);
  take(api.PyThreadState_GetInterpreter, "PyThreadState_GetInterpreter", &Backup_PyThreadState_GetInterpreter);
  take(api.PyThreadState_EnterTracing, "PyThreadState_EnterTracing", &Backup_EnterTracing);
  take(api.PyThreadState_LeaveTracing, "PyThreadState_LeaveTracing", &Backup_LeaveTracing);
  take(api.PyEval_SaveThread, "PyEval_SaveThread");
  take(api.PyEval_RestoreThread, "PyEval_RestoreThread");
  take(api.PyEval_SetTrace, "PyEval_SetTrace");
  if (xpy.version.at_least(3, 12)) {
    take(api.PyEval_SetTraceAllThreads, "PyEval_SetTraceAllThreads");
  } else {
    // Before 3.12 the member still points to a function, one that only logs the call and installs
    // no trace function.
    api.PyEval_SetTraceAllThreads = &Backup_PyEval_SetTraceAllThreads;
  }
  take(api._PyEval_SetTrace, "_PyEval_SetTrace", &BackupPrivate_PyEval_SetTrace);
  take(api.PyThread_get_thread_ident, "PyThread_get_thread_ident");
  take(api._PyInterpreterState_GetEvalFrameFunc, "_PyInterpreterState_GetEvalFrameFunc");
  take(api._PyInterpreterState_SetEvalFrameFunc, "_PyInterpreterState_SetEvalFrameFunc");
}

// The singletons, exception classes and types the tracer compares with.
void bind_objects() {
  // These are plain addresses without a reference taken, used mainly for identity comparison. A
  // type the interpreter does not have, such as PyClass_Type on 3.x, stays null.
  auto obj = [](const char* name) { return static_cast<PyObject*>(sym(name)); };
  api.Py_None = obj("_Py_NoneStruct");
  api.Py_True = obj("_Py_TrueStruct");
  // In 2.x the False object is exported under the name _Py_ZeroStruct.
  api.Py_False = obj(xpy.kind == 2 ? "_Py_ZeroStruct" : "_Py_FalseStruct");
  api.PyExc_RuntimeError = obj("PyExc_RuntimeError");
  api.PyExc_TypeError = obj("PyExc_TypeError");
  api.PyExc_ValueError = obj("PyExc_ValueError");
  api.PyExc_IndexError = obj("PyExc_IndexError");
  api.PyExc_MemoryError = obj("PyExc_MemoryError");
  api.PyExc_NotImplementedError = obj("PyExc_NotImplementedError");
  api.PyExc_OSError = obj("PyExc_OSError");
  api.PyExc_KeyError = obj("PyExc_KeyError");
  api.PyExc_AssertionError = obj("PyExc_AssertionError");
  api.PyExc_StopIteration = obj("PyExc_StopIteration");
  api.PyModule_Type = obj("PyModule_Type");
  api.PyFunction_Type = obj("PyFunction_Type");
  api.PyMethod_Type = obj("PyMethod_Type");
  api.PyType_Type = obj("PyType_Type");
  api.PyClass_Type = obj("PyClass_Type");
  api.PyFrame_Type = obj("PyFrame_Type");
  api.PyTuple_Type = obj("PyTuple_Type");
  api.PyList_Type = obj("PyList_Type");
  api.PyDict_Type = obj("PyDict_Type");
  api.PyCode_Type = obj("PyCode_Type");
  api.PyUnicode_Type = obj("PyUnicode_Type");
  api.PyString_Type = obj("PyString_Type");
  api.PyBytes_Type = obj("PyBytes_Type");
  api.PyCoro_Type = obj("PyCoro_Type");
  api.PyGen_Type = obj("PyGen_Type");
  api.PyTraceBack_Type = obj("PyTraceBack_Type");
}

// The field offsets of the interpreter's structures for this version.
void read_layout() {
  std::vector<std::string> report;
  // Needs the final version and the trace-refs flag, since both move fields. A negative offset in
  // the result marks a field as unavailable, and the backups test for that.
  xpy.off = compute_offsets(xpy.version, xpy.model, xpy.trace_refs, &report);
  for (const auto& line : report) say(line);
}

}  // namespace

// Returns 0 once bound, at once on later calls, and -1 when no usable interpreter is found, with
// the reason in xpy.failure. The steps build on each other: the kind comes first, then the
// version, the symbols, the api members and the offsets.
int xpy_init() {
  if (xpy.bound) return 0;
  // Starts from empty state, so a retry after a failed attempt does not mix in leftovers from it.
  xpy = Binding{};
  api = Api{};
  xpy.model = native_model();
  if (!find_interpreter()) return -1;
  bind_version();
  bind_symbols();
  bind_calls();
  bind_objects();
  read_layout();
  // Set only after all steps have run, so an early return leaves the next call free to try again.
  xpy.bound = true;
  // Plain arithmetic on the count field is ruled out from 3.12 on, which brought immortal objects
  // whose counts must stay as they are, and for builds that trace references.
  xpy.direct_refcount = !xpy.trace_refs && !xpy.version.at_least(3, 12);
  return 0;
}

// Fills in a module definition field by field at computed offsets, because the layout differs
// between versions and no single compiled struct would fit them all. The record keeps the
// template's pointers, not copies, so the name, doc, method table and functions must live as long
// as the module does. Returns null if memory runs out or a field has no known offset.
PyObject* xpy_build_module_def(const ModuleDefTemplate& tpl) {
  FieldTable t = make_table(Struct::kModuleDef, xpy.version, xpy.model, xpy.off.ob_type);
  auto* record = static_cast<char*>(std::calloc(1, 2048));
  // With 8-byte pointers this is 32 * (8 / 4) = 64 bytes, room for four 16-byte slots; with 4-byte
  // pointers it is 32 bytes for four 8-byte ones. Four is the most used below: create, exec,
  // multiple interpreters and the terminator. A further slot kind needs a larger block.
  auto* slots = static_cast<char*>(std::calloc(1, 32 * (xpy.model.ptr / 4)));
  if (!record || !slots) {
    std::free(record);
    std::free(slots);
    return nullptr;
  }
  bool ok = true;
  auto put = [&](const char* name, const void* value) {
    int off = t.offset_of(name);
    if (off < 0) {
      say(std::string("Unable to find field offset for: ") + name);
      // Records the failure and carries on, so one call reports all fields that cannot be placed.
      ok = false;
      return;
    }
    // Copies the pointer value itself, not what it points to.
    std::memcpy(record + off, &value, sizeof(void*));
  };
  // One reference held by the record itself, as a static definition has.
  field<Py_ssize_t>(record, xpy.off.ob_refcnt) = 1;
  put("m_name", tpl.name);
  put("m_doc", tpl.doc);
  // The size travels through put as if it were a pointer, which works because m_size is as wide as
  // one.
  put("m_size", reinterpret_cast<const void*>(tpl.state_size));
  put("m_methods", tpl.methods);
  if (xpy.version.at_least(3, 5)) {
    put("m_traverse", tpl.traverse);
    put("m_clear", tpl.clear);
    put("m_free", tpl.free);
    struct Slot {
      intptr_t id;
      void* value;
    };
    auto* s = reinterpret_cast<Slot*>(slots);
    int n = 0;
    if (tpl.create) s[n++] = {1, tpl.create};
    if (tpl.exec) s[n++] = {2, tpl.exec};
    // Without a create or exec function m_slots stays null, and Python treats the definition as
    // single-phase. Adding only the multiple-interpreters slot would turn it into a multi-phase
    // one.
    if (n) {
      // Interpreters before 3.12 do not know slot 3 and reject a definition that has it.
      if (xpy.version.at_least(3, 12)) s[n++] = {3, tpl.multiple_interpreters};
      // The zero id ends the array; Python reads slots until it meets one.
      s[n] = {0, nullptr};
      put("m_slots", slots);
    }
  } else if (tpl.create) {
    say("Setting multi-phase module loading functions not supported before 3.5");
  }
  if (!ok) return nullptr;
  return reinterpret_cast<PyObject*>(record);
}

// Gives the native str type of each kind: a byte string on 2.x, Unicode on 3.x. The result is a
// new reference, or null with a Python error set.
PyObject* xpy_str(const char* utf8) {
  return xpy.kind == 2 ? api.PyString_FromString(utf8) : api.PyUnicode_FromString(utf8);
}

PyObject* xpy_int(long long value) {
  // On 2.x a value that fits a C long becomes an int, as Python code there expects. Where long has
  // 32 bits, 2147483647 is still an int, while 3000000000 goes on to PyLong_FromLongLong. The
  // range test also keeps the cast from cutting the value.
  if (xpy.kind == 2 && value >= LONG_MIN && value <= LONG_MAX) return api.PyInt_FromLong(static_cast<long>(value));
  return api.PyLong_FromLongLong(value);
}

// A result of -1 may be a real value or a failed conversion, so callers that care must check
// PyErr_Occurred.
long long xpy_as_long(PyObject* o) {
  if (xpy.kind == 2) {
    Py_ssize_t v = api.PyInt_AsSsize_t(o);
    return static_cast<long long>(v);
  }
  return api.PyLong_AsLongLong(o);
}

// Reports a failed start as a Python ImportError. It avoids api, whose members may still be null
// at this point, and resolves the two symbols itself: first in the chosen library, if there is
// one, then in the whole process.
void xpy_import_error(const std::string& reason) {
  std::string text = "tsteptrap: " + reason;
  auto find = [](const char* name) {
    void* p = xpy.library ? tracer_os::entry_point(xpy.library, name) : nullptr;
    return p ? p : tracer_os::global_entry_point(name);
  };
  auto set_string = reinterpret_cast<void (*)(PyObject*, const char*)>(find("PyErr_SetString"));
  // PyExc_ImportError is an exported variable, hence the double pointer. It holds null until the
  // interpreter has set up its exceptions, and then the text goes to stderr.
  auto* import_error = static_cast<PyObject**>(find("PyExc_ImportError"));
  if (set_string && import_error && *import_error) {
    set_string(*import_error, text.c_str());
  } else {
    say(text);
  }
}

// The null result lets a function that returns an object raise and leave in one statement, as in
// return xpy_raise(api.PyExc_TypeError, "...").
PyObject* xpy_raise(PyObject* type, const char* text) {
  api.PyErr_SetString(type, text);
  return nullptr;
}

}  // namespace tsteptrap
