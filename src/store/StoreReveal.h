#pragma once

#include "catalog/Records.h"
#include "store/DisplayFilter.h" // AssetPtr

#include <QHash>
#include <QStringList>

#include <memory>

namespace ostrel {

class FileManager;
class LibraryStore;

// Showing items' original files in the file manager. Owned by the store and reached through
// `LibraryStore::reveal()`; main thread only.
class Reveal {
public:
    explicit Reveal(LibraryStore& store) : s_(store) {}
    Reveal(const Reveal&) = delete;
    Reveal& operator=(const Reveal&) = delete;

    void revealInFinder(const Asset& asset);
    void revealAllInFinder(QStringList ids, const QHash<QString, AssetPtr>& known);
    // Puts in another file manager (a test's); null restores the system's.
    void setFileManager(std::shared_ptr<FileManager> fileManager);

private:
    LibraryStore& s_;
    std::shared_ptr<FileManager> fileManager_;
};

} // namespace ostrel
