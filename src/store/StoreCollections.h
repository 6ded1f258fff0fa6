#pragma once

#include "catalog/Records.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace ostrel {

class LibraryStore;

// Collections: create, rename, colour, move and delete, and the questions views ask about them (sibling
// order, picker labels, what holds an item). Owned by the store and reached through
// `LibraryStore::collections()`; the store relays `subboardLabelsRevisionChanged` under its own name.
// Main thread only.
class Collections : public QObject {
    Q_OBJECT
public:
    explicit Collections(LibraryStore& store) : s_(store) {}
    Collections(const Collections&) = delete;
    Collections& operator=(const Collections&) = delete;

    // Returns the new collection's id; empty when nothing was created.
    QString addFolder(QString name, std::optional<QString> parent);
    void renameFolder(QString id, QString to);
    void setFolderColor(QString id, std::optional<QString> color);
    void moveFolder(QString id, std::optional<QString> toParent, std::optional<QString> before);
    void deleteFolder(QString id);

    std::vector<Folder> childFolders(std::optional<QString> of) const;
    // Collection id → "Parent ▸ Name" labels, only for collections whose name repeats.
    const QHash<QString, QString>& pickerLabels() const;
    std::vector<Folder> foldersForPicker() const;
    // True also when the content could not be counted: the caller asks before deleting.
    bool folderHasContent(QString id) const;
    std::vector<Folder> collectionsOf(QString assetId) const;
    std::optional<QString> currentCollectionName() const;
    // Which of `among` hold any of the items as a member or as a board card.
    QSet<QString> collectionsHolding(QStringList assetIds, QStringList among) const;

    // Collections the user deleted during this run (board editing keeps them from coming back).
    const QSet<QString>& userDeletedFolderIds() const { return userDeletedFolderIds_; }
    bool pruningSubboardChild() const { return pruningSubboardChild_; }
    void setPruningSubboardChild(bool pruning) { pruningSubboardChild_ = pruning; }
    // Grows each time a rename changed the labels of sub-board tiles on some board.
    int subboardLabelsRevision() const { return subboardLabelsRevision_; }

signals:
    void subboardLabelsRevisionChanged();

private:
    LibraryStore& s_;
    mutable std::pair<std::vector<Folder>, QHash<QString, QString>> pickerLabelMemo_;
    QSet<QString> userDeletedFolderIds_;
    bool pruningSubboardChild_ = false;
    int subboardLabelsRevision_ = 0;
};

namespace CollectionRules {

// The colour as a collection stores it, normalised like a board file's; nothing when it is none.
std::optional<QString> validFolderColor(std::optional<QString> color);

} // namespace CollectionRules

} // namespace ostrel
