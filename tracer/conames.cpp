// Code objects to file names: entries attached to code objects (or kept in
// a fallback dictionary), the choice of a frame's file name, and the
// matching walk that registers a module's functions under its file.
#include "tracer/conames.h"

#include <cstring>
#include <string>

#include "platform/tracer_os/file_status.h"
#include "tracer/code_filename.h"
#include "tracer/core.h"
#include "tracer/dprintf.h"
#include "tracer/helpers.h"

namespace tsteptrap {
namespace {

struct co_path_table {
  PyObject* dict = nullptr;
  int gc_counter = 0;
  PyObject* any_bps_generation = nullptr;
  Py_ssize_t extra_index = -1;
  bool extra_checked = false;
};
co_path_table g_table;

std::string g_name_buffer;  // answer of get_relative_path
std::string g_full_name;    // answer of the full-name functions

constexpr int kCollectEvery = 5000;
constexpr int kCollectBatch = 100;

void release_entry(void* entry) {
  if (entry) xpy_decref(static_cast<PyObject*>(entry));
}

bool use_code_extras() {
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

PyObject* new_entry() {
  PyObject* e = api.PyList_New(4);
  if (!e) return nullptr;
  for (Py_ssize_t i = 0; i < 4; ++i) api.PyList_SetItem(e, i, xpy_newref(api.Py_None));
  return e;
}

void collect_garbage() {
  if (!g_table.dict) return;
  if (++g_table.gc_counter < kCollectEvery) return;
  g_table.gc_counter = 0;
  for (;;) {
    PyObject* dead[kCollectBatch];
    int n = 0;
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (n < kCollectBatch && api.PyDict_Next(g_table.dict, &pos, &key, &value))
      if (xpy_refcount(api.PyTuple_GetItem(value, 0)) == 1) dead[n++] = xpy_newref(key);
    for (int i = 0; i < n; ++i) {
      if (api.PyDict_DelItem(g_table.dict, dead[i]) != 0) {
        dprintf(kDbgPaths, "FATAL ERROR: UNEXPECTED EXCEPTION in conames, CollectGarbage (PyDict_DelItem)\n");
        api.PyErr_Clear();
      }
      xpy_decref(dead[i]);
    }
    if (n < kCollectBatch) break;
  }
}

// The entry of a code object: new reference, None, or null on error.
PyObject* GetCOEntry(PyObject* code, bool create) {
  if (!code) return xpy_newref(api.Py_None);
  if (use_code_extras()) {
    void* extra = nullptr;
    if (api._PyCode_GetExtra(code, g_table.extra_index, &extra) != 0) return nullptr;
    if (extra) return xpy_newref(static_cast<PyObject*>(extra));
    if (!create) return xpy_newref(api.Py_None);
    PyObject* e = new_entry();
    if (!e) return nullptr;
    if (api._PyCode_SetExtra(code, g_table.extra_index, xpy_newref(e)) != 0) {
      xpy_decref(e);
      xpy_decref(e);
      return nullptr;
    }
    return e;
  }
  collect_garbage();
  if (!g_table.dict) {
    if (!create) return xpy_newref(api.Py_None);
    g_table.dict = api.PyDict_New();
    if (!g_table.dict) return nullptr;
  }
  PyObject* key = api.PyLong_FromVoidPtr(code);
  if (!key) return nullptr;
  PyObject* pair = api.PyDict_GetItem(g_table.dict, key);
  PyObject* answer = nullptr;
  if (pair) {
    answer = xpy_newref(api.PyTuple_GetItem(pair, 1));
  } else if (!create) {
    answer = xpy_newref(api.Py_None);
  } else if (PyObject* e = new_entry()) {
    // (code, entry): the table keeps the code object alive until swept
    pair = api.PyTuple_New(2);
    if (pair) {
      api.PyTuple_SetItem(pair, 0, xpy_newref(code));
      api.PyTuple_SetItem(pair, 1, xpy_newref(e));
      if (api.PyDict_SetItem(g_table.dict, key, pair) == 0) answer = xpy_newref(e);
      xpy_decref(pair);
    }
    xpy_decref(e);
  }
  xpy_decref(key);
  return answer;
}

PyObject* code_attr(PyObject* code, const char* name) { return api.PyObject_GetAttrString(code, name); }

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
    PyObject* f = api.PyDict_GetItem(globals, gSelf.file_string);
    PyObject* str_type = xpy.kind == 2 ? api.PyString_Type : api.PyUnicode_Type;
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

int RegisterMatchingDictValues(walk_ctx* ctx, PyObject* dict, int depth) {
  if (dprintf_enabled(kDbgPaths))
    dprintf(kDbgPaths, "RegisterMatchingDictValues: obj = %p; pathname = %s; globals = %p; depth = %d\n",
            static_cast<void*>(dict), ctx->path, static_cast<void*>(ctx->globals), depth);
  if (depth >= 10) return 0;
  PyObject* key = api.PyLong_FromVoidPtr(dict);
  if (!key) return -1;
  if (api.PyDict_GetItem(ctx->seen, key)) {
    dprintf(kDbgPaths, "  Already seen obj\n");
    xpy_decref(key);
    return 0;
  }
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
        if (xpy_is_instance(fn, api.PyFunction_Type)) rc = RegisterMatchingFunction(ctx, fn, depth + 1);
        xpy_decref(fn);
      }
    } else if (is_class(v)) {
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
    if (rc != 0) {
      dprintf(kDbgPaths, "Returning %i from RegisterMatchingDictValues()\n", rc);
      api.PyErr_Clear();
    }
  }
  xpy_decref(values);
  return 0;
}

}  // namespace

long co_path_extra_index() { return use_code_extras() ? static_cast<long>(g_table.extra_index) : -1; }

const char* LookupCOPathname(PyObject* code) {
  PyObject* e = GetCOEntry(code, false);
  if (!e) {
    dprintf(kDbgFailures, "failure in LookupCOPathname()");
    dprintf_exception();
    return nullptr;
  }
  const char* path = nullptr;
  if (e == api.Py_None) {
    dprintf(kDbgPaths, "None entry in CO pathname table\n");
  } else {
    PyObject* item = api.PyList_GetItem(e, 0);
    if (item == api.Py_None) {
      dprintf(kDbgPaths, "None pathname in CO pathname table entry\n");
    } else {
      path = api.PyBytes_AsString(item);  // owned by the entry, which the code object keeps
    }
  }
  xpy_decref(e);
  return path;
}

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
  PyObject* e = GetCOEntry(code, true);
  if (!e) {
    api.PyErr_Clear();
    return -1;
  }
  int rc = 0;
  PyObject* old = api.PyList_GetItem(e, 0);
  bool keep = !force && old && xpy_is_instance(old, api.PyBytes_Type);
  if (!keep) {
    PyObject* bytes = api.PyBytes_FromString(path);
    if (!bytes || api.PyList_SetItem(e, 0, bytes) != 0) rc = -1;
    if (rc == 0) {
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
  }
  xpy_decref(e);
  if (rc != 0) api.PyErr_Clear();
  return rc;
}

const char* get_full_path_using_canonical_pathnames(PyObject* globals, PyObject* co_filename, PyObject* code,
                                                    bool register_matching) {
  std::string rel = get_relative_path(globals, co_filename);
  dprintf(kDbgPaths, "resolving '%s'\n", rel.c_str());
  if (is_pseudo_name(rel)) return nullptr;
  const char* cofile = co_filename && is_str(co_filename) ? str_as_utf8(co_filename) : nullptr;
  std::optional<std::string> full;
  if (cofile && is_special_co_filename(cofile)) {
    full = cofile;
  } else if (gSelf.use_canonical_pathnames) {
    full = gSelf.paths->lookup_canonical(rel, "");
    if (!full) {
      PyObject* checksum = get_file_checksum(rel.c_str());
      if (!checksum) {
        dprintf(kDbgFailures, "Failure: get_full_path_using_canonical_pathnames()\n");
        dprintf_exception();
        api.PyErr_Clear();
        return nullptr;
      }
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
  xpy_xdecref(co_filename);
  xpy_xdecref(code);
  xpy_xdecref(globals);
  return answer;
}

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
  if (cofile && is_special_co_filename(cofile)) {
    std::string copy = cofile;
    xpy_decref(co_filename);
    return keep_full(copy);
  }
  PyObject* globals = get_frame_globals(frame);
  std::string rel = get_relative_path(globals, co_filename);
  xpy_xdecref(globals);
  xpy_xdecref(co_filename);
  api.PyErr_Clear();
  if (gSelf.use_canonical_pathnames)
    if (auto c = gSelf.paths->lookup_canonical(rel, "")) return keep_full(*c);
  if (auto a = gSelf.paths->absname(rel)) return keep_full(*a);
  dprintf(kDbgPaths, "No full name found for relative name %s\n", rel.c_str());
  return keep_full(rel);
}

PyObject* GetAnyBpsFromCodeObject(PyObject* code) {
  PyObject* e = GetCOEntry(code, false);
  if (!e) return nullptr;
  PyObject* answer = api.Py_None;
  if (e != api.Py_None) {
    PyObject* value = api.PyList_GetItem(e, 2);
    PyObject* generation = api.PyList_GetItem(e, 3);
    if (value != api.Py_None && generation == g_table.any_bps_generation) answer = value;
  }
  xpy_incref(answer);
  xpy_decref(e);
  return answer;
}

int SetAnyBpsInCodeObject(PyObject* code, PyObject* answer) {
  PyObject* e = GetCOEntry(code, true);
  bool ok = e != nullptr;
  if (ok && !g_table.any_bps_generation) ok = (g_table.any_bps_generation = api.PyList_New(0)) != nullptr;
  if (ok) {
    api.PyList_SetItem(e, 2, xpy_newref(answer));
    api.PyList_SetItem(e, 3, xpy_newref(g_table.any_bps_generation));
  }
  xpy_xdecref(e);
  if (!ok) {
    dprintf(kDbgFailures, "SetAnyBpsInCodeObject failed\n");
    dprintf_exception();
    api.PyErr_Clear();
    return -1;
  }
  return 0;
}

int ClearAnyBpsInAllCodeObjects() {
  PyObject* fresh = api.PyList_New(0);
  if (!fresh) {
    std::fputs("Failure: ClearAnyBpsInAllCodeObjects()\n", stdout);
    api.PyErr_Clear();
    return -1;
  }
  PyObject* old = g_table.any_bps_generation;
  g_table.any_bps_generation = fresh;
  xpy_xdecref(old);
  if (g_table.dict) {
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *pair = nullptr;
    while (api.PyDict_Next(g_table.dict, &pos, &key, &pair))
      api.PyList_SetItem(api.PyTuple_GetItem(pair, 1), 2, xpy_newref(api.Py_None));
  }
  return 0;
}

PyObject* FindContainingClass(PyObject* dict, PyObject* code) {
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  while (api.PyDict_Next(dict, &pos, &key, &value)) {
    if (!is_class(value)) continue;
    PyObject* members = api.PyObject_GetAttrString(value, "__dict__");
    if (!members) return nullptr;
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
      found = c == code;
      xpy_xdecref(c);
      api.PyErr_Clear();
    }
    xpy_decref(list);
    if (found) return xpy_newref(value);
  }
  return xpy_newref(api.Py_None);
}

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
