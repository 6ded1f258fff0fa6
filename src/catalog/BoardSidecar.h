#pragma once

#include "catalog/CanvasRecords.h"
#include "catalog/Records.h"
#include "catalog/sql/Sqlite.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace ostrel {

// One member of a collection in its board file; the five card values are all present (the member has
// a card on the board) or all absent.
struct BoardSidecarItem {
    QString assetId;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> w;
    std::optional<double> h;
    std::optional<qint64> z;

    bool operator==(const BoardSidecarItem&) const = default;
};

// The JSON form of one collection, "boards/<id>.json": its own fields, its members with their cards
// and the free elements of its board. With the item sidecars it lets a lost catalog get its
// collections and boards back.
struct BoardSidecar {
    QString id;
    QString name;
    std::optional<QString> parentId;
    qint64 sortOrder = 0;
    QDateTime createdAt;
    std::vector<BoardSidecarItem> items;
    std::vector<CanvasElement> elements;
    std::optional<QString> color;

    bool operator==(const BoardSidecar&) const = default;
};

// Building, writing and reading board files. Stateless; the writer of one board runs wherever its
// caller runs (the store schedules and flushes the writes).
namespace BoardSidecarFile {

inline constexpr double maxCoordinate = 1000000;
inline constexpr qint64 maxOrder = 1000000;
inline constexpr double maxCardSize = 20000;
inline constexpr double defaultCardSize = 160;
// A larger board file is never read (it is counted as unreadable).
inline constexpr qint64 maxFileBytes = qint64(256) << 20;

QString boardsFolder(const QString& root);
// root/"boards"/<id>.json; nothing for an id that is not safe.
std::optional<QString> filePath(const QString& root, const QString& collectionId);

// Reads the collection's members in catalog order, its cards and its elements ordered by `z`, inside
// the caller's read transaction. A card whose item is not a member is not written.
BoardSidecar build(sql::Connection& db, const Folder& collection);

// Pretty-printed JSON with sorted keys at every level, ISO 8601 dates in whole seconds. Nothing when a
// number is not finite.
std::optional<QByteArray> encode(const BoardSidecar& board);
// Strict decoding: a missing required key or a value of the wrong type gives nothing.
std::optional<BoardSidecar> decode(const QByteArray& data);

// Creates "boards" when missing and replaces the collection's file atomically. False when the id is
// not safe, a number cannot be written, or the write fails (the earlier file then stays; logged).
// "boards" or the file being a symbolic link is such a failure: nothing is written through a link.
bool write(const QString& root, const BoardSidecar& board);
// Removes the collection's file. A link in its place is removed as a link; when "boards" is a link
// nothing is removed (logged). False when the id is not safe or the file could not be removed; a file
// already missing is success.
bool remove(const QString& root, const QString& collectionId);

// The cloud placeholder of a board file not yet downloaded: "." + name + ".icloud".
bool isCloudPlaceholderName(const QString& fileName);
// The board files of the library (extension "json"), in name order.
std::vector<QString> boardFilePaths(const QString& root);

// A colour from a file: spaces and tabs trimmed, one leading "#" dropped, then exactly six ASCII hex
// digits (letter case kept); nothing otherwise.
std::optional<QString> normalizedColor(const QString& text);

struct RestoredMember {
    QString assetId;
    std::optional<CanvasItem> card;

    bool operator==(const RestoredMember&) const = default;
};

// A board file's values as the catalog may take them: the collection (safe parent or none, clamped
// order, checked colour or ""), members with their clamped cards, and the elements that may be kept.
// Whether a collection, member or element already exists in the catalog is the caller's business.
struct RestoredBoard {
    Folder collection;
    std::vector<RestoredMember> members;
    std::vector<CanvasElement> elements;
};

RestoredBoard restore(const BoardSidecar& board);
// Reads one board file: nothing when the name does not end in ".json", the file cannot be read or
// decoded, or its id is not safe.
std::optional<RestoredBoard> readFile(const QString& path);

// Guard against a placeholder collection overwriting a real board file: true when the cloud
// placeholder of the file exists, or the file exists and cannot be read or decoded, or its "createdAt"
// lies more than one second from `createdAt`.
bool unmergedBoardFileExists(const QString& path, const QDateTime& createdAt);
// The whole file when it is a regular file that can be read and is not over maxFileBytes (checked before
// reading; a FIFO or device is never read).
std::optional<QByteArray> readBounded(const QString& path);
// Whether the cloud placeholder of the board file at `path` is beside it.
bool cloudPlaceholderExists(const QString& path);
// Renames a board file that cannot be decoded to "<name>.unreadable-<unix seconds>" so it is kept
// rather than replaced; true when there is now no undecodable file at `path`.
bool setAsideUnreadable(const QString& path);

} // namespace BoardSidecarFile

} // namespace ostrel
