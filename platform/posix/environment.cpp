/*
 * Reads, changes and lists the process environment, copying values into strings so that results do
 * not depend on later changes. PutenvInCRuntime instead looks up putenv and unsetenv in the loaded
 * C library at run time.
 */
#include "platform/posix/environment.h"

#include <dlfcn.h>
#include <errno.h>
#include <gnu/lib-names.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace oslayer {

std::optional<std::string> GetEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> GetNonEmptyEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

bool SetEnvironment(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  // environ itself can be null, for instance after clearenv.
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

std::optional<int> PutenvInCRuntime(std::string_view assignment) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so no second copy is
  // loaded.
  void* libc = dlopen(LIBC_SO, RTLD_NOW | RTLD_NOLOAD);
  if (!libc) {
    errno = ENOENT;
    return std::nullopt;
  }
  using PutenvFn = int (*)(char*);
  using UnsetenvFn = int (*)(const char*);
  auto put = reinterpret_cast<PutenvFn>(dlsym(libc, "putenv"));
  auto unset = reinterpret_cast<UnsetenvFn>(dlsym(libc, "unsetenv"));
  dlclose(libc);  // still loaded: the NOLOAD open only took a reference
  if (!put || !unset) {
    errno = ENOENT;
    return std::nullopt;
  }
  const std::size_t eq = assignment.find('=');
  // "A=" has its sign at 1 and size 2, so A is removed; "A=b" and "=" go on to putenv.
  if (eq != std::string_view::npos && eq + 1 == assignment.size() && eq > 0) {
    return unset(std::string(assignment.substr(0, eq)).c_str());
  }
  // putenv keeps the very string it is given.
  char* entry = static_cast<char*>(std::malloc(assignment.size() + 1));
  if (!entry) {
    errno = ENOMEM;
    return std::nullopt;
  }
  std::memcpy(entry, assignment.data(), assignment.size());
  entry[assignment.size()] = '\0';
  const int rc = put(entry);
  // After success the environment points into this buffer, so it may be freed only on failure.
  if (rc != 0) std::free(entry);
  return rc;
}

}  // namespace oslayer
