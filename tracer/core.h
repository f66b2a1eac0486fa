// The tracer's global state and per-thread records.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/tracer_os/os_mutex.h"
#include "tracer/hash_table.h"
#include "tracer/paths.h"
#include "tracer/xpy.h"

namespace tsteptrap {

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
  bool idle_thread_unusable = true;  // the idle thread comes with the idle-callback work
  bool checksums_enabled = true;
  bool initialised = false;
  PyObject* file_string = nullptr;  // "__file__"
  unsigned long (*thread_ident)() = nullptr;
  std::unique_ptr<PathState> paths;
};

extern GlobalState gSelf;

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
bool is_internal_frame(PyObject* frame);
// Installs or removes the frame-evaluation hook as tracing and use_eval_frame say.
void apply_eval_frame_setting();

}  // namespace tsteptrap
