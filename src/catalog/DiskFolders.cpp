/*
 * Builds folder values from rows of the three folder tables and converts hot folder settings to
 * and from JSON text. An InboxFolder carries its settings as undecoded text; cfg() passes that
 * text to HotFolderConfig::decode, which reads the keys that toJsonText writes. The hash functions
 * at the end take the same fields as the types' equality, so equal values hash alike.
 */
#include "catalog/DiskFolders.h"

#include "catalog/sql/JsonValues.h"
#include "catalog/sql/RowReader.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace ostrel {

using namespace sql::row;

namespace {
// The position of a name is the index fromRow uses: "mirror" is c[3] and "volumeID" is c[4]. The
// values then fill the struct in member order, so a change of order here, in fromRow or in the
// struct must be made in all three.
constexpr std::array<const char*, 5> watchColumns{"id", "path", "createdAt", "mirror", "volumeID"};
constexpr std::array<const char*, 4> liveColumns{"id", "path", "createdAt", "volumeID"};
constexpr std::array<const char*, 4> inboxColumns{"id", "path", "createdAt", "config"};
} // namespace

WatchFolder WatchFolder::fromRow(const sql::Statement& row) {
    const auto& c = row.columnIndices(watchColumns);
    return {requireText(row, c[0], "id"), requireText(row, c[1], "path"), requireDate(row, c[2], "createdAt"),
            requireBool(row, c[3], "mirror"), requireText(row, c[4], "volumeID")};
}

LiveFolder LiveFolder::fromRow(const sql::Statement& row) {
    const auto& c = row.columnIndices(liveColumns);
    return {requireText(row, c[0], "id"), requireText(row, c[1], "path"), requireDate(row, c[2], "createdAt"),
            requireText(row, c[3], "volumeID")};
}

InboxFolder InboxFolder::fromRow(const sql::Statement& row) {
    const auto& c = row.columnIndices(inboxColumns);
    return {requireText(row, c[0], "id"), requireText(row, c[1], "path"), requireDate(row, c[2], "createdAt"),
            requireText(row, c[3], "config")};
}

// Broken text and default settings look the same to the caller: "[]" and "{}" give equal results
// here. Code that must tell them apart has to call decode on `config` itself.
HotFolderConfig InboxFolder::cfg() const {
    return HotFolderConfig::decode(config.toUtf8()).value_or(HotFolderConfig());
}

QByteArray HotFolderConfig::toJsonText() const {
    QJsonObject o;
    // An id that is present but empty is still written, so it stays distinct from no id in the
    // stored text.
    if (destinationCollectionId) o.insert(QStringLiteral("destinationCollectionId"), *destinationCollectionId);
    o.insert(QStringLiteral("subfolderCollections"), subfolderCollections);
    QJsonObject routes;
    for (auto it = kindRoutes.begin(); it != kindRoutes.end(); ++it) routes.insert(it.key(), it.value());
    o.insert(QStringLiteral("kindRoutes"), routes);
    o.insert(QStringLiteral("tags"), QJsonArray::fromStringList(tags));
    o.insert(QStringLiteral("rating"), rating);
    o.insert(QStringLiteral("renameTemplate"), renameTemplate);
    o.insert(QStringLiteral("removeBackground"), removeBackground);
    o.insert(QStringLiteral("convertHeicToJpg"), convertHeicToJpg);
    o.insert(QStringLiteral("stripExif"), stripExif);
    o.insert(QStringLiteral("started"), started);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<HotFolderConfig> HotFolderConfig::decode(const QByteArray& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    // The parser also accepts an array at the top level, so "[]" gets past the error check and is
    // turned away by isObject.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    // The readers throw on a wrong type, and the handler below turns that into an empty result.
    // The partly filled `c` is lost with it, so a caller gets either complete settings or none.
    try {
        HotFolderConfig c;
        c.destinationCollectionId = json::string(o, "destinationCollectionId");
        c.subfolderCollections = json::boolean(o, "subfolderCollections").value_or(false);
        c.kindRoutes = json::stringMap(o, "kindRoutes").value_or(QMap<QString, QString>());
        c.tags = json::stringArray(o, "tags").value_or(QStringList());
        c.rating = json::integer(o, "rating").value_or(0);
        c.renameTemplate = json::string(o, "renameTemplate").value_or(QString());
        c.removeBackground = json::boolean(o, "removeBackground").value_or(false);
        c.convertHeicToJpg = json::boolean(o, "convertHeicToJpg").value_or(false);
        c.stripExif = json::boolean(o, "stripExif").value_or(false);
        // The one switch that is on when its key is absent, so "{}" decodes to a started folder.
        // This matches the member's own default; change both together.
        c.started = json::boolean(o, "started").value_or(true);
        return c;
    } catch (const sql::DecodingError&) {
        return std::nullopt;
    }
}

size_t qHash(const WatchFolder& v, size_t seed) { return qHashMulti(seed, v.id, v.path, v.createdAt, v.mirror, v.volumeID); }
size_t qHash(const LiveFolder& v, size_t seed) { return qHashMulti(seed, v.id, v.path, v.createdAt, v.volumeID); }
size_t qHash(const InboxFolder& v, size_t seed) { return qHashMulti(seed, v.id, v.path, v.createdAt, v.config); }

size_t qHash(const HotFolderConfig& v, size_t seed) {
    // The has_value flag separates a missing id from an empty one, which value_or alone would feed
    // in as equal texts.
    seed = qHashMulti(seed, v.destinationCollectionId.value_or(QString()), v.destinationCollectionId.has_value(),
                      v.subfolderCollections, v.tags, v.rating, v.renameTemplate, v.removeBackground,
                      v.convertHeicToJpg, v.stripExif, v.started);
    // QMap iterates in key order, so chaining the seed gives equal maps the same hash whatever
    // order their routes were inserted in.
    for (auto it = v.kindRoutes.begin(); it != v.kindRoutes.end(); ++it) seed = qHashMulti(seed, it.key(), it.value());
    return seed;
}

} // namespace ostrel
