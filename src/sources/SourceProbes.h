#pragma once

#include <QString>

#include <optional>

namespace ostrel {

// What live folders ask of the file system a folder lies on. Each call reads the disk; keep them off the
// GUI thread for folders on network or FUSE mounts.
namespace SourceProbes {

// The drive's identity: "uuid:" and the file-system UUID of the device the path's file system is
// mounted from (its /dev/disk/by-uuid link); nothing for network, FUSE, tmpfs and overlay file systems
// and when it cannot be read. Never the label or the mount point, which change with the mount.
std::optional<QString> volumeIdentity(const QString& path);
// Whether the file system keeps a file's inode across renames and mounts (ext2/3/4, XFS, Btrfs, F2FS,
// ZFS, tmpfs).
bool persistentIdentities(const QString& path);
// Whether names ignore letter case there: the path with its last lettered component's case swapped
// names the same file. Nothing when the path has no letters or cannot be read.
std::optional<bool> caseInsensitive(const QString& path);

} // namespace SourceProbes
} // namespace ostrel
