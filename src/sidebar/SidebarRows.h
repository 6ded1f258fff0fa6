#pragma once

#include "catalog/DiskFolders.h"
#include "catalog/Enums.h"
#include "catalog/Records.h"
#include "sidebar/FolderTree.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace ostrel::sidebar {

// Row metrics in layout points, shared by every row kind.
inline constexpr int disclosureWidth = 16;
inline constexpr int glyphWidth = 20;
inline constexpr int rowLead = 12;
inline constexpr int indentStep = 16;
inline constexpr int rowTrail = 12;

// Section and sub-section titles; also the keys kept under "collapsedSidebarSections".
inline constexpr const char* collectionsTitle = "Collections";
inline constexpr const char* libraryTitle = "Library";
inline constexpr const char* liveFoldersTitle = "Live Folders";
inline constexpr const char* smartFiltersTitle = "Smart Filters";
inline constexpr const char* tagsTitle = "Tags";
inline constexpr const char* watchedFoldersTitle = "Watched Folders";
inline constexpr const char* hotFoldersTitle = "Hot Folders";

enum class RowKind {
    header,        // a section header; `hasAdd` for the "+" of "Collections"
    subHeader,     // "Watched Folders", "Hot Folders"
    library,       // All Items, Unsorted, Duplicates
    action,        // Import and the three add rows: a button, never a source
    newCollection, // the hint row of an empty "Collections"
    folder,        // a collection of the tree
    smartFilter,
    tag,
    diskFolder, // a watched, hot or live folder
};

enum class ActionKind { import, addWatched, addHot, addLive };
enum class DiskKind { watched, hot, live };
// A disk folder's state on this computer, the first that applies: not turned on here (paused), not at its
// saved location (missing), or normal. A folder on another drive than its bound one looks normal; only its
// menu offers "Use This Drive".
enum class DiskState { normal, missing, paused };

// One row of the sidebar's list, a plain value. `key` identifies the row across rebuilds (a kind and
// an id or a title), so a rebuild can keep the rows that stay.
struct SidebarRow {
    RowKind kind = RowKind::library;
    QString key;
    QString title;               // header title, library row title or the record's name
    QString id;                  // collection, smart filter, tag or disk folder id
    std::optional<Sel> source;   // the source a click selects
    int depth = 0;               // indent level
    bool hasChildren = false;    // collection rows
    bool collapsed = false;      // headers, sub-headers and collection rows
    bool hasAdd = false;         // a header with the "+" of new collections
    std::optional<qint64> count; // the count shown at the trailing edge
    bool groupedCount = true;    // locale grouping ("1,234"); tags show plain digits
    QString colorHex;            // a collection's dot
    QString symbol;              // the glyph of action, smart filter, tag and disk rows
    ActionKind action = ActionKind::import;
    DiskKind disk = DiskKind::watched;
    QString path;        // a disk folder's location
    bool mirror = false; // a watched folder with Mirror Deletions on
    DiskState diskState = DiskState::normal;
    bool driveChanged = false;
    bool operator==(const SidebarRow&) const = default;
};

// Height in layout points of a row of that kind.
int rowHeight(RowKind kind);

// What the rows are made of: the store's published state and the sidebar's collapse sets.
struct SidebarInputs {
    ViewMode viewMode = ViewMode::file;
    int allCount = 0;
    int unsortedCount = 0;
    int duplicateCount = 0;
    const FolderTree* tree = nullptr;
    const QHash<QString, int>* cumulativeCounts = nullptr;
    const std::vector<WatchFolder>* watchFolders = nullptr;
    const std::vector<InboxFolder>* inboxFolders = nullptr;
    const std::vector<LiveFolder>* liveFolders = nullptr;
    const std::vector<SmartFilter>* smartFilters = nullptr;
    const std::vector<Tag>* tags = nullptr;
    const QHash<QString, int>* tagCounts = nullptr;
    const QSet<QString>* collapsedCollections = nullptr;
    const QSet<QString>* collapsedSections = nullptr;
    // The source folders' per-computer state (ids, ids and stored paths); null reads as empty.
    const QSet<QString>* pausedFolderIds = nullptr;
    const QSet<QString>* driveChangedFolderIds = nullptr;
    const QSet<QString>* missingFolderPaths = nullptr;
};

// The glyph of a disk folder row and its tooltip ("" for none), by kind and state.
QString diskSymbol(DiskKind kind, DiskState state);
QString diskTooltip(DiskState state);

// The rows in display order: "Collections" (always), then in file view "Library", "Live Folders",
// "Smart Filters" and "Tags" (the last two only when they have rows).
std::vector<SidebarRow> buildRows(const SidebarInputs& in);

// The last component of a folder path (trailing slashes ignored).
QString folderDisplayName(const QString& path);

} // namespace ostrel::sidebar
