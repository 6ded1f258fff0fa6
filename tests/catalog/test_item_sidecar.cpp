/*
 * Follows an item's metadata.json from writing, through reading, to putting a recovered item back
 * into the catalog database. Assets from fullAsset() go through ItemSidecar::write; the reading
 * tests then load that file, or copies altered by withChanges(), and check the status and the
 * fields. The restore test feeds recovered items to a freshly migrated database and counts the
 * rows. The last tests cover the JSON serializer, the date parser and formatter, and the id check
 * on their own, so a failure there can explain one in the sidecar tests.
 */
#include "catalog/CatalogSchema.h"
#include "catalog/IdValidation.h"
#include "catalog/ItemSidecar.h"
#include "catalog/LibraryJson.h"
#include "catalog/RecordRows.h"
#include "support/TestLibrary.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace ostrel;

namespace {

// The values are picked to expose loss or reordering: dates with milliseconds, notes with a line
// break and quotes, a blank entry in colors, and exif keys out of order.
Asset fullAsset() {
    Asset a =
        test::makeAsset(QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301"), QStringLiteral("Sunset"));
    a.createdAt = QDateTime::fromMSecsSinceEpoch(1714566896789, Qt::UTC); // 2024-05-01T12:34:56.789Z
    a.importedAt = QDateTime::fromMSecsSinceEpoch(1714566900250, Qt::UTC);
    a.rating = 4;
    a.notes = QStringLiteral("line one\nline \"two\"");
    a.colors = QStringLiteral("AA0000,,00BB00");
    a.folderId = QStringLiteral("FOLDER-1");
    a.exif = QStringLiteral(R"({"Model":"X100","Lens":"23mm f/2"})");
    a.sourceURL = QStringLiteral("https://example.com/a/b.png");
    a.kind = QStringLiteral("image");
    a.duration = 0;
    a.animated = false;
    a.genParams = QStringLiteral(R"({"steps":"20"})");
    a.parentId = QStringLiteral("PARENT-1");
    a.fileID = QStringLiteral("2049:1234");
    return a;
}

// Stores raw bytes without going through ItemSidecar::write, so a case can hold text the writer
// would not produce. Returns the item folder, which is what readItemFolder() takes.
QString writeFolder(const QTemporaryDir& dir, const QString& name, const QByteArray& data) {
    const QString folder = dir.filePath(name);
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/metadata.json"));
    file.open(QIODevice::WriteOnly);
    file.write(data);
    return folder;
}

// Gives an empty object when the bytes are not a JSON object, so a broken file shows up as missing
// keys in the checks that follow.
QJsonObject objectOf(const QByteArray& data) {
    return QJsonDocument::fromJson(data).object();
}

// Works on a copy, so the base stays the same for the next case. Removals come last: a key named
// in both arguments ends up absent.
QByteArray withChanges(const QJsonObject& base, const QJsonObject& changes, const QStringList& removed = {}) {
    QJsonObject o = base;
    for (auto it = changes.begin(); it != changes.end(); ++it)
        o.insert(it.key(), it.value());
    for (const QString& key : removed)
        o.remove(key);
    return QJsonDocument(o).toJson();
}

} // namespace

TEST(ItemSidecarWriter, WritesThirtyTwoSortedKeysInTheLibraryForm) {
    QTemporaryDir dir;
    const Asset asset = fullAsset();
    ASSERT_TRUE(ItemSidecar::write(asset, {QStringLiteral("sky"), QStringLiteral("evening")}, dir.path()));
    QFile file(dir.filePath(QStringLiteral("metadata.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const QJsonObject o = objectOf(text);

    // The 32 keys include folderId, which is set here; an item without a collection has 31.
    EXPECT_EQ(o.size(), 32);
    // Keys appear in code-point order, one per line, indented.
    QStringList order;
    // Two spaces and then a quote mark a top-level key, since nested keys are indented further.
    // The name starts at position 3 and runs to the next quote.
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith("  \"")) order << QString::fromUtf8(line.mid(3, line.indexOf('"', 3) - 3));
    QStringList sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(order, sorted);
    // Parsing merges repeated keys, so counting the lines as well would reveal a key written
    // twice.
    EXPECT_EQ(order.size(), 32);

    // Slashes are escaped and the colon has a space on both sides. A parser would hide both, so
    // the raw text is checked.
    EXPECT_TRUE(text.contains(R"("sourceURL" : "https:\/\/example.com\/a\/b.png")")) << text.constData();
    // The text date drops the .789 and the epoch number beside it keeps it, which is why a reader
    // needs both to restore the exact time.
    EXPECT_EQ(o.value(QStringLiteral("createdAt")).toString(), QStringLiteral("2024-05-01T12:34:56Z"));
    EXPECT_EQ(o.value(QStringLiteral("createdAtEpoch")).toDouble(), 1714566896.789);
    EXPECT_EQ(o.value(QStringLiteral("importedAtEpoch")).toDouble(), 1714566900.25);
    // The blank entry between the two commas is dropped.
    EXPECT_EQ(o.value(QStringLiteral("colors")).toArray(),
              (QJsonArray{QStringLiteral("AA0000"), QStringLiteral("00BB00")}));
    EXPECT_EQ(o.value(QStringLiteral("tags")).toArray(),
              (QJsonArray{QStringLiteral("sky"), QStringLiteral("evening")}));
    // The row holds exif as text, but the file holds it as a nested object. genParams, checked
    // below, stays a string even though it contains JSON.
    EXPECT_EQ(o.value(QStringLiteral("exif")).toObject().value(QStringLiteral("Lens")).toString(),
              QStringLiteral("23mm f/2"));
    EXPECT_TRUE(o.value(QStringLiteral("width")).isDouble());
    EXPECT_TRUE(text.contains("\"height\" : 480,")) << text.constData();
    EXPECT_EQ(o.value(QStringLiteral("genParams")).toString(), QStringLiteral(R"({"steps":"20"})"));
    // The fallback "absent" would come back if the key were missing, so this proves that prompt is
    // written as an empty string.
    EXPECT_EQ(o.value(QStringLiteral("prompt")).toString(QStringLiteral("absent")), QString());
}

TEST(ItemSidecarWriter, LeavesOutFolderIdAndWritesEmptyDefaults) {
    QTemporaryDir dir;
    Asset asset = test::makeAsset(QStringLiteral("A1"));
    // Exif text that does not fit is replaced by an empty object, and the write still succeeds.
    asset.exif = QStringLiteral("[1,2]"); // not an object of strings
    asset.colors.clear();
    ASSERT_TRUE(ItemSidecar::write(asset, {}, dir.path()));
    QFile file(dir.filePath(QStringLiteral("metadata.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject o = objectOf(file.readAll());
    EXPECT_EQ(o.size(), 31);
    EXPECT_FALSE(o.contains(QStringLiteral("folderId")));
    EXPECT_FALSE(o.contains(QStringLiteral("importOrder"))); // sidecars look as before for most items
    // A missing key would give an undefined value, which is not equal to an empty string, so each
    // of these must be present.
    for (const char* key : {"prompt", "genModel", "genParams", "negPrompt", "genTool", "parentId", "fileID"})
        EXPECT_EQ(o.value(QLatin1String(key)), QJsonValue(QString())) << key;
    EXPECT_EQ(o.value(QStringLiteral("storage")).toString(), QStringLiteral("copied"));
    EXPECT_EQ(o.value(QStringLiteral("exif")), QJsonValue(QJsonObject()));
    EXPECT_EQ(o.value(QStringLiteral("colors")), QJsonValue(QJsonArray()));
}

TEST(ItemSidecarWriter, FailedWriteLeavesNothingAndKeepsTheEarlierFile) {
    QTemporaryDir dir;
    const QString gone = dir.filePath(QStringLiteral("removed"));
    // The writer does not create the item folder; a missing one makes it return false.
    EXPECT_FALSE(ItemSidecar::write(fullAsset(), {}, gone));
    EXPECT_FALSE(QFileInfo::exists(gone));

    Asset asset = fullAsset();
    ASSERT_TRUE(ItemSidecar::write(asset, {}, dir.path()));
    QFile file(dir.filePath(QStringLiteral("metadata.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    // The same QFile is opened again below, and opening one that is still open fails.
    file.close();
    // The serializer refuses infinity, so the write must fail before the earlier file is touched.
    // The byte comparison below would show a file cut short or replaced.
    asset.duration = std::numeric_limits<double>::infinity(); // cannot be written as JSON
    EXPECT_FALSE(ItemSidecar::write(asset, {}, dir.path()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST(ItemSidecarReader, RoundTripsAnItemThroughItsFolder) {
    QTemporaryDir dir;
    const Asset asset = fullAsset();
    ASSERT_TRUE(ItemSidecar::write(asset, {QStringLiteral("sky")}, dir.path()));
    const ItemSidecar::ReadResult result = ItemSidecar::readItemFolder(dir.path());
    ASSERT_EQ(result.status, ItemSidecar::ReadStatus::ok);
    // Two fields come back normalized rather than as they were: colors loses its blank entry, and
    // the exif keys are sorted. Everything else must match exactly, milliseconds included.
    Asset expected = asset;
    expected.colors = QStringLiteral("AA0000,00BB00");
    expected.exif = QStringLiteral(R"({"Lens":"23mm f/2","Model":"X100"})");
    EXPECT_EQ(result.item->asset, expected);
    EXPECT_EQ(result.item->tags, std::vector<QString>{QStringLiteral("sky")});

    // The place among items stamped in the same millisecond comes back too.
    Asset third = asset;
    // The key is left out for an item that does not set it, so it needs a value here to be written
    // at all.
    third.importOrder = 3;
    ASSERT_TRUE(ItemSidecar::write(third, {}, dir.path()));
    QFile file(dir.filePath(QStringLiteral("metadata.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The -1 fallback tells a missing key from a stored number.
    EXPECT_EQ(objectOf(file.readAll()).value(QStringLiteral("importOrder")).toInt(-1), 3);
    EXPECT_EQ(ItemSidecar::readItemFolder(dir.path()).item->asset.importOrder, 3);
}

TEST(ItemSidecarReader, AppliesEveryReadingRule) {
    QTemporaryDir source;
    Asset asset = fullAsset();
    // A short known id lets the "own parent" case name the item itself as its parent.
    asset.id = QStringLiteral("ITEM-1");
    ASSERT_TRUE(ItemSidecar::write(asset, {}, source.path()));
    QFile file(source.filePath(QStringLiteral("metadata.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject base = objectOf(file.readAll());
    // These are the text dates, without milliseconds. A result equal to one of them shows that the
    // epoch number was passed over; with the epoch used, the created time would end in .789.
    const QDateTime isoCreated = QDateTime::fromSecsSinceEpoch(1714566896, Qt::UTC);
    const QDateTime isoImported = QDateTime::fromSecsSinceEpoch(1714566900, Qt::UTC);

    using Status = ItemSidecar::ReadStatus;
    // The check runs only when an item was read, so cases that expect a failure leave it empty.
    struct Case {
        const char* what;
        QByteArray data;
        Status status;
        std::function<void(const Asset&)> check;
    };
    // Most cases change one thing in a valid sidecar. Wrong types and malformed dates make the
    // whole file unreadable, and createdAt is required even when its epoch is there. An id that
    // fails the id check has its own status. Other values are repaired: a rating of 9 becomes 5,
    // -1 becomes 0, and an item that is its own parent loses the parent.
    const std::vector<Case> cases = {
        {"not JSON", "{\"id\":", Status::unreadable, {}},
        {"empty file", "", Status::unreadable, {}},
        {"an array", "[]", Status::unreadable, {}},
        {"no createdAt, epoch present",
         withChanges(base, {}, {QStringLiteral("createdAt")}),
         Status::unreadable,
         {}},
        {"width as text",
         withChanges(base, {{QStringLiteral("width"), QStringLiteral("12")}}),
         Status::unreadable,
         {}},
        {"fractional width", withChanges(base, {{QStringLiteral("width"), 12.5}}), Status::unreadable, {}},
        {"tags with a number",
         withChanges(base, {{QStringLiteral("tags"), QJsonArray{1}}}),
         Status::unreadable,
         {}},
        {"exif with a number",
         withChanges(base, {{QStringLiteral("exif"), QJsonObject{{QStringLiteral("a"), 1}}}}),
         Status::unreadable,
         {}},
        {"animated as 0", withChanges(base, {{QStringLiteral("animated"), 0}}), Status::unreadable, {}},
        {"prompt as a number", withChanges(base, {{QStringLiteral("prompt"), 3}}), Status::unreadable, {}},
        {"date with a fraction",
         withChanges(base, {{QStringLiteral("createdAt"), QStringLiteral("2024-05-01T12:34:56.789Z")}}),
         Status::unreadable,
         {}},
        {"date without zone",
         withChanges(base, {{QStringLiteral("createdAt"), QStringLiteral("2024-05-01T12:34:56")}}),
         Status::unreadable,
         {}},
        {"id with ..",
         withChanges(base, {{QStringLiteral("id"), QStringLiteral("../x")}}),
         Status::unsafeId,
         {}},
        {"id with /",
         withChanges(base, {{QStringLiteral("id"), QStringLiteral("a/b")}}),
         Status::unsafeId,
         {}},
        {"empty id", withChanges(base, {{QStringLiteral("id"), QString()}}), Status::unsafeId, {}},
        {"rating 9", withChanges(base, {{QStringLiteral("rating"), 9}}), Status::ok,
         [](const Asset& a) { EXPECT_EQ(a.rating, 5); }},
        {"rating -1", withChanges(base, {{QStringLiteral("rating"), -1}}), Status::ok,
         [](const Asset& a) { EXPECT_EQ(a.rating, 0); }},
        {"millisecond epoch", withChanges(base, {{QStringLiteral("createdAtEpoch"), 1e12}}), Status::ok,
         [&](const Asset& a) {
             // An epoch out of range affects only its own date: createdAt falls back to the text,
             // while importedAt keeps its 250 milliseconds.
             EXPECT_EQ(a.createdAt, isoCreated);
             EXPECT_EQ(a.importedAt.toMSecsSinceEpoch(), 1714566900250);
         }},
        {"epoch 1e11", withChanges(base, {{QStringLiteral("createdAtEpoch"), 1e11}}), Status::ok,
         [&](const Asset& a) { EXPECT_EQ(a.createdAt, isoCreated); }},
        {"negative epoch", withChanges(base, {{QStringLiteral("createdAtEpoch"), -86400.5}}), Status::ok,
         [](const Asset& a) { EXPECT_EQ(a.createdAt.toMSecsSinceEpoch(), -86400500); }},
        {"epoch as text", withChanges(base, {{QStringLiteral("createdAtEpoch"), QStringLiteral("1")}}),
         Status::ok,
         [&](const Asset& a) {
             // An epoch of the wrong type spoils both: importedAtEpoch is still a good number, yet
             // importedAt falls back to the text as well.
             EXPECT_EQ(a.createdAt, isoCreated);
             EXPECT_EQ(a.importedAt, isoImported);
         }},
        {"no epochs",
         withChanges(base, {}, {QStringLiteral("createdAtEpoch"), QStringLiteral("importedAtEpoch")}),
         Status::ok, [&](const Asset& a) { EXPECT_EQ(a.importedAt, isoImported); }},
        {"offset date",
         withChanges(base, {{QStringLiteral("createdAt"), QStringLiteral("2024-05-01T14:34:56+02:00")}},
                     {QStringLiteral("createdAtEpoch")}),
         Status::ok, [&](const Asset& a) { EXPECT_EQ(a.createdAt, isoCreated); }},
        {"own parent", withChanges(base, {{QStringLiteral("parentId"), QStringLiteral("ITEM-1")}}),
         Status::ok, [](const Asset& a) { EXPECT_EQ(a.parentId, QString()); }},
        {"older writer",
         withChanges(base, {},
                     {QStringLiteral("storage"), QStringLiteral("prompt"), QStringLiteral("fileID"),
                      QStringLiteral("parentId"), QStringLiteral("folderId")}),
         Status::ok,
         [](const Asset& a) {
             // Keys absent from the file take defaults instead of failing the read.
             EXPECT_EQ(a.storage, QStringLiteral("copied"));
             EXPECT_EQ(a.prompt, QString());
             EXPECT_EQ(a.fileID, QString());
             EXPECT_EQ(a.parentId, QString());
             // The collection is unset here, not an empty string as the parent is.
             EXPECT_FALSE(a.folderId);
         }},
        {"null optional", withChanges(base, {{QStringLiteral("genTool"), QJsonValue::Null}}), Status::ok,
         [](const Asset& a) { EXPECT_EQ(a.genTool, QString()); }},
        // Kept in the row; only the collection and the membership need a safe value.
        {"unsafe folderId", withChanges(base, {{QStringLiteral("folderId"), QStringLiteral("../boards")}}),
         Status::ok, [](const Asset& a) { EXPECT_EQ(a.folderId, QStringLiteral("../boards")); }},
        {"empty exif", withChanges(base, {{QStringLiteral("exif"), QJsonObject()}}), Status::ok,
         [](const Asset& a) { EXPECT_EQ(a.exif, QStringLiteral("{}")); }},
        {"empty colors", withChanges(base, {{QStringLiteral("colors"), QJsonArray()}}), Status::ok,
         [](const Asset& a) { EXPECT_EQ(a.colors, QString()); }},
    };

    QTemporaryDir dir;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own numbered folder, so no file from an earlier case can affect it.
        const QString folder = writeFolder(dir, QString::number(index++), c.data);
        const ItemSidecar::ReadResult result = ItemSidecar::readItemFolder(folder);
        EXPECT_EQ(result.status, c.status);
        // An item is returned exactly when the status is ok, so callers can rely on either one.
        EXPECT_EQ(result.item.has_value(), c.status == Status::ok);
        if (result.item && c.check) c.check(result.item->asset);
        if (result.item) {
            // The reader leaves the modification time at zero whatever the sidecar says.
            EXPECT_EQ(result.item->asset.mtime, 0);
        }
    }
}

TEST(ItemSidecarReader, DeletionMarkerAndMissingFileSkipTheFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(ItemSidecar::write(fullAsset(), {}, dir.path()));
    // The marker is an empty file; its presence alone counts, and it wins over a valid
    // metadata.json in the same folder.
    QFile marker(dir.filePath(QStringLiteral("metadata.deleted.json")));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    EXPECT_EQ(ItemSidecar::readItemFolder(dir.path()).status, ItemSidecar::ReadStatus::deleted);
    // A folder with neither file is unreadable, not deleted, so the two cases stay apart.
    QTemporaryDir empty;
    EXPECT_EQ(ItemSidecar::readItemFolder(empty.path()).status, ItemSidecar::ReadStatus::unreadable);
}

TEST(ItemSidecarReader, PreciseDatesAreJudgedSeparately) {
    const auto dates =
        ItemSidecar::preciseDates(R"({"createdAtEpoch":1e11,"importedAtEpoch":1714566900.25})");
    // 1e11 is rejected as out of range, but the other date is still given.
    EXPECT_FALSE(dates.createdAt);
    ASSERT_TRUE(dates.importedAt);
    EXPECT_EQ(dates.importedAt->toMSecsSinceEpoch(), 1714566900250);
    // A text value in one field costs the other date too, although 5 is a number. This is the same
    // rule as the "epoch as text" case above.
    EXPECT_FALSE(ItemSidecar::preciseDates(R"({"createdAtEpoch":"1","importedAtEpoch":5})").importedAt);
    EXPECT_FALSE(ItemSidecar::preciseDates("not json").createdAt);
}

TEST(ItemSidecarRestore, FindsTagsByNameAndMakesPlaceholderCollections) {
    QTemporaryDir dir;
    sql::Connection db(dir.filePath(QStringLiteral("library.sqlite")), sql::OpenMode::ReadWriteCreate);
    // The tables must exist before the insert below and before anything is restored.
    catalogMigrator().migrate(db);
    // A tag with a known id makes reuse visible: had the restore made a second "sky", nothing
    // would be linked to T-SKY.
    db.execute(QStringLiteral("INSERT INTO tag (id, name) VALUES ('T-SKY', 'sky')"));

    ItemSidecar::RecoveredItem first;
    first.asset = fullAsset();
    first.asset.id = QStringLiteral("ITEM-1");
    first.asset.folderId = QStringLiteral("LOST-COLLECTION");
    first.tags = {QStringLiteral("sky"), QStringLiteral("new tag")};
    // The result is the id of the collection that had to be created, or nothing when none was
    // needed.
    EXPECT_EQ(ItemSidecar::insertRecovered(db, first), QStringLiteral("LOST-COLLECTION"));

    ItemSidecar::RecoveredItem second = first;
    second.asset.id = QStringLiteral("ITEM-2");
    second.tags = {QStringLiteral("new tag")};
    EXPECT_FALSE(ItemSidecar::insertRecovered(db, second)); // the collection exists now
    // The item is already in the database, so inserting it again throws. The counts below also
    // show that the failed call left no extra links behind.
    EXPECT_THROW(ItemSidecar::insertRecovered(db, second), sql::DatabaseError);

    // The lost collection's name and place cannot be known from the item, so a top-level
    // placeholder stands in for it, dated like the first item that needed it.
    auto folder = fetchOne<Folder>(db, QStringLiteral("SELECT * FROM folder WHERE id = 'LOST-COLLECTION'"));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->name, QStringLiteral("Recovered"));
    EXPECT_FALSE(folder->parentId);
    EXPECT_EQ(folder->sortOrder, 0);
    EXPECT_EQ(folder->createdAt, first.asset.createdAt);
    // Two tags in all: the existing "sky" and one "new tag", created for the first item and reused
    // for the second.
    EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT count(*) FROM tag")), 2);
    EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT count(*) FROM assetTag WHERE tagId = 'T-SKY'")), 1);
    EXPECT_EQ(db.scalarInt(QStringLiteral("SELECT count(*) FROM assetTag a JOIN tag t ON t.id = a.tagId "
                                          "WHERE t.name = 'new tag'")),
              2);
    // Both items are members, whether the collection was created for them or was already there.
    EXPECT_EQ(db.scalarInt(QStringLiteral(
                  "SELECT count(*) FROM collectionItem WHERE collectionId = 'LOST-COLLECTION'")),
              2);
}

TEST(LibraryJsonWriter, SortsEscapesAndFormatsNumbersStably) {
    json::Object inner{{QStringLiteral("b"), 2}, {QStringLiteral("a"), 1.5}};
    json::Object o{
        {QStringLiteral("z"), json::Array{}},
        {QStringLiteral("m"), std::move(inner)},
        {QStringLiteral("\U0001F600"), true}, // above U+FFFF: after U+FF5E in code-point order
        {QStringLiteral("\uFF5E"), false},
        {QStringLiteral("a"), QStringLiteral("x/y\"\\\n\x01")},
        {QStringLiteral("n"), json::Value()},
        {QStringLiteral("d"), json::Object{}},
        {QStringLiteral("i"), qint64(-9007199254740993)},
        {QStringLiteral("f"), 0.1},
        {QStringLiteral("w"), 160.0},
    };
    const auto compact = json::serialize(o, json::Style::compact);
    ASSERT_TRUE(compact);
    EXPECT_EQ(
        *compact,
        QByteArray(R"({"a":"x\/y\"\\\n\u0001","d":{},"f":0.1,"i":-9007199254740993,"m":{"a":1.5,"b":2},)"
                   R"("n":null,"w":160,"z":[],)") +
            "\"\xEF\xBD\x9E\":false,\"\xF0\x9F\x98\x80\":true}");
    const auto pretty =
        json::serialize(json::Object{{QStringLiteral("k"), json::Array{1, 2}}}, json::Style::pretty);
    EXPECT_EQ(*pretty, QByteArray("{\n  \"k\" : [\n    1,\n    2\n  ]\n}"));
    // JSON has no form for NaN or infinity, so the whole call gives no text, even when the bad
    // number sits inside an array or object.
    EXPECT_FALSE(json::serialize(json::Array{std::nan("")}, json::Style::compact));
    EXPECT_FALSE(json::serialize(json::Object{{QStringLiteral("x"), HUGE_VAL}}, json::Style::pretty));
    // Doubles read back as the same value.
    for (double v : {1714566896.789, 1e-7, 123456789.123456789, -0.5, 1e21}) {
        // Exact equality is intended: a double can need up to 17 significant digits, and writing
        // fewer would shift stored timestamps.
        const auto text = json::serialize(json::Array{v}, json::Style::compact);
        EXPECT_EQ(QJsonDocument::fromJson(*text).array().at(0).toDouble(), v);
    }
}

TEST(LibraryJsonDates, AcceptOnlyWholeSecondInternetDateTimes) {
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(1714566896, Qt::UTC);
    struct Case {
        const char* text;
        std::optional<QDateTime> expected;
    };
    // The offsets lead to the same instant: 14:34:56 less 2:00 and 10:04:56 plus 2:30 are both
    // 12:34:56 UTC. The refused texts include a zero fraction, lowercase letters, a day that does
    // not exist, hour 24, an offset without a colon, and full-width digits, which a Unicode-aware
    // digit test would let through.
    const Case cases[] = {
        {"2024-05-01T12:34:56Z", instant},
        {"2024-05-01T14:34:56+02:00", instant},
        {"2024-05-01T10:04:56-02:30", instant},
        {"2024-05-01T12:34:56.000Z", std::nullopt},
        {"2024-05-01T12:34:56", std::nullopt},
        {"2024-05-01 12:34:56Z", std::nullopt},
        {"2024-05-01t12:34:56z", std::nullopt},
        {"2024-02-30T12:34:56Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T12:34:56+0200", std::nullopt},
        {"", std::nullopt},
        {"１０２４-05-01T12:34:56Z", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json::parseIsoDate(QString::fromUtf8(c.text)), c.expected) << c.text;
    // Milliseconds are cut off, not rounded: .999 stays in the same second.
    EXPECT_EQ(json::formatIsoDate(instant.addMSecs(999)), QStringLiteral("2024-05-01T12:34:56Z"));
    // Before 1970 the cut still goes to the earlier second: -1.5 s becomes -2 s, hence 23:59:58.
    // Cutting toward zero would give 23:59:59.
    EXPECT_EQ(json::formatIsoDate(QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC)),
              QStringLiteral("1969-12-31T23:59:58Z"));
}

TEST(IdValidationRules, OnlyPlainNamesAreSafe) {
    const char* safe[] = {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", "a", "A_b-9"};
    // Dots are refused anywhere, not just as "..", and so are spaces, both slashes, non-ASCII
    // letters and a trailing line break, which a pattern ending in $ can miss.
    const char* unsafe[] = {"", "..", ".", "../x", "a/b", "a\\b", "a b", "a.json", "é", "a\n"};
    for (const char* id : safe)
        EXPECT_TRUE(IDValidation::isSafe(QString::fromUtf8(id))) << id;
    for (const char* id : unsafe)
        EXPECT_FALSE(IDValidation::isSafe(QString::fromUtf8(id))) << id;
    // 128 characters is the longest id accepted.
    EXPECT_TRUE(IDValidation::isSafe(QString(128, u'a')));
    EXPECT_FALSE(IDValidation::isSafe(QString(129, u'a')));
    // The null character is appended as a QChar because a C string would end at it, and the plain
    // "a" left over would pass.
    EXPECT_FALSE(IDValidation::isSafe(QStringLiteral("a") + QChar(0)));
}
