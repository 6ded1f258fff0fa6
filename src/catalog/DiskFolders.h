#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

namespace sql {
class Connection;
class Statement;
} // namespace sql

// The drag type under which a collection is put on the clipboard; its payload is the id as UTF-8.
inline constexpr const char* ostrelCollection = "com.ostrel.collection";

// A watched folder (table "watchFolder"): files are copied in and kept in step.
// Rows are written by explicit statements of the folder passes, never inserted whole.
struct WatchFolder {
    QString id;
    QString path;
    QDateTime createdAt;
    bool mirror = false;
    QString volumeID;

    bool operator==(const WatchFolder&) const = default;
    static WatchFolder fromRow(const sql::Statement& row);
};

// A live folder (table "liveFolder"): files are indexed where they lie.
struct LiveFolder {
    QString id;
    QString path;
    QDateTime createdAt;
    QString volumeID;

    bool operator==(const LiveFolder&) const = default;
    static LiveFolder fromRow(const sql::Statement& row);
};

// A hot folder's settings, stored as compact JSON text in the folder's `config` column.
struct HotFolderConfig {
    std::optional<QString> destinationCollectionId;
    bool subfolderCollections = false;
    QMap<QString, QString> kindRoutes; // AssetKind raw name -> collection id
    QStringList tags;
    qint64 rating = 0;
    QString renameTemplate;
    bool removeBackground = false;
    bool convertHeicToJpg = false;
    bool stripExif = false;
    bool started = true;

    bool operator==(const HotFolderConfig&) const = default;

    // Compact JSON; "destinationCollectionId" is left out when it has no value.
    QByteArray toJsonText() const;
    // Every key optional (null = default); a value of the wrong type fails the whole decode.
    static std::optional<HotFolderConfig> decode(const QByteArray& json);
};

// A hot folder (table "inboxFolder").
struct InboxFolder {
    QString id;
    QString path;
    QDateTime createdAt;
    QString config = QStringLiteral("{}");

    bool operator==(const InboxFolder&) const = default;
    static InboxFolder fromRow(const sql::Statement& row);
    // The settings decoded from `config` on every call; unreadable settings give every default.
    HotFolderConfig cfg() const;
};

size_t qHash(const WatchFolder& v, size_t seed = 0);
size_t qHash(const LiveFolder& v, size_t seed = 0);
size_t qHash(const InboxFolder& v, size_t seed = 0);
size_t qHash(const HotFolderConfig& v, size_t seed = 0);

} // namespace ostrel
