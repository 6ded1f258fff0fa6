/*
 * Sorts each file that the admission walk yields into one class of backlog. It first gathers what
 * is known of the folder from the failure memories, the kept originals and the asset table, then
 * checks every file against those sets in a single walk, without taking the memories' locks again
 * except for the hash cache.
 */
#include "folders/HotBacklog.h"

#include "folders/DirListing.h"
#include "folders/HotAdmission.h"
#include "folders/KeptOriginals.h"
#include "folders/SourceFolderUse.h"

#include "import/ImportService.h"

#include <QFileInfo>

namespace ostrel::HotBacklogCount {

HotFolderBacklog count(LibraryDatabase& db, HotMemories& memories, KeptOriginals& kept, const Input& input) {
    HotFolderBacklog out;
    const LibraryOverlap overlap = libraryOverlap(input.root, input.libraryRoot);
    if (overlap == LibraryOverlap::same || overlap == LibraryOverlap::folderInsideLibrary ||
        HotAdmission::insideOtherLibrary(input.root, input.libraryRoot) || !QFileInfo(input.root).isDir())
        return out;
    const auto trash = memories.trashFailures.snapshot();
    const auto ingest = memories.ingestFailures.snapshot();
    const auto held = memories.heldBack.snapshot();
    const KeptOriginals::Entries keptHere = kept.read(kept.migrate(input.keptKey, input.libraryRoot));
    const QHash<QString, QSet<QString>> copied = HotAdmission::copiedHashes(db, input.root);
    const QSet<QString> referenced = HotAdmission::referencedPaths(db, input.root);

    HotAdmission::forEachArrivedFile(
        input.root, input.libraryRoot, input.subfolders,
        [&](const FolderHandle& folder, const DirListing::Entry& entry, const FolderHandle::Trail&) {
            const QString& key = entry.path;
            // The canonical path is worked out only when the plain path isn't found and there are
            // referenced items at all.
            if (!referenced.isEmpty() &&
                (referenced.contains(key) || referenced.contains(ImportService::canonicalPath(entry.path))))
                return;
            const FileStamp stamp{qint64(entry.st.st_size), DirListing::mtimeOf(entry.st)};
            auto matches = [&](const QHash<QString, FileStamp>& memory) {
                const auto it = memory.constFind(key);
                return it != memory.constEnd() && it->matches(stamp);
            };
            // The first match wins, so a file in both trash and keptHere counts once, as
            // untrashable. A stored stamp of 2048 bytes at 100.0 s matches the file at 100.4 s,
            // but not once it has 2049 bytes. The hash test is last because it may read the whole
            // file, and it runs only when an item was copied from this path.
            if (matches(trash))
                out.untrashable.append(entry.path);
            else if (matches(ingest))
                ++out.importFailed;
            else if (matches(held))
                ++out.heldBack;
            else if (matches(keptHere))
                out.alreadyImported.append(entry.path);
            else if (auto hashes = copied.constFind(key);
                     hashes != copied.constEnd() &&
                     hashes->contains(HotAdmission::fileHash(memories, key, folder, entry.name, stamp)))
                out.alreadyImported.append(entry.path);
            else
                ++out.waiting;
        });
    return out;
}

} // namespace ostrel::HotBacklogCount
