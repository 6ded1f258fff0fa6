/*
 * Turns the store's published state into the sidebar's flat row list and tells attached views
 * about changes in small steps. Signals from the store, the collapse state, the source folders and
 * the duplicates end in refresh(), which gathers borrowed pointers in currentInputs(), has
 * buildRows() make a full new list and leaves applyRows() to work out the difference. A row's key
 * ties its old and new versions together, so rows_ and rowByKey_ have to change together.
 * updateFolderCounts() is a shortcut past this path that touches neither keys nor order. The drag
 * and drop members describe what may be dragged and where it may land; applying a drop happens
 * elsewhere.
 */
#include "sidebar/SidebarModel.h"

#include "duplicates/Duplicates.h"
#include "folders/SourceFolders.h"
#include "sidebar/FolderDrop.h"
#include "sidebar/SidebarCollapse.h"
#include "store/LibraryStore.h"
#include "store/StoreCollections.h"

#include <QMimeData>
#include <QSize>

namespace ostrel::sidebar {

SidebarModel::SidebarModel(LibraryStore& store, SidebarCollapse& collapse, QObject* parent)
    : QAbstractListModel(parent), store_(store), collapse_(collapse) {
    // The tree is built from folders(), so this signal goes to rebuildTree(), which ends in
    // refresh() itself and needs no second connection.
    connect(&store, &LibraryStore::foldersChanged, this, &SidebarModel::rebuildTree);
    for (auto signal :
         {&LibraryStore::tagsChanged, &LibraryStore::smartFiltersChanged, &LibraryStore::folderCountsChanged,
          &LibraryStore::allCountChanged, &LibraryStore::unsortedCountChanged,
          &LibraryStore::diskFoldersChanged, &LibraryStore::viewModeChanged})
        connect(&store, signal, this, &SidebarModel::refresh);
    connect(&collapse, &SidebarCollapse::changed, this, &SidebarModel::refresh);
    // Paused here, drive changed and missing change the look and the menus of disk folder rows.
    if (SourceFolders* sources = SourceFolders::of(store))
        for (auto signal : {&SourceFolders::pausedSourceFolderIDsChanged, &SourceFolders::driveChangedFoldersChanged,
                            &SourceFolders::missingSourceFolderPathsChanged})
            connect(sources, signal, this, &SidebarModel::refresh);
    if (Duplicates* duplicates = Duplicates::of(store))
        connect(duplicates, &Duplicates::duplicateCountChanged, this, &SidebarModel::refresh);
    // Fills the rows before the constructor returns, so a view attached right afterwards finds
    // them without waiting for a signal.
    rebuildTree();
}

// The new tree must be in place before refresh(), because currentInputs() hands buildRows() a
// pointer to tree_.
void SidebarModel::rebuildTree() {
    tree_ = FolderTree(store_.folders());
    refresh();
}

void SidebarModel::refresh() {
    applyRows(buildRows(currentInputs()));
}

// The result mostly holds pointers into the store, the collapse state and this model, so use it at
// once and do not keep it past the next change.
SidebarInputs SidebarModel::currentInputs() const {
    SidebarInputs in;
    in.viewMode = store_.viewMode();
    in.allCount = store_.allCount();
    in.unsortedCount = store_.unsortedCount();
    // Without a Duplicates object the count is 0, which buildRows() shows as a "Duplicates" row
    // with no number.
    const Duplicates* duplicates = Duplicates::of(store_);
    in.duplicateCount = duplicates ? duplicates->duplicateCount() : 0;
    in.tree = &tree_;
    in.cumulativeCounts = &store_.cumulativeFolderCounts();
    in.watchFolders = &store_.watchFolders();
    in.inboxFolders = &store_.inboxFolders();
    in.liveFolders = &store_.liveFolders();
    in.smartFilters = &store_.smartFilters();
    in.tags = &store_.tags();
    in.tagCounts = &store_.tagCounts();
    in.collapsedCollections = &collapse_.collections();
    in.collapsedSections = &collapse_.sections();
    if (const SourceFolders* sources = SourceFolders::of(store_)) {
        in.pausedFolderIds = &sources->pausedSourceFolderIDs();
        in.driveChangedFolderIds = &sources->driveChangedFolders();
        in.missingFolderPaths = &sources->missingSourceFolderPaths();
    }
    return in;
}

// Example: old keys A B C D and new keys A X D give prefix 1 and suffix 1, so rows 1 to 2 are
// removed and one row is inserted at 1, while A and D stay in place.
void SidebarModel::applyRows(std::vector<SidebarRow> next) {
    const size_t oldCount = rows_.size();
    const size_t newCount = next.size();
    // The rows that keep their key at the start and at the end stay; the middle is replaced.
    size_t prefix = 0;
    while (prefix < oldCount && prefix < newCount && rows_[prefix].key == next[prefix].key)
        ++prefix;
    // Subtracting the prefix from both limits keeps a row from being counted at both ends when the
    // lists are equal or one is short.
    size_t suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           rows_[oldCount - 1 - suffix].key == next[newCount - 1 - suffix].key)
        ++suffix;

    // Changed contents among the kept rows, in old positions for the prefix.
    int firstChanged = -1;
    int lastChanged = -1;
    // The comparison has to come before the moves below, which empty the rows of `next`.
    for (size_t i = 0; i < prefix; ++i)
        if (!(rows_[i] == next[i])) {
            if (firstChanged < 0) firstChanged = int(i);
            lastChanged = int(i);
        }
    // Filled from the end of the list upwards, so the positions fall: front() is the last changed
    // row and back() the first.
    std::vector<int> suffixChanged;
    for (size_t k = 0; k < suffix; ++k)
        if (!(rows_[oldCount - 1 - k] == next[newCount - 1 - k]))
            suffixChanged.push_back(int(newCount - 1 - k));

    const size_t oldMiddle = oldCount - prefix - suffix;
    const size_t newMiddle = newCount - prefix - suffix;
    // Qt wants the inclusive last row here, and rows_ must change only between the begin and end
    // calls.
    if (oldMiddle > 0) {
        beginRemoveRows({}, int(prefix), int(prefix + oldMiddle - 1));
        rows_.erase(rows_.begin() + qsizetype(prefix), rows_.begin() + qsizetype(prefix + oldMiddle));
        endRemoveRows();
    }
    if (newMiddle > 0) {
        beginInsertRows({}, int(prefix), int(prefix + newMiddle - 1));
        rows_.insert(rows_.begin() + qsizetype(prefix),
                     std::make_move_iterator(next.begin() + qsizetype(prefix)),
                     std::make_move_iterator(next.begin() + qsizetype(prefix + newMiddle)));
        endInsertRows();
    }
    // With the middle replaced, rows_ is as long as `next`, so new positions are valid for both
    // kept ends.
    for (size_t i = 0; i < prefix; ++i)
        rows_[i] = std::move(next[i]);
    for (size_t k = 0; k < suffix; ++k)
        rows_[newCount - 1 - k] = std::move(next[newCount - 1 - k]);

    // The key index is rebuilt only now. A slot that runs directly on rowsRemoved or rowsInserted
    // still gets old positions from rowOfKey(), which is why SidebarList puts off placing its
    // editor.
    rowByKey_.clear();
    rowByKey_.reserve(qsizetype(rows_.size()));
    for (int i = 0; i < int(rows_.size()); ++i)
        rowByKey_.insert(rows_[size_t(i)].key, i);

    // Sent last, when rows and key index agree. The range may include unchanged rows between the
    // first and the last changed one.
    if (firstChanged >= 0) emit dataChanged(index(firstChanged), index(lastChanged));
    if (!suffixChanged.empty()) emit dataChanged(index(suffixChanged.back()), index(suffixChanged.front()));
}

void SidebarModel::updateFolderCounts(const QHash<QString, int>& cumulative) {
    int first = -1;
    int last = -1;
    for (int i = 0; i < int(rows_.size()); ++i) {
        SidebarRow& row = rows_[size_t(i)];
        if (row.kind != RowKind::folder) continue;
        const int n = cumulative.value(row.id, 0);
        // Zero becomes no count at all, the same rule as in buildRows(); if the two differed, a
        // count would change its look depending on which path ran last.
        const std::optional<qint64> count = n > 0 ? std::optional<qint64>(n) : std::nullopt;
        if (row.count == count) continue;
        row.count = count;
        if (first < 0) first = i;
        last = i;
    }
    if (first >= 0) emit dataChanged(index(first), index(last));
}

int SidebarModel::rowOfKey(const QString& key) const {
    return rowByKey_.value(key, -1);
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
    // Qt's convention for lists: a valid parent is a row, and rows here have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const SidebarRow& row = rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.title;
    case Qt::SizeHintRole:
        return QSize(100, rowHeight(row.kind));
    default:
        return {};
    }
}

// Rows are enabled but not selectable, since the chosen row is the one whose source equals the
// store's selection.
Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    if (rows_[size_t(index.row())].kind == RowKind::folder)
        f |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    return f;
}

QStringList SidebarModel::mimeTypes() const {
    return {collectionMimeType(), QStringLiteral("text/plain"), QStringLiteral("text/plain;charset=utf-8")};
}

// Encodes the first collection row and ignores the rest. The caller owns the returned object; null
// means there is nothing to drag.
QMimeData* SidebarModel::mimeData(const QModelIndexList& indexes) const {
    for (const QModelIndex& index : indexes) {
        if (!index.isValid() || rows_[size_t(index.row())].kind != RowKind::folder) continue;
        auto* data = new QMimeData;
        data->setData(collectionMimeType(), encodeCollection(rows_[size_t(index.row())].id));
        return data;
    }
    return nullptr;
}

Qt::DropActions SidebarModel::supportedDragActions() const {
    return Qt::MoveAction;
}

Qt::DropActions SidebarModel::supportedDropActions() const {
    return Qt::CopyAction | Qt::MoveAction;
}

// The row and column are ignored because a drop lands on a collection, not between rows.
// SidebarList tests the same conditions in its own drag handlers, so keep them in step.
bool SidebarModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                   const QModelIndex& parent) const {
    if (store_.viewOnlyReason()) return false;
    if (!parent.isValid() || rows_[size_t(parent.row())].kind != RowKind::folder) return false;
    return acceptsDrop(data);
}

} // namespace ostrel::sidebar
