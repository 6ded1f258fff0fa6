#pragma once

#include <QString>

#include <optional>

namespace ostrel {

// The catalog row a folder pass (watched or live) compares with the disk. The live pass reads the first
// seven columns; the watched pass also the import time, the perceptual hash and the owning folder.
struct WatchRow {
    QString id;
    QString sourcePath;
    QString contentHash;
    double mtime = 0;
    qint64 byteSize = 0;
    bool missing = false;
    QString fileID;
    double importedAt = 0;
    QString pHash;
    std::optional<QString> watchFolderId;
    qint64 rowid = 0; // the catalog's own row number, when a pass reads the id later
    bool operator==(const WatchRow&) const = default;
};

} // namespace ostrel
