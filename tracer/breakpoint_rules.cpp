// Breakpoints as the interpreter sees them: the module functions, the hit
// test of a frame, file resolution for frames and modules, and the cached
// per-code answer whether any breakpoint could stop in it.
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tracer/bp_files.h"
#include "tracer/breakpoints.h"
#include "tracer/conames.h"
#include "tracer/dprintf.h"
#include "tracer/faces.h"
#include "tracer/helpers.h"
#include "tracer/rules.h"

namespace tsteptrap {
namespace {

// Compiling and running a condition both use this symbol, so its text is parsed the same way on
// either path.
constexpr int kEvalInput = 258;  // the expression start symbol

// Turns the debugger's result into one of three kinds: no object stays kFailed, an object without
// usable text is kNotString, and text is kString. No Python error is left pending for the matching
// code.
ChecksumAnswer checksum_of(const std::string& file) {
  ChecksumAnswer answer;
  PyObject* sum = get_file_checksum(file.c_str());
  if (!sum) {
    api.PyErr_Clear();
    return answer;
  }
  const char* text = is_str(sum) ? str_as_utf8(sum) : nullptr;
  if (text) {
    answer.kind = ChecksumAnswer::kString;
    answer.text = text;
  } else {
    answer.kind = ChecksumAnswer::kNotString;
    api.PyErr_Clear();
  }
  // The text belongs to this object, so it had to be copied into the answer before the release.
  xpy_decref(sum);
  return answer;
}

BpFileServices file_services() {
  BpFileServices s;
  // The paths object is looked up at each call, not captured. While there is none, no two names
  // are the same file and the registry finds nothing.
  s.samefile = [](std::string_view a, std::string_view b) { return gSelf.paths ? gSelf.paths->samefile(a, b) : 0; };
  s.file_checksum = checksum_of;
  s.report_error = [](int category, const std::string& text) {
    dprintf(category, "%s", text.c_str());
    // The exception must be printed before it is cleared on the next line.
    dprintf_exception();
    api.PyErr_Clear();
  };
  s.lookup_canonical = [](std::string_view name, std::string_view checksum) -> std::optional<std::string> {
    return gSelf.paths ? gSelf.paths->lookup_canonical(name, checksum) : std::nullopt;
  };
  s.register_canonical = [](std::string_view name, std::string_view checksum) -> std::optional<std::string> {
    bool is_new = false;
    return gSelf.paths ? gSelf.paths->register_canonical(name, checksum, &is_new) : std::nullopt;
  };
  // The text goes through "%s" because file names may hold percent signs.
  s.report = [](int category, const std::string& text) { dprintf(category, "%s", text.c_str()); };
  s.enabled = [](int category) { return dprintf_enabled(category); };
  return s;
}

// BpFiles keeps a reference to the table, so the table must stay declared before it.
struct Breakpoints {
  BpTable table;
  BpFiles files{table, file_services()};
  uint64_t matches_seen = 0;
  // A breakpoint newly matched to a file changes which files have
  // breakpoints: the answers kept per code object go stale.
  void note_matches() {
    // Comparing counters lets several matches cost one clear: going from 3 to 5 starts a single
    // new generation.
    if (files.match_count() == matches_seen) return;
    matches_seen = files.match_count();
    ClearAnyBpsInAllCodeObjects();
  }
};

// The settings are copied from gSelf at each call, so a change of mode takes effect the next time
// the breakpoints are used. Code that reaches the table or files should come through here.
Breakpoints& bps() {
  static Breakpoints* b = new Breakpoints;  // lives as long as the process
  b->table.checksums_enabled = gSelf.checksums_enabled ? 1 : 0;
  b->files.set_canonical_mode(gSelf.use_canonical_pathnames != 0);
  return *b;
}

PyObject* out_of_memory() { return xpy_raise(api.PyExc_MemoryError, "Out of memory"); }

// Every breakpoint change starts a new generation of the per-code answers,
// then brings the frames' local traces up to date.
PyObject* after_change() {
  ClearAnyBpsInAllCodeObjects();
  if (schedule_f_trace_update() != 0) {
    // An error already raised by the update is kept. One is raised only when none is pending,
    // since returning null without an exception is itself an error in Python.
    if (!api.PyErr_Occurred()) xpy_raise(api.PyExc_RuntimeError, "Failed to schedule_f_trace_update");
    return nullptr;
  }
  return none();
}

PyObject* cond_object(const std::optional<std::string>& cond) { return cond ? xpy_str(cond->c_str()) : none(); }

// A tuple from new references; null (and the references dropped) when one is missing.
PyObject* tuple_taking(std::initializer_list<PyObject*> items) {
  bool ok = true;
  // The whole list is checked before the tuple is made, because the items were all created by the
  // caller and each needs an owner even when one is null.
  for (PyObject* o : items) ok &= o != nullptr;
  PyObject* t = ok ? api.PyTuple_New(static_cast<Py_ssize_t>(items.size())) : nullptr;
  Py_ssize_t i = 0;
  for (PyObject* o : items) {
    if (t) {
      // PyTuple_SetItem takes over the reference, so there is no release on this path.
      api.PyTuple_SetItem(t, i++, o);
    } else {
      xpy_xdecref(o);
    }
  }
  return t;
}

// Accepts a null item, so a failed tuple_taking can be passed straight in. PyList_Append adds its
// own reference, which is why the caller's is dropped whether or not the append worked.
bool append_taking(PyObject* list, PyObject* item) {
  bool ok = item && api.PyList_Append(list, item) == 0;
  xpy_xdecref(item);
  return ok;
}

// The frame's file, registered for breakpoint matching; none when unknown.
std::optional<std::string> resolve_for_frame(PyObject* frame) {
  // Tracing can arrive here with an exception in flight; the stash sets it aside so that the
  // lookups and the clear below do not lose it.
  ErrorStash stash;
  const char* path = tracer_get_full_path(frame);
  api.PyErr_Clear();
  if (dprintf_enabled(kDbgBreaks)) dprintf(kDbgBreaks, "CODE FILE %s\n", path ? debug_name(path).c_str() : "(NULL)");
  if (!path) return std::nullopt;
  std::string file(path);
  Breakpoints& b = bps();
  b.files.resolve_bp_filenames(file);
  // Registering the file may have matched records, so stale answers are dropped before the caller
  // works out a new one.
  b.note_matches();
  return file;
}

// Conditions compiled once: text -> code object. The text is compiled as
// an expression, as it would be evaluated; a text that does not compile
// leaves its error pending and is not kept.
std::unordered_map<std::string, PyObject*>& condition_codes() {
  static auto* codes = new std::unordered_map<std::string, PyObject*>;
  return *codes;
}

// The result is borrowed: the map keeps the reference and callers must not release it. Null with
// an error pending means the text does not compile; null without one means the needed calls are
// not available.
PyObject* compiled_condition(const std::string& cond) {
  if (!api.Py_CompileString || !api.PyEval_EvalCode) return nullptr;
  auto& codes = condition_codes();
  if (auto it = codes.find(cond); it != codes.end()) return it->second;
  PyObject* code = api.Py_CompileString(cond.c_str(), "<breakpoint condition>", kEvalInput);
  if (code) codes.emplace(cond, code);
  return code;
}

void clear_condition_codes() {
  auto& codes = condition_codes();
  std::vector<PyObject*> old;
  for (auto& [text, code] : codes) old.push_back(code);
  // The map is emptied before anything is released, so code that runs during a release cannot find
  // a dying object in it.
  codes.clear();
  for (PyObject* code : old) xpy_decref(code);
}

// Evaluates a condition in the frame: 1 true, 0 false, -1 error.
int eval_condition(const std::string& cond, PyObject* frame, PyObject* hook) {
  prepare_python_call();
  ErrorStash stash;
  // Copies the fast locals into the locals dictionary, so the condition sees current values. The
  // call is skipped where the interpreter does not offer it.
  if (api.PyFrame_FastToLocals) api.PyFrame_FastToLocals(frame);
  // Cleared so that the error tests below see only what this evaluation raised.
  api.PyErr_Clear();
  PyObject* result = nullptr;
  if (hook) {
    result = api.PyObject_CallMethod(hook, "_Eval", "sO", cond.c_str(), frame);
  } else {
    PyObject* globals = get_frame_globals(frame);
    PyObject* locals = globals ? get_frame_locals(frame) : nullptr;
    if (globals && locals) {
      if (PyObject* code = compiled_condition(cond)) {
        result = api.PyEval_EvalCode(code, globals, locals);
      } else if (api.PyRun_String && !api.PyErr_Occurred()) {
        result = api.PyRun_String(cond.c_str(), kEvalInput, globals, locals);
      }
    }
    xpy_xdecref(globals);
    xpy_xdecref(locals);
  }
  int answer = -1;
  if (result && !api.PyErr_Occurred()) {
    int truth = api.PyObject_IsTrue(result);
    answer = truth == 0 ? 0 : 1;  // a raising truth test counts as true
  }
  xpy_xdecref(result);
  api.PyErr_Clear();
  return answer;
}

// Lines of a code object, from co_lines (3.11+) or co_lnotab; false on failure.
bool code_lines(PyObject* code, std::vector<int32_t>* lines) {
  if (xpy.version.at_least(3, 11)) {
    PyObject* iter = api.PyObject_CallMethod(code, "co_lines", nullptr);  // an iterator
    if (!iter) {
      dprintf(kDbgFailures, "calculate_any_bps_using_co_lines failed\n");
      return false;
    }
    // PyIter_Next returns null both at the end and on an error, which is why the error state is
    // tested after the loop.
    while (PyObject* triple = api.PyIter_Next(iter)) {
      PyObject* line = api.PyTuple_Size(triple) >= 3 ? api.PyTuple_GetItem(triple, 2) : nullptr;
      // Instructions without a source line report None and are skipped. The line is borrowed from
      // the triple, so it is read before the triple is released.
      if (line && line != api.Py_None) lines->push_back(static_cast<int32_t>(xpy_as_long(line)));
      xpy_decref(triple);
    }
    xpy_decref(iter);
    if (api.PyErr_Occurred()) {
      dprintf(kDbgFailures, "calculate_any_bps_using_co_lines failed\n");
      return false;
    }
    return true;
  }
  PyObject* table = api.PyObject_GetAttrString(code, "co_lnotab");
  const char* bytes = table ? api.PyBytes_AsString(table) : nullptr;
  if (!bytes) {
    xpy_xdecref(table);
    dprintf(kDbgFailures, "calculate_any_bps_using_co_lnotab failed\n");
    return false;
  }
  // The table is binary and may hold zero bytes, so its length comes from the object. The view
  // points into that object, which must live until the lines are built.
  std::string_view view(bytes, static_cast<size_t>(api.PyBytes_Size(table)));
  *lines = lnotab_lines(view, static_cast<int32_t>(get_code_firstlineno(code)), xpy.version.at_least(3, 8));
  xpy_decref(table);
  return true;
}

// 1, 0, or -1 on failure; *file_bps tells whether the frame's file has any
// breakpoint (-1 when that was not worked out).
int calculate_any_bps(PyObject* code, PyObject* frame, int* file_bps) {
  DPRINTF_REPR(kDbgBreaks, "calculate_any_bps: co = ", code);
  Breakpoints& b = bps();
  *file_bps = -1;
  // With no breakpoints at all the answer is 0 without resolving the file, and *file_bps stays -1.
  if (b.table.empty()) return 0;
  auto file = resolve_for_frame(frame);
  // An unknown file is a failure, not a "no": the caller stores no negative answer, so the
  // question is asked again next time.
  if (!file) return -1;
  *file_bps = b.files.any_bp_for_file(*file) ? 1 : 0;
  // A file without breakpoints settles the answer for the code object before its line table is
  // read.
  if (!*file_bps) return 0;
  std::vector<int32_t> lines;
  if (!code_lines(code, &lines)) return -1;
  return b.files.any_bp_on_lines(lines, *file) ? 1 : 0;
}

}  // namespace

// ---- module functions ----

PyObject* m_set_break(PyObject*, PyObject* args) {
  const char *filename = nullptr, *checksum = nullptr;
  int lineno = 0, enabled = 0, temporary = 0, ignore = 0;
  PyObject* cond = nullptr;
  if (!parse_args(args, "ssiiiOi:tracer_set_break", &filename, &checksum, &lineno, &enabled, &temporary, &cond,
                  &ignore))
    return nullptr;
  dprintf(kDbgTrace, "SETTING BREAK\n");
  dprintf(kDbgTrace, "  line = %d, filename = %s\n", lineno, debug_name(filename).c_str());
  Breakpoints& b = bps();
  std::optional<std::string_view> cond_text;
  if (cond != api.Py_None) {
    const char* text = is_str(cond) ? str_as_utf8(cond) : nullptr;
    if (!text) {
      b.table.spend_id();
      api.PyErr_Clear();
      return out_of_memory();
    }
    // This is a view into the condition's own text, valid because args holds the object during the
    // call.
    cond_text = text;
  }
  bp_record* record = b.table.add(filename, checksum, lineno, enabled & 0xff, temporary & 0xff, cond_text, ignore);
  if (!record) return out_of_memory();
  ClearAnyBpsInAllCodeObjects();
  // Tries the modules already loaded. A record that finds none is kept and waits for its module to
  // be registered.
  if (!b.files.find_bp_filename_synonyms(record)) {
    b.table.discard(record);
    return out_of_memory();
  }
  // The id is read first, so the record is not touched after after_change has called into other
  // code.
  int id = record->id;
  PyObject* done = after_change();
  if (!done) return nullptr;
  xpy_decref(done);
  return xpy_int(id);
}

PyObject* m_clear_breaks(PyObject*, PyObject* args) {
  const char* filename = nullptr;
  int lineno = 0;
  if (!parse_args(args, "si:tracer_clear_breaks", &filename, &lineno)) return nullptr;
  bps().table.clear(filename, lineno);
  return after_change();
}

PyObject* m_clear_all_breaks(PyObject*, PyObject*) {
  bps().table.clear_all();
  // Compiled conditions are kept by text, not by record, so they are dropped here, when no record
  // is left to use them.
  clear_condition_codes();
  return after_change();
}

PyObject* m_enable_breaks(PyObject*, PyObject* args) {
  const char* filename = nullptr;
  int lineno = 0, flag = 0;
  if (!parse_args(args, "sii:tracer_enable_breaks", &filename, &lineno, &flag)) return nullptr;
  // The flag applies to every record that breaks() returns for this file and line, not to a single
  // id.
  for (bp_record* r : bps().table.breaks(filename, lineno)) r->enabled = flag != 0;
  return after_change();
}

PyObject* m_ignore_breaks(PyObject*, PyObject* args) {
  const char* filename = nullptr;
  int lineno = 0, count = 0;
  if (!parse_args(args, "sii:tracer_ignore_breaks", &filename, &lineno, &count)) return nullptr;
  // The count is replaced, not added to: setting 2 where 5 were left leaves 2.
  for (bp_record* r : bps().table.breaks(filename, lineno)) r->ignore_count = count;
  return after_change();
}

PyObject* m_set_breaks_cond(PyObject*, PyObject* args) {
  const char* filename = nullptr;
  int lineno = 0;
  PyObject* cond = nullptr;
  if (!parse_args(args, "siO:tracer_set_breaks_cond", &filename, &lineno, &cond)) return nullptr;
  // Text stays null for None, for a non-string and for a string without UTF-8 text; in each case
  // the condition is removed and the breakpoint becomes unconditional.
  const char* text = nullptr;
  if (cond != api.Py_None) {
    text = is_str(cond) ? str_as_utf8(cond) : nullptr;
    api.PyErr_Clear();
  }
  for (bp_record* r : bps().table.breaks(filename, lineno)) {
    if (text) {
      r->cond = text;
    } else {
      r->cond.reset();
    }
  }
  return after_change();
}

PyObject* m_get_breaks(PyObject*, PyObject* args) {
  const char* filename = nullptr;
  int lineno = 0;
  if (!parse_args(args, "si:tracer_get_breaks", &filename, &lineno)) return nullptr;
  PyObject* list = api.PyList_New(0);
  if (!list) return out_of_memory();
  for (bp_record* r : bps().table.breaks(filename, lineno)) {
    // The order of the fields is what Python callers unpack: id, enabled, temporary, condition,
    // ignore count, hit count. m_get_file_breaks puts the line number in front of the same six.
    if (!append_taking(list, tuple_taking({xpy_int(r->id), xpy_int(r->enabled ? 1 : 0), xpy_int(r->temporary ? 1 : 0),
                                           cond_object(r->cond), xpy_int(r->ignore_count), xpy_int(r->hit_count)}))) {
      xpy_decref(list);
      api.PyErr_Clear();
      return out_of_memory();
    }
  }
  return list;
}

PyObject* m_get_file_breaks(PyObject*, PyObject* args) {
  const char* filename = nullptr;
  if (!parse_args(args, "s:tracer_get_file_breaks", &filename)) return nullptr;
  PyObject* list = api.PyList_New(0);
  if (!list) return out_of_memory();
  for (bp_record* r : bps().table.file_breaks(filename)) {
    if (!append_taking(list, tuple_taking({xpy_int(r->lineno), xpy_int(r->id), xpy_int(r->enabled ? 1 : 0),
                                           xpy_int(r->temporary ? 1 : 0), cond_object(r->cond),
                                           xpy_int(r->ignore_count), xpy_int(r->hit_count)}))) {
      xpy_decref(list);
      api.PyErr_Clear();
      return out_of_memory();
    }
  }
  return list;
}

// Returns a pair: the ids of removed breakpoints, and full tuples for those that were changed and
// still exist.
PyObject* m_get_changed_bps_lists(PyObject*, PyObject* args) {
  if (!parse_args(args, ":get_changed_bps_lists")) return nullptr;
  Breakpoints& b = bps();
  PyObject* removed = api.PyList_New(0);
  // The second list is made only if the first was, so testing it alone covers both.
  PyObject* changed = removed ? api.PyList_New(0) : nullptr;
  bool ok = changed != nullptr;
  for (bp_record* r : b.table.changed()) {
    if (!ok) break;
    if (r->removed) {
      ok = append_taking(removed, xpy_int(r->id));
    } else {
      ok =
          append_taking(changed, tuple_taking({xpy_str(r->user_filename.c_str()), xpy_int(r->lineno), xpy_int(r->id),
                                               xpy_int(r->enabled ? 1 : 0), xpy_int(r->temporary ? 1 : 0),
                                               cond_object(r->cond), xpy_int(r->ignore_count), xpy_int(r->hit_count)}));
    }
  }
  // The pair takes over one reference to each list, so extra ones are made for it. The two
  // releases below then hold for success and failure alike.
  PyObject* result = ok ? tuple_taking({xpy_newref(removed), xpy_newref(changed)}) : nullptr;
  xpy_xdecref(removed);
  xpy_xdecref(changed);
  if (!result) {
    api.PyErr_Clear();
    return out_of_memory();  // the changed list stays as it was
  }
  // The changes are marked as delivered only once the result exists, so a failed call can be
  // repeated without losing any.
  b.table.take_changed_done();
  return result;
}

void reset_breakpoints() {
  bps().table.reset();
  clear_condition_codes();
  ClearAnyBpsInAllCodeObjects();
}

// ---- the operations of the dispatch ----

int check_breakpoints(thread_data* td, PyObject* frame, int kind) {
  if (!is_frame(frame)) return 0;
  std::optional<std::string> file;
  long line = -1;
  PyObject* hook = nullptr;
  if (td && td->sub_language_hook && sub_language_frame_category(td, frame) == 1) {
    SubLanguageLocation where;
    if (!sub_language_stop_and_translate(td, frame, kind, 1, 0, &where, "__tracer_sub_language_get_frame_category"))
      return 0;
    // Without a translated location there is no line to compare, so the frame does not stop.
    if (!where.translated) return 0;
    file = where.file;
    line = where.line;
    hook = td->sub_language_hook;
  } else {
    line = frame_line(frame);
  }
  Breakpoints& b = bps();
  // A line without records ends here, before the hooks are built or a file name is looked up.
  if (!b.table.line_head(static_cast<int32_t>(line))) return 0;
  bool sub_mode = hook != nullptr;
  BpCheckHooks hooks;
  hooks.resolve_file = [frame]() { return resolve_for_frame(frame); };
  // The mode is fixed for the whole check: sub-language files are compared by name and checksum,
  // Python files by their module.
  hooks.files_match = [&b, sub_mode](const bp_record& r, const std::string& f) {
    return b.files.files_match(r, f, sub_mode);
  };
  hooks.eval_cond = [frame, hook](const std::string& cond) { return eval_condition(cond, frame, hook); };
  if (dprintf_enabled(kDbgBreaks))
    hooks.report = [](int category, const std::string& text) { dprintf(category, "%s", text.c_str()); };
  PyObject* held_hook = hook ? xpy_newref(hook) : nullptr;  // the hook may be dropped by a condition
  bool stop = b.table.check(static_cast<int32_t>(line), file, hooks);
  xpy_xdecref(held_hook);
  return stop ? 1 : 0;
}

// Returns 1 or 0, or -1 when the frame's file is unknown. The tests run from cheap to costly: the
// line first, then the answer kept for the code object, then the file.
int any_bp_on_line(PyObject* frame, long line) {
  Breakpoints& b = bps();
  if (!b.table.line_head(static_cast<int32_t>(line))) return 0;
  // A file known to have no breakpoint needs no name lookups.
  if (PyObject* code = api.PyFrame_GetCode(frame)) {
    co_entry* e = GetCOEntry(code, false);
    xpy_decref(code);
    // Only a current answer of exactly 0 is trusted; -1 means the file was not worked out, so the
    // full lookup follows.
    if (bps_answers_current(e) && e->file_bps == 0) return 0;
  }
  api.PyErr_Clear();
  auto file = resolve_for_frame(frame);
  if (!file) return -1;
  return b.files.any_bp_on_line(static_cast<int32_t>(line), *file) ? 1 : 0;
}

int tracer_any_bps(PyObject* frame, co_entry* entry) {
  // The common case: an answer kept for the code object and nothing to report.
  if (entry && !dprintf_enabled(kDbgBreaks)) {
    int cached = GetAnyBpsFromCodeObject(entry);
    if (cached >= 0) return cached;
  }
  PyObject* code = api.PyFrame_GetCode(frame);
  if (!code) {
    dprintf(kDbgFailures, "tracer_any_bps failed\n");
    dprintf_exception();
    api.PyErr_Clear();
    return -1;
  }
  if (dprintf_enabled(kDbgBreaks)) {
    PyObject* name = api.PyObject_GetAttrString(code, "co_name");
    dprintf(kDbgBreaks, "tracer_any_bps() called for name = %s, lineno = %zd\n",
            name && is_str(name) ? str_as_utf8(name) : "(NULL)", static_cast<Py_ssize_t>(get_code_firstlineno(code)));
    xpy_xdecref(name);
    api.PyErr_Clear();
  }
  co_entry* e = GetCOEntry(code, false);
  // -2 marks a failed entry lookup. It differs from -1, which means no answer is kept, so the
  // calculation is skipped and the failure is reported below.
  int answer = e || !api.PyErr_Occurred() ? GetAnyBpsFromCodeObject(e) : -2;
  if (answer == -1) {
    dprintf(kDbgBreaks, "  no cached value\n");
    int file_bps = -1;
    answer = calculate_any_bps(code, frame, &file_bps);
    // Stored after the calculation because resolving the file can clear the kept answers. Failures
    // are not stored, so the next call tries again.
    if (answer >= 0) SetAnyBpsInCodeObject(code, answer, file_bps);
  }
  xpy_decref(code);
  if (answer < 0) {
    dprintf(kDbgFailures, "tracer_any_bps failed\n");
    dprintf_exception();
    api.PyErr_Clear();
    return -1;
  }
  dprintf(kDbgBreaks, "  tracer_any_bps() returning %s\n", answer ? "True" : "False");
  return answer;
}

void resolve_bp_filenames_for_module(PyObject* module) {
  // Other objects are passed over silently, so callers need not check what an import returned.
  if (!module || !xpy_is_instance(module, api.PyModule_Type)) return;
  ErrorStash stash;
  if (dprintf_enabled(kDbgBreaks)) {
    PyObject* name = api.PyObject_GetAttrString(module, "__name__");
    dprintf(kDbgBreaks, "MODNAME %s\n", name && is_str(name) ? str_as_utf8(name) : "(NULL)");
    xpy_xdecref(name);
    api.PyErr_Clear();
  }
  PyObject* dict = api.PyModule_GetDict(module);
  if (!dict) {
    dprintf(kDbgBreaks, "MDICT IS NULL for %s\n", "module");
    api.PyErr_Clear();
    return;
  }
  // Both the dictionary and this value are borrowed references, so neither is released.
  PyObject* file = gSelf.file_string ? api.PyDict_GetItem(dict, gSelf.file_string) : nullptr;
  const char* text = file && is_str(file) ? str_as_utf8(file) : nullptr;
  if (dprintf_enabled(kDbgBreaks)) dprintf(kDbgBreaks, "XFER %s\n", text ? debug_name(text).c_str() : "(NULL)");
  if (text) {
    Breakpoints& b = bps();
    // The name is copied because resolving calls services that may run Python code, while the
    // original text belongs to the module's dictionary.
    b.files.resolve_bp_filenames(std::string(text));
    b.note_matches();
  } else {
    dprintf(kDbgBreaks, "********** NO FILE NAME ****************\n");
  }
  api.PyErr_Clear();
}

void tracer_resolve_bp_filenames(const char* file_name) {
  Breakpoints& b = bps();
  // A null name becomes an empty optional, which the resolver reports and ignores.
  b.files.resolve_bp_filenames(file_name ? std::optional<std::string_view>(file_name) : std::nullopt);
  b.note_matches();
}

long registered_module_count() { return static_cast<long>(bps().table.registered_module_count); }

// This resets more than the modules: the breakpoints, compiled conditions and kept answers go with
// them, since they share one table and its matches.
void reset_registered_modules() { reset_breakpoints(); }

}  // namespace tsteptrap
