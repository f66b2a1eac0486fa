// Shared libraries loaded at run time. Libraries are loaded with all their
// symbols resolved and made global, so that modules the library itself loads
// later can bind to it.
#pragma once

#include <string>
#include <vector>

namespace oslayer {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  static SharedLibrary Open(const std::string& path);
  SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  explicit operator bool() const { return handle_ != nullptr; }
  void* Symbol(const char* name) const;
  // Keeps the library loaded for the rest of the process.
  void KeepLoaded() { handle_ = nullptr; }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// The system's own library folders, most specific first.
std::vector<std::string> SystemLibraryFolders();

}  // namespace oslayer
