/*
 * Reads the process's mount table afresh for each question and matches paths against its roots.
 * MountedVolumes ends each root with a separator, and the lookups give their own paths the same
 * ending, so comparisons respect whole folder names. VolumeInformation adds statvfs figures and a
 * label found through the device links.
 */
#include "platform/posix/volumes.h"

#include <dirent.h>
#include <limits.h>
#include <mntent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/posix/paths.h"

namespace oslayer {

namespace {

struct MountTableCloser {
  void operator()(FILE* f) const { endmntent(f); }
};

std::string WithTrailingSeparator(std::string path) {
  if (path.empty() || !IsPathSeparator(path.back())) path += kPathSeparator;
  return path;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Label of a device from the system's by-label links, or "".
std::string LabelOf(const std::string& device) {
  char device_real[PATH_MAX];
  // A device name that does not resolve to a path, as with many virtual file systems, has no
  // label.
  if (!realpath(device.c_str(), device_real)) return {};
  const std::string labels = "/dev/disk/by-label";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(labels.c_str()), closedir);
  if (!dir) return {};
  while (const dirent* e = readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    char target[PATH_MAX];
    // The entries are links named after labels, so both sides are resolved and compared as real
    // device paths.
    if (realpath(JoinPath(labels, name).c_str(), target) && std::string_view(target) == device_real) {
      return std::string(name);
    }
  }
  return {};
}

}  // namespace

std::optional<std::vector<MountEntry>> MountedVolumes() {
  std::unique_ptr<FILE, MountTableCloser> table(setmntent("/proc/self/mounts", "r"));
  if (!table) return std::nullopt;
  std::vector<MountEntry> volumes;
  struct mntent entry {};
  char buffer[4 * PATH_MAX];
  while (getmntent_r(table.get(), &entry, buffer, sizeof buffer)) {
    // The entry's strings point into the buffer that the next read reuses; the strings of
    // MountEntry keep copies.
    volumes.push_back({entry.mnt_fsname, WithTrailingSeparator(entry.mnt_dir), entry.mnt_type});
  }
  return volumes;
}

int DriveKindOf(const std::string& root) {
  const auto volumes = MountedVolumes();
  if (!volumes) return kDriveUnknown;
  const std::string wanted = WithTrailingSeparator(root);
  const MountEntry* found = nullptr;
  for (const MountEntry& v : *volumes) {
    if (v.root == wanted) found = &v;  // the last mount on a root is the visible one
  }
  if (!found) return kDriveNoRoot;
  const std::string& t = found->type;
  for (const char* remote : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p", "afs"}) {
    if (t == remote) return kDriveRemote;
  }
  if (t == "tmpfs" || t == "ramfs") return kDriveRamDisk;
  if (t == "iso9660" || t == "udf") return kDriveOptical;
  // Types not listed above count as fixed, so kDriveRemovable is never answered, even for a USB
  // stick.
  return kDriveFixed;
}

std::optional<VolumeInfo> VolumeInformation(const std::string& path) {
  struct statvfs fs {};
  if (statvfs(path.c_str(), &fs) != 0) return std::nullopt;
  VolumeInfo info;
  // Only the low 32 bits of the file system id are kept.
  info.serial = static_cast<std::uint32_t>(fs.f_fsid);
  info.max_component_length = static_cast<std::uint32_t>(fs.f_namemax);
  info.flags = static_cast<std::uint32_t>(fs.f_flag);
  char real[PATH_MAX];
  // Links are resolved first, because mount roots can only be matched against the path's real
  // location.
  if (!realpath(path.c_str(), real)) return std::nullopt;
  const std::string where = WithTrailingSeparator(real);
  // Without a mount table the statvfs figures are still returned, with both names empty.
  if (const auto volumes = MountedVolumes()) {
    std::size_t best = 0;
    for (const MountEntry& v : *volumes) {
      // The deepest root wins: for "/mnt/data/x/", "/mnt/data/" replaces "/". With >=, a later
      // mount on the same root replaces the earlier one it hides.
      if (StartsWith(where, v.root) && v.root.size() >= best) {
        best = v.root.size();
        info.fs_name = v.type;
        info.name = LabelOf(v.device);
      }
    }
  }
  return info;
}

}  // namespace oslayer
