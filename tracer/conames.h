// The table from code objects to the full names of their files, with the
// cached answer whether any breakpoint applies to the code.
#pragma once

#include <cstdint>
#include <string>

#include "tracer/xpy.h"

namespace tsteptrap {

// What the tracer keeps about one code object: its file's path name and
// answers worked out once for it. Attached to the code object itself where
// the interpreter allows (3.7 on), else kept in a table that holds the code.
struct co_entry {
  std::string path;  // the path name when has_path
  bool has_path = false;
  // Breakpoint answers, valid while bps_generation is the current one:
  // whether any breakpoint could stop in the code, and whether its file has
  // any breakpoint at all; -1 unknown.
  uint64_t bps_generation = 0;
  int8_t any_bps = -1;
  int8_t file_bps = -1;
  long co_flags = -1;              // -1 until read
  PyObject* code_bytes = nullptr;  // co_code, kept for the 3.12 return test (owned)
  PyObject* module_key = nullptr;  // the path as a string, compiled-file suffix cut (owned)
  ~co_entry() {
    xpy_xdecref(code_bytes);
    xpy_xdecref(module_key);
  }
  co_entry() = default;
  co_entry(const co_entry&) = delete;
  co_entry& operator=(const co_entry&) = delete;
};

// The entry of a code object (owned by the table, lives as long as the
// code), or null: none yet (without create) or failure (an error pending).
co_entry* GetCOEntry(PyObject* code, bool create);
// The generation of the breakpoint answers; every breakpoint change starts
// a new one, so every stored answer goes stale at once.
extern uint64_t gBpsGeneration;
inline uint64_t bps_generation() { return gBpsGeneration; }
inline bool bps_answers_current(const co_entry* e) { return e && e->bps_generation == bps_generation(); }

// Path name of a code object (owned by its entry), or null.
const char* LookupCOPathname(PyObject* code);
int RegisterCOPathname(PyObject* code, const char* path, bool force);
// Full name of a frame's file; null when unknown. Valid until the next call.
const char* tracer_get_full_path(PyObject* frame);
const char* resolve_full_path_for_frame(PyObject* frame, bool register_matching);
const char* get_full_path_using_canonical_pathnames(PyObject* globals, PyObject* co_filename, PyObject* code,
                                                    bool register_matching);
// The cached any-breakpoints answer of a code object: 1, 0, or -1 when none
// is current.
int GetAnyBpsFromCodeObject(co_entry* e);
// Stores the any-breakpoints answer and the file answer (-1: not known).
int SetAnyBpsInCodeObject(PyObject* code, int answer, int file_answer);
void ClearAnyBpsInAllCodeObjects();
PyObject* FindContainingClass(PyObject* dict, PyObject* code);  // new reference
PyObject* GetPyClassName(PyObject* object);                     // new reference

}  // namespace tsteptrap
