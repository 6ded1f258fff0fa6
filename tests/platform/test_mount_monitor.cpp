// The mount table: parsing mountinfo, which mounts may hang, the mount monitor's reports of what came and
// went, and the bounded probe that keeps a dead share from holding the caller.
#include "platform/MountMonitor.h"
#include "platform/PathProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace ostrel;

namespace {

// Mount tables made up as text, and the kernel's own, are run through three layers. MountTable
// parses the text and finds the mount that holds a path, MountMonitor compares each read with the
// one before and signals the differences, and PathProbe looks up folders under a time limit,
// keeping track of which mount is stuck. line() builds one table row and writeTable() replaces the
// file a monitor watches, which must exist before the monitor is made because its first read is
// the baseline.
QByteArray line(int id, const char* mountPoint, const char* type, const char* source) {
    return QByteArray::number(id) + " 1 8:1 / " + mountPoint + " rw,relatime shared:1 - " + type + ' ' + source +
           " rw\n";
}

// The file is closed on return, so the text is on hand for the reread that follows.
void writeTable(const QString& file, const QByteArray& text) {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(text);
}

} // namespace

TEST(MountTable, ParsesLinesWithEscapesOptionalFieldsAndSkipsJunk) {
    // The optional fields before the lone dash vary from none to two, so type and source must be
    // found from the dash and not by counting columns. The table escapes characters in octal: \040
    // is 32, a space, and \134 is 92, a backslash.
    const QByteArray text = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                            "31 22 0:40 / /media/me/My\\040Drive rw,nosuid - vfat /dev/sdb1 rw\n"
                            "32 22 0:41 / /mnt/share rw master:3 propagate_from:2 - nfs4 srv:/export rw\n"
                            "33 22 0:42 /sub /mnt/back\\134slash rw - fuse.sshfs me@host: rw\n"
                            "garbage line\n"
                            "x 22 0:42 / /bad rw - ext4 /dev/x rw\n"
                            "34 22 0:43 / relative rw - ext4 /dev/y rw\n"
                            "\n";
    const std::vector<MountEntry> mounts = MountTable::parse(text);
    // Of the eight lines, four are dropped: the garbage, the id that is no number, the relative
    // mount point and the blank one. The check must stop the test, as the indexing below relies on
    // it.
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[0], (MountEntry{22, "/", "ext4", "/dev/sda1"}));
    EXPECT_EQ(mounts[1], (MountEntry{31, "/media/me/My Drive", "vfat", "/dev/sdb1"}));
    EXPECT_EQ(mounts[2], (MountEntry{32, "/mnt/share", "nfs4", "srv:/export"}));
    EXPECT_EQ(mounts[3], (MountEntry{33, "/mnt/back\\slash", "fuse.sshfs", "me@host:"}));
}

TEST(MountTable, FindsTheHoldingMountAndWhetherItMayHang) {
    // Mounts nest here (a local disk inside a share) and stack (two on /media/usb), so neither the
    // first match nor the type of an outer mount will do.
    const std::vector<MountEntry> mounts = MountTable::parse(line(1, "/", "ext4", "/dev/sda1") +
                                                             line(2, "/mnt/share", "nfs", "srv:/x") +
                                                             line(3, "/mnt/share/local", "ext4", "/dev/sdb1") +
                                                             line(4, "/media/usb", "ext4", "/dev/sdc1") +
                                                             line(5, "/media/usb", "fuseblk", "/dev/sdc1"));
    // The deepest mount decides: /mnt/share/local/x is local although the share around it is
    // remote.
    struct Case {
        const char* path;
        const char* mountPoint;
        bool remote;
    } cases[] = {
        {"/home/me/Pics", "/", false},
        {"/mnt/share", "/mnt/share", true},
        {"/mnt/share/photos", "/mnt/share", true},
        {"/mnt/shareholder", "/", false},           // a name that only begins like the mount point
        {"/mnt/share/local/x", "/mnt/share/local", false},
        {"/media/usb/a", "/media/usb", true},       // the later mount over the same place wins
    };
    for (const Case& c : cases) {
        const MountEntry* entry = MountTable::holding(mounts, c.path);
        // With "/" in the table every absolute path has a holder, so null would be an error here.
        ASSERT_NE(entry, nullptr) << c.path;
        EXPECT_EQ(entry->mountPoint, QString::fromUtf8(c.mountPoint)) << c.path;
        EXPECT_EQ(MountTable::isRemoteType(entry->fsType), c.remote) << c.path;
    }
    // A relative path belongs to no mount, not even to "/".
    EXPECT_EQ(MountTable::holding(mounts, QStringLiteral("relative/path")), nullptr);
    // Any FUSE file system counts as one that may hang, whether bare, block-backed or with a
    // subtype after the dot.
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "9p", "fuse", "fuseblk", "fuse.rclone", "ceph"})
        EXPECT_TRUE(MountTable::isRemoteType(QString::fromUtf8(type))) << type;
    // "fusectl" and "nfsd" only begin like remote types, so a plain prefix test would get them
    // wrong.
    for (const char* type : {"ext4", "xfs", "btrfs", "vfat", "exfat", "tmpfs", "overlay", "fusectl", "nfsd"})
        EXPECT_FALSE(MountTable::isRemoteType(QString::fromUtf8(type))) << type;
}

TEST(MountMonitor, ReportsWhatWasMountedAndUnmountedSinceTheLastRead) {
    QTemporaryDir dir;
    const QString table = dir.filePath(QStringLiteral("mountinfo"));
    writeTable(table, line(1, "/", "ext4", "/dev/sda1") + line(2, "/media/a", "ext4", "/dev/sdb1"));
    MountMonitor monitor({table, false});
    EXPECT_FALSE(monitor.notifying()); // a plain file: re-read on request only
    QStringList events;
    // The handlers run inside reread() itself, so the events can be checked right after it without
    // an event loop.
    QObject::connect(&monitor, &MountMonitor::mounted, [&](const QString& p) { events.append("+" + p); });
    QObject::connect(&monitor, &MountMonitor::unmounted, [&](const QString& p) { events.append("-" + p); });

    monitor.reread();
    EXPECT_TRUE(events.isEmpty()); // nothing changed

    // Another drive at the same place is a new mount (a new id), and a share comes up.
    writeTable(table, line(1, "/", "ext4", "/dev/sda1") + line(7, "/media/a", "ext4", "/dev/sdc1") +
                          line(8, "/mnt/share", "cifs", "//srv/x"));
    // Id 2 at /media/a has become id 7, which is reported as a departure and an arrival though the
    // path is the same. "/" keeps id 1 and stays silent.
    monitor.reread();
    // Departures come before arrivals; the other way round, a listener would end up believing
    // /media/a is gone.
    EXPECT_EQ(events, (QStringList{"-/media/a", "+/media/a", "+/mnt/share"}));
    EXPECT_TRUE(monitor.onRemoteMount(QStringLiteral("/mnt/share/Pics")));
    EXPECT_FALSE(monitor.onRemoteMount(QStringLiteral("/media/a/Pics")));
    EXPECT_EQ(monitor.mountPointOf(QStringLiteral("/mnt/share/Pics")), QStringLiteral("/mnt/share"));

    events.clear();
    writeTable(table, line(1, "/", "ext4", "/dev/sda1"));
    monitor.reread();
    EXPECT_EQ(events, (QStringList{"-/media/a", "-/mnt/share"}));
    // With the share gone, the path falls to "/", which is ext4.
    EXPECT_FALSE(monitor.onRemoteMount(QStringLiteral("/mnt/share/Pics")));
}

TEST(MountMonitor, ListensToTheKernelsTable) {
    MountMonitor monitor({QStringLiteral("/proc/self/mountinfo"), false});
    // The kernel's file can announce changes, unlike the plain file in the test before.
    EXPECT_TRUE(monitor.notifying());
    ASSERT_NE(MountTable::holding(monitor.mounts(), QDir::tempPath()), nullptr);
}

// Only where this process may mount (root in a container, a CI runner with the capability): the kernel's
// own wake-up for a mount and an unmount, through the event loop.
TEST(MountMonitor, TheKernelTellsOfAMountAndAnUnmount) {
    QTemporaryDir dir;
    // The kernel lists resolved paths and the events are compared as text, so a link in the
    // temporary path would keep them from matching.
    const QString point = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/drive");
    QDir().mkpath(point);
    // Made before the mount, or the mount would be part of the first read and never be reported.
    MountMonitor monitor({QStringLiteral("/proc/self/mountinfo"), false});
    QStringList events;
    QObject::connect(&monitor, &MountMonitor::mounted, [&](const QString& p) { events.append("+" + p); });
    QObject::connect(&monitor, &MountMonitor::unmounted, [&](const QString& p) { events.append("-" + p); });
    if (::mount("none", QFile::encodeName(point).constData(), "tmpfs", 0, nullptr) != 0)
        GTEST_SKIP() << "mounting is not permitted here";
    // The result is kept and not asserted yet: a failed ASSERT would return before the unmount and
    // leave the mount behind.
    const bool mountSeen = test::waitUntil([&] { return events.contains("+" + point); });
    ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
    ASSERT_TRUE(mountSeen) << events.join(u' ').toStdString();
    EXPECT_FALSE(monitor.onRemoteMount(point + QStringLiteral("/x")));
    ASSERT_TRUE(test::waitUntil([&] { return events.contains("-" + point); })) << events.join(u' ').toStdString();
}

// A resolver that blocks until released stands in for a share whose server is gone.
TEST(PathProbe, ADeadMountAnswersNotThereAtOnceUntilItsCallReturns) {
    QTemporaryDir dir;
    // Declared before the probe and so destroyed after it, since the resolver uses these by
    // reference. It runs on another thread than the test, hence the lock and the atomic count.
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> calls{0};
    // Paths under /dead block past the 50 ms limit; others go to the real resolver.
    PathProbe probe(std::chrono::milliseconds(50), [&](const QString& path) -> std::optional<QString> {
        ++calls;
        if (path.startsWith(QLatin1String("/dead"))) {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return released; });
        }
        return PathProbe::resolveDirectory(path);
    });

    // The second argument names the mount the path is on, and stalls are kept by that name.
    EXPECT_EQ(probe.directory(dir.path(), QStringLiteral("/")), QFileInfo(dir.path()).canonicalFilePath());
    EXPECT_FALSE(probe.directory(dir.filePath(QStringLiteral("none")), QStringLiteral("/")));
    EXPECT_EQ(calls, 2);

    // The caller gets its answer when the limit is up, while the resolver call stays blocked
    // behind it.
    EXPECT_FALSE(probe.directory(QStringLiteral("/dead/Pics"), QStringLiteral("/dead")));
    EXPECT_TRUE(probe.stalled(QStringLiteral("/dead")));
    // No second call on the stuck mount; another mount still answers.
    EXPECT_FALSE(probe.directory(QStringLiteral("/dead/More"), QStringLiteral("/dead")));
    // Two calls from before plus the stuck one; /dead/More was turned away without reaching the
    // resolver.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(probe.directory(dir.path(), QStringLiteral("/")), QFileInfo(dir.path()).canonicalFilePath());

    {
        // Setting the flag under the lock keeps the waiting thread from missing the wake-up
        // between its check and its sleep.
        std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    // The stuck call ends on its own thread, so the test allows it up to 200 times 10 ms, about
    // two seconds.
    for (int i = 0; i < 200 && probe.stalled(QStringLiteral("/dead")); ++i)
        QThread::msleep(10);
    EXPECT_FALSE(probe.stalled(QStringLiteral("/dead")));
    EXPECT_FALSE(probe.directory(QStringLiteral("/dead/Pics"), QStringLiteral("/dead"))); // asked again: answers
    // The count shows what the empty answer cannot: the three before, one for the other mount and
    // one for /dead/Pics, which was really looked up this time and does not exist.
    EXPECT_EQ(calls, 5);
}

TEST(PathProbe, ResolvesLinksAndRefusesFiles) {
    QTemporaryDir dir;
    const QString real = QFileInfo(dir.path()).canonicalFilePath();
    QDir().mkpath(real + "/folder");
    // Opening the unnamed QFile creates an empty file, and it closes at the end of the statement.
    QFile(real + "/file").open(QIODevice::WriteOnly);
    QFile::link(real + "/folder", real + "/link");
    // The answer is the canonical path, so a link and a detour through ".." both come out as the
    // same folder.
    EXPECT_EQ(PathProbe::resolveDirectory(real + "/link"), real + "/folder");
    EXPECT_EQ(PathProbe::resolveDirectory(real + "/folder/../folder"), real + "/folder");
    // The file exists, but only a directory gives a result; a file and a missing path look alike
    // to the caller.
    EXPECT_FALSE(PathProbe::resolveDirectory(real + "/file"));
    EXPECT_FALSE(PathProbe::resolveDirectory(real + "/missing"));
}
