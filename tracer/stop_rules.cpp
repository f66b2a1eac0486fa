// The rules that add stops beyond stepping: breakpoints, exceptions and
// sub-language hooks. Until their tables exist no breakpoint is set, no
// exception stops and no hook is active, and these answer accordingly.
#include <string>
#include <unordered_set>

#include "tracer/core.h"

namespace tsteptrap {
namespace {

std::unordered_set<std::string> g_registered_files;

}  // namespace

int check_breakpoints(thread_data*, PyObject*, int) { return 0; }
int any_bp_on_line(PyObject*, long) { return 0; }
int tracer_any_bps(PyObject*) { return 0; }
int dispatch_exception(dispatch_ctx*, PyObject*) { return 0; }
int handle_exception_leaving_frame(dispatch_ctx*, PyObject*) { return 0; }
PyObject* frame_exc_info(PyObject*) { return nullptr; }
int forget_frame_exc_info(PyObject*) { return 0; }
int sub_language_frame_category(thread_data*, PyObject*) { return -1; }
void resolve_bp_filenames_for_module(PyObject*) {}

void tracer_resolve_bp_filenames(const char* file_name) {
  if (file_name && *file_name) g_registered_files.insert(file_name);
}

long registered_module_count() { return static_cast<long>(g_registered_files.size()); }
void reset_registered_modules() { g_registered_files.clear(); }

}  // namespace tsteptrap
