/*
 * Checks that catalog records survive the trip through SQLite and JSON unchanged, and that the
 * helpers around them follow fixed rules. Most record tests migrate a fresh temporary catalog,
 * write through a record's insert() or through raw SQL, read back with fetchOne or fetchAll, and
 * compare whole records or stored bytes. The content hash gets tests of its own, since its compact
 * form must not be noticeable from outside. The remaining tests cover display helpers, enum names,
 * JSON integers and the splitting of long id lists into several statements. No state is shared
 * between tests, so they can run in any order.
 */
#include "catalog/CatalogSchema.h"
#include "catalog/Enums.h"
#include "catalog/LibraryJson.h"
#include "catalog/RecordRows.h"
#include "catalog/Records.h"
#include "catalog/sql/JsonValues.h"
#include "support/TestLibrary.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace ostrel;

namespace {

// An empty catalog at the current schema, fresh for each instance. The member order matters: the
// connection needs the directory to exist first and must close before the directory is removed.
struct MigratedCatalog {
    QTemporaryDir dir;
    sql::Connection db{dir.filePath(QStringLiteral("library.sqlite")), sql::OpenMode::ReadWriteCreate};
    MigratedCatalog() { catalogMigrator().migrate(db); }
};

} // namespace

// Sets fields away from their usual values so that a column left out of the insert or the read
// makes the comparison fail.
TEST(Records, AssetRoundTripsThroughItsRowWithEveryField) {
    MigratedCatalog c;
    Asset a = test::makeAsset(QStringLiteral("A"), QStringLiteral("Ünïcode name"));
    a.folderId = QStringLiteral("F");
    a.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    a.exif = QStringLiteral("{\"ISO\":\"100\"}");
    a.kind = QStringLiteral("video");
    a.duration = 12.5;
    a.animated = true;
    // 12.5 and .25 are exact in binary floating point, so the doubles can be compared for equality
    // after the round trip without a tolerance.
    a.mtime = 1700000000.25;
    a.missing = true;
    a.storage = QStringLiteral("referenced");
    a.parentId = QStringLiteral("P");
    a.insert(c.db);
    const auto back = fetchOne<Asset>(c.db, QStringLiteral("SELECT * FROM asset WHERE id = 'A'"));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, a);
    // Equal records must hash alike, or a QSet or QHash would treat the row read back as a
    // different record.
    EXPECT_EQ(qHash(*back), qHash(a));
    EXPECT_EQ(c.db.scalarText(QStringLiteral("SELECT createdAt FROM asset")), QStringLiteral("2023-11-14 22:13:20.123"));
    // The table has a column the record does not carry; insert() must leave it NULL.
    EXPECT_EQ(c.db.scalarInt(QStringLiteral("SELECT count(*) FROM asset WHERE watchFolderId IS NULL")), 1);

    Asset other = a;
    // Changes one field at a time, starting again from `a`, so each inequality rests on that field
    // alone.
    other.mtime += 1;
    EXPECT_NE(other, a);
    other = a;
    other.missing = false;
    EXPECT_NE(other, a);
}

// The content hash is kept as bytes and the rarely read texts as UTF-8, but a row another writer
// left in any form reads and writes back byte for byte.
TEST(Records, StoredTextsOfAnyFormWriteBackByteForByte) {
    const QString lowerHash = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    struct Case {
        const char* what;
        QString hash;
        QString text; // stored in every compact text column
    };
    // Only the first hash is 64 lower-case hex digits. The others break that form in one respect
    // each: letter case, length, or content at the right length, as with 64 times "g" or 62 digits
    // between two spaces. The texts include "e" followed by a combining accent, which must not be
    // merged into a single character on the way.
    const Case cases[] = {
        {"the usual hash, plain text", lowerHash, QStringLiteral("a plain prompt")},
        {"upper-case hash, accents", lowerHash.toUpper(), QStringLiteral("Éclair à la crème, ÿ")},
        {"mixed-case hash, emoji and a combining mark", QStringLiteral("A") + lowerHash.mid(1),
         QStringLiteral("🦉 owl e\u0301")},
        {"one digit short, a text with NUL-free control characters", lowerHash.left(63),
         QStringLiteral("tab\there\nnew line")},
        {"one digit long, JSON text", lowerHash + QStringLiteral("0"), QStringLiteral("{\"ISO\":\"100\"}")},
        {"not hex, CJK", QString(64, QLatin1Char('g')), QStringLiteral("漢字かな")},
        {"hex with spaces, a long text", QStringLiteral(" ") + lowerHash.left(62) + QStringLiteral(" "),
         QString(5000, QLatin1Char('x'))},
        {"no hash, no text", QString(), QString()},
    };
    // hex() shows the stored bytes, so a change of letter case or of Unicode form cannot hide. It
    // gives an empty string for both NULL and empty text, which is why typeof(folderId) is added
    // to tell the two apart.
    const QString columns = QStringLiteral(
        "hex(contentHash), hex(notes), hex(colors), hex(exif), hex(sourceURL), hex(pHash), hex(prompt), "
        "hex(genParams), hex(negPrompt), hex(ext), hex(format), hex(kind), hex(storage), hex(genModel), "
        "hex(genTool), hex(sourcePath), hex(fileID), hex(parentId), hex(folderId), typeof(folderId)");
    // Must match the number of expressions in `columns`, which is nineteen hex() calls and one
    // typeof().
    const int columnCount = 20;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        MigratedCatalog c;
        test::makeAsset(QStringLiteral("A")).insert(c.db);
        // Written as another program would write it, not through the record.
        c.db.execute(QStringLiteral("UPDATE asset SET contentHash = ?, notes = ?1 || '.', colors = ?2, exif = ?2, "
                                    "sourceURL = ?2, pHash = ?2, prompt = ?2, genParams = ?2, negPrompt = ?2, "
                                    "ext = ?2, format = ?2, kind = ?2, storage = ?2, genModel = ?2, genTool = ?2, "
                                    "sourcePath = ?2, fileID = ?2, parentId = ?2, folderId = ?2"),
                     {t.hash, t.text});
        // Reads the first row without a filter, so it must be called while the table holds exactly
        // one.
        const auto stored = [&] {
            sql::Statement s = c.db.prepare(QStringLiteral("SELECT %1 FROM asset").arg(columns));
            EXPECT_TRUE(s.step());
            QStringList values;
            for (int i = 0; i < columnCount; ++i)
                values << s.text(i);
            return values;
        };
        const QStringList before = stored();
        const auto read = fetchOne<Asset>(c.db, QStringLiteral("SELECT * FROM asset"));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->contentHash.hex(), t.hash);
        EXPECT_EQ(read->contentHash.isEmpty(), t.hash.isEmpty());
        EXPECT_EQ(read->prompt.text(), t.text);
        EXPECT_EQ(read->notes.text(), t.hash + QStringLiteral("."));
        EXPECT_EQ(read->genModel.text(), t.text);
        EXPECT_EQ(read->sourcePath.text(), t.text);
        ASSERT_TRUE(read->folderId); // an empty text is not NULL
        EXPECT_EQ(read->folderId->text(), t.text);
        // Assigned from the text it read, the record is the same record.
        Asset copy = *read;
        // These assignments go through QString rather than through the reader's bytes. Both routes
        // have to end in the same internal form, or equality and hashing would depend on where a
        // value came from.
        copy.contentHash = read->contentHash.hex();
        copy.prompt = read->prompt.text();
        copy.genModel = read->genModel.text();
        copy.sourcePath = read->sourcePath.text();
        copy.folderId = read->folderId->text();
        EXPECT_EQ(copy, *read);
        EXPECT_EQ(qHash(copy), qHash(*read));

        // The row must go first, because inserting a second one with id A would abort on the
        // conflict.
        c.db.exec(QStringLiteral("DELETE FROM asset"));
        read->insert(c.db);
        // The second row was written from the record alone, so equal bytes show that reading lost
        // nothing.
        EXPECT_EQ(stored(), before);
    }
}

// Hashes are equal exactly when their stored texts are, packed or not.
TEST(Records, ContentHashesCompareAsTheirStoredTexts) {
    const QString lower = QStringLiteral("ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100");
    // The upper-case text names the same digest as the lower-case one but has to stay unequal:
    // were it packed too, hex() would give it back in lower case and the stored text would change.
    // The 63-digit, empty and one-letter texts cover hashes that cannot be packed.
    const QString texts[] = {lower, lower.toUpper(), lower.left(63), QString(), QStringLiteral("x")};
    for (const QString& a : texts)
        for (const QString& b : texts) {
            SCOPED_TRACE((a + QStringLiteral(" vs ") + b).toStdString());
            EXPECT_EQ(ContentHash(a) == ContentHash(b), a == b);
            // Comparing with a plain QString must give the same answer as wrapping that string
            // first.
            EXPECT_EQ(ContentHash(a) == b, a == b);
            if (a == b) {
                // Checked for equal texts only, since different values are allowed to share a hash
                // value.
                EXPECT_EQ(qHash(ContentHash(a)), qHash(ContentHash(b)));
            }
        }
    const std::string utf8 = lower.toStdString();
    EXPECT_EQ(ContentHash::fromUtf8(utf8), ContentHash(lower));
    EXPECT_EQ(ContentHash::fromUtf8(utf8).hex(), lower);
}

// Read from the catalog's bytes, a hash is packed exactly when its text would be: 64 lower-case hex
// digits, a byte next to either digit range or outside ASCII anywhere keeps the text as it stands.
TEST(Records, ContentHashesReadFromBytesPackAsTheirTexts) {
    const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::vector<std::string> texts{digits, std::string(64, '0'), std::string(64, 'f'), std::string(63, 'a'),
                                   std::string(65, 'a'), ""};
    // The neighbours of the accepted ranges catch an off-by-one in a range check: "/" and ":"
    // enclose 0 to 9, "`" and "g" enclose a to f. "@", "A" and "F" catch a check that accepts
    // upper case, and the NUL one that takes the text for a C string.
    for (const char odd : {'/', ':', '@', 'A', 'F', '`', 'g', ' ', '\0'})
        for (const size_t at : {size_t(0), size_t(1), size_t(32), size_t(63)}) {
            std::string text = digits;
            text[at] = odd;
            texts.push_back(text);
        }
    // Here the byte length is right but the character length is not, so a reader working on bytes
    // cannot go by length and has to refuse the two non-ASCII bytes themselves.
    texts.push_back(digits.substr(0, 62) + "\xc3\xa9"); // 64 bytes, 63 characters
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // The size is passed explicitly because some texts contain a NUL, at which a conversion
        // without a length would stop.
        const QString asText = QString::fromUtf8(text.data(), qsizetype(text.size()));
        const ContentHash read = ContentHash::fromUtf8(text);
        EXPECT_EQ(read, ContentHash(asText));
        EXPECT_EQ(read.hex(), asText);
    }
}

TEST(Records, ReadingAnAssetNeedsEveryColumnButFolderId) {
    MigratedCatalog c;
    test::makeAsset(QStringLiteral("A")).insert(c.db);
    // Without folderId (and with the extra watchFolderId) the row still reads.
    const auto noFolder = fetchOne<Asset>(
        c.db, QStringLiteral("SELECT id, name, ext, format, width, height, byteSize, rating, notes, colors, createdAt, "
                             "importedAt, exif, sourceURL, contentHash, pHash, kind, duration, sourcePath, animated, "
                             "mtime, missing, storage, fileID, prompt, genModel, genParams, negPrompt, genTool, "
                             "parentId, watchFolderId FROM asset"));
    ASSERT_TRUE(noFolder);
    // A missing folderId column reads as no folder instead of as an error, the one exception to
    // the rule that a missing column throws.
    EXPECT_FALSE(noFolder->folderId.has_value());

    EXPECT_THROW(fetchOne<Asset>(c.db, QStringLiteral("SELECT id, name FROM asset")), sql::DecodingError);
    // SQLite keeps text that is not a number even in a numeric column, so such a row can exist and
    // the reader has to reject it rather than read it as 0.
    c.db.exec(QStringLiteral("UPDATE asset SET width = 'wide'"));
    EXPECT_THROW(fetchOne<Asset>(c.db, QStringLiteral("SELECT * FROM asset")), sql::DecodingError);
    // width is made valid again so that the date is the only thing left to fail on.
    c.db.exec(QStringLiteral("UPDATE asset SET width = 1, createdAt = 'yesterday'"));
    EXPECT_THROW(fetchOne<Asset>(c.db, QStringLiteral("SELECT * FROM asset")), sql::DecodingError);
}

// A conflict has to surface as an error: neither replacing the old row nor silently dropping the
// new one would be acceptable.
TEST(Records, InsertAbortsOnConflictAndKeepsTheRow) {
    MigratedCatalog c;
    test::makeAsset(QStringLiteral("A"), QStringLiteral("first")).insert(c.db);
    try {
        test::makeAsset(QStringLiteral("A"), QStringLiteral("second")).insert(c.db);
        FAIL() << "duplicate id inserted";
    } catch (const sql::DatabaseError& e) {
        // The primary code is the low byte of SQLite's extended code. A unique violation, for
        // instance, is 2067 = 8 * 256 + 19, and 19 is SQLITE_CONSTRAINT, so the check holds
        // whichever kind of constraint was hit.
        EXPECT_EQ(e.primaryCode(), SQLITE_CONSTRAINT);
    }
    EXPECT_EQ(c.db.scalarText(QStringLiteral("SELECT name FROM asset")), QStringLiteral("first"));

    Tag{QStringLiteral("T1"), QStringLiteral("red")}.insert(c.db);
    // The ids differ and the names match, so it is the name that must be unique. The extra
    // parentheses keep the macro from splitting its argument at the commas inside the braces.
    EXPECT_THROW((Tag{QStringLiteral("T2"), QStringLiteral("red")}.insert(c.db)), sql::DatabaseError);
}

TEST(Records, OtherCatalogRecordsRoundTrip) {
    MigratedCatalog c;
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1600000000000, Qt::UTC);
    const Folder top{QStringLiteral("F1"), QStringLiteral("Trips"), std::nullopt, 2, when, QStringLiteral("A1B2C3")};
    // The two folders cover both states of the optional third field, unset and "F1". The null
    // colour here comes back equal because Qt compares a null and an empty QString as equal.
    const Folder child{QStringLiteral("F2"), QStringLiteral("Rome"), QStringLiteral("F1"), 0, when, QString()};
    top.insert(c.db);
    child.insert(c.db);
    EXPECT_EQ(fetchAll<Folder>(c.db, QStringLiteral("SELECT * FROM folder ORDER BY id")), (std::vector<Folder>{top, child}));
    const SmartFilter smart{QStringLiteral("S"), QStringLiteral("Big"), QStringLiteral("{}"), when};
    smart.insert(c.db);
    EXPECT_EQ(fetchOne<SmartFilter>(c.db, QStringLiteral("SELECT * FROM smartFolder")), smart);
    // Neither asset A nor tag T exists in this catalog, so the row has to be accepted without
    // them.
    const AssetTag tagging{QStringLiteral("A"), QStringLiteral("T")};
    tagging.insert(c.db);
    EXPECT_EQ(fetchOne<AssetTag>(c.db, QStringLiteral("SELECT * FROM assetTag")), tagging);
    // `top` appears twice and must collapse into one element, which takes equality and qHash that
    // agree.
    EXPECT_EQ((QSet<Folder>{top, child, top}).size(), 2);
}

TEST(Records, PromptSnippetJson) {
    const PromptSnippet made = PromptSnippet::make(QStringLiteral("soft light"));
    // 36 is the length of a UUID written with hyphens and without braces.
    EXPECT_EQ(made.id.size(), 36);
    // The clock moves between the two calls, so a few seconds of difference are allowed.
    EXPECT_LE(qAbs(made.createdAt.secsTo(QDateTime::currentDateTimeUtc())), 5);
    // 2001-01-01 plus 60 seconds.
    const auto fromJson = [](const char* text) {
        return PromptSnippet::fromJson(QJsonDocument::fromJson(text).object());
    };
    const PromptSnippet read = fromJson(R"({"id":"X","text":"t","createdAt":60})");
    // 2001-01-01 UTC is 978307200 seconds after the Unix epoch; 60 more, in milliseconds, give
    // this number. Reading the value as Unix time would land in 1970.
    EXPECT_EQ(read.createdAt.toMSecsSinceEpoch(), 978307260000);
    EXPECT_EQ(PromptSnippet::fromJson(read.toJson()), read);
    EXPECT_THROW(fromJson(R"({"id":"X","text":"t"})"), sql::DecodingError);
    // A number where text is expected is refused, not turned into "1".
    EXPECT_THROW(fromJson(R"({"id":"X","text":1,"createdAt":0})"), sql::DecodingError);
}

TEST(DisplayHelpers, ColorListExifAndGenerationPairs) {
    Asset a = test::makeAsset(QStringLiteral("A"));
    a.colors = QStringLiteral("A1B2C3,, d4e5f6,");
    // The text splits at commas into "A1B2C3", "", " d4e5f6" and "". The empty pieces are dropped,
    // but the leading space of the third stays, as pieces are not trimmed.
    EXPECT_EQ(a.colorList(), (std::vector<QString>{QStringLiteral("A1B2C3"), QStringLiteral(" d4e5f6")}));
    a.colors.clear();
    EXPECT_TRUE(a.colorList().empty());

    // Only an object whose values are all strings yields pairs. One null beside a good entry
    // empties the whole list, and text that does not parse gives an empty list, not an exception.
    for (const char* bad : {"", "[1,2]", "{\"a\":1}", "{\"a\":\"x\",\"b\":null}", "not json"}) {
        a.exif = QString::fromUtf8(bad);
        EXPECT_TRUE(a.exifPairs().empty()) << bad;
    }
    a.exif = QStringLiteral(R"({"b":"2","a":"1","Z":"0"})");
    const auto exif = a.exifPairs();
    ASSERT_EQ(exif.size(), 3u);
    // Keys are ordered by character code, so the upper-case "Z" (0x5A) comes before "a" (0x61).
    EXPECT_EQ(exif[0].key, QStringLiteral("Z"));
    EXPECT_EQ(exif[1].key, QStringLiteral("a"));
    EXPECT_EQ(exif[2].key, QStringLiteral("b"));

    a.genParams = QStringLiteral(R"({"Seed":"1","Model":"m","Steps":"20","sampler":"k","CFG":"7"})");
    QStringList keys;
    for (const auto& p : a.genPairs()) keys << p.key;
    // Known keys come first in a fixed order that is not alphabetical, and a key outside it, such
    // as "sampler", follows them.
    EXPECT_EQ(keys, QStringList({"Steps", "CFG", "Seed", "Model", "sampler"}));
    a.genParams = QStringLiteral(R"({"b":"1","a":"2"})");
    keys.clear();
    for (const auto& p : a.genPairs()) keys << p.key;
    // With no known key present, the rest are in alphabetical order.
    EXPECT_EQ(keys, QStringList({"a", "b"}));
}

TEST(DisplayHelpers, IsAiLooksAtPromptModelAndToolOnly) {
    Asset a = test::makeAsset(QStringLiteral("A"));
    EXPECT_FALSE(a.isAI());
    a.negPrompt = QStringLiteral("blurry");
    a.genParams = QStringLiteral(R"({"Steps":"20"})");
    // A negative prompt and generation parameters are not enough to count as AI-made; naming the
    // tool below is.
    EXPECT_FALSE(a.isAI());
    a.genTool = QStringLiteral("ComfyUI");
    EXPECT_TRUE(a.isAI());
}

TEST(Enums, SelEqualityHashingAndRawValues) {
    EXPECT_EQ(Sel::all(), Sel::all());
    EXPECT_EQ(Sel::folder(QStringLiteral("ab")), Sel::folder(QStringLiteral("ab")));
    EXPECT_NE(Sel::folder(QStringLiteral("ab")), Sel::folder(QStringLiteral("AB")));
    // The kind of a selection is part of its identity: a folder and a tag with the same id are
    // different selections, as are ids that differ only in case.
    EXPECT_NE(Sel::folder(QStringLiteral("ab")), Sel::tag(QStringLiteral("ab")));
    EXPECT_EQ((QSet<Sel>{Sel::duplicates(), Sel::unsorted(), Sel::all(), Sel::all()}).size(), 3);

    EXPECT_EQ(layoutModeFromRaw(QStringLiteral("grid")), LayoutMode::grid);
    // Raw names match exactly, letter case included, and an unknown name gives no value instead of
    // a default.
    EXPECT_FALSE(layoutModeFromRaw(QStringLiteral("Grid")).has_value());
    EXPECT_EQ(viewModeFromRaw(QStringLiteral("board")), ViewMode::board);
    EXPECT_EQ(assetKindFromRaw(QStringLiteral("video")), AssetKind::video);
    EXPECT_FALSE(assetKindFromRaw(QStringLiteral("Video")).has_value());
    // assetKindOrImage() is the lenient counterpart: an empty, wrongly cased or unknown kind
    // counts as an image, and as images have no badge, such an item shows none.
    for (const char* raw : {"", "Video", "sculpture"}) {
        EXPECT_EQ(assetKindOrImage(QString::fromLatin1(raw)), AssetKind::image);
        EXPECT_FALSE(badgeIcon(assetKindOrImage(QString::fromLatin1(raw))).has_value());
    }
    EXPECT_EQ(badgeIcon(AssetKind::pdf), QStringLiteral("doc.richtext"));
    EXPECT_EQ(rawValue(AssetKind::document), QStringLiteral("document"));
}

// Every JSON the library reads (catalog columns, item and board sidecars, the lock file) takes integers
// by one rule: a whole number within 64 bits.
TEST(JsonIntegers, OneRuleForTheThrowingAndTheMarkingReader) {
    // What counts is the value, not the spelling: "5.0" and "1e3" are whole numbers and pass,
    // "5.5" does not. 9.2e18 still fits below the 64-bit limit of about 9.223e18, while 1e19
    // exceeds it in either direction. Strings and booleans are not converted.
    const std::pair<const char*, std::optional<qint64>> cases[] = {
        {"5", 5},
        {"5.0", 5},
        {"-0", 0},
        {"5.5", std::nullopt},
        {"1e3", 1000},
        {"9.2e18", Q_INT64_C(9200000000000000000)},
        {"1e19", std::nullopt},
        {"-1e19", std::nullopt},
        {"\"5\"", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const QJsonObject o =
            QJsonDocument::fromJson(QByteArray("{\"n\":") + text + QByteArray("}")).object();
        // Without this, JSON that failed to parse would leave an empty object, and the key would
        // merely be absent instead of invalid.
        ASSERT_TRUE(o.contains(QStringLiteral("n")));
        json::ObjectReader reader(o);
        EXPECT_EQ(reader.optionalInteger(QStringLiteral("n")), expected);
        // The ObjectReader does not throw: it returns no value and remembers the failure, so the
        // caller has to ask ok(). That is how a bad value is told from an absent one, as both
        // return nullopt.
        EXPECT_EQ(reader.ok(), expected.has_value());
        if (expected) {
            EXPECT_EQ(json::integer(o, "n"), expected);
        } else {
            EXPECT_EQ(reader.failedKey(), QStringLiteral("n"));
            EXPECT_THROW(json::integer(o, "n"), sql::DecodingError);
        }
    }
    // Null is absent for optional keys in both; a required key must be there.
    const QJsonObject withNull = QJsonDocument::fromJson("{\"n\":null}").object();
    EXPECT_EQ(json::integer(withNull, "n"), std::nullopt);
    json::ObjectReader reader(withNull);
    EXPECT_EQ(reader.optionalInteger(QStringLiteral("n")), std::nullopt);
    EXPECT_TRUE(reader.ok());
    // The same reader was still ok() after the optional read of this null, so the failure seen
    // next comes from asking for the key as required.
    reader.integer(QStringLiteral("n"));
    EXPECT_FALSE(reader.ok());
}

TEST(SqlInList, ChunksBindEveryIdOnceAcrossChunkBoundaries) {
    QTemporaryDir dir;
    sql::Connection db{dir.filePath(QStringLiteral("ids.sqlite")), sql::OpenMode::ReadWriteCreate};
    db.exec(QStringLiteral("CREATE TABLE t (id TEXT PRIMARY KEY)"));
    QStringList all;
    {
        sql::Transaction fill(db, sql::Transaction::Kind::Immediate);
        for (int i = 0; i < 1801; ++i) {
            all.append(QStringLiteral("id%1").arg(i));
            db.execute(QStringLiteral("INSERT INTO t VALUES (?)"), {all.last()});
        }
        fill.commit();
    }
    // Sizes around the chunk boundary, plus an id the table lacks.
    for (qsizetype count :
         {qsizetype(0), qsizetype(1), sql::inListChunk, sql::inListChunk + 1, qsizetype(1801)}) {
        QStringList ids = all.mid(0, count);
        // The unknown id makes the list one longer than `count`: a count of one full chunk spills
        // into a second, and a count of 0 still gives one chunk, so `sizes` is not empty when its
        // maximum is taken below.
        ids.append(QStringLiteral("missing"));
        QList<qsizetype> sizes;
        QStringList found;
        sql::forEachChunk(ids, sql::inListChunk, [&](const QStringList& chunk) {
            sizes.append(chunk.size());
            // The placeholders go between the two pieces of SQL, as many as the chunk has ids.
            // Sorting by rowid returns insertion order within a chunk, and since chunks follow the
            // order of the list, the joined results can be compared with `all` directly.
            sql::Statement s = sql::prepareIn(db, QStringLiteral("SELECT id FROM t WHERE id IN ("), chunk,
                                              QStringLiteral(") ORDER BY rowid"));
            while (s.step())
                found.append(s.text(0));
        });
        EXPECT_EQ(found, all.mid(0, count)) << count;
        // Division rounded up. For a list one longer than a chunk of size n, (n + 1 + n - 1) / n
        // is 2.
        EXPECT_EQ(sizes.size(), (ids.size() + sql::inListChunk - 1) / sql::inListChunk) << count;
        EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), sql::inListChunk) << count;
    }
    int calls = 0;
    // An empty list must not call back at all, so callers need no check of their own before
    // running a statement per chunk.
    sql::forEachChunk(QStringList{}, sql::inListChunk, [&](const QStringList&) { ++calls; });
    EXPECT_EQ(calls, 0);

    // A list bound after another parameter: bindIds answers where the next one goes.
    sql::Statement s = db.prepare(QStringLiteral("SELECT count(*) FROM t WHERE id IN (?,?) AND id <> ?"));
    // Parameters count from 1: two ids take 1 and 2, which leaves 3 for the next value.
    EXPECT_EQ(sql::bindIds(s, {QStringLiteral("id1"), QStringLiteral("id2")}), 3);
    s.bind(3, QStringLiteral("id2"));
    ASSERT_TRUE(s.step());
    // id1 and id2 both match the list, and the last condition removes id2, which leaves one row. A
    // value bound to the wrong place would change the count.
    EXPECT_EQ(s.int64(0), 1);
}
