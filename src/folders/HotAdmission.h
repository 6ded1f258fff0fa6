#pragma once

#include "folders/DirListing.h"

#include "platform/FolderHandle.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

namespace ostrel {

class LibraryDatabase;

// A file's size and content modification time. Exactly equal: both fields equal (first sightings, the
// hash cache, the re-check before import). Matching: equal sizes and times at most 0.5 s apart (the
// failure memories and the kept originals), so a copy that only rounds its time differently still
// counts as the same file.
struct FileStamp {
    qint64 size = 0;
    double mtime = 0; // seconds since 1970

    bool operator==(const FileStamp&) const = default;
    bool matches(const FileStamp& other) const;
};
size_t qHash(const FileStamp& stamp, size_t seed = 0);

// A map behind its own mutex, held only for one lookup, update or filter.
template <class V> class LockedMap {
public:
    std::optional<V> get(const QString& key) const {
        std::lock_guard lock(mutex_);
        if (auto it = map_.constFind(key); it != map_.constEnd())
            return *it;
        return std::nullopt;
    }
    void put(const QString& key, V value) {
        std::lock_guard lock(mutex_);
        map_.insert(key, std::move(value));
    }
    void remove(const QString& key) {
        std::lock_guard lock(mutex_);
        map_.remove(key);
    }
    QHash<QString, V> snapshot() const {
        std::lock_guard lock(mutex_);
        return map_;
    }
    template <class Keep> void filter(Keep keep) {
        std::lock_guard lock(mutex_);
        for (auto it = map_.begin(); it != map_.end();)
            it = keep(it.key(), it.value()) ? std::next(it) : map_.erase(it);
    }
    // Runs `change` on the entry (absent: nullopt) under the lock; stores what it leaves.
    template <class Change> void update(const QString& key, Change change) {
        std::lock_guard lock(mutex_);
        std::optional<V> value;
        if (auto it = map_.constFind(key); it != map_.constEnd())
            value = *it;
        change(value);
        if (value)
            map_.insert(key, std::move(*value));
        else
            map_.remove(key);
    }

private:
    mutable std::mutex mutex_;
    QHash<QString, V> map_;
};

// What the store remembers of hot folders' files for its own life, keyed by file key (the path
// rebased onto its folder's canonical root). Shared with the passes and the backlog on other threads.
struct HotMemories {
    struct FirstSeen {
        FileStamp stamp;
        QString fileID;
        double at = 0;
    };
    struct Hash {
        FileStamp stamp;
        QString hash;
        bool reported = false;
    };
    LockedMap<FileStamp> trashFailures;  // rolled back: the original could not go to the Trash
    LockedMap<FileStamp> ingestFailures; // the import threw
    LockedMap<FileStamp> heldBack;       // looked incomplete after import and was rolled back
    LockedMap<FirstSeen> firstSeen;
    LockedMap<Hash> hashCache; // content hashes of files whose path copied items came from
    LockedMap<bool> unnamable; // paths logged once as having a name that is not valid UTF-8
};

// The admission rules of a hot folder's files: pure tests and read-only queries. Any thread.
namespace HotAdmission {

// Extensions browsers and download tools give files they are still writing.
const QStringList& inProgressDownloadExtensions();

// Size and modification time of a regular file (symbolic links followed); none for anything else.
std::optional<FileStamp> fileStamp(const QString& path);
// A file another computer is still copying onto a shared disk carries a placeholder creation date
// (January 1984 or 1946) until the copy ends.
bool hasCopyPlaceholderDate(std::optional<double> created);
// photo.jpg beside photo.jpg.crdownload (or .part, .partial, .download).
bool hasInProgressSibling(const FolderHandle& folder, const QString& name);
// The folder (canonical) lies in some library other than `libraryRoot`, or is an item folder of one.
bool insideOtherLibrary(const QString& folder, const QString& libraryRoot);
// A directory named like an item's folder: a UUID directly under a folder named "assets".
bool isItemFolder(const QString& path);

// Walks a hot folder the way its passes take it: by name, depth first, relative to the folders'
// descriptors and never through a link (a subfolder swapped for one while the walk runs is left out),
// into subfolders only with `subfolders` (and never into a hidden folder, a library, an item folder or
// a package, nor the library itself at `libraryRoot`), calling `arrived` with each regular file that
// is not still arriving (a download's in-progress name or sibling, a copy's placeholder creation date),
// its open folder and the trail that leads there again. `unnamable` as DirListing::list.
using ArrivedFile = std::function<void(const FolderHandle& folder, const DirListing::Entry& entry,
                                       const FolderHandle::Trail& trail)>;
void forEachArrivedFile(const QString& root, const QString& libraryRoot, bool subfolders, const ArrivedFile& arrived,
                        const std::function<void(const QString& path)>& unnamable = {});

// Source paths of referenced items under the root; a failed read gives the empty set.
QSet<QString> referencedPaths(LibraryDatabase& db, const QString& root);
// Content hashes of copied items by their source path under the root; a failed read gives nothing.
QHash<QString, QSet<QString>> copiedHashes(LibraryDatabase& db, const QString& root);
// The content hash of the file `name` of `folder`, cached per key and exact stamp; hashing runs outside
// the cache's lock. The empty text when the file can't be read (never matches).
QString fileHash(HotMemories& memories, const QString& key, const FolderHandle& folder, const QString& name,
                 const FileStamp& stamp);

// Whether `now - mtime` puts the file in its first second (a date in the future does not count).
inline bool recentlyModified(double now, double mtime) {
    const double age = now - mtime;
    return age >= 0 && age < 1.0;
}

} // namespace HotAdmission
} // namespace ostrel
