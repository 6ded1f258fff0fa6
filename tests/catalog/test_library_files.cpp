#include "catalog/BoardSidecar.h"
#include "catalog/ItemSidecar.h"
#include "catalog/LibraryFiles.h"
#include "catalog/LibraryLock.h"
#include "support/TestLibrary.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel;

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void put(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Standard error while `body` runs, where "Ostrel: …" lines go.
QString loggedBy(const std::function<void()>& body) {
    std::fflush(stderr);
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("stderr")));
    const int saved = ::dup(2);
    FILE* capture = std::fopen(path.constData(), "w");
    ::dup2(::fileno(capture), 2);
    body();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(capture);
    return QString::fromUtf8(contents(dir.filePath(QStringLiteral("stderr"))));
}

// A library folder and a folder elsewhere holding files a link could lead a writer to.
struct Library {
    QTemporaryDir library;
    QTemporaryDir elsewhere;
    QString root() const { return library.path(); }
    QString outside(const QString& name) const { return elsewhere.filePath(name); }
    void link(const QString& target, const QString& inLibrary) const {
        ASSERT_TRUE(QFile::link(target, library.filePath(inLibrary)));
    }
};

BoardSidecar board(const QString& id) {
    BoardSidecar b;
    b.id = id;
    b.name = QStringLiteral("Trips");
    b.createdAt = QDateTime::fromSecsSinceEpoch(1714566896, Qt::UTC);
    return b;
}

} // namespace

// Item folders reached through a link: to a folder elsewhere ("assets/<id>" or "assets" itself), or a
// "metadata.json" that is a link to a file elsewhere. The sidecar rewrite is refused with a logged line
// and the file elsewhere keeps its bytes.
TEST(LibraryLinks, ItemSidecarIsNeverWrittenThroughALink) {
    const Asset asset = test::makeAsset(QStringLiteral("ITEM"));
    struct Case {
        const char* name;
        std::function<void(Library&)> arrange;
        QString victim;
    };
    const Case cases[] = {
        {"item folder is a link",
         [](Library& l) {
             QDir(l.root()).mkpath(QStringLiteral("assets"));
             l.link(l.elsewhere.path(), QStringLiteral("assets/ITEM"));
         },
         QStringLiteral("metadata.json")},
        {"assets is a link",
         [](Library& l) {
             QDir(l.elsewhere.path()).mkpath(QStringLiteral("ITEM"));
             l.link(l.elsewhere.path(), QStringLiteral("assets"));
         },
         QStringLiteral("ITEM/metadata.json")},
        {"metadata.json is a link",
         [](Library& l) {
             QDir(l.root()).mkpath(QStringLiteral("assets/ITEM"));
             l.link(l.outside(QStringLiteral("metadata.json")), QStringLiteral("assets/ITEM/metadata.json"));
         },
         QStringLiteral("metadata.json")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library l;
        c.arrange(l);
        put(l.outside(c.victim), "theirs");
        bool written = true;
        const QString log = loggedBy(
            [&] { written = ItemSidecar::write(asset, {}, l.root() + QStringLiteral("/assets/ITEM")); });
        EXPECT_FALSE(written);
        EXPECT_EQ(contents(l.outside(c.victim)), "theirs");
        EXPECT_TRUE(log.startsWith(QStringLiteral("Ostrel: couldn’t write ")));
        EXPECT_TRUE(log.contains(QStringLiteral("symbolic link"))) << log.toStdString();
        EXPECT_EQ(QDir(l.elsewhere.path()).entryList(QDir::Files | QDir::Hidden).size(),
                  c.victim.contains(u'/') ? 0 : 1)
            << "no temporary file left elsewhere";
    }

    // A real item folder is written as before, and a rewrite keeps the file's permissions.
    Library l;
    QDir(l.root()).mkpath(QStringLiteral("assets/ITEM"));
    const QString path = l.root() + QStringLiteral("/assets/ITEM/metadata.json");
    ASSERT_TRUE(ItemSidecar::write(asset, {}, l.root() + QStringLiteral("/assets/ITEM")));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_TRUE(
        ItemSidecar::write(asset, {QStringLiteral("sky")}, l.root() + QStringLiteral("/assets/ITEM")));
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_TRUE(contents(path).contains("sky"));
    EXPECT_EQ(QDir(l.root() + QStringLiteral("/assets/ITEM")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("metadata.json")});
}

// A "boards" folder that is a link to a folder elsewhere: writing a board and removing one (as deleting
// a collection does) touch nothing there. A board file that is a link is removed as a link.
TEST(LibraryLinks, BoardFilesAreNeverWrittenOrRemovedThroughALink) {
    Library l;
    l.link(l.elsewhere.path(), QStringLiteral("boards"));
    put(l.outside(QStringLiteral("C1.json")), "theirs");
    put(l.outside(QStringLiteral("C2.json")), "theirs too");

    bool written = true;
    const QString writeLog =
        loggedBy([&] { written = BoardSidecarFile::write(l.root(), board(QStringLiteral("C1"))); });
    EXPECT_FALSE(written);
    EXPECT_TRUE(writeLog.contains(QStringLiteral("symbolic link"))) << writeLog.toStdString();
    bool removed = true;
    const QString removeLog =
        loggedBy([&] { removed = BoardSidecarFile::remove(l.root(), QStringLiteral("C2")); });
    EXPECT_FALSE(removed);
    EXPECT_TRUE(removeLog.startsWith(QStringLiteral("Ostrel: couldn’t remove "))) << removeLog.toStdString();
    EXPECT_EQ(contents(l.outside(QStringLiteral("C1.json"))), "theirs");
    EXPECT_EQ(contents(l.outside(QStringLiteral("C2.json"))), "theirs too");
    EXPECT_EQ(QDir(l.elsewhere.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // A real "boards" folder: made on the first write; a board file that is a link is refused for
    // writing and removed as a link, its target kept; unsafe ids and missing files.
    Library real;
    ASSERT_TRUE(BoardSidecarFile::write(real.root(), board(QStringLiteral("C1"))));
    EXPECT_TRUE(contents(real.root() + QStringLiteral("/boards/C1.json")).contains("Trips"));
    put(real.outside(QStringLiteral("target.json")), "theirs");
    real.link(real.outside(QStringLiteral("target.json")), QStringLiteral("boards/C3.json"));
    loggedBy([&] { EXPECT_FALSE(BoardSidecarFile::write(real.root(), board(QStringLiteral("C3")))); });
    EXPECT_TRUE(BoardSidecarFile::remove(real.root(), QStringLiteral("C3")));
    EXPECT_FALSE(QFileInfo(real.root() + QStringLiteral("/boards/C3.json")).isSymLink());
    EXPECT_EQ(contents(real.outside(QStringLiteral("target.json"))), "theirs");
    EXPECT_TRUE(BoardSidecarFile::remove(real.root(), QStringLiteral("C1")));
    EXPECT_FALSE(QFile::exists(real.root() + QStringLiteral("/boards/C1.json")));
    EXPECT_TRUE(BoardSidecarFile::remove(real.root(), QStringLiteral("C1"))); // already gone
    EXPECT_FALSE(BoardSidecarFile::remove(real.root(), QStringLiteral("../target")));
    EXPECT_TRUE(QFile::exists(real.outside(QStringLiteral("target.json"))));
}

// A lock file that is a link to a file elsewhere: taking the lock fails instead of writing there.
TEST(LibraryLinks, LockFileIsNeverWrittenThroughALink) {
    Library l;
    put(l.outside(QStringLiteral("lock")), "theirs");
    l.link(l.outside(QStringLiteral("lock")), QLatin1String(LibraryLock::fileName));
    EXPECT_FALSE(LibraryLock::acquire(l.root(), std::nullopt));
    EXPECT_EQ(contents(l.outside(QStringLiteral("lock"))), "theirs");

    Library real;
    ASSERT_TRUE(LibraryLock::acquire(real.root(), std::nullopt));
    EXPECT_TRUE(LibraryLock::read(real.root()));
}

TEST(LibraryLinks, PathsAreCheckedComponentByComponent) {
    Library l;
    QDir(l.root()).mkpath(QStringLiteral("assets/A"));
    l.link(l.elsewhere.path(), QStringLiteral("assets/B"));
    EXPECT_TRUE(LibraryFiles::isFreeOfLinks(l.root(), QStringLiteral("assets/A/metadata.json")));
    EXPECT_TRUE(LibraryFiles::isFreeOfLinks(l.root(), QStringLiteral("assets/C/metadata.json"))); // not there
    EXPECT_FALSE(LibraryFiles::isFreeOfLinks(l.root(), QStringLiteral("assets/B/metadata.json")));
    EXPECT_FALSE(LibraryFiles::isFreeOfLinks(l.root(), QStringLiteral("assets/B")));
    for (const char* bad : {"", "assets//A", "assets/../x", "./assets", "/etc/passwd"}) {
        EXPECT_FALSE(LibraryFiles::isFreeOfLinks(l.root(), QString::fromLatin1(bad))) << bad;
        EXPECT_TRUE(LibraryFiles::write(l.root(), QString::fromLatin1(bad), "x").has_value()) << bad;
        EXPECT_TRUE(LibraryFiles::remove(l.root(), QString::fromLatin1(bad)).has_value()) << bad;
    }
    // The library folder itself may be reached through a link.
    QTemporaryDir other;
    const QString viaLink = other.filePath(QStringLiteral("library"));
    ASSERT_TRUE(QFile::link(l.root(), viaLink));
    EXPECT_EQ(LibraryFiles::write(viaLink, QStringLiteral("assets/A/metadata.json"), "ok"), std::nullopt);
    EXPECT_EQ(contents(l.root() + QStringLiteral("/assets/A/metadata.json")), "ok");
    EXPECT_TRUE(LibraryFiles::write(viaLink, QStringLiteral("assets/B/metadata.json"), "no").has_value());
    EXPECT_TRUE(LibraryFiles::write(viaLink, QStringLiteral("assets/C/metadata.json"), "no").has_value());
}

// One batch of many files (enough to be shared among threads) mixing files that can be written with
// every kind that must be refused: each gets its own answer in order, refusals change nothing
// elsewhere, written files keep their permissions, and no temporary file is left anywhere.
TEST(LibraryLinks, ManyFilesAreWrittenOrRefusedEachOnItsOwn) {
    Library l;
    QDir(l.root()).mkpath(QStringLiteral("assets"));
    std::vector<LibraryFiles::FileWrite> files;
    std::vector<bool> expectWritten;
    for (int i = 0; i < 80; ++i) {
        const QString item = QStringLiteral("assets/I%1").arg(i);
        const QString file = item + QStringLiteral("/metadata.json");
        bool written = true;
        switch (i % 8) {
        case 0: // a new file
            QDir(l.root()).mkpath(item);
            break;
        case 1: // an existing file with its own permissions
            QDir(l.root()).mkpath(item);
            put(l.root() + u'/' + file, "old");
            ASSERT_EQ(::chmod(QFile::encodeName(l.root() + u'/' + file).constData(), 0640), 0);
            break;
        case 2: // the item folder is missing
            written = false;
            break;
        case 3: // the item folder is a link to a folder elsewhere
            l.link(l.elsewhere.path(), item);
            written = false;
            break;
        case 4: // the file is a link to a file elsewhere
            QDir(l.root()).mkpath(item);
            put(l.outside(QStringLiteral("victim%1").arg(i)), "theirs");
            l.link(l.outside(QStringLiteral("victim%1").arg(i)), file);
            written = false;
            break;
        case 5: // a folder stands where the file goes
            QDir(l.root()).mkpath(file);
            written = false;
            break;
        case 6: // not a path inside the library
            files.push_back({QStringLiteral("assets/../I%1").arg(i), "new"});
            expectWritten.push_back(false);
            continue;
        default: // another new file
            QDir(l.root()).mkpath(item);
        }
        files.push_back({file, QByteArray("new ") + QByteArray::number(i)});
        expectWritten.push_back(written);
    }
    const std::vector<std::optional<QString>> answers = LibraryFiles::writeMany(l.root(), files);
    ASSERT_EQ(answers.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].relative.toStdString());
        EXPECT_EQ(!answers[i].has_value(), expectWritten[i]) << answers[i].value_or(QString()).toStdString();
        if (expectWritten[i]) EXPECT_EQ(contents(l.root() + u'/' + files[i].relative), files[i].data);
    }
    struct stat info;
    ASSERT_EQ(
        ::stat(QFile::encodeName(l.root() + QStringLiteral("/assets/I1/metadata.json")).constData(), &info),
        0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    for (const QString& victim : QDir(l.elsewhere.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_EQ(contents(l.outside(victim)), "theirs") << victim.toStdString();
    QStringList temporaries;
    for (const QString& dir : {l.root(), l.elsewhere.path()}) {
        QDirIterator it(dir, {QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            temporaries << it.next();
    }
    EXPECT_EQ(temporaries, QStringList());
    // A library folder that is gone: every file gets the answer.
    const std::vector<std::optional<QString>> gone =
        LibraryFiles::writeMany(l.root() + QStringLiteral("/nothing"), {files[0], files[1]});
    EXPECT_TRUE(gone[0] && gone[1]);
}
