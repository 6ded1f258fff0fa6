#pragma once

#include "sidebar/FolderTree.h"
#include "sidebar/SidebarRows.h"

#include <QAbstractListModel>

#include <vector>

namespace ostrel {
class LibraryStore;
}

namespace ostrel::sidebar {

class SidebarCollapse;

// The sidebar's flat list of rows over the store's published state. The collection tree index is
// rebuilt only when `folders` changes; every other change rebuilds the row list from it and applies
// the difference (rows that stay keep their place and only repaint, so a count change never resets
// the model). Collections can be dragged ("com.ostrel.collection", the id in UTF-8); collection rows
// take collections and plain text. Main thread.
class SidebarModel : public QAbstractListModel {
    Q_OBJECT
public:
    SidebarModel(LibraryStore& store, SidebarCollapse& collapse, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;

    const SidebarRow& rowAt(int row) const { return rows_[size_t(row)]; }
    const std::vector<SidebarRow>& rows() const { return rows_; }
    // The row of a key ("f:<id>" for a collection); -1 when not shown.
    int rowOfKey(const QString& key) const;
    const FolderTree& tree() const { return tree_; }

    // Builds the rows again from the store and applies the difference.
    void refresh();
    // What refresh() builds the rows from: the store's state, this model's tree and the collapse sets.
    SidebarInputs currentInputs() const;
    // Replaces the rows: rows that keep their key at both ends stay (and repaint when changed); the
    // rows between are removed and inserted.
    void applyRows(std::vector<SidebarRow> next);
    // A change of the collection counts only: the counts of the shown collection rows are patched in
    // place and the changed rows repaint.
    void updateFolderCounts(const QHash<QString, int>& cumulative);
    // Rebuilds the collection index, then refresh().
    void rebuildTree();

private:
    LibraryStore& store_;
    SidebarCollapse& collapse_;
    FolderTree tree_;
    std::vector<SidebarRow> rows_;
    QHash<QString, int> rowByKey_;
};

} // namespace ostrel::sidebar
