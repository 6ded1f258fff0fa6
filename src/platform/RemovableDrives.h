#pragma once

#include <QString>

namespace ostrel {

// Where the desktop mounts removable drives ("/media/<user>/<drive>", "/run/media/<user>/<drive>",
// "/mnt/<drive>") and whether the drive a path lies on is mounted now. A drive that isn't connected
// leaves its mount point gone (the desktop removes it on unplugging) or as a folder nothing is mounted
// on; whatever is written there lands on the system disk and is hidden under the drive once it is back.
// Reads the mount table (/proc/self/mountinfo) on every question; any thread.
class RemovableDrives {
public:
    // The mount point of the drive a path lies at or below ("/mnt/d" for "/mnt/d/Libraries/Main");
    // empty for a path under none of the drive folders.
    static QString mountPointOf(const QString& path);
    // The path lies at or below a drive's mount point, and nothing is mounted there now.
    static bool notConnected(const QString& path);

    // For tests, also of the real program: `root` stands for "/" in front of the drive folders, and
    // `mountInfo` is read in place of /proc/self/mountinfo. Empty texts restore the system's.
    static void setSystemForTesting(const QString& root, const QString& mountInfo);
};

} // namespace ostrel
