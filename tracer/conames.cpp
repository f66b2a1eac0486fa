// Code objects to file names: entries attached to code objects (or kept in
// a fallback dictionary), the choice of a frame's file name, and the
// matching walk that registers a module's functions under its file.
#include "tracer/conames.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/tracer_os/file_status.h"
#include "tracer/code_filename.h"
#include "tracer/core.h"
#include "tracer/dprintf.h"
#include "tracer/helpers.h"

namespace tsteptrap {
namespace {

// Entries live on the code objects (extra slot) or, where the interpreter
// cannot attach them, in `held`, which keeps each code object alive until a
// sweep finds nobody else holding it.
struct co_path_table {
  // Each key carries one reference owned by the table, which is why a count of 1 in
  // collect_garbage() means nobody else uses the code object.
  std::unordered_map<PyObject*, co_entry*>* held = nullptr;
  int gc_counter = 0;
  Py_ssize_t extra_index = -1;
  bool extra_checked = false;
};
co_path_table g_table;

// Both buffers are overwritten by the next call that fills them, so a caller that needs a name for
// longer must copy it.
std::string g_name_buffer;  // answer of get_relative_path
std::string g_full_name;    // answer of the full-name functions

constexpr int kCollectEvery = 5000;
constexpr int kCollectBatch = 100;

// Handed to the interpreter as the slot's free function, so an attached entry is deleted together
// with its code object.
void release_entry(void* entry) { delete static_cast<co_entry*>(entry); }

bool use_code_extras() {
  // The slot is requested once; after a failure the index stays at -1 and all later calls use the
  // fallback dictionary.
  if (!g_table.extra_checked) {
    g_table.extra_checked = true;
    if (xpy.version.at_least(3, 7) && api._PyEval_RequestCodeExtraIndex && api._PyCode_GetExtra &&
        api._PyCode_SetExtra) {
      g_table.extra_index = api._PyEval_RequestCodeExtraIndex(&release_entry);
      if (g_table.extra_index < 0) api.PyErr_Clear();
    }
  }
  return g_table.extra_index >= 0;
}

// Runs a sweep on every 5000th call that finds the dictionary present. A pass frees at most 100
// objects, and a full batch starts another pass, because freeing a code object can leave code
// objects nested in its constants with the table as their last owner.
void collect_garbage() {
  if (!g_table.held) return;
  if (++g_table.gc_counter < kCollectEvery) return;
  g_table.gc_counter = 0;
  auto& held = *g_table.held;
  for (;;) {
    int n = 0;
    for (auto it = held.begin(); it != held.end() && n < kCollectBatch;) {
      if (xpy_refcount(it->first) == 1) {
        PyObject* code = it->first;
        delete it->second;
        // The entry leaves the map before the reference is dropped, so the map never holds a dead
        // key.
        it = held.erase(it);
        xpy_decref(code);
        ++n;
      } else {
        ++it;
      }
    }
    if (n < kCollectBatch) break;
  }
}

}  // namespace

uint64_t gBpsGeneration = 1;

// Finds the entry of a code object, making one if create is set. A null result has two meanings:
// no entry, with no Python error set, or a failure with one. Callers such as LookupCOPathname()
// tell them apart with PyErr_Occurred(). In fallback mode the call may also sweep, so the caller
// must hold its own reference to code.
co_entry* GetCOEntry(PyObject* code, bool create) {
  if (!code) return nullptr;
  if (use_code_extras()) {
    void* extra = nullptr;
    if (api._PyCode_GetExtra(code, g_table.extra_index, &extra) != 0) return nullptr;
    if (extra || !create) return static_cast<co_entry*>(extra);
    auto* e = new (std::nothrow) co_entry;
    if (!e) {
      api.PyErr_NoMemory();
      return nullptr;
    }
    // Once this succeeds the slot owns the entry; until then it must be deleted here.
    if (api._PyCode_SetExtra(code, g_table.extra_index, e) != 0) {
      delete e;
      return nullptr;
    }
    return e;
  }
  collect_garbage();
  if (!g_table.held) {
    if (!create) return nullptr;
    g_table.held = new std::unordered_map<PyObject*, co_entry*>;
  }
  auto it = g_table.held->find(code);
  if (it != g_table.held->end()) return it->second;
  if (!create) return nullptr;
  auto* e = new (std::nothrow) co_entry;
  if (!e) {
    api.PyErr_NoMemory();
    return nullptr;
  }
  // The new reference keeps the address from being reused by another code object while it serves
  // as a key.
  g_table.held->emplace(xpy_newref(code), e);
  return e;
}

namespace {

PyObject* code_attr(PyObject* code, const char* name) { return api.PyObject_GetAttrString(code, name); }

// The text is borrowed from s, so s must outlive its use; the callers drop their reference after
// printing.
const char* text_or(PyObject* s, const char* fallback) {
  const char* t = s && is_str(s) ? str_as_utf8(s) : nullptr;
  return t ? t : fallback;
}

FileQueries os_queries() {
  return FileQueries{[](const std::string& n) { return tracer_os::file_readable(n.c_str()); },
                     [](const std::string& n) { return tracer_os::file_time_and_size(n.c_str()); }};
}

// get_relative_path: the answer stays in g_name_buffer until the next call.
const char* get_relative_path(PyObject* globals, PyObject* co_filename) {
  if (dprintf_enabled(kDbgPaths))
    dprintf(kDbgPaths, "get_relative_path(globals = %p, co_filename = %s)\n", static_cast<void*>(globals),
            text_or(co_filename, "(NULL)"));
  std::optional<std::string> modfile, cofile;
  if (globals && xpy_is_instance(globals, api.PyDict_Type)) {
    // This lookup returns a borrowed reference, so nothing is released here.
    PyObject* f = api.PyDict_GetItem(globals, gSelf.file_string);
    PyObject* str_type = xpy.kind == 2 ? api.PyString_Type : api.PyUnicode_Type;
    // The exact type is required for the module's file, so an instance of a str subclass is
    // ignored as if the name were absent.
    if (f && xpy_type_of(f) == str_type)
      if (const char* t = str_as_utf8(f)) modfile = t;
  }
  if (co_filename && is_str(co_filename))
    if (const char* t = str_as_utf8(co_filename)) cofile = t;
  static const FileQueries queries = os_queries();
  bool too_long = false;
  g_name_buffer = finish_relative_path(choose_relative_path(modfile, cofile, queries), &too_long);
  if (too_long) dprintf(kDbgPaths, "FAILURE: File name too long: %s\n", g_name_buffer.c_str());
  return g_name_buffer.c_str();
}

// Copies the name into the shared buffer, so the returned pointer does not depend on the caller's
// string or on a code object's entry.
const char* keep_full(const std::string& name) {
  g_full_name = name;
  return g_full_name.c_str();
}

// ---- the matching walk ----

struct walk_ctx {
  const char* path;
  PyObject* globals;
  bool force;
  PyObject* seen;
};

int RegisterMatchingDictValues(walk_ctx* ctx, PyObject* dict, int depth);

bool is_class(PyObject* o) {
  return xpy_is_instance(o, api.PyType_Type) || (api.PyClass_Type && xpy_is_instance(o, api.PyClass_Type));
}

// Registers the function's code under ctx->path if it belongs to the walked module. A function
// whose attributes cannot be read is skipped with 0 and the error cleared, so one odd object does
// not count as a failure.
int RegisterMatchingFunction(walk_ctx* ctx, PyObject* fn, int depth) {
  if (!xpy_is_instance(fn, api.PyFunction_Type)) {
    dprintf(kDbgPaths, "Non-function object passed to RegisterMatchingFunction\n");
    return -1;
  }
  if (dprintf_enabled(kDbgPaths)) {
    PyObject* name = api.PyObject_GetAttrString(fn, xpy.kind == 2 ? "func_name" : "__name__");
    dprintf(kDbgPaths, "RegisterMatchingFunction called on %s; depth = %i\n", text_or(name, "(NULL)"), depth);
    xpy_xdecref(name);
    api.PyErr_Clear();
  }
  // Depth starts at 0 for the module's dict and grows by one per step: a class dict at depth 9 is
  // still walked, but its functions arrive at 10 and are skipped.
  if (depth >= 10) return 0;
  PyObject* code = api.PyObject_GetAttrString(fn, xpy.kind == 2 ? "func_code" : "__code__");
  if (!code) {
    dprintf(kDbgFailures, "Exception in GetFunctionCode\n");
    dprintf_exception();
    api.PyErr_Clear();
    return 0;
  }
  PyObject* globals = api.PyObject_GetAttrString(fn, xpy.kind == 2 ? "func_globals" : "__globals__");
  int rc = 0;
  if (!globals) {
    dprintf(kDbgFailures, "Exception in GetFunctionGlobals\n");
    dprintf_exception();
    api.PyErr_Clear();
  } else if (globals == ctx->globals && xpy_is_instance(code, api.PyCode_Type)) {
    rc = RegisterCOPathname(code, ctx->path, ctx->force);
  }
  xpy_xdecref(globals);
  xpy_decref(code);
  return rc;
}

// Walks the values of a module or class dict, registering functions and methods and recursing into
// classes. It returns -1 only when its own setup fails; trouble with a single value is logged,
// cleared and passed over.
int RegisterMatchingDictValues(walk_ctx* ctx, PyObject* dict, int depth) {
  if (dprintf_enabled(kDbgPaths))
    dprintf(kDbgPaths, "RegisterMatchingDictValues: obj = %p; pathname = %s; globals = %p; depth = %d\n",
            static_cast<void*>(dict), ctx->path, static_cast<void*>(ctx->globals), depth);
  if (depth >= 10) return 0;
  PyObject* key = api.PyLong_FromVoidPtr(dict);
  if (!key) return -1;
  // Classes can refer to each other or to themselves, so without this test the walk would go round
  // such loops until the depth limit.
  if (api.PyDict_GetItem(ctx->seen, key)) {
    dprintf(kDbgPaths, "  Already seen obj\n");
    xpy_decref(key);
    return 0;
  }
  // Marked before the values are visited, so a loop back to this dict is caught while it is still
  // being walked.
  int marked = api.PyDict_SetItem(ctx->seen, key, api.Py_None);
  xpy_decref(key);
  if (marked != 0) return -1;
  dprintf(kDbgPaths, "  Starting iteration; dict len = %d\n", static_cast<int>(api.PyDict_Size(dict)));
  // A snapshot of the values: registration runs no Python code, but be safe.
  PyObject* values = api.PyDict_Values(dict);
  if (!values) return -1;
  for (Py_ssize_t i = 0, n = api.PyList_Size(values); i < n; ++i) {
    PyObject* v = api.PyList_GetItem(values, i);
    int rc = 0;
    if (xpy_is_instance(v, api.PyFunction_Type)) {
      rc = RegisterMatchingFunction(ctx, v, depth + 1);
    } else if (xpy_is_instance(v, api.PyMethod_Type)) {
      PyObject* fn = api.PyObject_GetAttrString(v, xpy.kind == 2 ? "im_func" : "__func__");
      if (!fn) {
        dprintf(kDbgFailures, "Exception in GetMethodFunction\n");
        dprintf_exception();
        api.PyErr_Clear();
      } else {
        // A method can wrap a callable that is not a plain function; testing here avoids the -1
        // that RegisterMatchingFunction() gives for those.
        if (xpy_is_instance(fn, api.PyFunction_Type)) rc = RegisterMatchingFunction(ctx, fn, depth + 1);
        xpy_decref(fn);
      }
    } else if (is_class(v)) {
      // Gives the class's real dict, borrowed, where the __dict__ attribute of a new-style class
      // would give a read-only proxy that fails the dict test below. A class without such a slot
      // is skipped.
      PyObject** slot = api._PyObject_GetDictPtr(v);
      PyObject* inner = slot ? *slot : nullptr;
      if (!slot && api.PyErr_Occurred()) {
        dprintf(kDbgFailures, "Exception raised by _PyObject_GetDictPtr\n");
        dprintf_exception();
        api.PyErr_Clear();
      }
      if (inner && xpy_is_instance(inner, api.PyDict_Type)) {
        dprintf(kDbgPaths, "  Recursing into type/class bound to %p\n", static_cast<void*>(v));
        rc = RegisterMatchingDictValues(ctx, inner, depth + 1);
      }
    }
    // The error must be cleared here, or the next call into the interpreter would run with it
    // pending.
    if (rc != 0) {
      dprintf(kDbgPaths, "Returning %i from RegisterMatchingDictValues()\n", rc);
      api.PyErr_Clear();
    }
  }
  xpy_decref(values);
  return 0;
}

}  // namespace

// Returns null both for an unknown path and for a failure. The failure branch does not call
// PyErr_Clear(), because tracer_get_full_path() checks for a pending error to choose its next
// step.
const char* LookupCOPathname(PyObject* code) {
  co_entry* e = GetCOEntry(code, false);
  if (!e && api.PyErr_Occurred()) {
    dprintf(kDbgFailures, "failure in LookupCOPathname()");
    dprintf_exception();
    return nullptr;
  }
  if (!e) {
    dprintf(kDbgPaths, "None entry in CO pathname table\n");
    return nullptr;
  }
  if (!e->has_path) {
    dprintf(kDbgPaths, "None pathname in CO pathname table entry\n");
    return nullptr;
  }
  return e->path.c_str();  // owned by the entry, which lives as long as the code object
}

// Stores path for a code object and, through its constants, for the functions and other code
// nested in it. Without force, an object that already has a path is left alone together with
// everything nested in it. A failure in a nested object makes the result -1 but does not stop the
// others.
int RegisterCOPathname(PyObject* code, const char* path, bool force) {
  if (dprintf_enabled(kDbgPaths)) {
    PyObject* name = code ? code_attr(code, "co_name") : nullptr;
    dprintf(kDbgPaths, "Registering %s as pathname for code object %p (%s)\n", path, static_cast<void*>(code),
            text_or(name, "(NULL)"));
    xpy_xdecref(name);
    api.PyErr_Clear();
  }
  collect_garbage();
  if (!code) {
    api._PyErr_BadInternalCall("conames", 377);
    return -1;
  }
  co_entry* e = GetCOEntry(code, true);
  if (!e) {
    api.PyErr_Clear();
    return -1;
  }
  int rc = 0;
  if (force || !e->has_path) {
    e->path = path;
    e->has_path = true;
    PyObject* key = e->module_key;
    // The field is emptied before the reference is dropped, since dropping it may run other code
    // that must not find the old key.
    e->module_key = nullptr;
    xpy_xdecref(key);
    // Code for nested functions and class bodies sits among the constants of the enclosing code
    // object, so the recursion reaches it without running anything.
    PyObject* consts = code_attr(code, "co_consts");
    if (!consts) {
      dprintf(kDbgFailures, "Exception in GetCodeConstants\n");
      dprintf_exception();
      api.PyErr_Clear();
    } else {
      for (Py_ssize_t i = 0, n = api.PyTuple_Size(consts); i < n; ++i) {
        PyObject* c = api.PyTuple_GetItem(consts, i);
        if (xpy_is_instance(c, api.PyCode_Type) && RegisterCOPathname(c, path, force) != 0) rc = -1;
      }
      xpy_decref(consts);
    }
  }
  if (rc != 0) api.PyErr_Clear();
  return rc;
}

// Works out the full name from the relative one and stores it on the code object. Pseudo names
// give null and register nothing. The result lives in the shared full-name buffer.
const char* get_full_path_using_canonical_pathnames(PyObject* globals, PyObject* co_filename, PyObject* code,
                                                    bool register_matching) {
  // Copied because get_relative_path() answers from a buffer that its next call overwrites.
  std::string rel = get_relative_path(globals, co_filename);
  dprintf(kDbgPaths, "resolving '%s'\n", rel.c_str());
  if (is_pseudo_name(rel)) return nullptr;
  const char* cofile = co_filename && is_str(co_filename) ? str_as_utf8(co_filename) : nullptr;
  std::optional<std::string> full;
  // Of the special names only shell URLs get this far: for a pseudo co_filename, rel is that same
  // name and was turned away above.
  if (cofile && is_special_co_filename(cofile)) {
    full = cofile;
  } else if (gSelf.use_canonical_pathnames) {
    // Looked up without a checksum first, so the file's checksum is asked for only when the name
    // is not yet known.
    full = gSelf.paths->lookup_canonical(rel, "");
    if (!full) {
      PyObject* checksum = get_file_checksum(rel.c_str());
      if (!checksum) {
        dprintf(kDbgFailures, "Failure: get_full_path_using_canonical_pathnames()\n");
        dprintf_exception();
        api.PyErr_Clear();
        return nullptr;
      }
      // None, meaning no checksum, is registered as empty text; a null result was handled above as
      // an error.
      const char* sum = checksum != api.Py_None && is_str(checksum) ? str_as_utf8(checksum) : nullptr;
      bool is_new = false;
      full = gSelf.paths->register_canonical(rel, sum ? sum : "", &is_new);
      xpy_decref(checksum);
    }
  } else {
    full = gSelf.paths->absname(rel);
  }
  dprintf(kDbgPaths, "fullname = %s\n", full ? full->c_str() : "(NULL)");
  if (!full) return nullptr;
  std::string name = *full;
  // The frame's own code is overwritten, while the walk below passes force as false and only fills
  // in code that has no path yet.
  if (code) RegisterCOPathname(code, name.c_str(), true);
  if (register_matching) {
    dprintf(kDbgPaths, "RegisterMatchingCodeValues: globals = %p\n", static_cast<void*>(globals));
    if (globals && xpy_is_instance(globals, api.PyDict_Type)) {
      walk_ctx ctx{name.c_str(), globals, false, api.PyDict_New()};
      if (ctx.seen) {
        RegisterMatchingDictValues(&ctx, globals, 0);
        xpy_decref(ctx.seen);
      }
      api.PyErr_Clear();
    }
  }
  return keep_full(name);
}

const char* resolve_full_path_for_frame(PyObject* frame, bool register_matching) {
  dprintf(kDbgPaths, "Entering __resolve_full_path_for_frame()\n");
  // Each step runs only if the one before gave a result, so a failure at any of them ends in the
  // single test of co_filename below.
  PyObject* globals = get_frame_globals(frame);
  PyObject* code = globals ? api.PyFrame_GetCode(frame) : nullptr;
  PyObject* co_filename = code ? code_attr(code, "co_filename") : nullptr;
  const char* answer = nullptr;
  if (!co_filename) {
    dprintf(kDbgFailures, "Failure in __resolve_full_path_for_frame()\n");
    dprintf_exception();
    api.PyErr_Clear();
  } else {
    answer = get_full_path_using_canonical_pathnames(globals, co_filename, code, register_matching);
  }
  // Releasing these is fine before returning: answer points into the shared buffer, not into the
  // objects.
  xpy_xdecref(co_filename);
  xpy_xdecref(code);
  xpy_xdecref(globals);
  return answer;
}

// Tries the stored path first, then resolving it, then the raw co_filename, then names built from
// the relative path. Null comes back only when the frame gives no code object or a Python error is
// pending after the lookup.
const char* tracer_get_full_path(PyObject* frame) {
  if (!is_frame(frame)) return keep_full("<cframe>");
  PyObject* code = api.PyFrame_GetCode(frame);
  if (!code) {
    api.PyErr_Clear();
    return nullptr;
  }
  const char* found = LookupCOPathname(code);
  // The path of a code object is worked out once, then read from its entry.
  if (!found && !api.PyErr_Occurred() && gSelf.use_canonical_pathnames) {
    // The answer is read back from the entry rather than taken from this call; if nothing was
    // registered, as for a pseudo name, found stays null and the steps below go on.
    resolve_full_path_for_frame(frame, false);
    found = LookupCOPathname(code);
  }
  if (dprintf_enabled(kDbgPaths)) {
    PyObject* name = code_attr(code, "co_name");
    dprintf(kDbgPaths, "LookupCOPathname(%s) => %s\n", text_or(name, "(NULL)"), found ? found : "(NULL)");
    xpy_xdecref(name);
    api.PyErr_Clear();
  }
  if (found) {
    std::string copy = found;  // the entry may go with the code object
    xpy_decref(code);
    return keep_full(copy);
  }
  if (api.PyErr_Occurred()) {
    dprintf(kDbgFailures, "Failure in __tracer_get_full_path()\n");
    dprintf_exception();
    api.PyErr_Clear();
    xpy_decref(code);
    return nullptr;
  }
  PyObject* co_filename = code_attr(code, "co_filename");
  xpy_decref(code);
  const char* cofile = co_filename ? str_as_utf8(co_filename) : nullptr;
  // Such names are returned unchanged: "<stdin>" gives "<stdin>" here, though
  // get_full_path_using_canonical_pathnames() gives null for it.
  if (cofile && is_special_co_filename(cofile)) {
    std::string copy = cofile;
    xpy_decref(co_filename);
    return keep_full(copy);
  }
  PyObject* globals = get_frame_globals(frame);
  std::string rel = get_relative_path(globals, co_filename);
  xpy_xdecref(globals);
  xpy_xdecref(co_filename);
  // A missing co_filename or globals is tolerated, so errors from reading them are dropped before
  // the name lookups.
  api.PyErr_Clear();
  if (gSelf.use_canonical_pathnames)
    if (auto c = gSelf.paths->lookup_canonical(rel, "")) return keep_full(*c);
  if (auto a = gSelf.paths->absname(rel)) return keep_full(*a);
  dprintf(kDbgPaths, "No full name found for relative name %s\n", rel.c_str());
  // With neither a canonical nor an absolute name, the relative name itself is the answer.
  return keep_full(rel);
}

// -1 means no current answer, so the caller has to work it out again and store it with
// SetAnyBpsInCodeObject().
int GetAnyBpsFromCodeObject(co_entry* e) { return bps_answers_current(e) ? e->any_bps : -1; }

int SetAnyBpsInCodeObject(PyObject* code, int answer, int file_answer) {
  co_entry* e = GetCOEntry(code, true);
  if (!e) {
    dprintf(kDbgFailures, "SetAnyBpsInCodeObject failed\n");
    dprintf_exception();
    api.PyErr_Clear();
    return -1;
  }
  // One stamp covers both answers, so they are stored together and go out of date together.
  e->bps_generation = bps_generation();
  e->any_bps = static_cast<int8_t>(answer);
  e->file_bps = static_cast<int8_t>(file_answer);
  return 0;
}

// Outdates the stored answers by moving the generation on, without visiting a single code object.
void ClearAnyBpsInAllCodeObjects() { ++gBpsGeneration; }

// Finds the class in dict that directly holds a function with this code. Returns a new reference
// to the class or to None when there is none, and null with the Python error left set on failure.
// Nested classes are not searched, and staticmethod or classmethod wrappers are passed over
// because they are not function objects.
PyObject* FindContainingClass(PyObject* dict, PyObject* code) {
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  while (api.PyDict_Next(dict, &pos, &key, &value)) {
    if (!is_class(value)) continue;
    PyObject* members = api.PyObject_GetAttrString(value, "__dict__");
    if (!members) return nullptr;
    // A class's __dict__ may be a proxy rather than a dict, so the values are fetched by method
    // call and copied into a list that can be indexed.
    PyObject* items = api.PyObject_CallMethod(members, "values", nullptr);
    xpy_decref(members);
    PyObject* list = items ? call_with_arg(api.PyList_Type, items) : nullptr;
    xpy_xdecref(items);
    if (!list) return nullptr;
    bool found = false;
    for (Py_ssize_t i = 0, n = api.PyList_Size(list); i < n && !found; ++i) {
      PyObject* fn = api.PyList_GetItem(list, i);
      if (!xpy_is_instance(fn, api.PyFunction_Type)) continue;
      PyObject* c = api.PyObject_GetAttrString(fn, xpy.kind == 2 ? "func_code" : "__code__");
      // Only the address matters, so a failed read, which gives null, simply does not match a real
      // code object.
      found = c == code;
      xpy_xdecref(c);
      api.PyErr_Clear();
    }
    xpy_decref(list);
    if (found) return xpy_newref(value);
  }
  return xpy_newref(api.Py_None);
}

// Gives a new reference in every case, so the caller always releases it. None stands both for an
// object that is not a class and for a name that could not be read.
PyObject* GetPyClassName(PyObject* object) {
  if (!is_class(object)) return xpy_newref(api.Py_None);
  PyObject* name = api.PyObject_GetAttrString(object, "__name__");
  if (!name) {
    dprintf(kDbgFailures, "Exception in GetPyClassName\n");
    dprintf_exception();
    api.PyErr_Clear();
    return xpy_newref(api.Py_None);
  }
  return name;
}

}  // namespace tsteptrap
