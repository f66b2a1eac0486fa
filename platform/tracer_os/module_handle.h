// Handles of loaded libraries and their entry points.
#pragma once

namespace tracer_os {

using ModuleHandle = void*;

// The handle of an already loaded library, or null; never loads it. The
// reference this takes is kept for the life of the process.
ModuleHandle module_handle(const char* path);

// An exported symbol of a library, or null. For the main program's handle
// only the symbols the program itself defines are entry points, not those
// of the libraries it has loaded.
void* entry_point(ModuleHandle handle, const char* name);

// The main program as a library: an interpreter linked into the executable
// (as distributions build theirs) exports its C API from there.
ModuleHandle program_handle();

// A symbol from wherever the process's global scope has it, or null: for
// reporting a failure before any interpreter has been bound.
void* global_entry_point(const char* name);

}  // namespace tracer_os
