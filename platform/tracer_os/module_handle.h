// Handles of loaded libraries and their entry points.
#pragma once

namespace tracer_os {

using ModuleHandle = void*;

// The handle of an already loaded library, or null; never loads it. The
// reference this takes is kept for the life of the process.
ModuleHandle module_handle(const char* path);

// An exported symbol of a library, or null.
void* entry_point(ModuleHandle handle, const char* name);

}  // namespace tracer_os
