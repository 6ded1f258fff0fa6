#pragma once

#include "catalog/ContentHash.h"
#include "catalog/InternedText.h"
#include "catalog/Utf8Text.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace ostrel {

// The records name the SQL layer only in the declarations of their row mapping (read by the catalog,
// the session and the store's loading, defined with the SQL header): what includes this header to show
// records never compiles the SQL layer.
namespace sql {
class Connection;
class Statement;
} // namespace sql

// A labelled couple shown in the inspector's camera and generation grids.
struct KeyValuePair {
    QString key;
    QString value;
    bool operator==(const KeyValuePair&) const = default;
};

// One item of the library: one row of the catalog table "asset". Field names are the column names.
// Dates are UTC instants kept to the millisecond (the catalog's precision). A library keeps a million
// of these loaded: the texts few readers need or only compare are compact UTF-8 (Utf8Text) and the content hash is
// its bytes (ContentHash); the texts of few distinct values are shared copies (InternedText); all
// read and assign as texts.
struct Asset {
    QString id;
    QString name;
    InternedText ext;
    InternedText format;
    qint64 width = 0;
    qint64 height = 0;
    qint64 byteSize = 0;
    qint64 rating = 0;
    Utf8Text notes;
    Utf8Text colors;
    std::optional<Utf8Text> folderId; // none: the column is NULL
    QDateTime createdAt;
    QDateTime importedAt;
    Utf8Text exif;
    Utf8Text sourceURL;
    ContentHash contentHash;
    Utf8Text pHash;
    InternedText kind = defaultKind();
    double duration = 0;
    Utf8Text sourcePath;
    double mtime = 0;
    InternedText storage = defaultStorage();
    Utf8Text fileID;
    Utf8Text prompt;
    InternedText genModel;
    Utf8Text genParams;
    Utf8Text negPrompt;
    InternedText genTool;
    Utf8Text parentId;
    // Side by side at the end, so the two flags and the order share one padded word.
    bool animated = false;
    bool missing = false;
    // Among items with the same `importedAt` (stamped in the same millisecond), the order they were
    // found in: a later one has a higher number. 0 for most items.
    qint32 importOrder = 0;
    // Where a record read from a row keeps its UTF-8 texts (one block for them all); last, so that
    // assigning a record assigns its texts before it replaces their block.
    TextArena texts;

    bool operator==(const Asset&) const = default;

    // The defaults of a new record, interned once.
    static const InternedText& defaultKind();
    static const InternedText& defaultStorage();

    // Reads the current row by column name; throws sql::DecodingError when a column is missing,
    // NULL or of the wrong type (only `folderId` may be missing or NULL). Other columns are ignored.
    static Asset fromRow(const sql::Statement& row);
    // The same into a record the caller made, e.g. inside a shared block, so a load moves no record.
    // `into` must be a new record; after a throw its fields are partly read (discard it).
    static void fromRow(const sql::Statement& row, Asset& into);
    // The one write made through the record: INSERT of every field; fails on any conflict.
    void insert(sql::Connection& db) const;

    // Display helpers: pure functions of the fields that never fail.
    std::vector<QString> colorList() const;
    std::vector<KeyValuePair> exifPairs() const;
    std::vector<KeyValuePair> genPairs() const;
    bool isAI() const;
};

// The library's order, newest import first and, of items stamped in the same millisecond, the one
// found later first: the catalog's "ORDER BY importedAt DESC, importOrder DESC".
inline bool importedAfter(const Asset& a, const Asset& b) {
    if (a.importedAt != b.importedAt) return a.importedAt > b.importedAt;
    return a.importOrder > b.importOrder;
}

// One collection (table "folder"). A collection shown in board view is a board.
struct Folder {
    QString id;
    QString name;
    std::optional<QString> parentId;
    qint64 sortOrder = 0;
    QDateTime createdAt;
    QString color;

    bool operator==(const Folder&) const = default;
    static Folder fromRow(const sql::Statement& row);
    void insert(sql::Connection& db) const;
};

struct Tag {
    QString id;
    QString name;

    bool operator==(const Tag&) const = default;
    static Tag fromRow(const sql::Statement& row);
    void insert(sql::Connection& db) const;
};

struct AssetTag {
    QString assetId;
    QString tagId;

    bool operator==(const AssetTag&) const = default;
    static AssetTag fromRow(const sql::Statement& row);
    void insert(sql::Connection& db) const;
};

// A saved filter (table "smartFolder"); `rule` is the JSON text of a SmartRule.
struct SmartFilter {
    QString id;
    QString name;
    QString rule;
    QDateTime createdAt;

    bool operator==(const SmartFilter&) const = default;
    static SmartFilter fromRow(const sql::Statement& row);
    void insert(sql::Connection& db) const;
};

// A reusable prompt text kept in the user settings, outside any library. In JSON "createdAt" is a number
// of seconds since 2001-01-01 00:00:00 UTC.
struct PromptSnippet {
    QString id;
    QString text;
    QDateTime createdAt;

    // A new snippet with a fresh id and the current time.
    static PromptSnippet make(const QString& text);
    bool operator==(const PromptSnippet&) const = default;
    QJsonObject toJson() const;
    // Throws sql::DecodingError when a key is missing or of the wrong type.
    static PromptSnippet fromJson(const QJsonObject& object);
};

size_t qHash(const KeyValuePair& v, size_t seed = 0);
size_t qHash(const Asset& v, size_t seed = 0);
size_t qHash(const Folder& v, size_t seed = 0);
size_t qHash(const Tag& v, size_t seed = 0);
size_t qHash(const AssetTag& v, size_t seed = 0);
size_t qHash(const SmartFilter& v, size_t seed = 0);
size_t qHash(const PromptSnippet& v, size_t seed = 0);

} // namespace ostrel
