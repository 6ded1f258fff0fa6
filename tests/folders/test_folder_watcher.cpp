#include "folders/FolderWatcher.h"

#include "support/TestLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

struct MatchCase {
    const char* path;
    QStringList roots;
    const char* expected; // nullptr: no root
};

TEST(FolderWatcherRules, MatchRootPicksTheLongestRootExactThenCaseBlind) {
    const QString nfd = QStringLiteral("/m/Cafe\u0301");
    const QString nfc = QStringLiteral("/m/Caf\u00e9");
    const std::vector<MatchCase> cases = {
        {"/a/b", {"/a/b"}, "/a/b"},                             // the root itself
        {"/a/b/c.png", {"/a/b"}, "/a/b"},
        {"/a/bc", {"/a/b"}, nullptr},                            // a sibling sharing the prefix
        {"/a/b/c.png", {"/a", "/a/b"}, "/a/b"},                  // nested: the longest wins
        {"/a/x.png", {"/a", "/a/b"}, "/a"},
        {"/A/B/c.png", {"/a/b"}, "/a/b"},                        // case-blind pass
        {"/A/B/c.png", {"/a/b", "/A"}, "/A"},                    // an exact match anywhere wins
        {"/etc/x", {"/"}, "/"},                                  // a root ending in "/"
        {"/z", {}, nullptr},
    };
    for (const MatchCase& c : cases) {
        const auto got = FolderWatcher::matchRoot(QString::fromUtf8(c.path), c.roots);
        if (c.expected)
            EXPECT_EQ(got, std::optional<QString>(QString::fromUtf8(c.expected))) << c.path;
        else
            EXPECT_FALSE(got) << c.path;
    }
    // Precomposed and decomposed forms of one name are the same folder; the root comes back as registered.
    EXPECT_EQ(FolderWatcher::matchRoot(nfc + QStringLiteral("/x.jpg"), {nfd}), std::optional<QString>(nfd));
    EXPECT_EQ(FolderWatcher::matchRoot(nfd + QStringLiteral("/x.jpg"), {nfc}), std::optional<QString>(nfc));
}

TEST(FolderWatcherRules, DebounceReportsAQuietBurstOnceAndALongBurstEveryThreeSeconds) {
    using Clock = WatchDebounce::Clock;
    const Clock::time_point t0{};
    {
        WatchDebounce debounce;
        debounce.noteEvent("/r", t0);
        EXPECT_TRUE(debounce.takeDue(t0 + 599ms).isEmpty());
        EXPECT_EQ(debounce.takeDue(t0 + 600ms), QStringList{"/r"});
        EXPECT_FALSE(debounce.armed("/r"));
        EXPECT_FALSE(debounce.nextDeadline());
    }
    // Events every 0.4 s for 10 s: reports at 3.0, 6.2 and 9.4 s, and 0.6 s after the last event.
    WatchDebounce debounce;
    std::vector<std::chrono::milliseconds> reports;
    for (auto now = 0ms; now <= 11000ms; now += 100ms) {
        for (const QString& root : debounce.takeDue(t0 + now)) {
            EXPECT_EQ(root, "/r");
            reports.push_back(now);
        }
        if (now <= 10000ms && now.count() % 400 == 0)
            debounce.noteEvent("/r", t0 + now);
    }
    EXPECT_EQ(reports, (std::vector<std::chrono::milliseconds>{3000ms, 6200ms, 9400ms, 10600ms}));
}

TEST(FolderWatcherRules, CanonicalResolvesLinksAndKeepsWhatDoesNotResolve) {
    QTemporaryDir dir;
    const QString real = QFileInfo(dir.path()).canonicalFilePath();
    QDir().mkpath(real + "/target");
    QFile::link(real + "/target", real + "/link");
    EXPECT_EQ(FolderWatcher::canonical(real + "/link"), real + "/target");
    EXPECT_EQ(FolderWatcher::canonical(real + "/target/../target"), real + "/target");
    EXPECT_EQ(FolderWatcher::canonical(real + "/missing/x"), real + "/missing/x");
}

TEST(FolderWatcherRules, VolumeIdentityFindsTheUuidOfTheMountSource) {
    QTemporaryDir dir;
    const QString base = dir.path();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(base).constData(), &info), 0);
    // A stand-in device node (a plain file) and udev's link to it.
    QFile device(base + "/sdz1");
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    device.close();
    QDir().mkpath(base + "/by-uuid");
    QFile::link(base + "/sdz1", base + "/by-uuid/1234-ABCD");
    QFile::link(base + "/nowhere", base + "/by-uuid/dead-link");
    auto mountInfo = [&](const QString& source) {
        QFile file(base + "/mountinfo");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("21 1 %1:%2 / / rw - ext4 %3 rw\n")
                       .arg(major(info.st_dev))
                       .arg(minor(info.st_dev))
                       .arg(source)
                       .toUtf8());
        file.write("22 1 0:999 / /other rw - tmpfs tmpfs rw\n");
    };
    mountInfo(base + "/sdz1");
    EXPECT_EQ(FolderWatcher::volumeIdentity(base, base + "/by-uuid", base + "/mountinfo"),
              std::optional<QString>("uuid:1234-ABCD"));
    mountInfo(QStringLiteral("tmpfs"));
    EXPECT_FALSE(FolderWatcher::volumeIdentity(base, base + "/by-uuid", base + "/mountinfo"));
    EXPECT_FALSE(FolderWatcher::volumeIdentity(base + "/missing", base + "/by-uuid", base + "/mountinfo"));
}

// ---- real inotify ----------------------------------------------------------------------------------

class FolderWatcherLive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        base_ = FolderWatcher::canonical(dir_.path());
        QObject::connect(&watcher_, &FolderWatcher::changed, [this](const QString& root) { reports_.append(root); });
    }

    void write(const QString& relative, const QByteArray& data = "x") {
        const QString path = base_ + "/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }

    // Waits for the reports to settle: at least `count` of them, then no more for a second.
    QStringList settle(int count) {
        test::waitUntil([&] { return reports_.size() >= count; }, 8000);
        test::waitUntil([] { return false; }, 1000);
        return std::exchange(reports_, {});
    }

    QTemporaryDir dir_;
    QString base_;
    FolderWatcher watcher_;
    QStringList reports_;
};

TEST_F(FolderWatcherLive, ABurstOfWritesIsOneReportOfTheRoot) {
    QDir().mkpath(base_ + "/root");
    watcher_.watch(base_ + "/root");
    watcher_.waitUntilApplied();
    for (int i = 0; i < 50; ++i)
        write(QStringLiteral("root/file%1.txt").arg(i));
    EXPECT_EQ(settle(1), QStringList{base_ + "/root"});

    // A file rewritten in place is a change too.
    write("root/file3.txt", "rewritten");
    EXPECT_EQ(settle(1), QStringList{base_ + "/root"});
}

TEST_F(FolderWatcherLive, NewSubfoldersAreWatchedWithWhatWasMadeInsideThemFirst) {
    QDir().mkpath(base_ + "/root");
    watcher_.watch(base_ + "/root");
    EXPECT_EQ(watcher_.waitUntilApplied(), 1);
    QDir().mkpath(base_ + "/root/a/b/c");
    settle(1);
    EXPECT_EQ(watcher_.waitUntilApplied(), 4);
    write("root/a/b/c/deep.txt");
    EXPECT_EQ(settle(1), QStringList{base_ + "/root"});

    // A tree moved in from outside is watched all the way down; a tree moved out stops reporting.
    QDir().mkpath(base_ + "/outside/x/y");
    ASSERT_TRUE(QDir().rename(base_ + "/outside", base_ + "/root/moved"));
    settle(1);
    EXPECT_EQ(watcher_.waitUntilApplied(), 7);
    ASSERT_TRUE(QDir().rename(base_ + "/root/moved", base_ + "/gone"));
    settle(1);
    EXPECT_EQ(watcher_.waitUntilApplied(), 4);
    write("gone/x/y/z.txt");
    EXPECT_TRUE(settle(0).isEmpty());
}

// Each report says where under the root things changed: the folders whose files changed, and the
// folders made, moved or removed with everything under them; the root itself is the whole tree.
TEST_F(FolderWatcherLive, AReportNamesTheFoldersThatChanged) {
    const QString root = base_ + "/root";
    QDir().mkpath(root + "/2024/06");
    QDir().mkpath(root + "/2024/07");
    watcher_.watch(root);
    watcher_.waitUntilApplied();
    write("root/2024/06/a.jpg");
    write("root/2024/06/b.jpg");
    write("root/top.jpg");
    settle(1);
    FolderChanges changes = watcher_.takeChanges(root);
    EXPECT_FALSE(changes.whole);
    EXPECT_EQ(changes.folders, (QSet<QString>{root + "/2024/06", root}));
    EXPECT_TRUE(changes.trees.isEmpty());
    EXPECT_TRUE(watcher_.takeChanges(root).empty()); // taken once

    ASSERT_TRUE(QDir().rename(root + "/2024/07", root + "/July"));
    QDir().mkpath(root + "/new/inner");
    settle(1);
    changes = watcher_.takeChanges(root);
    // "inner" may come after the watch on "new" is in place and be reported by itself too: it lies in
    // a tree that is reported already, so either way the pass looks at the same folders.
    changes.trees.remove(root + "/new/inner");
    EXPECT_EQ(changes.trees, (QSet<QString>{root + "/2024/07", root + "/July", root + "/new"}));

    ASSERT_TRUE(QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup));
    settle(1);
    EXPECT_TRUE(watcher_.takeChanges(root).whole);
}

TEST(FolderWatcherRules, ChangesAddUpUntilTheyAreTheWholeTree) {
    FolderChanges a;
    a.folders = {"/r/a"};
    FolderChanges b;
    b.trees = {"/r/b"};
    a.unite(b);
    EXPECT_EQ(a.folders, QSet<QString>{"/r/a"});
    EXPECT_EQ(a.trees, QSet<QString>{"/r/b"});
    FolderChanges many;
    for (int i = 0; i < 4; ++i)
        many.folders.insert(QStringLiteral("/r/%1").arg(i));
    a.unite(many, 5); // six in all
    EXPECT_TRUE(a.whole);
    EXPECT_TRUE(a.folders.isEmpty() && a.trees.isEmpty());
    a.unite(b);
    EXPECT_TRUE(a.whole);
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(FolderChanges().empty());
}

TEST_F(FolderWatcherLive, NestedRootsHiddenFoldersExclusionsAndUnwatch) {
    QDir().mkpath(base_ + "/outer/inner");
    QDir().mkpath(base_ + "/outer/.hidden");
    QDir().mkpath(base_ + "/outer/library/items");
    watcher_.setExcludedPaths({base_ + "/outer/library"});
    watcher_.watch(base_ + "/outer");
    watcher_.watch(base_ + "/outer/inner");
    watcher_.watch(base_ + "/outer/../outer/inner"); // the same root twice
    EXPECT_EQ(watcher_.waitUntilApplied(), 2);      // outer and inner; not hidden, not the library
    EXPECT_EQ(watcher_.roots(), (QStringList{base_ + "/outer", base_ + "/outer/inner"}));

    write("outer/inner/x.png");
    EXPECT_EQ(settle(1), QStringList{base_ + "/outer/inner"});
    write("outer/library/items/y.png");
    EXPECT_TRUE(settle(0).isEmpty());

    // Unwatching by the other spelling drops the root for both.
    watcher_.unwatch(base_ + "/outer/../outer/inner");
    EXPECT_EQ(watcher_.roots(), QStringList{base_ + "/outer"});
    write("outer/inner/z.png");
    EXPECT_EQ(settle(1), QStringList{base_ + "/outer"});

    watcher_.unwatchAll();
    EXPECT_EQ(watcher_.waitUntilApplied(), 0);
    write("outer/after.png");
    watcher_.watch(base_ + "/outer");
    watcher_.waitUntilApplied();
    EXPECT_TRUE(settle(0).isEmpty()); // nothing replays what happened while nothing was watched
}

TEST_F(FolderWatcherLive, LinkLoopsAreNeverFollowed) {
    QDir().mkpath(base_ + "/root/sub");
    QDir().mkpath(base_ + "/elsewhere");
    QFile::link(base_ + "/root", base_ + "/root/sub/loop");
    QFile::link(base_ + "/elsewhere", base_ + "/root/out");
    watcher_.watch(base_ + "/root");
    EXPECT_EQ(watcher_.waitUntilApplied(), 2);
    write("elsewhere/x.png");
    EXPECT_TRUE(settle(0).isEmpty());
}

TEST_F(FolderWatcherLive, AMissingRootIsKeptAndWatchedWhenItIsWatchedAgain) {
    watcher_.watch(base_ + "/later");
    EXPECT_EQ(watcher_.waitUntilApplied(), 0);
    EXPECT_EQ(watcher_.roots(), QStringList{base_ + "/later"});
    QDir().mkpath(base_ + "/later");
    watcher_.watch(base_ + "/later");
    EXPECT_EQ(watcher_.waitUntilApplied(), 1);
    write("later/a.txt");
    EXPECT_EQ(settle(1), QStringList{base_ + "/later"});
    watcher_.unwatch(base_ + "/later");
    EXPECT_EQ(watcher_.waitUntilApplied(), 0);
}

TEST_F(FolderWatcherLive, TenThousandFilesInNewFoldersAreAllSeen) {
    QDir().mkpath(base_ + "/bulk");
    watcher_.watch(base_ + "/bulk");
    watcher_.waitUntilApplied();
    // Folders made and filled at once: each is watched however fast its files land, and the burst is
    // reported (more than once at most every 3 s while it lasts, never lost).
    for (int i = 0; i < 10000; ++i) {
        const QString folder = QStringLiteral("%1/bulk/d%2/e%3").arg(base_).arg(i % 50).arg(i % 7);
        if (i < 350)
            QDir().mkpath(folder);
        QFile f(QStringLiteral("%1/f%2.bin").arg(folder).arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const QStringList reports = settle(1);
    EXPECT_FALSE(reports.isEmpty());
    EXPECT_TRUE(std::all_of(reports.begin(), reports.end(), [&](const QString& r) { return r == base_ + "/bulk"; }));
    EXPECT_EQ(watcher_.waitUntilApplied(), 1 + 50 + 50 * 7);
    // A change deep in the last folder made is still reported.
    write("bulk/d49/e6/late.txt");
    EXPECT_EQ(settle(1), QStringList{base_ + "/bulk"});
}

} // namespace
