#include "catalog/CatalogSchema.h"
#include "catalog/RecordRows.h"
#include "catalog/Records.h"
#include "catalog/sql/RowReader.h"
#include "support/TestLibrary.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace ostrel;
using namespace ostrel::sql::row;

namespace {

// What one reader made of a value, as text: "throws" when it refused the value.
std::string outcome(const std::function<std::string()>& read) {
    try {
        return read();
    } catch (const sql::DecodingError&) {
        return "throws";
    }
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

} // namespace

// Every typed reader on every kind of stored value: the types each takes, how it converts them, and
// that a NULL, a missing column or a value of another type is refused (or, for the optional text, read
// as none) rather than converted by SQLite behind the record's back.
TEST(RowReader, EachReaderTakesItsTypesAndRefusesTheRest) {
    struct Case {
        const char* value; // an SQL expression
        const char* text;  // requireText, requireTextView and optionalTextView agree
        const char* integer;
        const char* number;
        const char* boolean;
        const char* date; // milliseconds since 1970; "-": not read
        const char* optional;
    } cases[] = {
        {"NULL", "throws", "throws", "throws", "throws", "throws", "none"},
        {"'abc'", "abc", "throws", "throws", "throws", "throws", "abc"},
        {"''", "", "throws", "throws", "throws", "throws", ""},
        {"'Ünïcode 東京 🔥'", "Ünïcode 東京 🔥", "throws", "throws", "throws", "throws", "Ünïcode 東京 🔥"},
        // Bytes that are not UTF-8 (another writer's): the view keeps them, a text replaces them.
        {"CAST(X'FF41' AS TEXT)",
         "\xEF\xBF\xBD"
         "A",
         "throws", "throws", "throws", "throws",
         "\xFF"
         "A"},
        {"'12'", "12", "throws", "throws", "throws", "throws", "12"},
        {"7", "throws", "7", "7", "true", "7000", "throws"},
        {"0", "throws", "0", "0", "false", "0", "throws"},
        {"-3", "throws", "-3", "-3", "true", "-3000", "throws"},
        {"2.0", "throws", "2", "2", "true", "2000", "throws"},
        {"2.5", "throws", "throws", "2.5", "true", "2500", "throws"},
        {"0.0", "throws", "0", "0", "false", "0", "throws"},
        // A number of seconds past any date: the date reader is not asked ("-").
        {"1e300", "throws", "throws", "1e+300", "true", "-", "throws"},
        {"X'41'", "throws", "throws", "throws", "throws", "throws", "throws"},
        {"'2023-11-14 22:13:20.123'", "2023-11-14 22:13:20.123", "throws", "throws", "throws",
         "1700000000123", "2023-11-14 22:13:20.123"},
        {"'2023-02-29 00:00:00.000'", "2023-02-29 00:00:00.000", "throws", "throws", "throws", "throws",
         "2023-02-29 00:00:00.000"},
    };
    QTemporaryDir dir;
    sql::Connection db(dir.filePath(QStringLiteral("rows.sqlite")), sql::OpenMode::ReadWriteCreate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        sql::Statement row = db.prepare(QStringLiteral("SELECT %1").arg(QString::fromUtf8(c.value)));
        ASSERT_TRUE(row.step());
        const std::string text = outcome([&] { return utf8(requireText(row, 0, "f")); });
        const std::string view = outcome([&] { return std::string(requireTextView(row, 0, "f")); });
        const std::string optional = outcome([&] {
            const auto read = optionalTextView(row, 0);
            return read ? std::string(*read) : std::string("none");
        });
        const std::string optionalAsText = outcome([&] {
            const auto read = optionalText(row, 0);
            return read ? utf8(*read) : std::string("none");
        });
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(optional, c.optional);
        // The views hand over the stored bytes; only the texts decode them.
        if (text != "throws")
            EXPECT_EQ(view, std::string(c.optional));
        else
            EXPECT_EQ(view, "throws");
        EXPECT_EQ(optionalAsText, optional == "throws" || optional == "none"
                                      ? optional
                                      : utf8(QString::fromUtf8(optional.data(), qsizetype(optional.size()))));
        EXPECT_EQ(outcome([&] { return std::to_string(requireInt(row, 0, "f")); }), c.integer);
        EXPECT_EQ(outcome([&] { return QByteArray::number(requireDouble(row, 0, "f")).toStdString(); }),
                  c.number);
        EXPECT_EQ(outcome([&] { return std::string(requireBool(row, 0, "f") ? "true" : "false"); }),
                  c.boolean);
        if (std::string(c.date) != "-")
            EXPECT_EQ(outcome([&] { return std::to_string(requireDate(row, 0, "f").toMSecsSinceEpoch()); }),
                      c.date);
        // Reading again gives the same: no reader changed the stored value's type.
        EXPECT_EQ(outcome([&] { return utf8(requireText(row, 0, "f")); }), text);
        EXPECT_EQ(outcome([&] { return std::to_string(requireInt(row, 0, "f")); }), c.integer);
    }

    // A column the statement does not have.
    sql::Statement row = db.prepare(QStringLiteral("SELECT 1"));
    ASSERT_TRUE(row.step());
    EXPECT_THROW(requireText(row, -1, "f"), sql::DecodingError);
    EXPECT_THROW(requireTextView(row, -1, "f"), sql::DecodingError);
    EXPECT_THROW(requireInt(row, -1, "f"), sql::DecodingError);
    EXPECT_THROW(requireDouble(row, -1, "f"), sql::DecodingError);
    EXPECT_THROW(requireBool(row, -1, "f"), sql::DecodingError);
    EXPECT_THROW(requireDate(row, -1, "f"), sql::DecodingError);
    EXPECT_FALSE(optionalTextView(row, -1).has_value());
    EXPECT_FALSE(optionalText(row, -1).has_value());
}

// Whole tables read into lists larger than the blocks the reading collects them in: every row once,
// in the statement's order, for records read in place (items) and records returned whole (tags).
TEST(RowReader, LargeReadsKeepEveryRowInOrder) {
    QTemporaryDir dir;
    sql::Connection db(dir.filePath(QStringLiteral("library.sqlite")), sql::OpenMode::ReadWriteCreate);
    catalogMigrator().migrate(db);
    std::vector<Asset> assets;
    std::vector<Tag> tags;
    {
        sql::Transaction transaction(db, sql::Transaction::Kind::Immediate);
        for (int i = 0; i < 2500; ++i) {
            Asset a = test::makeAsset(QStringLiteral("A%1").arg(i, 5, 10, QLatin1Char('0')),
                                      QStringLiteral("item %1 ü").arg(i));
            a.notes = i % 3 ? QString() : QStringLiteral("note %1").arg(i);
            a.insert(db);
            assets.push_back(a);
        }
        for (int i = 0; i < 12000; ++i) {
            Tag t{QStringLiteral("T%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("tag %1").arg(i)};
            t.insert(db);
            tags.push_back(t);
        }
        transaction.commit();
    }
    std::reverse(assets.begin(), assets.end());
    EXPECT_EQ(fetchAll<Asset>(db, QStringLiteral("SELECT * FROM asset ORDER BY id DESC")), assets);
    EXPECT_EQ(fetchAll<Tag>(db, QStringLiteral("SELECT * FROM tag ORDER BY id")), tags);
    // Sizes on either side of a block's worth, and none.
    for (int n : {0, 1, 818, 819, 820, 1638, 1639, 1640}) {
        const std::vector<Asset> read =
            fetchAll<Asset>(db, QStringLiteral("SELECT * FROM asset ORDER BY id DESC LIMIT ?"), {n});
        ASSERT_EQ(read.size(), size_t(n));
        EXPECT_TRUE(std::equal(read.begin(), read.end(), assets.begin())) << n;
    }
}
