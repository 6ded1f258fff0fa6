// Folders held by descriptor: what is reached and moved relative to them never follows a link, not
// even one swapped in for a folder after it was listed; and the Trash move made relative to one.
#include "platform/FolderHandle.h"
#include "platform/Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel;

namespace {

// The tests build small trees on the real file system, change what a name leads to, and check that
// FolderHandle and Trash refuse the newcomer. touch() writes a file and makes its parent folders,
// identityOf() notes which entry a name stands for, and exchange() trades two names. An identity
// noted before a swap is what tells the listed entry from the one that now bears its name, so the
// order of these steps carries the meaning of each check.
void touch(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Uses lstat so that a link yields its own identity and not its target's. The check is an EXPECT
// because an ASSERT cannot return from a function with a result; after a failure the identity
// comes from a zeroed struct.
FolderHandle::Identity identityOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    return FolderHandle::Identity::of(st);
}

// Swaps two names at once, as someone writing in the folder could.
void exchange(const QString& a, const QString& b) {
    // RENAME_EXCHANGE needs both names to exist and leaves no moment when either is missing.
    // Calling it again with the same names undoes it.
    ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                          RENAME_EXCHANGE),
              0);
}

} // namespace

TEST(FolderHandle, ReachesOnlyTheFoldersListedAndNeverThroughALink) {
    QTemporaryDir dir;
    // Resolved first, so that a link somewhere in the temporary path cannot affect the results.
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    touch(base + "/Root/sub/deep/file.txt");
    touch(base + "/Outside/secret.txt");
    ASSERT_TRUE(QFile::link(base + "/Outside", base + "/Root/link"));

    // The link leads to a real folder, yet opening it is refused because the name itself is a
    // link.
    EXPECT_FALSE(FolderHandle::open(base + "/Root/link"));
    const std::optional<FolderHandle> root = FolderHandle::open(base + "/Root");
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->openChild("link"));
    // The parent is a true folder and no link, but it would lead out of the one held.
    EXPECT_FALSE(root->openChild(".."));
    const FolderHandle::Identity sub = identityOf(base + "/Root/sub");
    // With an identity given, the name must also still stand for that same folder.
    ASSERT_TRUE(root->openChild("sub", sub));
    EXPECT_TRUE(FolderHandle::openBelow(base + "/Root", "sub/deep"));
    EXPECT_FALSE(FolderHandle::openBelow(base + "/Root", "link"));

    // The folder listed as "sub" is swapped with the link: neither name leads to it or through the link.
    exchange(base + "/Root/sub", base + "/Root/link");
    EXPECT_FALSE(root->openChild("sub", sub));
    // "link" is a real folder by now, so only the identity, which is that of Outside, makes this
    // fail.
    EXPECT_FALSE(root->openChild("link", identityOf(base + "/Outside")));
    EXPECT_FALSE(FolderHandle::openBelow(base + "/Root", "sub/deep"));
    // One identity for each step of the path. A folder keeps its identity when renamed, so the one
    // noted for "sub" before the swap fits "link" now.
    EXPECT_TRUE(FolderHandle::openBelow(base + "/Root", "link/deep", {sub, identityOf(base + "/Root/link/deep")}));
    // The last step matches but the first does not, and one mismatch is enough to refuse.
    EXPECT_FALSE(FolderHandle::openBelow(base + "/Root", "link/deep", {identityOf(base + "/Outside"),
                                                                      identityOf(base + "/Root/link/deep")}));
}

TEST(FolderHandle, AWalkLeavesOutASubfolderSwappedForALinkAfterItWasListed) {
    QTemporaryDir dir;
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    touch(base + "/Root/a.txt");
    touch(base + "/Root/sub/b.txt");
    touch(base + "/Root/.hidden/c.txt");
    touch(base + "/Outside/secret.txt");
    ASSERT_TRUE(QFile::link(base + "/Outside", base + "/Root/link"));
    const std::optional<FolderHandle> root = FolderHandle::open(base + "/Root");
    ASSERT_TRUE(root);

    // The plain run comes first and shows what the swapped run should lose: sub/b.txt and nothing
    // else.
    for (const bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "swapped" : "as it is");
        QStringList files, entered;
        std::vector<int> errors;
        FolderHandle::Walk walk;
        // The lists below are compared in exact order, so the walk must not depend on the order
        // the file system gives.
        walk.nameOrder = true;
        // Asked before the subfolder is opened, which is why "/Root/sub" is in the entered list
        // even when opening it then fails.
        walk.enter = [&](const FolderHandle& folder, const FolderHandle::Entry& entry, const FolderHandle::Trail&) {
            entered << folder.pathOf(entry.name).mid(base.size());
            return true;
        };
        walk.visit = [&](const FolderHandle& folder, const FolderHandle::Entry& entry, const FolderHandle::Trail& trail) {
            if (!S_ISREG(entry.st.st_mode)) return;
            // The part before the bar is the holding folder relative to the root: empty for a.txt,
            // "sub" for sub/b.txt.
            files << trail.relative + u'|' + folder.pathOf(entry.name).mid(base.size());
            // The root's own files are visited before its subfolders are opened.
            if (swap && entry.name == u"a.txt") exchange(base + "/Root/sub", base + "/Root/link");
        };
        walk.failed = [&](int error) { errors.push_back(error); };
        // A subfolder that cannot be opened is reported through failed, and the walk as a whole
        // still succeeds.
        EXPECT_TRUE(root->walk(walk));
        EXPECT_EQ(entered, (QStringList{"/Root/.hidden", "/Root/sub"}));
        if (swap) {
            // Neither b.txt nor Outside's secret.txt may appear, while .hidden is still read in
            // full.
            EXPECT_EQ(files, (QStringList{"|/Root/a.txt", ".hidden|/Root/.hidden/c.txt"}));
            EXPECT_EQ(errors.size(), 1u);
            exchange(base + "/Root/sub", base + "/Root/link");
        } else {
            EXPECT_EQ(files, (QStringList{"|/Root/a.txt", ".hidden|/Root/.hidden/c.txt", "sub|/Root/sub/b.txt"}));
            EXPECT_TRUE(errors.empty());
        }
    }
}

TEST(Trash, AMoveRelativeToAFolderTakesOnlyTheFileExpected) {
    // Under the home folder so that it normally shares a file system with the trash read below,
    // since a rename cannot cross from one to another.
    QTemporaryDir dir(QDir::homePath() + QStringLiteral("/trash-test-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString folderPath = QFileInfo(dir.path()).canonicalFilePath() + "/Drop";
    touch(folderPath + "/photo.png", "first");
    const std::optional<FolderHandle> folder = FolderHandle::open(folderPath);
    ASSERT_TRUE(folder);
    // The exact names expected below hold only if this trash has no photo.png to begin with.
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash";
    Trash system;

    // Two files of one name: the second takes the next free name, each with its record.
    system.moveToTrash(*folder, "photo.png", identityOf(folderPath + "/photo.png"));
    touch(folderPath + "/photo.png", "second");
    // The identity is read anew, as the second photo.png is a different file under the old name.
    system.moveToTrash(*folder, "photo.png", identityOf(folderPath + "/photo.png"));
    EXPECT_FALSE(QFileInfo::exists(folderPath + "/photo.png"));
    QFile first(trash + "/files/photo.png"), second(trash + "/files/photo (2).png");
    ASSERT_TRUE(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), "first");
    EXPECT_EQ(second.readAll(), "second");
    QFile record(trash + "/info/photo (2).png.trashinfo");
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QByteArray info = record.readAll();
    // The record keeps the original name, not "photo (2).png", percent-encoded except for the
    // slashes. Only the start is compared because the date varies.
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + QUrl::toPercentEncoding(folderPath + "/photo.png", "/") +
                                "\nDeletionDate="))
        << info.toStdString();

    // A file replaced after it was looked at stays, and so does anything not there.
    touch(folderPath + "/other.png", "listed");
    const FolderHandle::Identity listed = identityOf(folderPath + "/other.png");
    touch(folderPath + "/swapped.png", "swapped in"); // made while the listed file still holds its inode
    // The rename puts another file under the listed name in one step, so only the identity gives
    // it away.
    ASSERT_EQ(::rename(QFile::encodeName(folderPath + "/swapped.png"), QFile::encodeName(folderPath + "/other.png")), 0);
    EXPECT_THROW(system.moveToTrash(*folder, "other.png", listed), TrashError);
    EXPECT_TRUE(QFileInfo::exists(folderPath + "/other.png"));
    // A refused move must leave no record behind for a file that never reached the trash.
    EXPECT_FALSE(QFileInfo::exists(trash + "/info/other.png.trashinfo"));
    EXPECT_THROW(system.moveToTrash(*folder, "missing.png", listed), TrashError);
}
