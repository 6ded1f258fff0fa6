#pragma once

#include "catalog/Records.h"
#include "catalog/sql/Sqlite.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>
#include <vector>

namespace ostrel {

// The JSON form of one item, "metadata.json" in the item's folder under "assets": every catalog field
// but `mtime` and `missing`, the palette as a list, the EXIF summary as an object and the tag names.
// Optional fields are the ones a reader accepts missing; the writer always fills the last eight.
struct AssetSidecar {
    QString id;
    QString name;
    QString ext;
    QString format;
    qint64 width = 0;
    qint64 height = 0;
    qint64 byteSize = 0;
    qint64 rating = 0;
    QString notes;
    std::vector<QString> colors;
    std::optional<QString> folderId;
    std::vector<QString> tags;
    QString sourceURL;
    QMap<QString, QString> exif;
    QString contentHash;
    QString pHash;
    QString kind;
    double duration = 0;
    QString sourcePath;
    bool animated = false;
    QDateTime createdAt;
    QDateTime importedAt;
    // "importOrder", written only when not 0 (sidecars from before it have none).
    qint64 importOrder = 0;
    std::optional<QString> prompt;
    std::optional<QString> genModel;
    std::optional<QString> genParams;
    std::optional<QString> negPrompt;
    std::optional<QString> genTool;
    std::optional<QString> parentId;
    std::optional<QString> storage;
    std::optional<QString> fileID;

    bool operator==(const AssetSidecar&) const = default;
};

// Writing and reading item sidecars. Stateless; safe on any thread (writes of one item are kept in
// order by the caller's serial queue).
namespace ItemSidecar {

inline constexpr const char* fileName = "metadata.json";
inline constexpr const char* deletedMarkerName = "metadata.deleted.json";
// A larger sidecar is never read: real ones hold a few kilobytes, a prompt and its EXIF at most a few
// hundred.
inline constexpr qint64 maxFileBytes = qint64(64) << 20;

AssetSidecar fromAsset(const Asset& asset, const std::vector<QString>& tags);
// The file's bytes: the sidecar's keys plus "createdAtEpoch" and "importedAtEpoch", sorted and
// pretty-printed, dates as ISO 8601 UTC with whole seconds. Nothing when a number is not finite.
std::optional<QByteArray> encode(const Asset& asset, const std::vector<QString>& tags);
// Writes "metadata.json" into `dir` (which must exist) atomically. A failure is logged and otherwise
// dropped: the earlier file stays. Returns whether the file was written.
bool write(const Asset& asset, const std::vector<QString>& tags, const QString& dir);

// Strict decoding: a missing required key, a wrong JSON type or a date that is not ISO 8601 with whole
// seconds gives nothing.
std::optional<AssetSidecar> decode(const QByteArray& data);

struct PreciseDates {
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> importedAt;
};
// The epoch copies of the dates; each counts only when finite and below 1e11 in absolute value, and
// both are absent when either key holds something other than a number.
PreciseDates preciseDates(const QByteArray& data);

// An item as rebuilt from its folder: the catalog row and the names of its tags.
struct RecoveredItem {
    Asset asset;
    std::vector<QString> tags;
};

enum class ReadStatus { ok, deleted, unreadable, unsafeId };
struct ReadResult {
    ReadStatus status = ReadStatus::unreadable;
    std::optional<RecoveredItem> item;
};

// Turns a decoded file into an item: precise dates, rating clamped into 0…5, exif and colours as the
// catalog's texts, defaults for absent keys, no self-parent, `folderId` kept only when safe.
RecoveredItem toItem(const AssetSidecar& sidecar, const PreciseDates& dates);
// Reads one item folder by every rule of the format (the deletion marker, decoding, the safe id).
ReadResult readItemFolder(const QString& itemDir);

// Puts a recovered item into the catalog inside the caller's write transaction: inserts its row (an
// existing id makes this throw), finds or creates its tags by name, and makes it a member of its
// collection, creating the placeholder collection "Recovered" when none has that id. Returns the id
// of the placeholder it created, if any.
std::optional<QString> insertRecovered(sql::Connection& db, const RecoveredItem& item);

} // namespace ItemSidecar

} // namespace ostrel
