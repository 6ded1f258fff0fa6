#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace ostrel {

// Facts about the file system a path lies on, from statfs and QStorageInfo.
class VolumeInfo {
public:
    // True when the file system is a local one; false for network and FUSE file systems (which may be
    // remote or synced) and when the statistics cannot be read.
    static bool isLocal(const QString& path);
    // Whether the file system is mounted read-only; nothing when that cannot be read.
    static std::optional<bool> isReadOnly(const QString& path);

    // Lets a test stand in for a read-only volume; an empty function restores the real probe.
    static void setReadOnlyProbeForTesting(std::function<std::optional<bool>(const QString&)> probe);
};

} // namespace ostrel
