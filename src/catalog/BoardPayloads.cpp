/*
 * Turns pen strokes and to-do lists into compact JSON text and back, and caps the length of
 * element text. The encoders write the same keys the decoders look up, so a key must change on
 * both sides at once. Decoding checks the whole document before its result is accepted, and the
 * size caps limit what is kept, not what is checked.
 */
#include "catalog/BoardPayloads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace ostrel::BoardPayloads {

// Qt writes a NaN or an infinity as null, which would decode as a different stroke: such a value is
// refused before anything is written.
QString boundedText(QString text) {
    if (text.size() <= maxElementText) return text;
    qsizetype cut = maxElementText;
    // When the last kept unit, at index 32766, is the first half of a surrogate pair, its other
    // half lies past the cut. Dropping it too leaves 32766 units and no broken character.
    if (text[cut - 1].isHighSurrogate()) --cut;
    text.truncate(cut);
    return text;
}

// An empty result means the stroke was refused, so a caller must not store it as if it were a
// drawing.
QString encodeStroke(const Stroke& stroke) {
    if (!std::isfinite(stroke.width)) return {};
    QJsonArray points;
    for (const std::vector<double>& point : stroke.pts) {
        QJsonArray p;
        for (double v : point) {
            if (!std::isfinite(v)) return {};
            p.append(v);
        }
        points.append(p);
    }
    QJsonObject object;
    object.insert(QStringLiteral("pts"), points);
    object.insert(QStringLiteral("width"), stroke.width);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<Stroke> decodeStroke(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue pts = object.value(QStringLiteral("pts"));
    const QJsonValue width = object.value(QStringLiteral("width"));
    if (!pts.isArray() || !width.isDouble()) return std::nullopt;
    const QJsonArray points = pts.toArray();
    // Every point must be an array of numbers, also those past the kept ones.
    for (const QJsonValue& point : points) {
        if (!point.isArray()) return std::nullopt;
        for (const QJsonValue& v : point.toArray())
            if (!v.isDouble()) return std::nullopt;
    }
    Stroke stroke;
    stroke.width = width.toDouble();
    // The cap counts points as they stand in the file, before short ones are skipped: with 50001
    // points of which the first has one number, 49999 are kept.
    const qsizetype kept = std::min<qsizetype>(points.size(), maxStrokePoints);
    for (qsizetype i = 0; i < kept; ++i) {
        const QJsonArray point = points.at(i).toArray();
        // A point needs at least x and y. Further numbers in a point are kept as they are.
        if (point.size() < 2) continue;
        std::vector<double> values;
        values.reserve(size_t(point.size()));
        for (const QJsonValue& v : point)
            values.push_back(v.toDouble());
        stroke.pts.push_back(std::move(values));
    }
    // A stroke without a usable point counts as unreadable, so an encoded stroke with empty `pts`
    // does not decode back.
    if (stroke.pts.empty()) return std::nullopt;
    return stroke;
}

QString encodeTodo(const std::vector<TodoItem>& items) {
    QJsonArray list;
    for (const TodoItem& item : items) {
        QJsonObject object;
        object.insert(QStringLiteral("id"), item.id);
        object.insert(QStringLiteral("t"), item.t);
        object.insert(QStringLiteral("d"), item.d);
        list.append(object);
    }
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

// One malformed entry empties the whole list. The caller cannot tell that from a list that was
// really empty, since both give no items.
std::vector<TodoItem> decodeTodo(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return {};
    std::vector<TodoItem> items;
    for (const QJsonValue& value : document.array()) {
        if (!value.isObject()) return {};
        const QJsonObject object = value.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        const QJsonValue t = object.value(QStringLiteral("t"));
        const QJsonValue d = object.value(QStringLiteral("d"));
        if (!id.isString() || !t.isString() || !d.isBool()) return {};
        // Entries after the first 500 are still checked above, but not stored.
        if (int(items.size()) < maxTodoItems) items.push_back({id.toString(), t.toString(), d.toBool()});
    }
    return items;
}

} // namespace ostrel::BoardPayloads
