// The tracer's global state and per-thread records.
#pragma once

#include <string>

#include <cstdint>
#include <memory>

#include "platform/tracer_os/os_mutex.h"
#include "tracer/hash_table.h"
#include "tracer/paths.h"
#include "tracer/xpy.h"

namespace tsteptrap {

struct co_entry;

struct thread_data {
  int tracing;
  int c_trace_installed;
  void* tstate;
  long thread_id;
  int debug_policy;  // -1 unknown, 0 ignore, 1 debug
  PyObject* thread_name;
  PyObject* bot_frame;
  PyObject* stop_frame;
  PyObject* return_frame;
  PyObject* curr_frame;
  int first_line;
  int last_line;
  int step_over_active;
  PyObject* sub_language_key_frame;
  PyObject* sub_language_hook;
  int exiting_on_exception;
  PyObject* pending_exception;
  int mutex_count;
  int removed_from_table;
  int needs_f_trace_update;
  void* dispatch_ctx;
};

struct GlobalState {
  int tracing = 0;
  int64_t idle_period_ms = 0;
  int idling = 0;
  int exception_mode = 0;
  int autoquit = 1;
  int debug_all_threads = 1;
  PyObject* debug_thread_cb = nullptr;
  HashTable thread_table{static_cast<int>(sizeof(void*))};  // keyed by the thread-state pointer
  long mutex_thread_id = -1;
  std::unique_ptr<tracer_os::OsMutex> mutex;
  PyObject* install_thread_hooks_cb = nullptr;
  PyObject* get_checksum_cb = nullptr;
  PyObject* idle_cb = nullptr;
  PyObject* line_cb = nullptr;
  PyObject* return_cb = nullptr;
  PyObject* exception_cb = nullptr;
  PyObject* quit_cb = nullptr;
  PyObject* import_cb = nullptr;
  PyObject* default_import = nullptr;
  PyObject* internal_modules_map = nullptr;
  PyObject* module = nullptr;
  PyObject* trace_dispatch = nullptr;
  PyObject* sys_settrace = nullptr;
  int idle_counter = 0;
  int idle_threshold = 10;
  int64_t next_idle_time = 0;
  int64_t idle_clock_read = -1;  // when the event count last looked at the clock
  PyObject* always_stop_excepts = nullptr;
  PyObject* never_stop_excepts = nullptr;
  long instruction_count = 0;
  long import_hook_calls = 0;
  long unique_imports = 0;
  int pending_exception_count = 0;
  int pending_f_trace_update_count = 0;
  int use_eval_frame = 1;
  uint8_t use_idle_thread = 0;
  uint8_t save_and_restore_errno = 0;
  uint8_t use_canonical_pathnames = 1;
  bool idle_thread_unusable = true;  // until init has made the idle thread's lock and at-exit hook
  bool ignoring_top_level_exception = false;
  bool import_cb_active = false;
  PyObject* new_imports = nullptr;  // file names of modules whose top-level code ran
  PyObject* import_hook = nullptr;  // the module's own __import__ once installed
  bool checksums_enabled = true;
  bool initialised = false;
  PyObject* file_string = nullptr;  // "__file__"
  unsigned long (*thread_ident)() = nullptr;
  std::unique_ptr<PathState> paths;
};

extern GlobalState gSelf;

// The state of one trace call.
struct dispatch_ctx {
  PyObject* frame;
  int what;
  PyObject* arg;
  thread_data* td;  // the thread's record
  int mutex_acquired;
  int stop_tracer;
  int propagate_exception;
  // While the event is dispatched (in_event), the first call into Python
  // code raises the recursion limit for the rest of the event; the limit
  // to put back is kept here (limit_raised).
  int in_event;
  int limit_raised;
  int saved_limit;
};

inline constexpr int kEventCall = 0;
inline constexpr int kEventException = 1;
inline constexpr int kEventLine = 2;
inline constexpr int kEventReturn = 3;

// Thread records.
thread_data* get_thread_data(void* tstate);  // get or create; null with MemoryError
thread_data* current_thread_data();
thread_data* find_thread_data(void* tstate);
void remove_thread_data(void* tstate);
void reset_thread_table();
void reinit_thread_data(thread_data* td, void* tstate);
long tstate_thread_id(void* tstate);
int thread_policy(thread_data* td);

// The debugger-server mutex.
bool acquire_stepserver_mutex(thread_data* td);
void release_stepserver_mutex(thread_data* td);

// Trace installation.
int update_all_f_trace_in_thread(thread_data* td, PyObject* frame);
int schedule_f_trace_update();
void install_tracer_into_frames(thread_data* td);
void set_c_trace_for_thread(thread_data* td, bool on);
int start_trace();
void stop_trace();
int c_trace(PyObject* obj, PyObject* frame, int what, PyObject* arg);
bool is_internal_frame(PyObject* frame, co_entry* entry = nullptr);
// Sets or clears the frame's local trace; entry: the frame's code entry when known.
int update_frame_trace(thread_data* td, PyObject* frame, co_entry* entry = nullptr);
void remove_tracer_from_frames(thread_data* td);
// Makes sure the calling thread is traced, as the frame-evaluation hook does.
void ensure_thread_traced(void* tstate);
// Names the thread from the first call event of a non-internal frame.
void set_thread_name_from_frame(thread_data* td, PyObject* frame);

// Trace dispatch (dispatch.cpp).
bool dispatch_ctx_acquire_mutex(dispatch_ctx* ctx);
int stop_here(dispatch_ctx* ctx, int kind);
PyObject* trace_dispatch_entry(PyObject* args);  // the Python-level trace function
// Calls a debugger callable; an exception it raises is reported and cleared
// and the answer is -1, else 0.
int call_debugger_cb(PyObject* callable, PyObject* args, const char* name);
// Called before the tracer runs Python code (the debugger's callables and
// hooks, conditions, file objects): inside the dispatch of an event the
// recursion limit is raised by 50 until the event has been dispatched, so
// the debugger's code does not hit the program's limit. The events that run
// no Python code leave the limit alone.
void prepare_python_call();
// Raises the recursion limit further while it lives (after
// prepare_python_call).
class RecursionBoost {
 public:
  explicit RecursionBoost(int by);
  ~RecursionBoost();
  RecursionBoost(const RecursionBoost&) = delete;
  RecursionBoost& operator=(const RecursionBoost&) = delete;

 private:
  int saved_ = -1;
};
// Keeps the pending Python error aside while it lives.
class ErrorStash {
 public:
  ErrorStash();
  ~ErrorStash();
  ErrorStash(const ErrorStash&) = delete;
  ErrorStash& operator=(const ErrorStash&) = delete;

 private:
  PyObject *type_ = nullptr, *value_ = nullptr, *tb_ = nullptr;
};
// The frame's current line, or -1.
long frame_line(PyObject* frame);
// "line N of <code>" for debug messages.
std::string describe_frame(PyObject* frame);
uint64_t now_ms();

// Breakpoint, exception and sub-language rules (stop_rules.cpp).
int check_breakpoints(thread_data* td, PyObject* frame, int kind);
int any_bp_on_line(PyObject* frame, long line);
// Whether a breakpoint could stop in the frame's code: 1, 0, -1 on failure.
// The frame's code entry, when the caller has it, answers without a lookup.
int tracer_any_bps(PyObject* frame, co_entry* entry = nullptr);
int dispatch_exception(dispatch_ctx* ctx, PyObject* exc_tuple);
int handle_exception_leaving_frame(dispatch_ctx* ctx, PyObject* info);
PyObject* frame_exc_info(PyObject* frame);  // borrowed or null
int forget_frame_exc_info(PyObject* frame);
int sub_language_frame_category(thread_data* td, PyObject* frame);
void resolve_bp_filenames_for_module(PyObject* module);
void tracer_resolve_bp_filenames(const char* file_name);
long registered_module_count();
void reset_registered_modules();

// Modules (modules.cpp).
const char* register_module_direct(PyObject* module);
void initial_module_scan();
void initial_frame_scan();
int install_import_hook();
PyObject* import_hook(PyObject* self, PyObject* args, PyObject* kwargs);
int tracer_top_level_call(PyObject* frame);
// Whether the frame runs a module's top-level code; entry: the frame's code
// entry when known, which keeps the code's flags.
bool is_module_toplevel_frame(PyObject* frame, co_entry* entry = nullptr);
PyObject* get_file_checksum(const char* file_name);  // new reference, None when there is none
void reset_new_imports();

// The idle thread (idle.cpp).
int init_idle_thread_info();
int check_and_call_stepserver_idle_callback();
int start_idle_thread();
void stop_idle_thread(bool wait);
void idle_atexit();
// Installs or removes the frame-evaluation hook as tracing and use_eval_frame say.
void apply_eval_frame_setting();

}  // namespace tsteptrap
