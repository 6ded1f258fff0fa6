#pragma once

#include <QString>

#include <optional>

namespace ostrel {

namespace sql {
class Connection;
class Statement;
} // namespace sql

// The kinds of free board elements, by their stored names. The set is closed: a name that is not one
// of these eight (letter case counts) is no kind.
enum class CanvasElementKind { note, swatch, frame, connector, link, todo, drawing, subboard };

std::optional<CanvasElementKind> canvasElementKindFromRaw(const QString& name);
QString rawValue(CanvasElementKind kind);

// One item's card on one board (table "canvasItem"); keyed by (collectionId, assetId). Canvas units.
struct CanvasItem {
    QString collectionId;
    QString assetId;
    double x = 0;
    double y = 0;
    double w = 160;
    double h = 160;
    qint64 z = 0;

    bool operator==(const CanvasItem&) const = default;
    static CanvasItem fromRow(const sql::Statement& row);
    void insert(sql::Connection& db) const;
};

// One free element of a board (table "canvasElement"). `kind` stays text so a row with an unknown
// kind is still read and written back unchanged.
struct CanvasElement {
    QString id;
    QString collectionId;
    QString kind;
    double x = 0;
    double y = 0;
    double w = 200;
    double h = 120;
    qint64 z = 0;
    QString text;
    QString color;
    QString extra;

    bool operator==(const CanvasElement&) const = default;
    static CanvasElement fromRow(const sql::Statement& row);
    void insert(sql::Connection& db) const;
};

} // namespace ostrel
