/*
 * Converts catalog items to and from the JSON sidecar kept in each item's folder, so that rows can
 * be rebuilt from the files. On the way out, `write` calls `encode`, which takes its values from
 * `fromAsset`. On the way back, `readItemFolder` parses the bytes with `decode` and
 * `preciseDates`, and `toItem` joins the two into a row with its tags. `insertRecovered` then
 * stores that row, its tags and its collection link. A key added to one direction needs its
 * counterpart in the other, or the value is lost in a rebuild.
 */
#include "catalog/ItemSidecar.h"

#include "catalog/IdValidation.h"
#include "catalog/LibraryFiles.h"
#include "catalog/LibraryJson.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ostrel::ItemSidecar {

namespace {

// In seconds, about 3,170 years either side of 1970. Below it the millisecond value stays under
// 1e14, well inside qint64.
constexpr double epochLimit = 1e11;

// Dividing by 1000.0 rather than 1000 keeps the milliseconds: 1700000000123 becomes
// 1700000000.123.
double epochSeconds(const QDateTime& date) {
    return date.toMSecsSinceEpoch() / 1000.0;
}

// The product can land just beside a whole millisecond because decimal fractions are inexact in a
// double; rounding recovers the written value where a plain cast could drop one. Callers check the
// range first, as llround has no defined result for NaN or for values too large.
QDateTime dateFromEpoch(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
}

json::Array stringArray(const std::vector<QString>& values) {
    json::Array array;
    array.reserve(values.size());
    for (const QString& v : values)
        array.emplace_back(v);
    return array;
}

} // namespace

// `mtime` and `missing` are not carried over; `toItem` gives them fixed values on the way back.
AssetSidecar fromAsset(const Asset& asset, const std::vector<QString>& tags) {
    AssetSidecar s;
    s.id = asset.id;
    s.name = asset.name;
    s.ext = asset.ext;
    s.format = asset.format;
    s.width = asset.width;
    s.height = asset.height;
    s.byteSize = asset.byteSize;
    s.rating = asset.rating;
    s.notes = asset.notes;
    s.colors = asset.colorList();
    s.folderId = asset.folderId;
    s.tags = tags;
    s.sourceURL = asset.sourceURL;
    for (const KeyValuePair& pair : asset.exifPairs())
        if (!s.exif.contains(pair.key)) s.exif.insert(pair.key, pair.value); // first value wins
    s.contentHash = asset.contentHash.hex();
    s.pHash = asset.pHash;
    s.kind = asset.kind;
    s.duration = asset.duration;
    s.sourcePath = asset.sourcePath;
    s.animated = asset.animated;
    s.createdAt = asset.createdAt;
    s.importedAt = asset.importedAt;
    s.importOrder = asset.importOrder;
    s.prompt = asset.prompt;
    s.genModel = asset.genModel;
    s.genParams = asset.genParams;
    s.negPrompt = asset.negPrompt;
    s.genTool = asset.genTool;
    s.parentId = asset.parentId;
    s.storage = asset.storage;
    s.fileID = asset.fileID;
    return s;
}

// Gives nothing when serialization fails, as it would for a number JSON has no form for, so no
// partial text reaches `write`.
std::optional<QByteArray> encode(const Asset& asset, const std::vector<QString>& tags) {
    const AssetSidecar s = fromAsset(asset, tags);
    json::Object exif;
    for (auto it = s.exif.cbegin(); it != s.exif.cend(); ++it)
        exif.emplace(it.key(), it.value());

    // Each date goes out twice: as ISO text, which `decode` reads, and as epoch seconds with
    // milliseconds, which `preciseDates` reads and `toItem` prefers.
    json::Object o{
        {QStringLiteral("id"), s.id},
        {QStringLiteral("name"), s.name},
        {QStringLiteral("ext"), s.ext},
        {QStringLiteral("format"), s.format},
        {QStringLiteral("width"), s.width},
        {QStringLiteral("height"), s.height},
        {QStringLiteral("byteSize"), s.byteSize},
        {QStringLiteral("rating"), s.rating},
        {QStringLiteral("notes"), s.notes},
        {QStringLiteral("colors"), stringArray(s.colors)},
        {QStringLiteral("tags"), stringArray(s.tags)},
        {QStringLiteral("sourceURL"), s.sourceURL},
        {QStringLiteral("exif"), std::move(exif)},
        {QStringLiteral("contentHash"), s.contentHash},
        {QStringLiteral("pHash"), s.pHash},
        {QStringLiteral("kind"), s.kind},
        {QStringLiteral("duration"), s.duration},
        {QStringLiteral("sourcePath"), s.sourcePath},
        {QStringLiteral("animated"), s.animated},
        {QStringLiteral("createdAt"), json::formatIsoDate(s.createdAt)},
        {QStringLiteral("importedAt"), json::formatIsoDate(s.importedAt)},
        {QStringLiteral("createdAtEpoch"), epochSeconds(s.createdAt)},
        {QStringLiteral("importedAtEpoch"), epochSeconds(s.importedAt)},
    };
    if (s.folderId) o.emplace(QStringLiteral("folderId"), *s.folderId);
    // Only items stamped in the same millisecond as another need it to keep their order in a rebuild.
    if (s.importOrder != 0) o.emplace(QStringLiteral("importOrder"), s.importOrder);
    // Pointers, so the table copies no texts. A missing value drops its key, while one that is
    // present but empty is still written, and `decode` can tell the two apart.
    const std::pair<const char*, const std::optional<QString>*> optionals[] = {
        {"prompt", &s.prompt},       {"genModel", &s.genModel}, {"genParams", &s.genParams},
        {"negPrompt", &s.negPrompt}, {"genTool", &s.genTool},   {"parentId", &s.parentId},
        {"storage", &s.storage},     {"fileID", &s.fileID},
    };
    for (const auto& [key, value] : optionals)
        if (*value) o.emplace(QString::fromLatin1(key), **value);
    return json::serialize(o, json::Style::pretty);
}

// Failures are logged and reported as false. `dir` must not end in a slash, since QFileInfo then
// reports an empty file name and the relative path below would lose the item's folder.
bool write(const Asset& asset, const std::vector<QString>& tags, const QString& dir) {
    const QString path = dir + u'/' + QLatin1String(fileName);
    const std::optional<QByteArray> data = encode(asset, tags);
    if (!data) {
        logLine(QStringLiteral("couldn’t write %1: a number cannot be written as JSON").arg(path));
        return false;
    }
    // The item folder is "assets/<id>": neither it nor "assets" may be a link (one to a folder elsewhere
    // would have that folder's "metadata.json" replaced). Both are opened without following links from
    // the library folder; a folder that is not in "assets" is checked from its parent.
    const QFileInfo item(dir);
    // For "/lib/assets/a1" the base is "/lib" and the relative path "assets/a1/metadata.json"; for
    // "/tmp/a1" they are "/tmp" and "a1/metadata.json".
    const QFileInfo parent(item.absolutePath());
    const bool inAssets = parent.fileName() == QLatin1String("assets");
    const QString base = inAssets ? parent.absolutePath() : item.absolutePath();
    const QString relative = (inAssets ? QStringLiteral("assets/") : QString()) + item.fileName() + u'/' +
                             QLatin1String(fileName);
    if (const std::optional<QString> failure = LibraryFiles::write(base, relative, *data)) {
        logLine(QStringLiteral("couldn’t write %1: %2").arg(path, *failure));
        return false;
    }
    return true;
}

// All or nothing: one value the reader rejects discards the whole sidecar. The reads do not test
// their results one by one, because `r.ok()` answers for all of them at the end. A new field
// therefore has to be read before that check.
std::optional<AssetSidecar> decode(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    json::ObjectReader r(object);

    AssetSidecar s;
    s.id = r.string(QStringLiteral("id"));
    s.name = r.string(QStringLiteral("name"));
    s.ext = r.string(QStringLiteral("ext"));
    s.format = r.string(QStringLiteral("format"));
    s.width = r.integer(QStringLiteral("width"));
    s.height = r.integer(QStringLiteral("height"));
    s.byteSize = r.integer(QStringLiteral("byteSize"));
    s.rating = r.integer(QStringLiteral("rating"));
    s.notes = r.string(QStringLiteral("notes"));
    s.colors = r.stringArray(QStringLiteral("colors"));
    s.folderId = r.optionalString(QStringLiteral("folderId"));
    s.tags = r.stringArray(QStringLiteral("tags"));
    s.sourceURL = r.string(QStringLiteral("sourceURL"));
    const QJsonObject exif = r.object(QStringLiteral("exif"));
    for (auto it = exif.begin(); it != exif.end(); ++it) {
        // These values are taken from the object directly, not through the reader, so a wrong type
        // has to be refused here.
        if (!it.value().isString()) return std::nullopt;
        s.exif.insert(it.key(), it.value().toString());
    }
    s.contentHash = r.string(QStringLiteral("contentHash"));
    s.pHash = r.string(QStringLiteral("pHash"));
    s.kind = r.string(QStringLiteral("kind"));
    s.duration = r.number(QStringLiteral("duration"));
    s.sourcePath = r.string(QStringLiteral("sourcePath"));
    s.animated = r.boolean(QStringLiteral("animated"));
    s.createdAt = r.date(QStringLiteral("createdAt"));
    s.importedAt = r.date(QStringLiteral("importedAt"));
    // `encode` leaves this key out when it is 0, so an absent key means 0.
    s.importOrder = r.optionalInteger(QStringLiteral("importOrder")).value_or(0);
    s.prompt = r.optionalString(QStringLiteral("prompt"));
    s.genModel = r.optionalString(QStringLiteral("genModel"));
    s.genParams = r.optionalString(QStringLiteral("genParams"));
    s.negPrompt = r.optionalString(QStringLiteral("negPrompt"));
    s.genTool = r.optionalString(QStringLiteral("genTool"));
    s.parentId = r.optionalString(QStringLiteral("parentId"));
    s.storage = r.optionalString(QStringLiteral("storage"));
    s.fileID = r.optionalString(QStringLiteral("fileID"));
    if (!r.ok()) return std::nullopt;
    return s;
}

// Parses the bytes on its own, and bad epoch values never make the sidecar unreadable: the result
// just lacks a date, and `toItem` falls back to the ISO one.
PreciseDates preciseDates(const QByteArray& data) {
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject()) return {};
    const QJsonObject object = document.object();
    std::optional<double> values[2];
    const char* keys[2] = {"createdAtEpoch", "importedAtEpoch"};
    for (int i = 0; i < 2; ++i) {
        const QJsonValue v = object.value(QLatin1String(keys[i]));
        // An absent or null key costs only its own date.
        if (v.isUndefined() || v.isNull()) continue;
        if (!v.isDouble()) return {}; // one wrong-typed key makes both unusable
        values[i] = v.toDouble();
    }
    auto usable = [](const std::optional<double>& v) -> std::optional<QDateTime> {
        // Range is judged per date: with createdAtEpoch at 1e12 and importedAtEpoch at
        // 1700000000.5, the first is dropped and the second kept. The test must come before the
        // conversion, which relies on it.
        if (!v || !std::isfinite(*v) || std::fabs(*v) >= epochLimit) return std::nullopt;
        return dateFromEpoch(*v);
    };
    return {usable(values[0]), usable(values[1])};
}

// Has no failure path: numbers outside their range are clamped and missing texts get defaults. It
// does not check the id, so `readItemFolder` does that before calling.
RecoveredItem toItem(const AssetSidecar& s, const PreciseDates& dates) {
    RecoveredItem item;
    Asset& a = item.asset;
    a.id = s.id;
    a.name = s.name;
    a.ext = s.ext;
    a.format = s.format;
    a.width = s.width;
    a.height = s.height;
    a.byteSize = s.byteSize;
    // A rating of 9 becomes 5 and -1 becomes 0.
    a.rating = std::clamp<qint64>(s.rating, 0, 5);
    a.notes = s.notes;
    QStringList colors;
    for (const QString& c : s.colors)
        colors.append(c);
    a.colors = colors.join(u',');
    // An unsafe value stays in the row (it names no collection, and nothing builds a path from it);
    // only the collection and the membership depend on it being safe.
    if (s.folderId && !s.folderId->isEmpty()) a.folderId = *s.folderId;
    // Each date falls back separately, so one usable epoch value is kept even if the other is
    // missing.
    a.createdAt = dates.createdAt.value_or(s.createdAt);
    a.importedAt = dates.importedAt.value_or(s.importedAt);
    // Clamped before narrowing: 3000000000 becomes 2147483647, where a bare cast to 32 bits would
    // turn it negative.
    a.importOrder = qint32(std::clamp<qint64>(s.importOrder, 0, INT32_MAX));
    // The row holds EXIF as the text of one compact JSON object, so an item without any gets "{}".
    QJsonObject exif;
    for (auto it = s.exif.cbegin(); it != s.exif.cend(); ++it)
        exif.insert(it.key(), it.value());
    a.exif = QString::fromUtf8(QJsonDocument(exif).toJson(QJsonDocument::Compact));
    a.sourceURL = s.sourceURL;
    a.contentHash = s.contentHash;
    a.pHash = s.pHash;
    a.kind = s.kind;
    a.duration = s.duration;
    a.sourcePath = s.sourcePath;
    a.animated = s.animated;
    a.mtime = 0;
    a.missing = false;
    // Unlike the other optional texts, a missing storage becomes "copied" and not an empty text.
    a.storage = s.storage.value_or(QStringLiteral("copied"));
    a.fileID = s.fileID.value_or(QString());
    a.prompt = s.prompt.value_or(QString());
    a.genModel = s.genModel.value_or(QString());
    a.genParams = s.genParams.value_or(QString());
    a.negPrompt = s.negPrompt.value_or(QString());
    a.genTool = s.genTool.value_or(QString());
    a.parentId = s.parentId.value_or(QString());
    if (a.parentId == a.id) a.parentId.clear(); // an item is never its own parent
    item.tags = s.tags;
    return item;
}

// The order of the checks decides the status. The deletion marker comes first, so a deleted item
// is not brought back even when its sidecar still reads well. A file that cannot be read and one
// that does not decode both count as unreadable.
ReadResult readItemFolder(const QString& itemDir) {
    if (QFileInfo::exists(itemDir + u'/' + QLatin1String(deletedMarkerName)))
        return {ReadStatus::deleted, {}};
    const LibraryFiles::SmallFile file = LibraryFiles::readSmall(itemDir + u'/' + QLatin1String(fileName), maxFileBytes);
    if (file.status != LibraryFiles::SmallFile::Status::ok) return {ReadStatus::unreadable, {}};
    const QByteArray& data = file.data;
    const std::optional<AssetSidecar> sidecar = decode(data);
    if (!sidecar) return {ReadStatus::unreadable, {}};
    // Checked before an item is built, so a result with status ok carries an id fit for use as a
    // folder name.
    if (!IDValidation::isSafe(sidecar->id)) return {ReadStatus::unsafeId, {}};
    return {ReadStatus::ok, toItem(*sidecar, preciseDates(data))};
}

// Returns the id of the collection it had to create, or nothing when none was needed. It opens no
// transaction of its own, so a caller wanting all or nothing must supply one around the call.
std::optional<QString> insertRecovered(sql::Connection& db, const RecoveredItem& item) {
    item.asset.insert(db);
    for (const QString& name : item.tags) {
        // Tags are matched by name, so two recovered items tagged "sky" share one tag row: the
        // first creates it and the second finds it.
        std::optional<QString> tagId =
            db.scalarText(QStringLiteral("SELECT id FROM tag WHERE name = ?"), {name});
        if (!tagId) {
            tagId = newUuid();
            db.execute(QStringLiteral("INSERT INTO tag (id, name) VALUES (?, ?)"), {*tagId, name});
        }
        // A name listed twice in the sidecar reaches the same tag id again; OR IGNORE lets a pair
        // that is already stored pass instead of failing the recovery.
        db.execute(QStringLiteral("INSERT OR IGNORE INTO assetTag (assetId, tagId) VALUES (?, ?)"),
                   {item.asset.id, *tagId});
    }
    std::optional<QString> placeholder;
    // An empty or unsafe folder id gets neither a collection nor a membership, though a non-empty
    // one stays in the asset row inserted above.
    if (const std::optional<QString> folderId = item.asset.folderId; folderId && IDValidation::isSafe(*folderId)) {
        const bool exists =
            db.scalarInt(QStringLiteral("SELECT 1 FROM folder WHERE id = ?"), {*folderId}).has_value();
        if (!exists) {
            Folder folder;
            folder.id = *folderId;
            folder.name = QStringLiteral("Recovered");
            folder.sortOrder = 0;
            // `FolderQueries::isPlaceholder` recognises such a collection by this match between
            // its creation time and that of an item linked to it, so a different time here would
            // hide it.
            folder.createdAt = item.asset.createdAt;
            folder.insert(db);
            placeholder = *folderId;
        }
        // Runs for existing and new collections alike. Of two items naming the same lost
        // collection, the first call creates it and returns its id; the second only adds its
        // membership and returns nothing.
        db.execute(
            QStringLiteral("INSERT OR IGNORE INTO collectionItem (collectionId, assetId) VALUES (?, ?)"),
            {*folderId, item.asset.id});
    }
    return placeholder;
}

} // namespace ostrel::ItemSidecar
