// Path services: canonical path names and frame files as module
// functions, and the services the path state reads through the
// interpreter's os module.
#include <ctime>
#include <optional>
#include <string>

#include "tracer/conames.h"
#include "tracer/core.h"
#include "tracer/dprintf.h"
#include "tracer/faces.h"
#include "tracer/helpers.h"

namespace tsteptrap {
namespace {

// ---- canonical path names ----

PyObject* optional_text(const std::optional<std::string>& s) { return s ? xpy_str(s->c_str()) : none(); }

}  // namespace

PyObject* m_lookup_canonical_pathname(PyObject*, PyObject* a) {
  const char* name = nullptr;
  const char* checksum = nullptr;
  if (!parse_args(a, "s|z:lookup_canonical_pathname", &name, &checksum)) return nullptr;
  // A checksum that is left out or None arrives as null and is passed on as empty, which makes the
  // lookup skip the checksum table.
  return optional_text(gSelf.paths->lookup_canonical(name, checksum ? checksum : ""));
}

PyObject* m_register_canonical_pathname(PyObject*, PyObject* a) {
  const char* name = nullptr;
  const char* checksum = nullptr;
  if (!parse_args(a, "s|z:register_canonical_pathname", &name, &checksum)) return nullptr;
  bool is_new = false;
  auto canonical = gSelf.paths->register_canonical(name, checksum ? checksum : "", &is_new);
  PyObject* text = optional_text(canonical);
  if (!text) return nullptr;
  // "N" hands the reference to text over to the tuple, so it is not released here. With nothing
  // registered before, /a/b.py gives ('/a/b.py', 1) the first time and ('/a/b.py', 0) the next.
  PyObject* r = api.Py_BuildValue("(Ni)", text, is_new ? 1 : 0);
  return r;
}

PyObject* m_get_frame_file(PyObject*, PyObject* a) {
  PyObject* frame = nullptr;
  if (!parse_args(a, "O!:get_frame_file", api.PyFrame_Type, &frame)) return nullptr;
  const char* path = tracer_get_full_path(frame);
  if (!path) return none();
  return xpy_str(path);
}

// Path services through the interpreter's os module.
PathServices python_path_services() {
  PathServices s;
  // A failure is logged, cleared and returned as no value. The text is copied to out before cwd is
  // released, since it may point into that object.
  s.getcwd = []() -> std::optional<std::string> {
    prepare_python_call();
    PyObject* os = os_module();
    PyObject* cwd = os ? api.PyObject_CallMethod(os, "getcwd", nullptr) : nullptr;
    const char* text = cwd ? str_as_utf8(cwd) : nullptr;
    std::optional<std::string> out;
    if (text) out = text;
    if (!cwd) {
      dprintf(kDbgFailures, "Call to os.getcwd() failed\n");
      dprintf_exception();
    }
    xpy_xdecref(cwd);
    api.PyErr_Clear();
    return out;
  };
  s.identify = [](const std::string& name) {
    FileIdentity id;
    prepare_python_call();
    PyObject* os = os_module();
    PyObject* st = os ? api.PyObject_CallMethod(os, "stat", "s", name.c_str()) : nullptr;
    if (!st) {
      // An OSError from stat, which includes a denied permission, counts as a missing file and is
      // not logged here; other failures count as errors and are. PathState::file_number treats
      // both as not found.
      bool os_error = api.PyErr_Occurred() && api.PyErr_GivenExceptionMatches(api.PyErr_Occurred(), api.PyExc_OSError);
      id.status = os_error ? FileIdentity::kMissing : FileIdentity::kError;
      if (!os_error) dprintf_exception();
      api.PyErr_Clear();
      return id;
    }
    PyObject* dev = api.PyObject_GetAttrString(st, "st_dev");
    PyObject* ino = dev ? api.PyObject_GetAttrString(st, "st_ino") : nullptr;
    if (dev && ino) {
      id.dev = static_cast<uint64_t>(xpy_as_long(dev));
      id.ino = static_cast<uint64_t>(xpy_as_long(ino));
      // Failed conversions are noticed through the pending exception, so it is tested after both
      // numbers are read and before it is cleared.
      id.status = api.PyErr_Occurred() ? FileIdentity::kError : FileIdentity::kFound;
    } else {
      id.status = FileIdentity::kError;
    }
    xpy_xdecref(dev);
    xpy_xdecref(ino);
    xpy_decref(st);
    api.PyErr_Clear();
    return id;
  };
  s.now_seconds = []() { return static_cast<int64_t>(std::time(nullptr)); };
  // The text goes through "%s" because a path may contain percent signs, which dprintf would take
  // for format codes.
  s.report = [](int category, const std::string& text) { dprintf(category, "%s", text.c_str()); };
  return s;
}

}  // namespace tsteptrap
