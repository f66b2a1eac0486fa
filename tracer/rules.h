// The interpreter-facing side of breakpoints, exception stops and
// sub-language hooks: module functions and the operations the dispatch uses.
#pragma once

#include <optional>
#include <string>

#include "tracer/core.h"

namespace tsteptrap {

// Breakpoints (breakpoint_rules.cpp).
PyObject* m_set_break(PyObject*, PyObject*);
PyObject* m_clear_breaks(PyObject*, PyObject*);
PyObject* m_enable_breaks(PyObject*, PyObject*);
PyObject* m_ignore_breaks(PyObject*, PyObject*);
PyObject* m_set_breaks_cond(PyObject*, PyObject*);
PyObject* m_clear_all_breaks(PyObject*, PyObject*);
PyObject* m_get_breaks(PyObject*, PyObject*);
PyObject* m_get_file_breaks(PyObject*, PyObject*);
PyObject* m_get_changed_bps_lists(PyObject*, PyObject*);
// Frees every breakpoint and the file index (reset, destroy).
void reset_breakpoints();

// Exceptions (exception_rules.cpp).
PyObject* m_ignore_exception_loc(PyObject*, PyObject*);
PyObject* m_exception_loc_ignored(PyObject*, PyObject*);
PyObject* m_clear_exception_ignores(PyObject*, PyObject*);
PyObject* m_set_exc_catch_info_list(PyObject*, PyObject*);
// Clears the ignores and the frame exception table; the catch infos go
// too when asked (init), and stay otherwise (reset, destroy).
void reset_exception_state(bool drop_catch_infos);

// Sub-language hooks (sublang_rules.cpp).
PyObject* m_register_sub_language_hook(PyObject*, PyObject*);
PyObject* m_sub_language_get_active_hook(PyObject*, PyObject*);
PyObject* m_sub_language_get_frame_category(PyObject*, PyObject*);
// At a call event: load waiting hooks, then start a sub-language.
void sub_language_on_call(dispatch_ctx* ctx);
// The hook's own stop decision for a key frame (0 or 1).
int sub_language_stop_check(dispatch_ctx* ctx, int kind);
// The cached implementation answer of the frame's code; an error counts as
// non-zero.
int sub_language_impl_answer(thread_data* td, PyObject* frame);
// After an import on a thread with an active hook.
void sub_language_after_import(thread_data* td);
// Asks the active hook of a key frame to stop and translate the frame:
// 1 and the location, 0 for no stop. step_code and flag as the callers give.
struct SubLanguageLocation {
  bool translated = false;          // _TranslateFrame answered
  std::optional<std::string> file;  // its item 0 when a string
  long line = -1;                   // its item 1
};
int sub_language_stop_and_translate(thread_data* td, PyObject* frame, int kind, int step_code, int flag,
                                    SubLanguageLocation* where, const char* caller);
void reset_sub_language();

}  // namespace tsteptrap
