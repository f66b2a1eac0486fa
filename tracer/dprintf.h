// The tracer's debug printer: categories switched by a mask, written
// through the interpreter's file object, never disturbing the program.
#pragma once

#include <cstdint>
#include <string>

#include "tracer/xpy.h"

namespace tsteptrap {

inline constexpr int kDbgPaths = 0x02;
inline constexpr int kDbgTrace = 0x04;
inline constexpr int kDbgBreaks = 0x08;
inline constexpr int kDbgExceptions = 0x10;
inline constexpr int kDbgFailures = 0x40;

struct dprintf_state {
  PyObject* output_file = nullptr;
  intptr_t handle = 0;
  long file_number = -1;
  int dprintf_mask = 0x54;
  int in_dprint_count = 0;
  char _repr_str1[4001] = {};
};

dprintf_state& dprintf_get_state();

// The category mask while output is on, 0 while it is off: the one flag
// every debug message tests first.
extern int gDprintfActive;
inline bool dprintf_enabled(int category) { return (gDprintfActive & category) != 0; }

// Formats and writes a message of a category that is on.
void dprintf_write(int category, const char* format, ...);
template <class... A>
inline void dprintf(int category, const char* format, A... args) {
  if (dprintf_enabled(category)) dprintf_write(category, format, args...);
}
void dprintf_exception();
void DPRINTF_REPR(int category, const char* prefix, PyObject* object);
// Writes the object's repr, cut to 4000 bytes, into buffer.
void fill_str_with_repr(char* buffer, PyObject* object);
void append_code_static_str(PyObject* code);
const char* code_static_str();
void code_static_str_clear();
void set_dprintf_output(PyObject* file, long file_number, intptr_t handle);
void set_dprintf_mask(int mask);
// Raw write from any thread, without the interpreter (category 0x04).
void dprintf_raw(const std::string& text);

}  // namespace tsteptrap
