#include "platform/CatalogDate.h"
#include "platform/MachineId.h"
#include "platform/SerialQueue.h"
#include "platform/Uuid.h"
#include "platform/VolumeInfo.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace ostrel;

TEST(CatalogDate, FormatsUtcWithMilliseconds) {
    struct Case {
        qint64 ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01 00:00:00.000"},
        {1700000000123, "2023-11-14 22:13:20.123"},
        {951782400000, "2000-02-29 00:00:00.000"},     // leap day
        {-1, "1969-12-31 23:59:59.999"},               // before the epoch
        {253402300799999, "9999-12-31 23:59:59.999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatCatalogDate(QDateTime::fromMSecsSinceEpoch(c.ms, Qt::UTC)), QLatin1String(c.text)) << c.ms;
        EXPECT_EQ(parseCatalogDateMSecs(c.text), c.ms) << c.text;
    }
}

TEST(CatalogDate, ReadsOtherLayoutsAndRejectsNonsense) {
    EXPECT_EQ(parseCatalogDateMSecs("2023-11-14"), 1699920000000);
    EXPECT_EQ(parseCatalogDateMSecs("2023-11-14 22:13"), 1700000000000 - 20000);
    EXPECT_EQ(parseCatalogDateMSecs("2023-11-14T22:13:20Z"), 1700000000000);
    EXPECT_EQ(parseCatalogDateMSecs("2023-11-14 22:13:20.1239"), 1700000000123); // extra digits truncated
    for (const char* bad : {"", "2023", "2023-02-29", "2023-13-01", "2023-11-14 24:00:00", "2023-11-14 22:13:20.",
                            "2023-11-14 22:13:20 +0100", "abcd-ef-gh", "2023-11-14x"})
        EXPECT_FALSE(parseCatalogDateMSecs(bad).has_value()) << bad;
    EXPECT_EQ(dateFromUnixSeconds(1.5).toMSecsSinceEpoch(), 1500);
}

TEST(Uuid, IsUpperCaseGroupedHex) {
    const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString a = newUuid(), b = newUuid();
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
}

TEST(SerialQueue, RunsJobsInOrderAndDrains) {
    SerialQueue queue(QStringLiteral("com.ostrel.test"));
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i) queue.post([&seen, i] { seen.push_back(i); });
    queue.drain();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[size_t(i)], i);
}

TEST(SerialQueue, SurvivesAThrowingJobAndSyncRethrows) {
    SerialQueue queue(QStringLiteral("com.ostrel.test"));
    std::atomic<int> after{0};
    queue.post([] { throw std::runtime_error("boom"); });
    queue.post([&] { after = 1; });
    queue.drain();
    EXPECT_EQ(after.load(), 1);
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("again"); }), std::runtime_error);
    bool inline_ = false;
    queue.sync([&] { queue.sync([&] { inline_ = queue.isCurrent(); }); });
    EXPECT_TRUE(inline_);
}

TEST(VolumeInfo, ReadsTheFileSystemOfAPath) {
    QTemporaryDir dir;
    EXPECT_EQ(VolumeInfo::isReadOnly(dir.path()), false);
    const QString missing = dir.filePath(QStringLiteral("missing"));
    EXPECT_EQ(VolumeInfo::isReadOnly(missing), std::nullopt);
    EXPECT_FALSE(VolumeInfo::isLocal(missing));
    // /proc is a kernel file system, never a network one.
    EXPECT_TRUE(VolumeInfo::isLocal(QStringLiteral("/proc")));
}

TEST(MachineId, IsTheSystemsIdentifierWhenThereIsOne) {
    QFile etc(QStringLiteral("/etc/machine-id"));
    if (!etc.open(QIODevice::ReadOnly) || etc.readAll().trimmed().isEmpty())
        GTEST_SKIP() << "no /etc/machine-id";
    etc.seek(0);
    EXPECT_EQ(MachineId::read(), QString::fromLatin1(etc.readAll().trimmed()));
}
