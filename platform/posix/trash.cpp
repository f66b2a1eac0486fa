/*
 * Trashes a file by writing an info record first and then renaming the file into the "files"
 * folder under the same name. MoveToTrash makes the path absolute and tries the home trash; only
 * when the rename reports another volume does it find that volume's root and repeat the move
 * there. Files are never copied, and results travel as errno values, 0 for success.
 */
#include "platform/posix/trash.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>
#include <cstdio>
#include <ctime>

#include "platform/posix/environment.h"
#include "platform/posix/fd.h"
#include "platform/posix/paths.h"
#include "platform/posix/volumes.h"

namespace oslayer {

namespace {

bool MakeFolder(const std::string& path) {
  // A folder that already exists counts as success, also when another process has just made it.
  return mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && IsExistingDirectory(path));
}

bool MakeFolders(const std::string& path) {
  // Creates parents first: "/a/b" makes "/a", then "/a/b". Starting at 1 keeps the leading
  // separator from yielding an empty name.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || IsPathSeparator(path[i])) {
      if (!MakeFolder(path.substr(0, i))) return false;
    }
  }
  return true;
}

std::string PercentEncoded(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    // Unsigned, so that bytes from 0x80 up give valid table indexes: 0xC3 becomes "%C3". A line
    // break becomes "%0A", which keeps the record's Path on one line.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string DeletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

std::optional<std::string> HomeTrash() {
  // A relative XDG_DATA_HOME is ignored and HOME is used instead.
  if (auto data = GetNonEmptyEnvironment("XDG_DATA_HOME"); data && IsAbsolutePath(*data)) {
    return JoinPath(*data, "Trash");
  }
  auto home = GetNonEmptyEnvironment("HOME");
  if (!home) return std::nullopt;
  return JoinPath(*home, ".local/share/Trash");
}

// Root of the volume that holds `path` (which exists), without a trailing separator.
std::string VolumeRoot(const std::string& path) {
  std::string root = "/";
  if (const auto volumes = MountedVolumes()) {
    const std::string where = path + "/";
    for (const MountEntry& v : *volumes) {
      // The longest matching root wins, and a later mount wins a tie. Both sides end in a
      // separator, so "/mnt/a/" does not match "/mnt/ab/".
      if (where.compare(0, v.root.size(), v.root) == 0 && v.root.size() >= root.size()) root = v.root;
    }
  }
  if (root.size() > 1) root.pop_back();
  return root;
}

// Moves `path` into `trash`; `recorded` is the name written in its info file.
int MoveInto(const std::string& trash, const std::string& path, const std::string& recorded) {
  const std::string files = JoinPath(trash, "files");
  const std::string info = JoinPath(trash, "info");
  if (!MakeFolders(files) || !MakeFolders(info)) return errno ? errno : EACCES;

  std::string base = path.substr(path.rfind('/') + 1);
  const std::string record =
      "[Trash Info]\nPath=" + PercentEncoded(recorded) + "\nDeletionDate=" + DeletionDate() + "\n";
  for (int n = 1; n < 10000; ++n) {
    // A taken name gets a number: "x.txt", then "x.txt.2", "x.txt.3", up to 9999.
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const std::string info_file = JoinPath(info, name + ".trashinfo");
    // O_EXCL makes creating the info file the reservation of the name: of two processes trashing
    // the same name, one gets EEXIST and tries the next number.
    UniqueFd fd(open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return errno;
    }
    const std::string target = JoinPath(files, name);
    // rename would replace an existing file, so this name is given up and its fresh info file
    // removed.
    if (access(target.c_str(), F_OK) == 0) {  // a left-over without its info file
      fd.Reset();
      unlink(info_file.c_str());
      continue;
    }
    const bool written = write(fd.Get(), record.data(), record.size()) == static_cast<ssize_t>(record.size());
    fd.Reset();
    if (!written || rename(path.c_str(), target.c_str()) != 0) {
      // The error is saved before unlink, which may change errno. Removing the record leaves no
      // info file for a file that was not moved.
      const int err = written ? errno : EIO;
      unlink(info_file.c_str());
      return err;
    }
    return 0;
  }
  return EEXIST;
}

}  // namespace

int MoveToTrash(const std::string& given) {
  if (given.empty()) return ENOENT;
  std::string path = given;
  if (!IsAbsolutePath(path)) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return errno;
    path = JoinPath(cwd, path);
  }
  while (path.size() > 1 && IsPathSeparator(path.back())) path.pop_back();
  struct stat st {};
  // lstat looks at a symbolic link itself, so a link is trashed rather than its target, even when
  // the target is gone.
  if (lstat(path.c_str(), &st) != 0) return errno;
  if (path == "/") return EBUSY;

  const auto home_trash = HomeTrash();
  if (home_trash) {
    const int err = MoveInto(*home_trash, path, path);
    // rename cannot cross file systems and reports EXDEV; any other result, success included, is
    // final.
    if (err != EXDEV) return err;
  }
  // The file lives on another volume: that volume's own trash folder.
  const std::string root = VolumeRoot(path);
  const std::string trash = JoinPath(root, ".Trash-" + std::to_string(getuid()));
  // A volume's trash records paths relative to its root: "/mnt/usb/a/b.txt" on "/mnt/usb" becomes
  // "a/b.txt". The root "/" has just its one character to drop.
  std::string recorded = path.substr(root.size() == 1 ? 1 : root.size() + 1);
  return MoveInto(trash, path, recorded);
}

}  // namespace oslayer
