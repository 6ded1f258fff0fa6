/*
 * Converts board cards and free elements between their structs and the rows of canvasItem and
 * canvasElement, and element kinds between the enum and their stored names. Reading looks columns
 * up by name, so a query may return them in any order but has to include each one the struct
 * needs; inserting binds values by position. An element's kind passes through both ways as plain
 * text, without a check against the kind tables.
 */
#include "catalog/CanvasRecords.h"

#include "catalog/sql/Sqlite.h"

#include <array>

namespace ostrel {

namespace {

// Paired by position with kindValues and not in the enum's order: "swatch" is at index 4 here but
// second in the enum. A new kind needs an entry at the same place in both arrays.
constexpr std::array<const char*, 8> kindNames = {"note",   "link",    "todo",     "frame",
                                                  "swatch", "drawing", "subboard", "connector"};
constexpr std::array<CanvasElementKind, 8> kindValues = {
    CanvasElementKind::note,     CanvasElementKind::link,     CanvasElementKind::todo,
    CanvasElementKind::frame,    CanvasElementKind::swatch,   CanvasElementKind::drawing,
    CanvasElementKind::subboard, CanvasElementKind::connector};

int column(const sql::Statement& row, const char* name) {
    const int index = row.columnIndex(name);
    // A NULL counts as missing too, so a bad row stops the read instead of passing for empty text
    // or 0.
    if (index < 0 || row.isNull(index))
        throw sql::DecodingError(QStringLiteral("missing column %1").arg(QLatin1String(name)));
    return index;
}

} // namespace

std::optional<CanvasElementKind> canvasElementKindFromRaw(const QString& name) {
    for (std::size_t i = 0; i < kindNames.size(); ++i)
        if (name == QLatin1String(kindNames[i])) return kindValues[i];
    return std::nullopt;
}

QString rawValue(CanvasElementKind kind) {
    for (std::size_t i = 0; i < kindValues.size(); ++i)
        if (kindValues[i] == kind) return QString::fromLatin1(kindNames[i]);
    // Reached only by a value outside the enum, such as a cast integer, since the table holds all
    // eight kinds.
    return QStringLiteral("note");
}

CanvasItem CanvasItem::fromRow(const sql::Statement& row) {
    CanvasItem item;
    item.collectionId = row.text(column(row, "collectionId"));
    item.assetId = row.text(column(row, "assetId"));
    item.x = row.real(column(row, "x"));
    item.y = row.real(column(row, "y"));
    item.w = row.real(column(row, "w"));
    item.h = row.real(column(row, "h"));
    item.z = row.int64(column(row, "z"));
    return item;
}

void CanvasItem::insert(sql::Connection& db) const {
    // A plain INSERT: a second card for the same collection and item breaks the table's primary
    // key instead of replacing the first.
    db.execute(QStringLiteral(
                   "INSERT INTO canvasItem (collectionId, assetId, x, y, w, h, z) VALUES (?,?,?,?,?,?,?)"),
               {collectionId, assetId, x, y, w, h, z});
}

CanvasElement CanvasElement::fromRow(const sql::Statement& row) {
    CanvasElement e;
    e.id = row.text(column(row, "id"));
    e.collectionId = row.text(column(row, "collectionId"));
    e.kind = row.text(column(row, "kind"));
    e.x = row.real(column(row, "x"));
    e.y = row.real(column(row, "y"));
    e.w = row.real(column(row, "w"));
    e.h = row.real(column(row, "h"));
    e.z = row.int64(column(row, "z"));
    e.text = row.text(column(row, "text"));
    e.color = row.text(column(row, "color"));
    e.extra = row.text(column(row, "extra"));
    return e;
}

void CanvasElement::insert(sql::Connection& db) const {
    db.execute(QStringLiteral(
                   "INSERT INTO canvasElement (id, collectionId, kind, x, y, w, h, z, text, color, extra) "
                   "VALUES (?,?,?,?,?,?,?,?,?,?,?)"),
               {id, collectionId, kind, x, y, w, h, z, text, color, extra});
}

} // namespace ostrel
