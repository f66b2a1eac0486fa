// POSIX implementation of the tracer's operating-system layer.
#include <dlfcn.h>
#include <link.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/tracer_os/environment.h"
#include "platform/tracer_os/loaded_modules.h"
#include "platform/tracer_os/module_handle.h"
#include "platform/tracer_os/os_mutex.h"
#include "platform/tracer_os/raw_output.h"
#include "platform/tracer_os/tick_count.h"

namespace tracer_os {

std::vector<LoadedModule> loaded_modules() {
  std::vector<LoadedModule> out;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        static_cast<std::vector<LoadedModule>*>(data)->push_back({info->dlpi_name ? info->dlpi_name : ""});
        return 0;
      },
      &out);
  return out;
}

std::string base_name(const std::string& path) {
  // In "/usr/lib/libm.so" the last slash is at 8, so the name starts at 9; a path ending in a
  // slash gives an empty name.
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// RTLD_NOLOAD keeps this a query: a library not yet loaded gives null instead of being loaded.
ModuleHandle module_handle(const char* path) { return dlopen(path, RTLD_LAZY | RTLD_NOLOAD); }

ModuleHandle program_handle() {
  static ModuleHandle handle = dlopen(nullptr, RTLD_LAZY);
  return handle;
}

namespace {

// The loader's record of the main program.
link_map* program_map() {
  // Worked out once and kept, a failure included: with null here, entry_point refuses every symbol
  // looked up through the program's handle.
  static link_map* map = [] {
    link_map* m = nullptr;
    return program_handle() && dlinfo(program_handle(), RTLD_DI_LINKMAP, &m) == 0 ? m : nullptr;
  }();
  return map;
}

}  // namespace

void* entry_point(ModuleHandle handle, const char* name) {
  if (!handle) return nullptr;
  void* p = dlsym(handle, name);
  if (p && handle == program_handle()) {
    // The program's handle searches its libraries too: keep only what the
    // program defines.
    Dl_info info{};
    link_map* owner = nullptr;
    // RTLD_DL_LINKMAP makes dladdr1 store the record of the object containing p; the loader keeps
    // one record per object, so comparing pointers is enough.
    if (!dladdr1(p, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || !owner || owner != program_map())
      return nullptr;
  }
  return p;
}

void* global_entry_point(const char* name) { return dlsym(RTLD_DEFAULT, name); }

uint64_t tick_count_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 345678901 ns give 2000 + 345 = 2345; the part below a millisecond is dropped.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

bool raw_write(intptr_t handle, std::string_view text) {
  if (handle <= 0) return false;
  while (!text.empty()) {
    ssize_t n = ::write(static_cast<int>(handle), text.data(), text.size());
    if (n < 0) {
      // Interrupted before any byte was written, so the same remainder is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part: 4 of 10 bytes leave 6 for the next round. A later error returns
    // false with the first part already written.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Default attributes do not promise a recursive mutex, so a thread holding it must not lock it
// again.
OsMutex::OsMutex() { pthread_mutex_init(&mutex_, nullptr); }
OsMutex::~OsMutex() { pthread_mutex_destroy(&mutex_); }
// False covers both a mutex already held and an error.
bool OsMutex::try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
bool OsMutex::lock() { return pthread_mutex_lock(&mutex_) == 0; }
void OsMutex::unlock() { pthread_mutex_unlock(&mutex_); }

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

long process_id() { return static_cast<long>(::getpid()); }

}  // namespace tracer_os

// ---- file queries ----
#include <sys/stat.h>
#include <unistd.h>

#include "platform/tracer_os/file_status.h"

namespace tracer_os {

bool file_readable(const char* name) { return ::access(name, R_OK) == 0; }

std::optional<std::pair<int64_t, int64_t>> file_time_and_size(const char* name) {
  struct stat st {};
  if (::stat(name, &st) != 0) return std::nullopt;
  // The time is in whole seconds, so two writes within one second that leave the same size give
  // equal pairs.
  return std::pair<int64_t, int64_t>{static_cast<int64_t>(st.st_mtime), static_cast<int64_t>(st.st_size)};
}

}  // namespace tracer_os
