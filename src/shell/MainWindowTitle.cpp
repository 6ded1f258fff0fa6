/*
 * Works out both title lines from the store's present state: the view mode is tested first, then
 * the selected source, and nothing is kept between calls. Sources that stand for a record are
 * looked up by id each time, so a renamed record shows its new name at the next call. An id with
 * no record falls back to a generic name instead of an empty title.
 */
#include "shell/MainWindowTitle.h"

#include "duplicates/Duplicates.h"
#include "store/LibraryStore.h"

#include <QDir>
#include <QFileInfo>

namespace ostrel::MainWindowTitle {

namespace {

// Linear search by id, null when there is no match. The pointer refers into `records`, so it must
// not be used after that container changes or goes away.
template <class Records>
const typename Records::value_type* findById(const Records& records, const QString& id) {
    for (const auto& record : records)
        if (record.id == id) return &record;
    return nullptr;
}

// For records titled by their `path`: the last component serves as the name.
template <class Records> QString folderName(const Records& records, const QString& id, const char* fallback) {
    const auto* record = findById(records, id);
    return record ? lastComponent(record->path) : QString::fromUtf8(fallback);
}

template <class Records> QString recordName(const Records& records, const QString& id, const char* fallback) {
    const auto* record = findById(records, id);
    return record ? record->name : QString::fromUtf8(fallback);
}

} // namespace

QString lastComponent(const QString& path) {
    if (path.isEmpty()) return {};
    // cleanPath drops a trailing "/", after which fileName() would be empty.
    const QString clean = QDir::cleanPath(path);
    const QString name = QFileInfo(clean).fileName();
    return name.isEmpty() ? clean : name;
}

QString name(const LibraryStore& store) {
    const std::optional<Sel>& source = store.selection();
    if (store.viewMode() == ViewMode::board) {
        // A folder id that matches no record falls through to "Board".
        if (source && source->kind == Sel::Kind::folder)
            if (const Folder* folder = findById(store.folders(), source->id)) return folder->name;
        return QStringLiteral("Board");
    }
    if (!source) return QStringLiteral("All Items");
    switch (source->kind) {
    case Sel::Kind::all:
        return QStringLiteral("All Items");
    case Sel::Kind::duplicates:
        return QStringLiteral("Duplicates");
    case Sel::Kind::unsorted:
        return QStringLiteral("Unsorted");
    case Sel::Kind::folder:
        return recordName(store.folders(), source->id, "Collection");
    case Sel::Kind::tag:
        return recordName(store.tags(), source->id, "Tag");
    case Sel::Kind::smart:
        return recordName(store.smartFilters(), source->id, "Smart Filter");
    case Sel::Kind::watched:
        return folderName(store.watchFolders(), source->id, "Watched Folder");
    case Sel::Kind::hotFolder:
        return folderName(store.inboxFolders(), source->id, "Hot Folder");
    case Sel::Kind::live:
        return folderName(store.liveFolders(), source->id, "Live Folder");
    }
    // Reached only by a kind that has no case above.
    return QStringLiteral("All Items");
}

QString countText(const LibraryStore& store, const QLocale& locale) {
    if (store.viewMode() == ViewMode::board) return QStringLiteral("Board");
    const std::optional<Sel>& source = store.selection();
    if (source && source->kind == Sel::Kind::hotFolder) return QStringLiteral("Hot Folder");
    if (source && source->kind == Sel::Kind::duplicates) {
        const Duplicates* duplicates = Duplicates::of(store);
        if (!duplicates || duplicates->duplicateClusters().empty()) return QStringLiteral("No duplicates");
        return DuplicateScreen::headerTitle(duplicates->duplicateClusters());
    }
    const qsizetype shown = static_cast<qsizetype>(store.displayedAssets().size());
    const qsizetype selected = store.selectedIDs().size();
    // One selected item still shows the total: with 12 displayed, selecting 1 gives "12 items" and
    // selecting 2 gives "2 of 12 selected".
    if (selected < 2)
        return locale.toString(shown) + (shown == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
    return locale.toString(selected) + QStringLiteral(" of ") + locale.toString(shown) +
           QStringLiteral(" selected");
}

} // namespace ostrel::MainWindowTitle
