/*
 * Computes the sidebar's rows from a SidebarInputs value, with no state of its own and no signals.
 * Small helpers each fill one sort of row, and buildRows() appends their results section by
 * section. Each section pushes its header first and then reads that header's `collapsed` flag to
 * decide whether its contents follow. Every row gets a key made of a prefix for its sort and an id
 * or title; the model compares these keys between rebuilds, so they must stay stable and distinct.
 */
#include "sidebar/SidebarRows.h"

namespace ostrel::sidebar {

namespace {

QString title(const char* t) {
    return QString::fromLatin1(t);
}

// A null set reads as an empty one, so callers may leave inputs out.
bool contains(const QSet<QString>* set, const QString& value) {
    return set && set->contains(value);
}

// The title does three jobs: it is shown, it is looked up in the collapsed sections and it forms
// the key, as in "h:Library". Changing a title therefore also loses its saved collapse state.
SidebarRow header(const char* name, const SidebarInputs& in, bool hasAdd = false) {
    SidebarRow row;
    row.kind = RowKind::header;
    row.title = title(name);
    row.key = QStringLiteral("h:") + row.title;
    row.collapsed = contains(in.collapsedSections, row.title);
    row.hasAdd = hasAdd;
    return row;
}

// Starts from header() so the collapse lookup is the same, then replaces kind and key, giving for
// example "s:Hot Folders".
SidebarRow subHeader(const char* name, const SidebarInputs& in) {
    SidebarRow row = header(name, in);
    row.kind = RowKind::subHeader;
    row.key = QStringLiteral("s:") + row.title;
    return row;
}

SidebarRow libraryRow(const QString& name, Sel source, std::optional<qint64> count) {
    SidebarRow row;
    row.kind = RowKind::library;
    row.title = name;
    row.key = QStringLiteral("l:") + name;
    row.source = source;
    row.count = count;
    return row;
}

// The name is the whole identity of an action row, so no two actions may share one. `source` stays
// unset, since a click runs the action and selects nothing.
SidebarRow actionRow(ActionKind action, const QString& name, int depth) {
    SidebarRow row;
    row.kind = RowKind::action;
    row.action = action;
    row.title = name;
    row.key = QStringLiteral("a:") + name;
    row.symbol = QStringLiteral("plus");
    row.depth = depth;
    return row;
}

// Works for any record with an `id` and a `path`. The kind's number goes into the key, so a hot
// folder with id x becomes "d1:x" and cannot clash with a watched folder of the same id, "d0:x".
template <class Record>
SidebarRow diskRow(const Record& folder, DiskKind kind, Sel source, const SidebarInputs& in) {
    SidebarRow row;
    row.kind = RowKind::diskFolder;
    row.disk = kind;
    row.id = folder.id;
    row.key = QStringLiteral("d%1:").arg(int(kind)) + folder.id;
    row.path = folder.path;
    row.title = folderDisplayName(folder.path);
    row.source = source;
    row.depth = 1;
    // A folder not turned on here is never worked out as missing.
    if (contains(in.pausedFolderIds, folder.id))
        row.diskState = DiskState::paused;
    else if (contains(in.missingFolderPaths, folder.path))
        row.diskState = DiskState::missing;
    // Kept apart from the state, so a paused or missing folder can carry this flag too.
    row.driveChanged = contains(in.driveChangedFolderIds, folder.id);
    // Must follow the choice of diskState, because a paused or missing folder shows that state's
    // glyph.
    row.symbol = diskSymbol(kind, row.diskState);
    return row;
}

} // namespace

// A new row kind gets 26 unless it has its own case. SidebarList's hit areas are worked out from
// the resulting row rectangles.
int rowHeight(RowKind kind) {
    switch (kind) {
    case RowKind::header:
        return 30;
    case RowKind::subHeader:
        return 25;
    case RowKind::folder:
        return 28;
    default:
        return 26;
    }
}

// The state wins over the kind: a missing hot folder shows the warning triangle, not the flame.
// Only the normal state goes on to the second switch.
QString diskSymbol(DiskKind kind, DiskState state) {
    switch (state) {
    case DiskState::missing:
        return QStringLiteral("exclamationmark.triangle.fill");
    case DiskState::paused:
        return QStringLiteral("pause.circle");
    case DiskState::normal:
        break;
    }
    switch (kind) {
    case DiskKind::watched:
        return QStringLiteral("eye");
    case DiskKind::hot:
        return QStringLiteral("flame");
    case DiskKind::live:
        return QStringLiteral("bolt.horizontal.circle");
    }
    return {};
}

QString diskTooltip(DiskState state) {
    switch (state) {
    case DiskState::missing:
        return QStringLiteral("Folder not found at its saved location — Relocate…");
    case DiskState::paused:
        return QStringLiteral(
            "Set up on another computer, so it’s paused here. Right-click and choose Turn On for This Computer.");
    case DiskState::normal:
        break;
    }
    return {};
}

// "/home/a/Photos//" is trimmed to "/home/a/Photos" and gives "Photos"; a path without a slash
// comes back whole.
QString folderDisplayName(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed.section(u'/', -1);
}

std::vector<SidebarRow> buildRows(const SidebarInputs& in) {
    std::vector<SidebarRow> rows;
    const bool fileView = in.viewMode == ViewMode::file;
    // Only an estimate to save reallocations; going over it is harmless.
    rows.reserve(size_t(in.tree ? in.tree->size() : 0) + 32 + (fileView && in.tags ? in.tags->size() : 0) +
                 (fileView && in.smartFilters ? in.smartFilters->size() : 0));

    // Collections.
    rows.push_back(header(collectionsTitle, in, true));
    // back() is the header just pushed, so this test must come before anything else is added.
    if (!rows.back().collapsed) {
        if (!in.tree || in.tree->isEmpty()) {
            SidebarRow hint;
            hint.kind = RowKind::newCollection;
            hint.title = QStringLiteral("New Collection");
            hint.key = QStringLiteral("n:");
            hint.symbol = QStringLiteral("plus");
            rows.push_back(hint);
        } else {
            // Static, so that the reference below has a lasting object to bind to when no set was
            // given.
            static const QSet<QString> none;
            const QSet<QString>& collapsed = in.collapsedCollections ? *in.collapsedCollections : none;
            for (const FolderNode& node : in.tree->flatten(collapsed)) {
                SidebarRow row;
                row.kind = RowKind::folder;
                row.id = node.folder->id;
                row.key = QStringLiteral("f:") + row.id;
                row.title = node.folder->name;
                row.source = Sel::folder(row.id);
                row.depth = node.depth;
                row.hasChildren = node.hasChildren;
                // An id may still be in the set after its last child has gone; such a collection
                // does not count as collapsed.
                row.collapsed = node.hasChildren && collapsed.contains(row.id);
                row.colorHex = dotColorHex(*node.folder);
                if (in.cumulativeCounts) {
                    const int n = in.cumulativeCounts->value(row.id, 0);
                    if (n > 0) row.count = n;
                }
                rows.push_back(std::move(row));
            }
        }
    }
    // Board view ends here and shows collections only.
    if (!fileView) return rows;

    // Library.
    rows.push_back(header(libraryTitle, in));
    if (!rows.back().collapsed) {
        rows.push_back(libraryRow(QStringLiteral("All Items"), Sel::all(), in.allCount));
        // Zero is treated in three ways: "All Items" shows it, "Unsorted" disappears, and
        // "Duplicates" stays without a number.
        if (in.unsortedCount >= 1)
            rows.push_back(libraryRow(QStringLiteral("Unsorted"), Sel::unsorted(), in.unsortedCount));
        rows.push_back(
            libraryRow(QStringLiteral("Duplicates"), Sel::duplicates(),
                       in.duplicateCount >= 1 ? std::optional<qint64>(in.duplicateCount) : std::nullopt));
        rows.push_back(actionRow(ActionKind::import, QStringLiteral("Import"), 0));

        rows.push_back(subHeader(watchedFoldersTitle, in));
        if (!rows.back().collapsed) {
            if (in.watchFolders)
                for (const WatchFolder& f : *in.watchFolders) {
                    rows.push_back(diskRow(f, DiskKind::watched, Sel::watched(f.id), in));
                    // Only watched folders have this setting, so it is added here and not in the
                    // shared diskRow().
                    rows.back().mirror = f.mirror;
                }
            rows.push_back(actionRow(ActionKind::addWatched, QStringLiteral("Add Watched Folder…"), 1));
        }
        rows.push_back(subHeader(hotFoldersTitle, in));
        if (!rows.back().collapsed) {
            if (in.inboxFolders)
                for (const InboxFolder& f : *in.inboxFolders)
                    rows.push_back(diskRow(f, DiskKind::hot, Sel::hotFolder(f.id), in));
            rows.push_back(actionRow(ActionKind::addHot, QStringLiteral("Add Hot Folder…"), 1));
        }
    }

    // Live Folders.
    rows.push_back(header(liveFoldersTitle, in));
    if (!rows.back().collapsed) {
        // A null or empty list leaves just the add row, so the section is never blank when open.
        if (in.liveFolders)
            for (const LiveFolder& f : *in.liveFolders)
                rows.push_back(diskRow(f, DiskKind::live, Sel::live(f.id), in));
        rows.push_back(actionRow(ActionKind::addLive, QStringLiteral("Add Live Folder…"), 1));
    }

    // Smart Filters.
    if (in.smartFilters && !in.smartFilters->empty()) {
        rows.push_back(header(smartFiltersTitle, in));
        if (!rows.back().collapsed)
            for (const SmartFilter& f : *in.smartFilters) {
                SidebarRow row;
                row.kind = RowKind::smartFilter;
                row.id = f.id;
                // The prefixes "f:", "m:" and "t:" are repeated by editKey() in SidebarView.cpp.
                // If they differed, the name editor would not find its row.
                row.key = QStringLiteral("m:") + f.id;
                row.title = f.name;
                row.source = Sel::smart(f.id);
                row.symbol = QStringLiteral("wand.and.stars");
                rows.push_back(std::move(row));
            }
    }

    // Tags.
    if (in.tags && !in.tags->empty()) {
        rows.push_back(header(tagsTitle, in));
        if (!rows.back().collapsed)
            for (const Tag& t : *in.tags) {
                SidebarRow row;
                row.kind = RowKind::tag;
                row.id = t.id;
                row.key = QStringLiteral("t:") + t.id;
                row.title = t.name;
                row.source = Sel::tag(t.id);
                row.symbol = QStringLiteral("tag");
                // Unlike a collection, a tag shows 0 when it has no items or no counts were given.
                row.count = in.tagCounts ? in.tagCounts->value(t.id, 0) : 0;
                row.groupedCount = false;
                rows.push_back(std::move(row));
            }
    }
    return rows;
}

} // namespace ostrel::sidebar
