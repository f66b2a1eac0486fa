/*
 * Formats debug messages with the interpreter's own string functions and writes them to a Python
 * file object, with one raw path that needs only an output handle. A message must pass the
 * category flag and the busy check in in_dprint_count. It is then formatted and written under a
 * guard that enters tracing and sets the pending error aside. One state object, created on first
 * use, holds the output file, the mask and the busy mark; changing file or mask recomputes
 * gDprintfActive. A separate static buffer gathers descriptions of code objects until it is
 * cleared.
 */
#include "tracer/dprintf.h"

#include <cstring>

#include "platform/tracer_os/raw_output.h"
#include "tracer/core.h"

namespace tsteptrap {
namespace {

dprintf_state* g_state = nullptr;
char g_code_str[4000] = {};

// Holds the printer's guard: tracing entered, the pending error kept aside.
class PrintGuard {
 public:
  // The busy mark goes up before the first interpreter call, so printing started from inside is
  // dropped. PyErr_Fetch also clears the indicator, which lets the Python calls that follow start
  // without a pending error.
  explicit PrintGuard(void* tstate) : tstate_(tstate) {
    dprintf_get_state().in_dprint_count = 1;
    api.PyThreadState_EnterTracing(tstate_);
    api.PyErr_Fetch(&type_, &value_, &tb_);
  }
  // PyErr_Restore replaces whatever error the printing left behind with the one set aside. The
  // exit stores 0 instead of counting down, so guards must not nest; callers test in_dprint_count
  // before making one.
  ~PrintGuard() {
    api.PyErr_Restore(type_, value_, tb_);
    api.PyThreadState_LeaveTracing(tstate_);
    dprintf_get_state().in_dprint_count = 0;
  }
  PrintGuard(const PrintGuard&) = delete;
  PrintGuard& operator=(const PrintGuard&) = delete;

 private:
  void* tstate_;
  PyObject *type_ = nullptr, *value_ = nullptr, *tb_ = nullptr;
};

void* current_tstate() {
  // PyThreadState_Get aborts without a thread state; only called under the lock.
  return api.PyThreadState_Get ? api.PyThreadState_Get() : nullptr;
}

// Flag 1 asks for the plain str() text instead of the repr. The flush runs even after a failed
// write, and errors from both are cleared, so a broken output file costs only the message.
void write_text(PyObject* text) {
  prepare_python_call();
  dprintf_state& s = dprintf_get_state();
  if (api.PyFile_WriteObject(text, s.output_file, 1) != 0) api.PyErr_Clear();
  PyObject* r = api.PyObject_CallMethod(s.output_file, "flush", nullptr);
  if (r) {
    xpy_decref(r);
  } else {
    api.PyErr_Clear();
  }
}

// Returns a new reference, or null when even the last fallback fails. The fallbacks are fixed
// texts because the formatter may already have consumed ap, which cannot be read twice.
PyObject* format_v(const char* format, va_list ap) {
  auto formatter = xpy.kind == 2 ? api.PyString_FromFormatV : api.PyUnicode_FromFormatV;
  if (!formatter) return xpy_str("DPRINTF error: PyUnicode_FromFormatV is NULL\n");
  PyObject* text = formatter(format, ap);
  if (text) return text;
  api.PyErr_Clear();
  text = xpy_str("DPRINTF error: exception while formatting string\n");
  if (text) return text;
  api.PyErr_Clear();
  text = xpy_str("DPRINTF error: unable to create output string\n");
  if (!text) api.PyErr_Clear();
  return text;
}

}  // namespace

dprintf_state& dprintf_get_state() {
  if (!g_state) g_state = new dprintf_state();
  return *g_state;
}

int gDprintfActive = 0;

namespace {

// Without an output file the result is 0 whatever the mask. With one, the default 0x54 is 0x40 +
// 0x10 + 0x04: failures, exceptions and trace print, while paths (0x02) and breaks (0x08) stay
// quiet.
void update_active() {
  dprintf_state& s = dprintf_get_state();
  gDprintfActive = s.output_file ? s.dprintf_mask : 0;
}

}  // namespace

void set_dprintf_mask(int mask) {
  dprintf_get_state().dprintf_mask = mask;
  update_active();
}

void dprintf_write(int category, const char* format, ...) {
  if (!dprintf_enabled(category)) return;
  dprintf_state& s = dprintf_get_state();
  void* ts = current_tstate();
  if (!ts || s.in_dprint_count) return;
  PrintGuard guard(ts);
  va_list ap;
  va_start(ap, format);
  PyObject* text = format_v(format, ap);
  va_end(ap);
  if (!text) return;
  write_text(text);
  xpy_decref(text);
}

// Prints the pending error and leaves it pending, so the caller still has to clear or propagate
// it.
void dprintf_exception() {
  dprintf_state& s = dprintf_get_state();
  if (!s.output_file || !api.PyErr_Occurred() || s.in_dprint_count) return;
  void* ts = current_tstate();
  if (!ts) return;
  // A trace callback itself runs at depth 1, so that depth still prints; deeper nesting does not.
  if (xpy.off.ts_tracing >= 0 && field<int>(ts, xpy.off.ts_tracing) >= 2) return;
  s.in_dprint_count = 1;
  api.PyThreadState_EnterTracing(ts);
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  api.PyErr_Fetch(&type, &value, &tb);
  if (PyObject* line = xpy_str("EXCEPTION IN DEBUG TRACER:\n")) {
    write_text(line);
    xpy_decref(line);
  }
  api.PyErr_NormalizeException(&type, &value, &tb);
  PyObject* old_stderr = api.PySys_GetObject("stderr");
  if (old_stderr && old_stderr != api.Py_None) {
    // PySys_GetObject gives a borrowed reference, and replacing sys.stderr drops the one sys
    // holds. Without this extra reference the old stream could be freed before it is put back.
    xpy_incref(old_stderr);
    PyObject* sys = api.PyImport_ImportModule("sys");
    if (sys) {
      api.PyObject_SetAttrString(sys, "stderr", s.output_file);
      api.PyErr_Display(type, value, tb);
      api.PyObject_SetAttrString(sys, "stderr", old_stderr);
      xpy_decref(sys);
    }
    api.PyErr_Clear();
    xpy_decref(old_stderr);
  }
  api.PyErr_Restore(type, value, tb);
  api.PyThreadState_LeaveTracing(ts);
  s.in_dprint_count = 0;
}

void DPRINTF_REPR(int category, const char* prefix, PyObject* object) {
  if (!dprintf_enabled(category)) return;
  dprintf_state& s = dprintf_get_state();
  void* ts = current_tstate();
  if (!ts || s.in_dprint_count) return;
  std::string line;
  {
    // The guard must end with this block: the dprintf call after it would find in_dprint_count at
    // 1 and drop the line. The text is copied into a string because its bytes belong to r.
    PrintGuard guard(ts);
    prepare_python_call();
    PyObject* r = api.PyObject_Repr(object);
    if (!r) {
      api.PyErr_Clear();
      line = "exception getting repr in DPRINTF_REPR\n";
    } else {
      const char* text = xpy.kind == 2 ? api.PyString_AsString(r) : api.PyUnicode_AsUTF8(r);
      line = std::string(prefix) + (text ? text : "") + "\n";
      if (!text) api.PyErr_Clear();
      xpy_decref(r);
    }
  }
  dprintf(category, "%s", line.c_str());
}

void fill_str_with_repr(char* buffer, PyObject* object) {
  auto put = [&](const char* text) {
    // The buffer needs 4000 bytes even for short text, since strncpy fills the unused tail with
    // zeros. At most 3999 bytes of text fit before the terminator.
    std::strncpy(buffer, text, 3999);
    buffer[3999] = '\0';
  };
  void* ts = current_tstate();
  if (!ts) return put("fill_str_with_repr() failed: tstate is NULL");
  if (dprintf_get_state().in_dprint_count) return put("fill_str_with_repr() failed: in_dprint_count is not 0");
  api.PyThreadState_EnterTracing(ts);
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  api.PyErr_Fetch(&type, &value, &tb);
  prepare_python_call();
  PyObject* r = api.PyObject_Repr(object);
  const char* text = r ? (xpy.kind == 2 ? api.PyString_AsString(r) : api.PyUnicode_AsUTF8(r)) : nullptr;
  if (text) {
    put(text);
  } else {
    api.PyErr_Clear();
    put("exception getting repr in fill_str_with_repr()");
  }
  xpy_xdecref(r);
  api.PyErr_Restore(type, value, tb);
  api.PyThreadState_LeaveTracing(ts);
}

void append_code_static_str(PyObject* code) {
  size_t used = std::strlen(g_code_str);
  auto append = [&](const std::string& text) {
    // One byte is reserved for the terminator. With 3990 bytes used, room is 9, so a 20-byte text
    // is cut to its first 9 bytes, and later calls add nothing.
    size_t room = sizeof(g_code_str) - 1 - used;
    size_t n = std::min(room, text.size());
    std::memcpy(g_code_str + used, text.data(), n);
    used += n;
    g_code_str[used] = '\0';
  };
  if (!code) return append("<NULL>");
  // Each lookup runs only if the one before it succeeded, so no attribute is fetched with an error
  // pending, and the first failure is the one reported below.
  PyObject* name = api.PyObject_GetAttrString(code, "co_name");
  PyObject* file = name ? api.PyObject_GetAttrString(code, "co_filename") : nullptr;
  PyObject* line = file ? api.PyObject_GetAttrString(code, "co_firstlineno") : nullptr;
  auto utf8 = [](PyObject* s) -> const char* {
    return xpy.kind == 2 ? api.PyString_AsString(s) : api.PyUnicode_AsUTF8(s);
  };
  const char* n = name ? utf8(name) : nullptr;
  const char* f = (n && file) ? utf8(file) : nullptr;
  long long l = (f && line) ? xpy_as_long(line) : -1;
  if (!n || !f || api.PyErr_Occurred()) {
    dprintf(kDbgFailures, "Failure in append_code_static_str()\n");
    dprintf_exception();
    api.PyErr_Clear();
  } else {
    append(std::string(n) + " (" + f + ": " + std::to_string(l) + ")");
  }
  xpy_xdecref(name);
  xpy_xdecref(file);
  xpy_xdecref(line);
}

const char* code_static_str() { return g_code_str; }
void code_static_str_clear() { g_code_str[0] = '\0'; }

void set_dprintf_output(PyObject* file, long file_number, intptr_t handle) {
  dprintf_state& s = dprintf_get_state();
  PyObject* old = s.output_file;
  // The pointer is cleared before the release, because dropping the last reference to a file can
  // run Python code that must not find it here.
  s.output_file = nullptr;
  xpy_xdecref(old);
  if (file && file != api.Py_None) {
    xpy_incref(file);
    s.output_file = file;
    s.handle = handle;
  } else {
    s.handle = 0;
  }
  s.file_number = file_number;
  update_active();
}

void dprintf_raw(const std::string& text) {
  dprintf_state& s = dprintf_get_state();
  if ((s.dprintf_mask & kDbgTrace) && s.handle) tracer_os::raw_write(s.handle, text);
}

}  // namespace tsteptrap
