#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

class LibraryDatabase;
struct HotFolderConfig;

// Where a hot folder's file lands and what name, rating and tags its item gets, from the folder's
// settings. Blocking catalog work: run on the import queue.
namespace HotDestination {

// The collection the item joins (none: Unsorted). With subfolder collections, the file's subfolders
// below `root` become nested collections, found or made, whose ids are appended to `chain`; the
// destination and the per-kind routes then don't apply. Otherwise the route for the file's kind, else
// the destination, whichever names a collection that still exists. `file` lies under `root`.
std::optional<QString> resolve(LibraryDatabase& db, const QString& file, const QString& root,
                               const HotFolderConfig& cfg, QStringList& chain);

// The rename template with "{n}", "{name}" and "{ext}" replaced, in that order, literally.
QString render(const QString& pattern, qint64 seq, const QString& name, const QString& ext);

// Writes the item's settings in one transaction: no source path, the rating, the rendered name (kept
// apart from other items' names when the template asks for a name), the folder's next counter value
// and the tags. The sequence number used, or none when the write failed (logged; nothing written).
std::optional<qint64> applyMetadata(LibraryDatabase& db, const QString& assetId, const QString& original,
                                    const QString& ext, const HotFolderConfig& cfg, qint64 seq,
                                    const std::optional<QString>& counterKey, bool* madeTags = nullptr);

// The folder's next rename counter value: 1 when none is stored, unreadable or below 1.
qint64 nextSeq(LibraryDatabase& db, const QString& folderId);

} // namespace HotDestination
} // namespace ostrel
