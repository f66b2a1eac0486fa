/*
 * Holds a dlopen handle with a single owner: moving empties the source, and the destructor closes
 * what is left. A failed load gives an empty object, whose Symbol returns null.
 */
#include "platform/posix/dynlib.h"

#include <dlfcn.h>

namespace oslayer {

SharedLibrary SharedLibrary::Open(const std::string& path) {
  return SharedLibrary(dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL));
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    // The library held so far is closed first; without the self-check this would close the one
    // being kept.
    if (handle_) dlclose(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_) dlclose(handle_);
}

void* SharedLibrary::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

std::vector<std::string> SystemLibraryFolders() {
  std::vector<std::string> folders;
  const std::string multiarch = OSLAYER_MULTIARCH;
  if (!multiarch.empty()) {
    folders.push_back("/lib/" + multiarch);
    folders.push_back("/usr/lib/" + multiarch);
  }
  for (const char* dir : {"/lib64", "/usr/lib64", "/lib", "/usr/lib"}) folders.emplace_back(dir);
  return folders;
}

}  // namespace oslayer
