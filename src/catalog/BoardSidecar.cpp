/*
 * Carries a board between the database, its JSON file under "boards" and the records that go back
 * into the catalog. On the way out, build gathers the rows, encode makes the text and write puts
 * it on disk. On the way in, readFile runs readBounded, decode and restore in that order. decode
 * judges only the shape of the file and rejects it whole, while restore works value by value,
 * clamping numbers and leaving out what it cannot use. The remaining functions find board files,
 * cloud placeholders and files that should not simply be overwritten.
 */
#include "catalog/BoardSidecar.h"

#include "catalog/IdValidation.h"
#include "catalog/LibraryFiles.h"
#include "catalog/LibraryJson.h"
#include "catalog/TextTrim.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace ostrel::BoardSidecarFile {

namespace {

// decode reads these same eleven keys back, so a field added here or renamed needs the same change
// there.
json::Object elementObject(const CanvasElement& e) {
    return json::Object{
        {QStringLiteral("id"), e.id},       {QStringLiteral("collectionId"), e.collectionId},
        {QStringLiteral("kind"), e.kind},   {QStringLiteral("x"), e.x},
        {QStringLiteral("y"), e.y},         {QStringLiteral("w"), e.w},
        {QStringLiteral("h"), e.h},         {QStringLiteral("z"), e.z},
        {QStringLiteral("text"), e.text},   {QStringLiteral("color"), e.color},
        {QStringLiteral("extra"), e.extra},
    };
}

bool isHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// A NaN would come through unchanged, as it compares false with both bounds. Callers therefore
// check that the value is finite first.
double clampCoordinate(double v) {
    return std::clamp(v, -maxCoordinate, maxCoordinate);
}
qint64 clampOrder(qint64 v) {
    return std::clamp(v, -maxOrder, maxOrder);
}

// False for a missing value as well as for a NaN or an infinity, so a true result also means the
// optional may be dereferenced.
bool isFinite(const std::optional<double>& v) {
    return v && std::isfinite(*v);
}

// A card piled at the origin by an old writer that had no real position for it.
bool isStackedAtOrigin(const BoardSidecarItem& item) {
    // A missing size counts as the default one, and a missing z as 0 below, but x and y must both
    // be present and zero. A card at 0,0 that has its own size is therefore not taken for a piled
    // one.
    auto defaultSize = [](const std::optional<double>& v) { return !v || *v == defaultCardSize; };
    return item.x && *item.x == 0 && item.y && *item.y == 0 && defaultSize(item.w) && defaultSize(item.h) &&
           (!item.z || *item.z == 0);
}

// A missing, non-finite, zero or negative size becomes the default; others are only capped from
// above, so a tiny positive size stays.
double cardSize(const std::optional<double>& v) {
    if (!isFinite(v) || *v <= 0) return defaultCardSize;
    return std::min(*v, maxCardSize);
}

} // namespace

QString boardsFolder(const QString& root) {
    return root + QStringLiteral("/boards");
}

// The id becomes a file name, so an id that fails the check gets no path at all. write and remove
// call this first and thereby also vet the id for relativePath.
std::optional<QString> filePath(const QString& root, const QString& collectionId) {
    if (!IDValidation::isSafe(collectionId)) return std::nullopt;
    return boardsFolder(root) + u'/' + collectionId + QStringLiteral(".json");
}

namespace {
// "boards/<id>.json", for an id already found safe.
QString relativePath(const QString& collectionId) {
    // Must name the same file as filePath: this form is handed to LibraryFiles together with the
    // root, the full path goes into the log lines.
    return QStringLiteral("boards/") + collectionId + QStringLiteral(".json");
}
} // namespace

// Membership comes from collectionItem and positions from canvasItem. A canvasItem row whose asset
// is not a member of the board does not reach the file.
BoardSidecar build(sql::Connection& db, const Folder& collection) {
    BoardSidecar board;
    board.id = collection.id;
    board.name = collection.name;
    board.parentId = collection.parentId;
    board.sortOrder = collection.sortOrder;
    board.createdAt = collection.createdAt;
    if (!collection.color.isEmpty()) board.color = collection.color;

    // Keyed by asset id, so each member below finds its card by a lookup instead of a query of its
    // own.
    std::unordered_map<QString, CanvasItem> cards;
    {
        sql::Statement statement =
            db.prepare(QStringLiteral("SELECT * FROM canvasItem WHERE collectionId = ?"));
        statement.bindAll({collection.id});
        while (statement.step()) {
            CanvasItem card = CanvasItem::fromRow(statement);
            cards.emplace(card.assetId, card);
        }
    }
    {
        sql::Statement statement =
            db.prepare(QStringLiteral("SELECT assetId FROM collectionItem WHERE collectionId = ?"));
        statement.bindAll({collection.id});
        while (statement.step()) {
            BoardSidecarItem item;
            item.assetId = statement.text(0);
            // A member without a card keeps its five position fields empty; encode then writes
            // just its asset id, and restore gives it back as a member with no card.
            if (const auto card = cards.find(item.assetId); card != cards.end()) {
                item.x = card->second.x;
                item.y = card->second.y;
                item.w = card->second.w;
                item.h = card->second.h;
                item.z = card->second.z;
            }
            board.items.push_back(std::move(item));
        }
    }
    {
        // Sorting by z puts the elements in the file in stacking order, lowest first.
        sql::Statement statement =
            db.prepare(QStringLiteral("SELECT * FROM canvasElement WHERE collectionId = ? ORDER BY z"));
        statement.bindAll({collection.id});
        while (statement.step())
            board.elements.push_back(CanvasElement::fromRow(statement));
    }
    return board;
}

std::optional<QByteArray> encode(const BoardSidecar& board) {
    json::Array items;
    for (const BoardSidecarItem& item : board.items) {
        json::Object o{{QStringLiteral("assetId"), item.assetId}};
        // Position, size and z are written together or not at all. An item with x and y but no w
        // goes out as its asset id alone.
        if (item.x && item.y && item.w && item.h && item.z) {
            o.emplace(QStringLiteral("x"), *item.x);
            o.emplace(QStringLiteral("y"), *item.y);
            o.emplace(QStringLiteral("w"), *item.w);
            o.emplace(QStringLiteral("h"), *item.h);
            o.emplace(QStringLiteral("z"), *item.z);
        }
        items.emplace_back(std::move(o));
    }
    json::Array elements;
    for (const CanvasElement& element : board.elements)
        elements.emplace_back(elementObject(element));

    json::Object o{
        {QStringLiteral("id"), board.id},
        {QStringLiteral("name"), board.name},
        {QStringLiteral("sortOrder"), board.sortOrder},
        {QStringLiteral("createdAt"), json::formatIsoDate(board.createdAt)},
        {QStringLiteral("items"), std::move(items)},
        {QStringLiteral("elements"), std::move(elements)},
    };
    // An absent parent or color is left out of the object rather than written as null or empty
    // text; decode reads both keys as optional.
    if (board.parentId) o.emplace(QStringLiteral("parentId"), *board.parentId);
    if (board.color && !board.color->isEmpty()) o.emplace(QStringLiteral("color"), *board.color);
    return json::serialize(o, json::Style::pretty);
}

// All or nothing: a single item or element of the wrong shape makes the whole file undecodable, so
// a damaged board is never taken for a smaller one. Number ranges and ids are not judged here;
// that is left to restore and readFile.
std::optional<BoardSidecar> decode(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    json::ObjectReader r(object);

    BoardSidecar board;
    board.id = r.string(QStringLiteral("id"));
    board.name = r.string(QStringLiteral("name"));
    board.parentId = r.optionalString(QStringLiteral("parentId"));
    board.sortOrder = r.integer(QStringLiteral("sortOrder"));
    board.createdAt = r.date(QStringLiteral("createdAt"));
    board.color = r.optionalString(QStringLiteral("color"));
    const QJsonArray items = r.array(QStringLiteral("items"));
    const QJsonArray elements = r.array(QStringLiteral("elements"));
    // The reader is asked once, after all the top-level fields have been read and before the two
    // arrays are walked. The same pattern repeats for each item and element below.
    if (!r.ok()) return std::nullopt;

    for (const QJsonValue& value : items) {
        if (!value.isObject()) return std::nullopt;
        const QJsonObject itemObject = value.toObject();
        json::ObjectReader ir(itemObject);
        BoardSidecarItem item;
        item.assetId = ir.string(QStringLiteral("assetId"));
        // Position fields are optional because encode leaves them out for a member without a card.
        item.x = ir.optionalNumber(QStringLiteral("x"));
        item.y = ir.optionalNumber(QStringLiteral("y"));
        item.w = ir.optionalNumber(QStringLiteral("w"));
        item.h = ir.optionalNumber(QStringLiteral("h"));
        item.z = ir.optionalInteger(QStringLiteral("z"));
        if (!ir.ok()) return std::nullopt;
        board.items.push_back(std::move(item));
    }
    for (const QJsonValue& value : elements) {
        if (!value.isObject()) return std::nullopt;
        const QJsonObject elementObject = value.toObject();
        json::ObjectReader er(elementObject);
        CanvasElement e;
        e.id = er.string(QStringLiteral("id"));
        e.collectionId = er.string(QStringLiteral("collectionId"));
        e.kind = er.string(QStringLiteral("kind"));
        e.x = er.number(QStringLiteral("x"));
        e.y = er.number(QStringLiteral("y"));
        e.w = er.number(QStringLiteral("w"));
        e.h = er.number(QStringLiteral("h"));
        e.z = er.integer(QStringLiteral("z"));
        e.text = er.string(QStringLiteral("text"));
        e.color = er.string(QStringLiteral("color"));
        e.extra = er.string(QStringLiteral("extra"));
        if (!er.ok()) return std::nullopt;
        board.elements.push_back(std::move(e));
    }
    return board;
}

// Returns false for an id that cannot name a file, a board that cannot be encoded or a failed
// write; only the last is logged.
bool write(const QString& root, const BoardSidecar& board) {
    const std::optional<QString> path = filePath(root, board.id);
    if (!path) return false;
    const std::optional<QByteArray> data = encode(board);
    if (!data) return false;
    // "boards" is made when missing; when it (or the file) is a link the write is refused, so a link
    // can never make a board write land outside the library.
    if (const std::optional<QString> failure = LibraryFiles::write(root, relativePath(board.id), *data,
                                                                  LibraryFiles::Folders::create)) {
        logLine(QStringLiteral("couldn’t write %1: %2").arg(*path, *failure));
        return false;
    }
    return true;
}

// The path check must stay ahead of the removal, because relativePath takes the id as already
// checked.
bool remove(const QString& root, const QString& collectionId) {
    const std::optional<QString> path = filePath(root, collectionId);
    if (!path) return false;
    if (const std::optional<QString> failure = LibraryFiles::remove(root, relativePath(collectionId))) {
        logLine(QStringLiteral("couldn’t remove %1: %2").arg(*path, *failure));
        return false;
    }
    return true;
}

// Matches the hidden name iCloud gives a file that is not downloaded: ".abc.json.icloud" matches,
// "abc.json" does not.
bool isCloudPlaceholderName(const QString& fileName) {
    return fileName.startsWith(u'.') && fileName.endsWith(QLatin1String(".json.icloud"));
}

std::vector<QString> boardFilePaths(const QString& root) {
    std::vector<QString> paths;
    const QDir dir(boardsFolder(root));
    // Only the part after the last dot counts, so "abc.json.unreadable-1700000000" and
    // ".abc.json.icloud" are both passed over. Names come back sorted, and a missing folder gives
    // an empty list.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        if (QFileInfo(name).suffix() == QLatin1String("json")) paths.push_back(dir.filePath(name));
    return paths;
}

// Gives six hex digits without the "#", in the case they were written: "#1A2b3C" becomes "1A2b3C".
// Only one "#" is removed, and the short form "#fff" is refused because three digits remain.
std::optional<QString> normalizedColor(const QString& text) {
    QString digits = trimSpacesAndTabs(text);
    if (digits.startsWith(u'#')) digits.remove(0, 1);
    if (digits.size() != 6 || !std::all_of(digits.begin(), digits.end(), isHexDigit)) return std::nullopt;
    return digits;
}

// Has no failure result: what cannot be used is dropped or replaced by a default. The board's own
// id is copied unchecked, so the caller must have tested it, as readFile does.
RestoredBoard restore(const BoardSidecar& board) {
    RestoredBoard restored;
    Folder& c = restored.collection;
    c.id = board.id;
    c.name = board.name;
    // An unsafe parent id is ignored and the board itself is still restored.
    if (board.parentId && IDValidation::isSafe(*board.parentId)) c.parentId = *board.parentId;
    c.sortOrder = clampOrder(board.sortOrder);
    c.createdAt = board.createdAt;
    c.color = board.color ? normalizedColor(*board.color).value_or(QString()) : QString();

    // Counted before the loop because one card at the origin may really belong there, while two or
    // more are treated as a pile. With a count of 1 the card is kept; with 3, all three lose their
    // position but stay members of the board.
    const auto stacked = std::count_if(board.items.begin(), board.items.end(), isStackedAtOrigin);
    for (const BoardSidecarItem& item : board.items) {
        RestoredMember member{item.assetId, std::nullopt};
        const bool dropCard = stacked > 1 && isStackedAtOrigin(item);
        // Both coordinates must be usable for a card to exist. Size and z are less strict: a bad
        // size falls back to the default and a missing z to 0.
        if (!dropCard && isFinite(item.x) && isFinite(item.y)) {
            CanvasItem card;
            card.collectionId = board.id;
            card.assetId = item.assetId;
            card.x = clampCoordinate(*item.x);
            card.y = clampCoordinate(*item.y);
            card.w = cardSize(item.w);
            card.h = cardSize(item.h);
            card.z = item.z ? clampOrder(*item.z) : 0;
            member.card = card;
        }
        restored.members.push_back(std::move(member));
    }

    for (const CanvasElement& element : board.elements) {
        const std::optional<CanvasElementKind> kind = canvasElementKindFromRaw(element.kind);
        // An element whose kind is unknown or whose id is unsafe is skipped alone; the rest of the
        // board is still restored.
        if (!IDValidation::isSafe(element.id) || !kind) continue;
        // For a subboard, `extra` has to pass the same check as an id, though it may be empty. For
        // other kinds it is kept without a look at it here.
        if (*kind == CanvasElementKind::subboard && !element.extra.isEmpty() &&
            !IDValidation::isSafe(element.extra))
            continue;
        // An element's numbers get the same bounds as a card's, so one absurd value in a file cannot
        // blow up the board's document size; a size keeps its sign (a connector's vector).
        if (!std::isfinite(element.x) || !std::isfinite(element.y) || !std::isfinite(element.w) ||
            !std::isfinite(element.h))
            continue;
        CanvasElement kept = element;
        // The board's id replaces the one stored in the element, so an element copied from another
        // board's file lands on this board.
        kept.collectionId = board.id;
        kept.x = clampCoordinate(element.x);
        kept.y = clampCoordinate(element.y);
        // Unlike cardSize, zero and negative values are not replaced by a default here.
        kept.w = std::clamp(element.w, -maxCardSize, maxCardSize);
        kept.h = std::clamp(element.h, -maxCardSize, maxCardSize);
        kept.z = clampOrder(element.z);
        restored.elements.push_back(std::move(kept));
    }
    return restored;
}

// Every status other than ok, including the one for a file over the size limit, ends up as no
// data, so callers cannot tell the reasons apart.
std::optional<QByteArray> readBounded(const QString& path) {
    LibraryFiles::SmallFile file = LibraryFiles::readSmall(path, maxFileBytes);
    if (file.status != LibraryFiles::SmallFile::Status::ok) return std::nullopt;
    // The explicit move is needed because `data` is a member of the local object, and returning a
    // member would otherwise copy it.
    return std::move(file.data);
}

bool cloudPlaceholderExists(const QString& path) {
    const QFileInfo info(path);
    // For "boards/abc.json" this looks for "boards/.abc.json.icloud" in the same folder, the form
    // isCloudPlaceholderName recognizes.
    return QFileInfo::exists(info.dir().filePath(u'.' + info.fileName() + QStringLiteral(".icloud")));
}

// True means nothing unreadable is left at `path`: there is no file, the file decodes, or it has
// been renamed. On false the file is still in place, and a caller about to write there would
// replace it.
bool setAsideUnreadable(const QString& path) {
    if (!QFileInfo::exists(path)) return true;
    const std::optional<QByteArray> data = readBounded(path);
    if (data && decode(*data)) return true;
    const QString aside =
        path + QStringLiteral(".unreadable-") + QString::number(QDateTime::currentSecsSinceEpoch());
    if (QFile::rename(path, aside)) return true;
    logLine(QStringLiteral("couldn’t set aside the unreadable board file ") + path);
    return false;
}

std::optional<RestoredBoard> readFile(const QString& path) {
    if (!path.endsWith(QLatin1String(".json"))) return std::nullopt;
    const std::optional<QByteArray> data = readBounded(path);
    if (!data) return std::nullopt;
    const std::optional<BoardSidecar> board = decode(*data);
    // The id tested is the one inside the file, which need not agree with the file's name, and it
    // is the one restore copies into every card and element.
    if (!board || !IDValidation::isSafe(board->id)) return std::nullopt;
    return restore(*board);
}

// Tells whether the file at `path` may hold a board other than the one created at `createdAt`.
// When the content cannot be known, the answer is true.
bool unmergedBoardFileExists(const QString& path, const QDateTime& createdAt) {
    const QFileInfo info(path);
    // The placeholder is tested before the file itself, since the real file can be absent while
    // its content waits in the cloud.
    if (QFileInfo::exists(info.dir().filePath(u'.' + info.fileName() + QStringLiteral(".icloud"))))
        return true;
    if (!info.exists()) return false;
    const std::optional<QByteArray> data = readBounded(path);
    // A file that exists but cannot be read counts as unmerged, as does one that does not decode.
    if (!data) return true;
    const std::optional<BoardSidecar> board = decode(*data);
    if (!board) return true;
    // Times up to and including 1000 ms apart count as the same board: 12:00:00.400 matches
    // 12:00:00.000, while a gap of 1001 ms does not.
    return std::llabs(board->createdAt.toMSecsSinceEpoch() - createdAt.toMSecsSinceEpoch()) > 1000;
}

} // namespace ostrel::BoardSidecarFile
