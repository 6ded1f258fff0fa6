/*
 * Checks the JSON files that mirror each collection's board next to the catalog. On the way out,
 * build gathers a collection's members, cards and elements from the database and write puts them
 * in boards/<id>.json; on the way back, decode parses the bytes, restore applies the limits, and
 * readFile does both for a path. Two kinds of bad input are told apart: values that are merely out
 * of range are clamped or dropped one at a time, while a malformed file is refused whole. The
 * catalog tests use a real migrated database, and the reader tests need just JSON and a temporary
 * folder.
 */
#include "catalog/BoardSidecar.h"
#include "catalog/CatalogSchema.h"
#include "support/TestLibrary.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;
namespace Board = BoardSidecarFile;

namespace {

// This is 2024-05-01T12:34:56 UTC, the same moment as the text in boardJson, so dates can be
// compared across both.
const QDateTime created = QDateTime::fromSecsSinceEpoch(1714566896, Qt::UTC);

// The extra 400 ms show that the file keeps whole seconds, and the slash in the name shows how the
// writer escapes it.
Folder collection(const QString& id) {
    Folder f;
    f.id = id;
    f.name = QStringLiteral("Mood / board");
    f.sortOrder = 3;
    f.createdAt = created.addMSecs(400);
    return f;
}

// Belongs to collection C1 whatever id it gets, and leaves color and extra unset. The z is a
// parameter because the order of elements in the file depends on it.
CanvasElement element(const QString& id, const QString& kind, qint64 z) {
    CanvasElement e;
    e.id = id;
    e.collectionId = QStringLiteral("C1");
    e.kind = kind;
    e.x = 10.5;
    e.y = -20;
    e.w = 200;
    e.h = 120;
    e.z = z;
    e.text = QStringLiteral("hello");
    return e;
}

// A missing or unparsable file gives an empty object, so the caller's checks on its keys fail
// rather than crash.
QJsonObject fileObject(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Creates the folder first and replaces earlier content, so one path can be rewritten within a
// test. It returns void because ASSERT_TRUE needs that in the function where it is used.
void writeText(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// A valid board with the required keys alone: parentId and color are left out, and tests add them
// or spoil a value as needed.
QJsonObject boardJson(const QJsonArray& items, const QJsonArray& elements = {}) {
    return QJsonObject{{QStringLiteral("id"), QStringLiteral("C1")},
                       {QStringLiteral("name"), QStringLiteral("Board")},
                       {QStringLiteral("sortOrder"), 0},
                       {QStringLiteral("createdAt"), QStringLiteral("2024-05-01T12:34:56Z")},
                       {QStringLiteral("items"), items},
                       {QStringLiteral("elements"), elements}};
}

// Turns the object into bytes first, so that a case passes through the same decoding as a file's
// content. Null means that decoding refused it or that restoring did.
std::optional<Board::RestoredBoard> readJson(const QJsonObject& object) {
    const auto board = Board::decode(QJsonDocument(object).toJson());
    if (!board) return std::nullopt;
    return Board::restore(*board);
}

// Leaves out w, h and z, so what comes back for them are the reader's defaults.
QJsonObject card(double x, double y) {
    return QJsonObject{
        {QStringLiteral("assetId"), QStringLiteral("A")}, {QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
}

} // namespace

class BoardSidecarCatalogTest : public ::testing::Test {
protected:
    // The folder must be declared before the connection: the connection's path is built from it,
    // and members are destroyed in reverse order, so the database closes before its folder is
    // removed.
    QTemporaryDir dir;
    sql::Connection db{dir.filePath(QStringLiteral("library.sqlite")), sql::OpenMode::ReadWriteCreate};
    void SetUp() override { catalogMigrator().migrate(db); }
};

TEST_F(BoardSidecarCatalogTest, EmptyCollectionWritesEmptyListsAndNoOptionalKeys) {
    const Folder c = collection(QStringLiteral("C0"));
    c.insert(db);
    ASSERT_TRUE(Board::write(dir.path(), Board::build(db, c)));
    const QString path = dir.filePath(QStringLiteral("boards/C0.json"));
    const QJsonObject o = fileObject(path);
    // QJsonObject lists its keys in alphabetical order. Neither parentId nor color appears, since
    // an unset value is left out instead of being written empty.
    EXPECT_EQ(o.keys(), (QStringList{"createdAt", "elements", "id", "items", "name", "sortOrder"}));
    EXPECT_EQ(o.value(QStringLiteral("items")), QJsonValue(QJsonArray()));
    EXPECT_EQ(o.value(QStringLiteral("createdAt")).toString(), QStringLiteral("2024-05-01T12:34:56Z"));
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    // The raw bytes are compared because parsing would hide both the escaped slash and the spaces
    // around the colon.
    EXPECT_TRUE(file.readAll().contains(R"("name" : "Mood \/ board")"));
}

TEST_F(BoardSidecarCatalogTest, MembersCardsAndElementsRoundTrip) {
    Folder c = collection(QStringLiteral("C1"));
    c.parentId = QStringLiteral("PARENT");
    c.color = QStringLiteral("A1B2C3");
    c.insert(db);
    // Both assets are members, but only A-CARD gets a card below. A member without a card has to
    // survive the round trip as such.
    for (const char* id : {"A-CARD", "A-BARE"}) {
        test::makeAsset(QString::fromLatin1(id)).insert(db);
        db.execute(QStringLiteral("INSERT INTO collectionItem (collectionId, assetId) VALUES ('C1', ?)"),
                   {id});
    }
    CanvasItem withCard{QStringLiteral("C1"), QStringLiteral("A-CARD"), 12.25, -40, 300, 200, 7};
    withCard.insert(db);
    // This card has no row in collectionItem, so its asset is not a member and must not reach the
    // file. That is why two items are expected and not three.
    CanvasItem{QStringLiteral("C1"), QStringLiteral("NOT-MEMBER"), 0, 0, 160, 160, 1}.insert(db);
    // Inserted with the higher z first, so that the order in the file, -2 before 9, must come from
    // sorting by z and not from insertion.
    element(QStringLiteral("E-TOP"), QStringLiteral("note"), 9).insert(db);
    element(QStringLiteral("E-LOW"), QStringLiteral("swatch"), -2).insert(db);

    const BoardSidecar built = Board::build(db, c);
    ASSERT_TRUE(Board::write(dir.path(), built));
    const QJsonObject o = fileObject(dir.filePath(QStringLiteral("boards/C1.json")));
    EXPECT_EQ(o.value(QStringLiteral("parentId")).toString(), QStringLiteral("PARENT"));
    EXPECT_EQ(o.value(QStringLiteral("color")).toString(), QStringLiteral("A1B2C3"));
    const QJsonArray items = o.value(QStringLiteral("items")).toArray();
    ASSERT_EQ(items.size(), 2);
    for (const QJsonValue& v : items) {
        const QJsonObject item = v.toObject();
        if (item.value(QStringLiteral("assetId")) == QStringLiteral("A-BARE"))
            EXPECT_EQ(item.keys(), QStringList{QStringLiteral("assetId")});
        else
            EXPECT_EQ(item.keys(), (QStringList{"assetId", "h", "w", "x", "y", "z"}));
    }
    const QJsonArray elements = o.value(QStringLiteral("elements")).toArray();
    ASSERT_EQ(elements.size(), 2);
    EXPECT_EQ(elements[0].toObject().value(QStringLiteral("id")).toString(), QStringLiteral("E-LOW"));
    // All eleven fields are written for an element, the empty ones included, unlike a collection's
    // optional keys.
    EXPECT_EQ(elements[0].toObject().size(), 11);

    const auto restored = Board::readFile(dir.filePath(QStringLiteral("boards/C1.json")));
    ASSERT_TRUE(restored);
    // Everything but the time must come back unchanged; the 400 ms are lost in writing.
    Folder expected = c;
    expected.createdAt = created; // whole seconds in the file
    EXPECT_EQ(restored->collection, expected);
    ASSERT_EQ(restored->members.size(), 2u);
    for (const Board::RestoredMember& m : restored->members) {
        if (m.assetId == QStringLiteral("A-CARD"))
            EXPECT_EQ(m.card, withCard);
        else
            EXPECT_FALSE(m.card);
    }
    ASSERT_EQ(restored->elements.size(), 2u);
    EXPECT_EQ(restored->elements[1], element(QStringLiteral("E-TOP"), QStringLiteral("note"), 9));
}

TEST(BoardSidecarReader, CardsAreClampedAndDefaulted) {
    struct Case {
        const char* what;
        QJsonObject item;
        std::optional<CanvasItem> card;
    };
    auto expected = [](double x, double y, double w, double h, qint64 z) {
        return CanvasItem{QStringLiteral("C1"), QStringLiteral("A"), x, y, w, h, z};
    };
    // Takes the object by value, so each case changes its own copy.
    auto with = [](QJsonObject o, const char* key, const QJsonValue& v) {
        o.insert(QLatin1String(key), v);
        return o;
    };
    // A card needs both x and y; without them the asset is a member only. A width of zero or less
    // falls back to 160, while 50000 is cut to the maximum of 20000. Positions stop at plus or
    // minus 1e6 and z at 1000000. One card at (0, 0) is a real position and is kept.
    const Case cases[] = {
        {"member only", QJsonObject{{QStringLiteral("assetId"), QStringLiteral("A")}}, std::nullopt},
        {"x without y",
         QJsonObject{{QStringLiteral("assetId"), QStringLiteral("A")}, {QStringLiteral("x"), 5}},
         std::nullopt},
        {"x and y only", card(5, 6), expected(5, 6, 160, 160, 0)},
        {"w 0", with(card(5, 6), "w", 0), expected(5, 6, 160, 160, 0)},
        {"w -5", with(card(5, 6), "w", -5), expected(5, 6, 160, 160, 0)},
        {"w 50000", with(card(5, 6), "w", 50000), expected(5, 6, 20000, 160, 0)},
        {"huge x", card(1e308, -1e308), expected(1e6, -1e6, 160, 160, 0)},
        {"huge z", with(card(5, 6), "z", 9e15), expected(5, 6, 160, 160, 1000000)},
        {"single card at the origin", card(0, 0), expected(0, 0, 160, 160, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto restored = readJson(boardJson(QJsonArray{c.item}));
        ASSERT_TRUE(restored);
        ASSERT_EQ(restored->members.size(), 1u);
        EXPECT_EQ(restored->members[0].card, c.card);
    }

    // Cards piled at the origin by an older writer stay members without cards.
    QJsonObject sized = card(0, 0);
    sized.insert(QStringLiteral("w"), 160);
    sized.insert(QStringLiteral("z"), 0);
    // Three of the four cards sit at (0, 0) and lose their cards, even the one that spells out the
    // default width and z. The one at (4, 0) keeps its card. The number of cards at the origin
    // makes the difference, as a single one is kept in the cases above.
    const auto piled = readJson(boardJson(QJsonArray{card(0, 0), sized, card(0, 0), card(4, 0)}));
    ASSERT_TRUE(piled);
    ASSERT_EQ(piled->members.size(), 4u);
    EXPECT_FALSE(piled->members[0].card);
    EXPECT_FALSE(piled->members[1].card);
    EXPECT_FALSE(piled->members[2].card);
    EXPECT_TRUE(piled->members[3].card);
}

TEST(BoardSidecarReader, CollectionValuesAndElementsFollowTheRules) {
    // Every element sits at y 2 with a 3 × 4 frame; the cases vary id, board, kind, x, z, text and target.
    auto element = [](const char* id, const char* board, const char* kind, double x, double z, const char* text,
                      const char* extra) {
        return QJsonObject{{"id", id},     {"collectionId", board}, {"kind", kind}, {"x", x},
                           {"y", 2},       {"w", 3},                {"h", 4},       {"z", z},
                           {"text", text}, {"color", ""},           {"extra", extra}};
    };
    // Three of the seven elements survive. E1 is kept, its board id replaced by C1 and its z cut
    // to 1000000. E2 has an unknown kind, and E3 fails because kinds are case-sensitive. E4 points
    // to a target with a path in it and E6 has a path in its own id. E5 is kept with x clamped,
    // and E7 shows that an empty target is allowed.
    QJsonObject o = boardJson({}, QJsonArray{
        element("E1", "ELSEWHERE", "note", 1, 5000000, "t", ""),
        element("E2", "C1", "sticker", 1, 0, "", ""),
        element("E3", "C1", "Note", 1, 0, "", ""),
        element("E4", "C1", "subboard", 1, 0, "", "../C2"),
        element("E5", "C1", "subboard", 1e300, 0, "", "C2"),
        element("../E6", "C1", "note", 1, 0, "", ""),
        element("E7", "C1", "subboard", 1, 0, "", ""),
    });
    // Five billion does not fit in 32 bits, so it has to be clamped before any narrowing. The bad
    // parent id is dropped by itself and the board still loads, now without a parent.
    o.insert(QStringLiteral("sortOrder"), 5000000000LL);
    o.insert(QStringLiteral("parentId"), QStringLiteral("a/b"));
    o.insert(QStringLiteral("color"), QStringLiteral(" \t#a1b2c3 "));
    const auto restored = readJson(o);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->collection.sortOrder, 1000000);
    EXPECT_FALSE(restored->collection.parentId);
    EXPECT_EQ(restored->collection.color, QStringLiteral("a1b2c3"));
    QStringList kept;
    for (const CanvasElement& e : restored->elements)
        kept << e.id;
    EXPECT_EQ(kept, (QStringList{"E1", "E5", "E7"}));
    EXPECT_EQ(restored->elements[0].collectionId, QStringLiteral("C1"));
    EXPECT_EQ(restored->elements[0].z, 1000000);
    EXPECT_EQ(restored->elements[1].x, 1e6); // element frames are clamped like cards

    struct ColorCase {
        const char* text;
        std::optional<QString> expected;
    };
    // A color is six hex digits with at most one # before them, and letter case is kept. Spaces,
    // tabs and the Unicode spaces U+00A0 and U+3000 are trimmed from the ends, but a line break is
    // not, so that case gives no color.
    const ColorCase colors[] = {{"A1B2C3", QStringLiteral("A1B2C3")}, {"#abcde", std::nullopt},
                                {"##a1b2c3", std::nullopt},           {"a1b2c3 x", std::nullopt},
                                {"\n a1b2c3", std::nullopt},          {"", std::nullopt},
                                {"\u00a0a1b2c3\u3000", QStringLiteral("a1b2c3")}};
    for (const ColorCase& c : colors)
        EXPECT_EQ(Board::normalizedColor(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(BoardSidecarReader, BadFilesAreSkippedOneByOne) {
    QTemporaryDir dir;
    const QString boards = dir.filePath(QStringLiteral("boards"));
    auto json = [](QJsonObject o) { return QJsonDocument(o).toJson(); };
    QJsonObject good = boardJson({});
    writeText(boards + QStringLiteral("/C1.json"), json(good));
    // The board's own id is stricter than its parent id: a path in it refuses the whole file.
    QJsonObject unsafe = good;
    unsafe.insert(QStringLiteral("id"), QStringLiteral("../C1"));
    writeText(boards + QStringLiteral("/unsafe.json"), json(unsafe));
    writeText(boards + QStringLiteral("/broken.json"), "{\"id\": \"C3\", ");
    writeText(boards + QStringLiteral("/empty.json"), "");
    writeText(boards + QStringLiteral("/nan.json"), "{\"id\":\"C4\",\"x\":NaN}");
    // The number is put in as text because a double, and so a QJsonObject, can't hold 1e999.
    writeText(boards + QStringLiteral("/overflow.json"),
              json(good).replace("\"sortOrder\": 0", "\"sortOrder\": 1e999"));
    // A z that is too large is clamped, but one that is not a whole number makes the file
    // malformed.
    QJsonObject fractionalZ =
        boardJson(QJsonArray{QJsonObject{{"assetId", "A"}, {"x", 1}, {"y", 1}, {"z", 1.5}}});
    writeText(boards + QStringLiteral("/fraction.json"), json(fractionalZ));
    // The element lacks its frame and other required keys. That refuses the file, where an unknown
    // kind would cost just the one element.
    QJsonObject missingMember = boardJson({}, QJsonArray{QJsonObject{{"id", "E1"}, {"kind", "note"}}});
    writeText(boards + QStringLiteral("/element.json"), json(missingMember));
    QJsonObject fractionDate = good;
    // Dates must have whole seconds; even half a second is refused.
    fractionDate.insert(QStringLiteral("createdAt"), QStringLiteral("2024-05-01T12:34:56.5Z"));
    writeText(boards + QStringLiteral("/date.json"), json(fractionDate));
    writeText(boards + QStringLiteral("/notes.txt"), json(good));
    writeText(boards + QStringLiteral("/.C9.json.icloud"), "");

    const std::vector<QString> paths = Board::boardFilePaths(dir.path());
    // Listing goes by name alone: the nine .json files count, broken or not, while notes.txt and
    // the cloud placeholder are left out.
    EXPECT_EQ(paths.size(), 9u);
    int read = 0;
    for (const QString& path : paths) {
        const auto board = Board::readFile(path);
        if (board) {
            ++read;
            EXPECT_EQ(board->collection.id, QStringLiteral("C1"));
        }
    }
    EXPECT_EQ(read, 1);
    // The content is the same as in C1.json, which reads well, so it is the name that gets this
    // file refused.
    EXPECT_FALSE(Board::readFile(boards + QStringLiteral("/notes.txt")));
    EXPECT_TRUE(Board::isCloudPlaceholderName(QStringLiteral(".C9.json.icloud")));
    EXPECT_FALSE(Board::isCloudPlaceholderName(QStringLiteral("C9.json")));
    EXPECT_FALSE(Board::filePath(dir.path(), QStringLiteral("../x")));
    BoardSidecar hostile;
    hostile.id = QStringLiteral("../escape");
    EXPECT_FALSE(Board::write(dir.path(), hostile));
    // From inside boards, ../escape would land in the folder above, so that is where a stray file
    // is looked for.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("escape.json"))));
}

// The guard answers whether a board file exists that the catalog may not have taken in, given the
// collection's creation time. No file means no; a file that can't be read counts as yes, because
// its content is unknown.
TEST(BoardSidecarReader, UnmergedFileGuard) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("boards/C1.json"));
    EXPECT_FALSE(Board::unmergedBoardFileExists(path, created));
    writeText(path, QJsonDocument(boardJson({})).toJson());
    // The file says 12:34:56. Half a second later and one second earlier both count as the same
    // collection, which allows for the fraction lost in writing. Two seconds apart is taken as a
    // different one.
    EXPECT_FALSE(Board::unmergedBoardFileExists(path, created.addMSecs(500)));
    EXPECT_FALSE(Board::unmergedBoardFileExists(path, created.addMSecs(-1000)));
    EXPECT_TRUE(Board::unmergedBoardFileExists(path, created.addSecs(2)));
    writeText(path, "{ not json");
    EXPECT_TRUE(Board::unmergedBoardFileExists(path, created));
    // With the real file gone, only the placeholder can make the guard say yes: the board exists
    // in the cloud but its content is not here yet.
    QFile::remove(path);
    writeText(dir.filePath(QStringLiteral("boards/.C1.json.icloud")), "");
    EXPECT_TRUE(Board::unmergedBoardFileExists(path, created));
}
