/*
 * Pins down the library lock from its JSON bytes up to the life of a claim on disk. The format
 * tests encode, decode and size-check records. The rule tests hand records made by lockRecord to
 * the decision functions, which judge them by host, pid, heartbeat age, token and release flag.
 * The file tests then run acquire, heartbeat and release against a temporary folder and read the
 * lock file back after each step. Steps inside a file test build on one another: the record left
 * by one step is what the next one finds.
 */
#include "catalog/LibraryLock.h"
#include "platform/MachineId.h"
#include "platform/ProcessProbe.h"
#include "platform/VolumeInfo.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "LockRecords.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The file name is spelled out here instead of being taken from LibraryLock::fileName, so a change
// of the name on disk makes these tests fail.
QString lockPath(const QTemporaryDir& dir) {
    return dir.filePath(QStringLiteral(".ostrel-lock"));
}

// The failed assertion only leaves this helper, not the calling test. Truncating matters because
// the size test writes to the same path several times.
void writeRaw(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// A missing file and an empty one both give an empty array, so before/after comparisons mean
// something only when a record is known to have been written first.
QByteArray readRaw(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A live process of this user that is not us, and the id of one that has ended.
struct ChildProcess {
    QProcess process;
    // Until the process has started its id is 0, which the verdict rules treat as no process at
    // all.
    ChildProcess() {
        process.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        process.waitForStarted();
    }
    // Waiting after the kill collects the child, so QProcess is not destroyed while its process
    // still runs.
    ~ChildProcess() {
        process.kill();
        process.waitForFinished();
    }
    // QProcess reports a 64-bit id, while the lock record holds a 32-bit one.
    qint32 pid() const { return static_cast<qint32>(process.processId()); }
};

// The id has to be read before waitForFinished, because QProcess reports 0 once the process is
// over and the "ended process" case would then merely repeat "pid 0".
qint32 endedPid() {
    QProcess process;
    process.start(QStringLiteral("true"), {});
    process.waitForStarted();
    const auto pid = static_cast<qint32>(process.processId());
    process.waitForFinished();
    return pid;
}

} // namespace

// The heartbeat ends in .25 and the later catalog time in .5, both exact in binary, so comparing
// whole records after a round trip needs no tolerance.
TEST(LibraryLockFormat, EncodesCompactJsonWithEscapedSlashesAndNoAbsentKeys) {
    LibraryLockInfo r = lockRecord(QStringLiteral("abc"), 42, 1700000000.25);
    const QByteArray data = LibraryLock::encode(r);
    EXPECT_TRUE(data.contains(R"("appPath":"\/opt\/ostrel\/ostrel")")) << data.constData();
    EXPECT_FALSE(data.contains('\n'));
    EXPECT_FALSE(data.contains("catalogModified"));
    EXPECT_TRUE(data.contains(R"("pid":42)"));
    EXPECT_EQ(LibraryLock::decode(data), r);

    r.catalogModified = 1700000001.5;
    const QJsonObject object = QJsonDocument::fromJson(LibraryLock::encode(r)).object();
    // With the catalog time set no key is left out, so the count also catches a key that is added
    // or dropped.
    EXPECT_EQ(object.size(), 8);
    EXPECT_EQ(object.value(QStringLiteral("catalogModified")).toDouble(), 1700000001.5);
    EXPECT_EQ(LibraryLock::decode(LibraryLock::encode(r)), r);
}

// Two levels of failure are kept apart: text that is not a JSON object gives no record, while a
// field of the wrong type or range just keeps its default. So "{}" and an object full of mistyped
// fields decode to the same empty record.
TEST(LibraryLockFormat, ReadsLenientlyFieldByField) {
    struct Case {
        const char* json;
        bool decodes;
        LibraryLockInfo expected;
    };
    // Expected from the last case: the good fields survive next to "soon", which leaves
    // catalogModified unset, and the unknown key is ignored.
    LibraryLockInfo typed;
    typed.libraryId = QStringLiteral("L");
    typed.heartbeat = 12.5;
    const Case cases[] = {
        {"", false, {}},
        {"   ", false, {}},
        {"[1,2]", false, {}},
        {"\"text\"", false, {}},
        {"{\"host\":\"ab", false, {}}, // truncated
        {"{}", true, {}},
        {"{\"host\":5,\"pid\":\"12\",\"released\":\"yes\",\"token\":null,\"heartbeat\":\"x\"}", true, {}},
        {"{\"pid\":3000000000}", true, {}}, // outside 32 bits
        {"{\"pid\":12.5}", true, {}},
        {"{\"libraryId\":\"L\",\"heartbeat\":12.5,\"catalogModified\":\"soon\",\"extra\":[1]}", true, typed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto decoded = LibraryLock::decode(QByteArray(c.json));
        ASSERT_EQ(decoded.has_value(), c.decodes);
        if (decoded) {
            EXPECT_EQ(*decoded, c.expected);
        }
    }
}

// JSON allows trailing spaces, so the padded text stays valid and size alone decides.
TEST(LibraryLockFormat, FilesOfTheSizeLimitCountAsAbsent) {
    QTemporaryDir dir;
    const QByteArray body = R"({"libraryId":"BIG","host":"h"})";
    // The body is 30 bytes, so 65505 spaces bring the file to 65535, the largest size still read.
    // One byte more counts as absent.
    writeRaw(lockPath(dir), body + QByteArray(65535 - body.size(), ' '));
    ASSERT_EQ(QFile(lockPath(dir)).size(), 65535);
    ASSERT_TRUE(LibraryLock::read(dir.path()));
    EXPECT_EQ(LibraryLock::read(dir.path())->libraryId, QStringLiteral("BIG"));

    writeRaw(lockPath(dir), body + QByteArray(65536 - body.size(), ' '));
    EXPECT_FALSE(LibraryLock::read(dir.path()));
    writeRaw(lockPath(dir), body + QByteArray(4 << 20, ' '));
    EXPECT_FALSE(LibraryLock::read(dir.path()));
    EXPECT_FALSE(LibraryLock::read(dir.filePath(QStringLiteral("missing"))));
}

// 64 lowercase hex digits are 256 bits. The value must repeat between calls, since records are
// recognised as this machine's by comparing it.
TEST(LibraryLockHost, IsAStableKeyedDigestThatHidesTheMachineId) {
    const QString host = LibraryLock::thisHost();
    ASSERT_EQ(host.size(), 64);
    for (const QChar c : host)
        EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'));
    EXPECT_EQ(host, LibraryLock::thisHost());
    // Some machines may give no id, so these checks run only when one can be read. The second
    // shows that the host is not simply the plain SHA-256 of the id, which anyone knowing the id
    // could recompute.
    if (const auto id = MachineId::read()) {
        EXPECT_FALSE(host.contains(*id));
        EXPECT_NE(host, QString::fromLatin1(
                            QCryptographicHash::hash(id->toUtf8(), QCryptographicHash::Sha256).toHex()));
    }
}

TEST(LibraryLockVerdictRules, JudgesRecordsInOrder) {
    // Must outlive the loop below, because the "live copy here" case needs this process running
    // when the verdict is asked for.
    ChildProcess live;
    ASSERT_GT(live.pid(), 0);
    const QString here = LibraryLock::thisHost();
    const qint32 self = ProcessProbe::currentPid();
    struct Case {
        const char* what;
        std::optional<LibraryLockInfo> r;
        double unchangedFor;
        bool wallClock;
        LibraryLockVerdict expected;
    };
    // Carries a live pid and a fresh heartbeat, so only the empty host can make it free.
    LibraryLockInfo emptyHost = lockRecord(QString(), live.pid(), now());
    // A claim lapses after more than 300 s, by heartbeat age or by how long the record was watched
    // unchanged. Without the wall clock only watching counts, so an age of 301 s watched for 0 s
    // is still held. A heartbeat an hour ahead has a negative age, so it too is freed only by
    // watching: held at 300, free at 301. Ages of 299 and 301 leave a second of slack for the time
    // between building the table and judging it.
    const Case cases[] = {
        {"no record", std::nullopt, 0, true, LibraryLockVerdict::free},
        {"released", lockRecord(otherHost, 1, now(), true), 0, true, LibraryLockVerdict::free},
        {"empty host", emptyHost, 0, true, LibraryLockVerdict::free},
        {"our own pid", lockRecord(here, self, now()), 0, true, LibraryLockVerdict::free},
        {"pid 0", lockRecord(here, 0, now()), 0, true, LibraryLockVerdict::free},
        {"negative pid", lockRecord(here, -4, now()), 0, true, LibraryLockVerdict::free},
        {"ended process", lockRecord(here, endedPid(), now()), 0, true, LibraryLockVerdict::free},
        {"live copy here", lockRecord(here, live.pid(), now()), 0, true, LibraryLockVerdict::heldHere},
        {"live copy here, old heartbeat", lockRecord(here, live.pid(), now() - 301), 0, true,
         LibraryLockVerdict::free},
        {"other machine", lockRecord(otherHost, 1, now() - 10), 0, true, LibraryLockVerdict::heldElsewhere},
        {"other machine 299 s", lockRecord(otherHost, 1, now() - 299), 0, true,
         LibraryLockVerdict::heldElsewhere},
        {"other machine 301 s", lockRecord(otherHost, 1, now() - 301), 0, true, LibraryLockVerdict::free},
        {"301 s without wall clock", lockRecord(otherHost, 1, now() - 301), 0, false,
         LibraryLockVerdict::heldElsewhere},
        {"future heartbeat", lockRecord(otherHost, 1, now() + 3600), 0, true, LibraryLockVerdict::heldElsewhere},
        {"future heartbeat watched 300 s", lockRecord(otherHost, 1, now() + 3600), 300, true,
         LibraryLockVerdict::heldElsewhere},
        {"future heartbeat watched 301 s", lockRecord(otherHost, 1, now() + 3600), 301, true,
         LibraryLockVerdict::free},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LibraryLock::verdict(c.r, c.unchangedFor, c.wallClock), c.expected);
    }
}

// True only when the record names another host, is not released and has a heartbeat past the
// limit. Each false case breaks one of these conditions or has no record.
TEST(LibraryLockVerdictRules, StaleUnobservedOnlyForAnotherMachinesLiveClaim) {
    const QString here = LibraryLock::thisHost();
    EXPECT_FALSE(LibraryLock::staleUnobserved(std::nullopt));
    EXPECT_TRUE(LibraryLock::staleUnobserved(lockRecord(otherHost, 1, now() - 301)));
    EXPECT_FALSE(LibraryLock::staleUnobserved(lockRecord(otherHost, 1, now() - 299)));
    EXPECT_FALSE(LibraryLock::staleUnobserved(lockRecord(otherHost, 1, now() - 301, true)));
    EXPECT_FALSE(LibraryLock::staleUnobserved(lockRecord(here, 1, now() - 301)));
    EXPECT_FALSE(LibraryLock::staleUnobserved(lockRecord(QString(), 1, now() - 301)));
}

// Arguments are the record, this host and our catalog's time. Only a release by another, named
// host can leave us behind; an absent, unreleased, own or hostless record passes even when we have
// no catalog time.
TEST(LibraryLockLogicRules, CatalogCaughtUpComparesWholeSeconds) {
    const QString here = LibraryLock::thisHost();
    LibraryLockInfo released = lockRecord(otherHost, 1, 1000.0, true);
    released.catalogModified = 1700000000.2;
    EXPECT_TRUE(LibraryLockLogic::catalogCaughtUp(std::nullopt, here, std::nullopt));
    EXPECT_TRUE(LibraryLockLogic::catalogCaughtUp(lockRecord(otherHost, 1, 1, false), here, std::nullopt));
    // The heartbeat of 1e12 lies far ahead of any catalog, so it is the host that makes this pass.
    EXPECT_TRUE(LibraryLockLogic::catalogCaughtUp(lockRecord(here, 1, 1e12, true), here, std::nullopt));
    EXPECT_TRUE(LibraryLockLogic::catalogCaughtUp(lockRecord(QString(), 1, 1e12, true), here, std::nullopt));
    EXPECT_FALSE(LibraryLockLogic::catalogCaughtUp(released, here, std::nullopt));
    // The record's time lies 0.7 s after ours, within the same whole second.
    released.catalogModified = 1700000000.9;
    EXPECT_TRUE(LibraryLockLogic::catalogCaughtUp(released, here, 1700000000.2));
    // Now the record falls in second 1700000001 and ours in 1700000000, so our catalog is behind.
    released.catalogModified = 1700000001.2;
    EXPECT_FALSE(LibraryLockLogic::catalogCaughtUp(released, here, 1700000000.2));
    released.catalogModified.reset(); // the heartbeat stands in
    released.heartbeat = 1700000005.0;
    // Only 0.1 s apart, but 1700000004.9 drops to second 1700000004 and the record stands at
    // 1700000005. Whole seconds are compared, not the distance between the times.
    EXPECT_FALSE(LibraryLockLogic::catalogCaughtUp(released, here, 1700000004.9));
    EXPECT_TRUE(LibraryLockLogic::catalogCaughtUp(released, here, 1700000005.0));
}

// Asks whether the record found means that our claim, known by its token, is over. No record or an
// empty host takes nothing from us.
TEST(LibraryLockLogicRules, Superseded) {
    const LibraryLockInfo ours = lockRecord(otherHost, 1, 1);
    EXPECT_FALSE(LibraryLockLogic::superseded(std::nullopt, ours.token));
    EXPECT_FALSE(LibraryLockLogic::superseded(lockRecord(QString(), 1, 1), ours.token));
    // An empty token of ours matches no claim, so a live record counts as someone else's.
    EXPECT_TRUE(LibraryLockLogic::superseded(ours, QString()));
    EXPECT_FALSE(LibraryLockLogic::superseded(ours, ours.token));
    EXPECT_TRUE(LibraryLockLogic::superseded(lockRecord(otherHost, 1, 1, true), ours.token));
    LibraryLockInfo taken = ours;
    taken.token = QStringLiteral("OTHER");
    EXPECT_TRUE(LibraryLockLogic::superseded(taken, ours.token));
}

// Any one sign is enough: a volume that is not local, a different last host, or a sync folder in
// the path. An empty last host counts as none.
TEST(LibraryLockLogicRules, SharedFolderTest) {
    const QString home = QStringLiteral("/home/ann");
    const QString here = QStringLiteral("h1");
    struct Case {
        const char* path;
        bool local;
        std::optional<QString> lastHost;
        bool expected;
    };
    // Folder names are matched without regard to case and by path component: "Box" matches but
    // "Boxes" does not, while "Dropbox (Team)" and "OneDrive - Firm" match despite what follows
    // the service name.
    const Case cases[] = {
        {"/home/ann/Pictures/Lib", true, std::nullopt, false},
        {"/home/ann/Pictures/Lib", false, std::nullopt, true},
        {"/home/ann/Pictures/Lib", true, QStringLiteral("h2"), true},
        {"/home/ann/Pictures/Lib", true, QStringLiteral("h1"), false},
        {"/home/ann/Pictures/Lib", true, QString(), false},
        {"/home/ann/Dropbox (Team)/Lib", true, std::nullopt, true},
        {"/home/ann/Library/CloudStorage/x/Lib", true, std::nullopt, true},
        {"/HOME/ANN/library/mobile documents/Lib", true, std::nullopt, true},
        {"/home/ann/Boxes/Lib", true, std::nullopt, false},
        {"/home/ann/Box/Lib", true, std::nullopt, true},
        {"/media/OneDrive - Firm/Lib", true, std::nullopt, true},
        {"/media/SynologyDrive-x/Lib", true, std::nullopt, true},
        {"/home/ann/syncthing/Lib", true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(LibraryLockLogic::mayBeReachedByAnotherMac(QString::fromUtf8(c.path), home, c.local, false,
                                                             c.lastHost, here),
                  c.expected);
    }
    // The fourth argument, false throughout the table, is enough by itself even for a local path
    // with no other sign.
    EXPECT_TRUE(LibraryLockLogic::mayBeReachedByAnotherMac(QStringLiteral("/x"), home, true, true, {}, here));
}

// The library id belongs to the library and passes from the prior record to the new one, while the
// token belongs to a single claim and must differ.
TEST(LibraryLockFile, AcquireKeepsTheLibraryIdAndMakesANewToken) {
    QTemporaryDir dir;
    const LibraryLockInfo prior = lockRecord(otherHost, 1, 1, true);
    const auto held = LibraryLock::acquire(dir.path(), prior);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->libraryId, prior.libraryId);
    EXPECT_NE(held->token, prior.token);
    EXPECT_EQ(held->host, LibraryLock::thisHost());
    EXPECT_EQ(held->pid, ProcessProbe::currentPid());
    EXPECT_FALSE(held->released);
    EXPECT_NEAR(held->heartbeat, now(), 5);
    EXPECT_EQ(LibraryLock::read(dir.path()), held);

    const auto fresh = LibraryLock::acquire(dir.path(), std::nullopt);
    ASSERT_TRUE(fresh);
    // 36 characters is a UUID written without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(fresh->libraryId.size(), 36);
    // Acquiring does not create the library folder; a missing one makes it fail.
    EXPECT_FALSE(LibraryLock::acquire(dir.filePath(QStringLiteral("no/such/folder")), std::nullopt));
}

// Walks one claim through each result in turn. The second value returned is the record written,
// the record found in its place, or, on failure, the claim passed in.
TEST(LibraryLockFile, HeartbeatRefreshesLosesOrFails) {
    QTemporaryDir dir;
    const auto held = LibraryLock::acquire(dir.path(), std::nullopt);
    ASSERT_TRUE(held);

    QFile::remove(lockPath(dir)); // vanished: written again
    auto [result, written] = LibraryLock::heartbeat(dir.path(), *held);
    EXPECT_EQ(result.kind, LibraryLock::HeartbeatResultKind::refreshed);
    ASSERT_TRUE(written);
    EXPECT_EQ(LibraryLock::read(dir.path()), written);
    EXPECT_EQ(written->token, held->token);

    // Our own token with the release flag set: the heartbeat must not revive it, so the claim is
    // lost although the library is free.
    LibraryLockInfo releasedOurs = *written;
    releasedOurs.released = true;
    ASSERT_TRUE(LibraryLock::write(releasedOurs, dir.path()));
    auto [lost, found] = LibraryLock::heartbeat(dir.path(), *held);
    EXPECT_EQ(lost.kind, LibraryLock::HeartbeatResultKind::lost);
    EXPECT_EQ(lost.verdict, LibraryLockVerdict::free);
    EXPECT_EQ(found, releasedOurs);

    LibraryLockInfo taken = lockRecord(otherHost, 1, now());
    ASSERT_TRUE(LibraryLock::write(taken, dir.path()));
    // Kept to show that a lost heartbeat leaves the new holder's record byte for byte as it was.
    const QByteArray before = readRaw(lockPath(dir));
    auto [lostElsewhere, other] = LibraryLock::heartbeat(dir.path(), *held);
    EXPECT_EQ(lostElsewhere.kind, LibraryLock::HeartbeatResultKind::lost);
    EXPECT_EQ(lostElsewhere.verdict, LibraryLockVerdict::heldElsewhere);
    EXPECT_EQ(readRaw(lockPath(dir)), before);

    auto [failed, kept] = LibraryLock::heartbeat(dir.filePath(QStringLiteral("gone")), *held);
    EXPECT_EQ(failed.kind, LibraryLock::HeartbeatResultKind::failed);
    EXPECT_EQ(kept, held);
}

TEST(LibraryLockFile, ReleaseMarksOnlyOurOwnClaim) {
    QTemporaryDir dir;
    // The catalog file has to exist before the release, since its modification time is what gets
    // recorded as catalogModified.
    QFile catalog(dir.filePath(QStringLiteral("library.sqlite")));
    ASSERT_TRUE(catalog.open(QIODevice::WriteOnly));
    catalog.close();
    const auto held = LibraryLock::acquire(dir.path(), std::nullopt);
    ASSERT_TRUE(held);

    // Differs from our claim in the token alone. Host and pid still match, so this shows that the
    // token decides whose claim it is.
    LibraryLockInfo other = *held;
    other.token = QStringLiteral("SOMEONE-ELSE");
    ASSERT_TRUE(LibraryLock::write(other, dir.path()));
    const QByteArray before = readRaw(lockPath(dir));
    LibraryLock::release(dir.path(), *held);
    EXPECT_EQ(readRaw(lockPath(dir)), before);

    // Puts our claim back, as the release above left the other record in place.
    ASSERT_TRUE(LibraryLock::write(*held, dir.path()));
    LibraryLock::release(dir.path(), *held);
    const auto released = LibraryLock::read(dir.path());
    ASSERT_TRUE(released);
    EXPECT_TRUE(released->released);
    EXPECT_EQ(released->token, held->token);
    ASSERT_TRUE(released->catalogModified);
    EXPECT_EQ(released->catalogModified, LibraryLock::catalogModified(dir.path()));

    const QByteArray once = readRaw(lockPath(dir));
    LibraryLock::release(dir.path(), *held); // already released: untouched
    EXPECT_EQ(readRaw(lockPath(dir)), once);
}

// Goes through the real folder and volume instead of passing the facts in, so the result can
// depend on where temporary folders live.
TEST(LibraryLockLogicRules, SharedFolderFactsOfARealFolder) {
    QTemporaryDir dir;
    const QString lib = dir.filePath(QStringLiteral("Dropbox/Lib"));
    ASSERT_TRUE(QDir().mkpath(lib));
    EXPECT_TRUE(LibraryLock::libraryMayBeShared(lib, std::nullopt));
    EXPECT_TRUE(LibraryLock::libraryMayBeShared(dir.path(), otherHost));
    // On a volume that is not local the folder may rightly count as shared, so the check has force
    // only when the volume is local.
    EXPECT_FALSE(LibraryLock::libraryMayBeShared(dir.path(), LibraryLock::thisHost()) &&
                 VolumeInfo::isLocal(dir.path()));
}
