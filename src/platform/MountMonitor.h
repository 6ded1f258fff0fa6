#pragma once

#include <QObject>
#include <QString>

#include <vector>

class QSocketNotifier;

namespace ostrel {

class SleepWatcher;

// One line of /proc/self/mountinfo: where a file system is mounted, its type and its source.
struct MountEntry {
    int id = 0; // the kernel's mount id: a remount at the same place gets a new one
    QString mountPoint;
    QString fsType;
    QString source;
    bool operator==(const MountEntry&) const = default;
};

namespace MountTable {

// The mounts listed in mountinfo text, in its order; lines that don't parse are skipped. Octal escapes
// (spaces, tabs, newlines and backslashes in mount points) are undone.
std::vector<MountEntry> parse(const QByteArray& mountInfo);
// One mountinfo field with its octal escapes undone.
QByteArray unescapeField(const QByteArray& field);
// File systems whose calls may wait on another machine or a user-space daemon: network shares and FUSE.
// A call there can hang for minutes when the peer is gone.
bool isRemoteType(const QString& fsType);
// The mount holding `path` (the last mounted of the longest mount point at or above it, compared as
// text); null when none does.
const MountEntry* holding(const std::vector<MountEntry>& mounts, const QString& path);

} // namespace MountTable

// Tells when drives come and go and when folders may have changed behind the program's back: mounts and
// unmounts (the mount table under a socket notifier, which the kernel wakes with POLLPRI on every change),
// waking from sleep (logind) and the program becoming active again. It also answers, from the table
// alone and without touching the disk, whether a path lies on a network or FUSE mount. Main thread.
class MountMonitor : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString mountInfoPath = QStringLiteral("/proc/self/mountinfo");
        // Off in tests: no system bus and no application state to follow.
        bool followSleepAndActivation = true;
    };

    explicit MountMonitor(QObject* parent = nullptr);
    MountMonitor(Options options, QObject* parent = nullptr);
    ~MountMonitor() override;

    const std::vector<MountEntry>& mounts() const { return mounts_; }
    // Whether the kernel tells about changes of the table (false for a plain file, as in tests).
    bool notifying() const { return notifier_ != nullptr; }
    // The path (as written, links not followed) lies on a network or FUSE mount.
    bool onRemoteMount(const QString& path) const;
    // The mount point holding the path; empty when the table has none.
    QString mountPointOf(const QString& path) const;

public slots:
    // Reads the table again and reports what was mounted and unmounted since the last read.
    void reread();

signals:
    void mounted(const QString& mountPoint);
    void unmounted(const QString& mountPoint);
    void woke();
    void activated();

private:
    QByteArray readTable();

    Options options_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<MountEntry> mounts_;
};

} // namespace ostrel
