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
#include <optional>
#include <string>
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

// The catalog's own 23-character layout is read at fixed places; every field's range must still be
// checked, and a text of that length in any other layout must be read (or refused) as before.
TEST(CatalogDate, FullLengthTextsReadAsTheGeneralLayout) {
    struct Case {
        const char* text;
        std::optional<qint64> ms;
    } cases[] = {
        {"2023-11-14 22:13:20.123", 1700000000123},
        {"2024-02-29 23:59:59.999", 1709251199999},  // leap day, last millisecond
        {"1900-03-01 00:00:00.000", -2203891200000}, // a century year that is not a leap year
        {"0000-01-01 00:00:00.000", -62167219200000},
        {"2023-11-14T22:13:20.123", 1700000000123}, // "T" for the space
        {"2023-11-14 22:13:20.12Z", 1700000000120}, // two fraction digits and a zone letter
        {"2023-11-14 22:13:20Z   ", std::nullopt},
        {"2023-02-29 00:00:00.000", std::nullopt}, // not a leap year
        {"1900-02-29 00:00:00.000", std::nullopt},
        {"2023-04-31 00:00:00.000", std::nullopt},
        {"2023-00-10 00:00:00.000", std::nullopt},
        {"2023-11-00 00:00:00.000", std::nullopt},
        {"2023-11-14 24:00:00.000", std::nullopt},
        {"2023-11-14 23:60:00.000", std::nullopt},
        {"2023-11-14 23:59:60.000", std::nullopt},
        {"2023-11-14 22:13:20.1a3", std::nullopt},
        {"2023-11-14 22:13:20,123", std::nullopt},
        {"2023/11/14 22:13:20.123", std::nullopt},
        {"2O23-11-14 22:13:20.123", std::nullopt},
        {"2023-11-14 22:13:2" "\xC3\xA9" "123", std::nullopt}, // non-ASCII in place of digits
        {"2023-11-14 22:13:20.123\n", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseCatalogDateMSecs(c.text), c.ms) << c.text;
        // The length alone must not pick the layout: a shorter or longer text of the same date.
        const std::string text(c.text);
        if (c.ms && text.find('T') == std::string::npos && text.find('Z') == std::string::npos) {
            EXPECT_EQ(parseCatalogDateMSecs(text + "9"), c.ms) << text;
            EXPECT_EQ(parseCatalogDateMSecs(text.substr(0, 22)), *c.ms / 10 * 10) << text;
        }
    }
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
