// The freedesktop Trash rules, in folders of the test's own: the test home stands in for the user's
// home, and a temporary folder stands in for the top of another volume.
#include "platform/Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel;

namespace {

// The umask can clear bits of the mode given to mkdir (with 022, 0777 becomes 0755), so chmod sets
// the exact mode afterwards. An existing path makes mkdir fail and gives false.
bool makeFolder(const QString& path, mode_t mode) {
    return ::mkdir(QFile::encodeName(path).constData(), mode) == 0 &&
           ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QString homeTrash() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

} // namespace

TEST(Trash, TopdirTrashFollowsTheSharedAndPerUserRules) {
    const unsigned uid = ::getuid();
    const QString own = QStringLiteral("/.Trash/") + QString::number(uid);
    const QString perUser = QStringLiteral("/.Trash-") + QString::number(uid);
    enum class Shared { none, sticky, notSticky, link };
    struct Case {
        Shared shared;
        QString expected;
    } cases[] = {
        {Shared::none, perUser},
        {Shared::sticky, own},
        {Shared::notSticky, perUser}, // a shared Trash anyone may empty is not used
        {Shared::link, perUser},      // nor one that is a link to somewhere else
    };
    for (const Case& c : cases) {
        // Each case gets its own top folder, since a .Trash left by an earlier one would make
        // mkdir fail or change which rule applies.
        QTemporaryDir top;
        const QString shared = top.filePath(QStringLiteral(".Trash"));
        switch (c.shared) {
        case Shared::none:
            break;
        case Shared::sticky:
            // The leading 1 in 01777 is the sticky bit: everyone may add entries, but an ordinary
            // user can't remove those of others.
            ASSERT_TRUE(makeFolder(shared, 01777));
            break;
        case Shared::notSticky:
            ASSERT_TRUE(makeFolder(shared, 0777));
            break;
        case Shared::link: {
            // The target has the very mode the sticky case accepts, so only its being reached
            // through a link can rule it out.
            const QString target = top.filePath(QStringLiteral("target"));
            ASSERT_TRUE(makeFolder(target, 01777));
            ASSERT_TRUE(QFile::link(target, shared));
            break;
        }
        }
        const std::optional<QString> trash = Trash::topdirTrash(top.path(), uid);
        ASSERT_TRUE(trash) << int(c.shared);
        EXPECT_EQ(*trash, top.path() + c.expected) << int(c.shared);
        EXPECT_TRUE(QFileInfo(*trash + QStringLiteral("/files")).isDir());
        EXPECT_TRUE(QFileInfo(*trash + QStringLiteral("/info")).isDir());
        struct stat info;
        // lstat looks at the entry itself; stat would follow a link and S_ISLNK could never be
        // true.
        ASSERT_EQ(::lstat(QFile::encodeName(*trash).constData(), &info), 0);
        EXPECT_FALSE(S_ISLNK(info.st_mode));
    }
}

TEST(Trash, ATopdirWithNoUsableTrashHasNone) {
    QTemporaryDir top;
    // A file where the per-user Trash would go, and no shared one.
    QFile blocker(top.filePath(QStringLiteral(".Trash-") + QString::number(::getuid())));
    // Opening for writing creates the file, and an empty one is enough: no folder can be made at a
    // path that is already taken.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(Trash::topdirTrash(top.path(), ::getuid()));
}

TEST(Trash, TheHomeVolumeUsesTheHomeTrash) {
    // The folder is made below the home folder, not in the system's temporary place, which may be
    // on another volume and so fall under the topdir rules.
    QTemporaryDir dir(QDir::homePath() + QStringLiteral("/trash-test-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    Trash trash;
    // None of the last three path parts exists, so the answer has to come from a folder further
    // up.
    EXPECT_TRUE(trash.volumeHasTrash(dir.filePath(QStringLiteral("not/made/yet"))));
    EXPECT_TRUE(QFileInfo(homeTrash() + QStringLiteral("/files")).isDir());

    const QString folder = dir.filePath(QStringLiteral("item-folder"));
    QDir().mkpath(folder);
    QFile original(folder + QStringLiteral("/original.png"));
    ASSERT_TRUE(original.open(QIODevice::WriteOnly));
    original.close();
    trash.moveToTrash(folder);
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The folder moves as a whole, with its content still inside, and gets one info entry named
    // after the folder.
    EXPECT_TRUE(QFileInfo::exists(homeTrash() + QStringLiteral("/files/item-folder/original.png")));
    EXPECT_TRUE(QFileInfo::exists(homeTrash() + QStringLiteral("/info/item-folder.trashinfo")));

    EXPECT_THROW(trash.moveToTrash(dir.filePath(QStringLiteral("missing"))), TrashError);
}

// A replaced library copy is listed and restored as the file it was copied from, not where it was kept.
TEST(Trash, AFileTrashedOnBehalfOfAnotherPlaceIsRestoredThere) {
    QTemporaryDir dir(QDir::homePath() + QStringLiteral("/trash-test-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // Makes a small file and returns its path. It uses EXPECT because ASSERT contains a plain
    // return, which doesn't compile in a lambda that returns a value.
    auto kept = [&](const QString& name) {
        const QString file = dir.filePath(name);
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
        return file;
    };
    // An info file that can't be opened reads as an empty string, so the comparisons below fail
    // instead of the test stopping here.
    auto readInfo = [](const QString& name) {
        QFile info(homeTrash() + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
        return info.open(QIODevice::ReadOnly) ? QString::fromUtf8(info.readAll()) : QString();
    };
    Trash trash;
    // The process id sets this run's path apart from an earlier run's, while the space and the
    // accented letters exercise the escaping.
    const QString place = QStringLiteral("/srv/Shots %1/été b.jpg").arg(::getpid());
    const QString first = kept(QStringLiteral("original.jpg"));
    trash.moveToTrashAs(first, place);
    EXPECT_FALSE(QFileInfo::exists(first));
    // The entry is named after the last part of the place, not after original.jpg, the file that
    // was moved.
    const QString name = QStringLiteral("été b.jpg");
    EXPECT_TRUE(QFileInfo::exists(homeTrash() + QStringLiteral("/files/") + name));
    const QString info = readInfo(name);
    // Slashes stay, a space becomes %20 and é becomes its two UTF-8 bytes, %C3%A9. The id is
    // joined with + because arg() would take %20 for a place marker. Only the start is compared,
    // as the date varies.
    EXPECT_TRUE(info.startsWith(QStringLiteral("[Trash Info]\nPath=/srv/Shots%20") + QString::number(::getpid()) +
                                QStringLiteral("/%C3%A9t%C3%A9%20b.jpg\nDeletionDate=")))
        << info.toStdString();

    // The same name again gets a number; nothing is replaced.
    const QString second = kept(QStringLiteral("original2.jpg"));
    trash.moveToTrashAs(second, place);
    EXPECT_TRUE(QFileInfo::exists(homeTrash() + QStringLiteral("/files/été b (2).jpg")));
    EXPECT_TRUE(readInfo(QStringLiteral("été b (2).jpg")).contains(QStringLiteral("Path=/srv/")));

    // A file that isn't there stays an error and leaves no entry behind.
    const QString gone = QStringLiteral("/srv/Gone %1/x.jpg").arg(::getpid());
    // The place has a name not used before in this test, so an x.jpg.trashinfo found afterwards
    // would come from this failed move.
    EXPECT_THROW(trash.moveToTrashAs(dir.filePath(QStringLiteral("missing.jpg")), gone), TrashError);
    EXPECT_FALSE(QFileInfo::exists(homeTrash() + QStringLiteral("/info/x.jpg.trashinfo")));

    // The home Trash outlives the temporary folder. Entries left there would shift the numbering
    // of the next run, whose first file would no longer get the plain name.
    for (const QString& n : {name, QStringLiteral("été b (2).jpg")}) {
        QFile::remove(homeTrash() + QStringLiteral("/files/") + n);
        QFile::remove(homeTrash() + QStringLiteral("/info/") + n + QStringLiteral(".trashinfo"));
    }
}
