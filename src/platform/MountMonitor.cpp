/*
 * Keeps a parsed copy of the mount table and reports how it changes. The constructor opens the
 * table once, parses it and, for a path under /proc, has a notifier call reread(), which reads the
 * same descriptor again, compares mount ids with the stored copy and emits the differences.
 * Questions about paths are answered from that copy, so they are as fresh as the last read. Waking
 * and activation are only passed on as signals; neither rereads the table.
 */
#include "platform/MountMonitor.h"

#include "platform/SleepWatcher.h"

#include <QFile>
#include <QGuiApplication>
#include <QSet>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace ostrel {

namespace {

// The character after the mount point must be a slash, so "/mnt/ab" is not under "/mnt/a".
// Equality is tested first, so at() has a character to read. The root is handled apart because it
// already ends in its slash: for "/home" the general test would find 'h' at index 1.
bool atOrUnder(const QString& path, const QString& mountPoint) {
    if (mountPoint == QLatin1String("/")) return path.startsWith(u'/');
    return path == mountPoint || (path.startsWith(mountPoint) && path.at(mountPoint.size()) == u'/');
}

} // namespace

namespace MountTable {

QByteArray unescapeField(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // A backslash counts only with three characters after it: "\040" gives 4 * 8 = 32, a
        // space. "\400" would be 256, too large for a byte, and is copied as written.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && value < 256) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

std::vector<MountEntry> parse(const QByteArray& mountInfo) {
    std::vector<MountEntry> out;
    for (const QByteArray& line : mountInfo.split('\n')) {
        // id parent major:minor root mount-point options [optional fields…] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 7) continue;
        // The six fixed fields come first and the optional ones vary in number, so the type is
        // found from the dash: with one optional field at 6, the dash is at 7, the type at 8 and
        // the source at 9.
        const qsizetype separator = fields.indexOf(QByteArrayLiteral("-"), 6);
        if (separator < 0 || separator + 2 >= fields.size()) continue;
        bool ok = false;
        const int id = fields[0].toInt(&ok);
        if (!ok) continue;
        MountEntry entry;
        entry.id = id;
        // Unescaping waits until the line is split, or a space in a mount point would break the
        // field in two.
        entry.mountPoint = QFile::decodeName(unescapeField(fields[4]));
        entry.fsType = QString::fromUtf8(unescapeField(fields[separator + 1]));
        entry.source = QFile::decodeName(unescapeField(fields[separator + 2]));
        if (!entry.mountPoint.startsWith(u'/')) continue;
        out.push_back(std::move(entry));
    }
    return out;
}

bool isRemoteType(const QString& fsType) {
    static const std::array<QLatin1StringView, 19> remote = {
        QLatin1StringView("nfs"),       QLatin1StringView("nfs4"),      QLatin1StringView("cifs"),
        QLatin1StringView("smb3"),      QLatin1StringView("smbfs"),     QLatin1StringView("ncpfs"),
        QLatin1StringView("ncp"),       QLatin1StringView("coda"),      QLatin1StringView("afs"),
        QLatin1StringView("9p"),        QLatin1StringView("ceph"),      QLatin1StringView("lustre"),
        QLatin1StringView("gpfs"),      QLatin1StringView("glusterfs"), QLatin1StringView("davfs"),
        QLatin1StringView("fuse"),      QLatin1StringView("fuseblk"),   QLatin1StringView("sshfs"),
        QLatin1StringView("orangefs"),
    };
    // Whole names are compared, so "nfsd" is not taken for "nfs".
    for (QLatin1StringView type : remote)
        if (fsType == type) return true;
    // "fuse.sshfs", "fuse.rclone", "fuse.gvfsd-fuse"…: every FUSE daemon may stop answering.
    return fsType.startsWith(QLatin1String("fuse."));
}

// The result points into `mounts` and holds only while that vector is unchanged.
const MountEntry* holding(const std::vector<MountEntry>& mounts, const QString& path) {
    const MountEntry* best = nullptr;
    for (const MountEntry& entry : mounts)
        if (atOrUnder(path, entry.mountPoint) && (!best || entry.mountPoint.size() >= best->mountPoint.size()))
            best = &entry; // later lines are mounted over earlier ones at the same place
    return best;
}

} // namespace MountTable

MountMonitor::MountMonitor(QObject* parent) : MountMonitor(Options{}, parent) {}

MountMonitor::MountMonitor(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    // When the open fails, fd_ stays negative: the table is empty and no notifier is made.
    fd_ = ::open(QFile::encodeName(options_.mountInfoPath).constData(), O_RDONLY | O_CLOEXEC);
    mounts_ = MountTable::parse(readTable());
    // The kernel marks the table's descriptor with POLLPRI (and POLLERR) whenever a mount comes or goes;
    // a plain file never does, and polling it would report it readable all the time.
    if (fd_ >= 0 && options_.mountInfoPath.startsWith(QLatin1String("/proc/"))) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
        connect(notifier_, &QSocketNotifier::activated, this, &MountMonitor::reread);
    }
    if (!options_.followSleepAndActivation) return;
    auto* sleep = new SleepWatcher(this);
    connect(sleep, &SleepWatcher::woke, this, &MountMonitor::woke);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) emit activated();
        });
}

MountMonitor::~MountMonitor() {
    // The notifier must go before its descriptor is closed; left to the parent's cleanup, it would
    // outlive it.
    delete notifier_;
    if (fd_ >= 0) ::close(fd_);
}

QByteArray MountMonitor::readTable() {
    if (fd_ < 0) return {};
    // The same descriptor, read again from its start, keeps the kernel's change mark in step.
    if (::lseek(fd_, 0, SEEK_SET) < 0) return {};
    QByteArray text;
    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        // Stopping at an interrupted read would cut the table short, and reread() would report the
        // missing mounts as gone.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer.data(), n);
    }
    return text;
}

void MountMonitor::reread() {
    std::vector<MountEntry> now = MountTable::parse(readTable());
    if (fd_ < 0) return;
    QSet<int> before;
    for (const MountEntry& entry : mounts_)
        before.insert(entry.id);
    QSet<int> after;
    for (const MountEntry& entry : now)
        after.insert(entry.id);
    // The new table is in place before any signal, so a slot that asks about a path gets the
    // current answer. A remount under a new id is reported as unmounted, then mounted.
    std::vector<MountEntry> old = std::exchange(mounts_, std::move(now));
    for (const MountEntry& entry : old)
        if (!after.contains(entry.id)) emit unmounted(entry.mountPoint);
    for (const MountEntry& entry : mounts_)
        if (!before.contains(entry.id)) emit mounted(entry.mountPoint);
}

bool MountMonitor::onRemoteMount(const QString& path) const {
    const MountEntry* entry = MountTable::holding(mounts_, path);
    // A path that no entry holds, such as a relative one, counts as not remote.
    return entry && MountTable::isRemoteType(entry->fsType);
}

QString MountMonitor::mountPointOf(const QString& path) const {
    const MountEntry* entry = MountTable::holding(mounts_, path);
    return entry ? entry->mountPoint : QString();
}

} // namespace ostrel
