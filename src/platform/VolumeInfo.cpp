#include "platform/VolumeInfo.h"

#include <QStorageInfo>

#include <sys/statfs.h>

#include <array>
#include <cstdint>

namespace ostrel {

namespace {

// Magic numbers of file systems whose data may live on another machine (linux/magic.h and the
// file systems' own headers).
constexpr std::array<std::uint32_t, 13> remoteTypes = {
    0x6969,     // NFS
    0x517B,     // SMB
    0xFF534D42, // CIFS
    0xFE534D42, // SMB2
    0x564C,     // NCP
    0x73757245, // CODA
    0x5346414F, // AFS
    0x6B414653, // kAFS
    0x01021997, // 9P / v9fs
    0x00C36400, // Ceph
    0x0BD00BD0, // Lustre
    0x65735546, // FUSE (sshfs, rclone, cloud clients)
    0x47504653, // GPFS
};

std::function<std::optional<bool>(const QString&)>& readOnlyProbe() {
    static std::function<std::optional<bool>(const QString&)> probe;
    return probe;
}

} // namespace

void VolumeInfo::setReadOnlyProbeForTesting(std::function<std::optional<bool>(const QString&)> probe) {
    readOnlyProbe() = std::move(probe);
}

// QStorageInfo names the file system type but does not say whether it is remote, and its type names
// ("fuse.sshfs", "fuseblk", "nfs4"…) would need the same table; the kernel's magic number is exact.
bool VolumeInfo::isLocal(const QString& path) {
    struct statfs info {};
    if (::statfs(path.toLocal8Bit().constData(), &info) != 0) return false;
    const auto type = static_cast<std::uint32_t>(info.f_type);
    for (const std::uint32_t remote : remoteTypes)
        if (type == remote) return false;
    return true;
}

std::optional<bool> VolumeInfo::isReadOnly(const QString& path) {
    if (const auto& probe = readOnlyProbe()) return probe(path);
    const QStorageInfo storage(path); // statvfs's ST_RDONLY for the mount holding the path
    if (!storage.isValid()) return std::nullopt;
    return storage.isReadOnly();
}

} // namespace ostrel
