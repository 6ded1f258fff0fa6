#include "folders/HotBacklog.h"

#include "folders/DirListing.h"
#include "folders/HotAdmission.h"
#include "folders/KeptOriginals.h"
#include "folders/SourceFolderUse.h"

#include "import/ImportPass.h"
#include "import/ImportService.h"
#include "session/LibraryFolders.h"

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

    std::vector<QString> stack{input.root};
    while (!stack.empty()) {
        const QString dir = std::move(stack.back());
        stack.pop_back();
        std::vector<DirListing::Entry> entries;
        DirListing::list(dir, [&](const DirListing::Entry& entry) {
            entries.push_back(entry);
            return DirListing::Visit::next;
        });
        std::sort(entries.begin(), entries.end(),
                  [](const DirListing::Entry& a, const DirListing::Entry& b) { return a.name < b.name; });
        std::vector<QString> subfolders;
        for (const DirListing::Entry& entry : entries) {
            if (entry.path == input.libraryRoot)
                continue;
            if (S_ISDIR(entry.st.st_mode)) {
                if (input.subfolders && !LibraryFolders::isOstrelLibraryDir(entry.path) && !HotAdmission::isItemFolder(entry.path) &&
                    !ImportPass::isPackage(entry.path))
                    subfolders.push_back(entry.path);
                continue;
            }
            if (HotAdmission::inProgressDownloadExtensions().contains(DirListing::lowerExtension(entry.name)) ||
                !S_ISREG(entry.st.st_mode) || HotAdmission::hasInProgressSibling(entry.path) ||
                HotAdmission::hasCopyPlaceholderDate(HotAdmission::creationTime(entry.path)))
                continue;
            const QString& key = entry.path;
            if (!referenced.isEmpty() &&
                (referenced.contains(key) || referenced.contains(ImportService::canonicalPath(entry.path))))
                continue;
            const FileStamp stamp{qint64(entry.st.st_size), DirListing::mtimeOf(entry.st)};
            auto matches = [&](const QHash<QString, FileStamp>& memory) {
                const auto it = memory.constFind(key);
                return it != memory.constEnd() && it->matches(stamp);
            };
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
                     hashes->contains(HotAdmission::fileHash(memories, key, entry.path, stamp)))
                out.alreadyImported.append(entry.path);
            else
                ++out.waiting;
        }
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
            stack.push_back(*it);
    }
    return out;
}

} // namespace ostrel::HotBacklogCount
