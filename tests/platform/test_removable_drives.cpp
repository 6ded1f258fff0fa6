// Where removable drives are mounted and whether one is connected, against a folder standing for "/"
// and a mount table of the test's own.
#include "platform/RemovableDrives.h"
#include "support/FakeDrives.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

class RemovableDrivesTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString table = root.filePath(QStringLiteral("mountinfo"));

    void SetUp() override { RemovableDrives::setSystemForTesting(root.path(), table); }
    void TearDown() override { RemovableDrives::setSystemForTesting({}, {}); }

    QString at(const QString& relative) const { return root.path() + relative; }
    void mountedAt(const QStringList& mountPoints) {
        QStringList points;
        for (const QString& point : mountPoints)
            points << at(point);
        test::writeMountInfo(table, points);
    }
};

} // namespace

TEST_F(RemovableDrivesTest, ADriveIsConnectedOnlyWhenSomethingIsMountedOnItsMountPoint) {
    for (const char* folder : {"/media/me/Present", "/media/me/Mounted", "/run/media/me/Present",
                               "/run/media/me/Mounted", "/mnt/present", "/mnt/mounted", "/srv/data"})
        ASSERT_TRUE(QDir().mkpath(at(QString::fromUtf8(folder))));
    mountedAt({QStringLiteral("/media/me/Mounted"), QStringLiteral("/run/media/me/Mounted"),
               QStringLiteral("/mnt/mounted")});
    struct Case {
        const char* path;
        const char* mountPoint; // empty: under no drive folder
        bool notConnected;
    };
    const Case cases[] = {
        {"/media/me/Gone", "/media/me/Gone", true},                // the mount point was removed
        {"/media/me/Gone/Libraries/Main", "/media/me/Gone", true}, // below it
        {"/media/me/Present", "/media/me/Present", true},          // an empty folder, nothing mounted
        {"/media/me/Present/Library", "/media/me/Present", true},
        {"/media/me/Mounted/Library", "/media/me/Mounted", false},
        {"/run/media/me/Gone/Library", "/run/media/me/Gone", true},
        {"/run/media/me/Present", "/run/media/me/Present", true},
        {"/run/media/me/Mounted/Photos/Library", "/run/media/me/Mounted", false},
        {"/mnt/gone", "/mnt/gone", true},
        {"/mnt/present/Libraries/Main", "/mnt/present", true},
        {"/mnt/mounted", "/mnt/mounted", false},
        {"/mnt/mounted/../gone/Library", "/mnt/gone", true}, // the standardised path decides
        {"/media/me", "", false},                            // the user's folder itself is no drive
        {"/mnt", "", false},
        {"/srv/data/Library", "", false},
        {"/home/me/Library", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = at(QString::fromUtf8(c.path));
        const QString mountPoint = *c.mountPoint ? at(QString::fromUtf8(c.mountPoint)) : QString();
        EXPECT_EQ(RemovableDrives::mountPointOf(path), mountPoint);
        EXPECT_EQ(RemovableDrives::notConnected(path), c.notConnected);
    }
    // Paths outside the folder standing for "/" are no drives here.
    EXPECT_FALSE(RemovableDrives::notConnected(QStringLiteral("/mnt/ostrel-no-such-drive")));

    // Plugged in later: the same path is connected once the table lists it.
    mountedAt({QStringLiteral("/mnt/present")});
    EXPECT_FALSE(RemovableDrives::notConnected(at(QStringLiteral("/mnt/present/Libraries/Main"))));
}

// Without a readable table the folder's device tells: a plain folder is no mount point.
TEST_F(RemovableDrivesTest, WithoutAMountTableAPlainFolderIsNoMountPoint) {
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("/mnt/plain"))));
    RemovableDrives::setSystemForTesting(root.path(), root.filePath(QStringLiteral("no-such-table")));
    EXPECT_TRUE(RemovableDrives::notConnected(at(QStringLiteral("/mnt/plain/Library"))));
}
