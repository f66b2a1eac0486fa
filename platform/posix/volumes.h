// Mounted volumes: their roots, kinds and information.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oslayer {

// Kinds of volume, numbered as the environment expects them.
enum DriveKind : int {
  kDriveUnknown = 0,
  kDriveNoRoot = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveOptical = 5,
  kDriveRamDisk = 6,
};

struct MountEntry {
  std::string device;
  std::string root;  // ends with a separator
  std::string type;
};

// Every mounted volume in the system's order; none when the table is unreadable.
std::optional<std::vector<MountEntry>> MountedVolumes();

// The kind of the volume whose root is `root` (a trailing separator optional);
// kDriveNoRoot when no volume is mounted there.
int DriveKindOf(const std::string& root);

struct VolumeInfo {
  std::string name;
  std::uint32_t serial = 0;
  std::uint32_t max_component_length = 0;
  std::uint32_t flags = 0;
  std::string fs_name;
};

// The volume that holds `path`; none when the path cannot be reached.
std::optional<VolumeInfo> VolumeInformation(const std::string& path);

}  // namespace oslayer
