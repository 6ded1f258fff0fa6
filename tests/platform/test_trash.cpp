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
        QTemporaryDir top;
        const QString shared = top.filePath(QStringLiteral(".Trash"));
        switch (c.shared) {
        case Shared::none:
            break;
        case Shared::sticky:
            ASSERT_TRUE(makeFolder(shared, 01777));
            break;
        case Shared::notSticky:
            ASSERT_TRUE(makeFolder(shared, 0777));
            break;
        case Shared::link: {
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
        ASSERT_EQ(::lstat(QFile::encodeName(*trash).constData(), &info), 0);
        EXPECT_FALSE(S_ISLNK(info.st_mode));
    }
}

TEST(Trash, ATopdirWithNoUsableTrashHasNone) {
    QTemporaryDir top;
    // A file where the per-user Trash would go, and no shared one.
    QFile blocker(top.filePath(QStringLiteral(".Trash-") + QString::number(::getuid())));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(Trash::topdirTrash(top.path(), ::getuid()));
}

TEST(Trash, TheHomeVolumeUsesTheHomeTrash) {
    QTemporaryDir dir(QDir::homePath() + QStringLiteral("/trash-test-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    Trash trash;
    EXPECT_TRUE(trash.volumeHasTrash(dir.filePath(QStringLiteral("not/made/yet"))));
    EXPECT_TRUE(QFileInfo(homeTrash() + QStringLiteral("/files")).isDir());

    const QString folder = dir.filePath(QStringLiteral("item-folder"));
    QDir().mkpath(folder);
    QFile original(folder + QStringLiteral("/original.png"));
    ASSERT_TRUE(original.open(QIODevice::WriteOnly));
    original.close();
    trash.moveToTrash(folder);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(homeTrash() + QStringLiteral("/files/item-folder/original.png")));
    EXPECT_TRUE(QFileInfo::exists(homeTrash() + QStringLiteral("/info/item-folder.trashinfo")));

    EXPECT_THROW(trash.moveToTrash(dir.filePath(QStringLiteral("missing"))), TrashError);
}
