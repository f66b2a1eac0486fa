/*
 * Looks up the effective user's account name in the password database.
 */
#include "platform/posix/userinfo.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace oslayer {

std::optional<std::string> CurrentUserName(std::size_t capacity) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no size to suggest; 16384 bytes then serve.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  std::string name = found->pw_name;
  // With capacity 8, a name of 7 characters still fits.
  if (name.empty() || name.size() >= capacity) return std::nullopt;
  return name;
}

}  // namespace oslayer
