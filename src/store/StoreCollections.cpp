/*
 * Edits the collection tree and answers questions about it from the loaded folder list and the
 * catalog. An edit first passes ensureWritable(), then changes the catalog, reloads the store's
 * folders and has the board files of the touched collections written, so the files follow the
 * reloaded state. Rename, colour and move go on to the reload even when their write failed, which
 * brings the views back to what the catalog holds. Create and delete stop at a failed write.
 */
#include "store/StoreCollections.h"

#include "store/StoreInternal.h"

#include "catalog/BoardSidecar.h"
#include "catalog/FolderQueries.h"
#include "catalog/IdValidation.h"
#include "platform/Log.h"
#include "platform/Uuid.h"
#include "store/NameOrder.h"
#include "store/StoreImports.h"

#include <QFile>

#include <limits>

namespace ostrel {

namespace {

QStringList folderIds(const std::vector<Folder>& folders) {
    QStringList out;
    out.reserve(qsizetype(folders.size()));
    for (const Folder& f : folders)
        out.append(f.id);
    return out;
}

} // namespace

// Without a parent this gives the top level, since an empty optional equals only another empty
// one. Equal sort orders fall back to the name, and the stable sort leaves full ties in loaded
// order.
std::vector<Folder> Collections::childFolders(std::optional<QString> of) const {
    std::vector<Folder> children;
    for (const Folder& f : s_.folders())
        if (f.parentId == of) children.push_back(f);
    std::stable_sort(children.begin(), children.end(), [](const Folder& a, const Folder& b) {
        if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
        return NameOrder::compare(a.name, b.name) < 0;
    });
    return children;
}

QString Collections::addFolder(QString name, std::optional<QString> parent) {
    if (!s_.ensureWritable()) return {};
    qint64 sortOrder = 0;
    const std::vector<Folder> siblings = childFolders(parent);
    if (!siblings.empty()) {
        // Starting from the smallest value lets negative orders count too: siblings at -5 and -2
        // give -1, siblings at 0 and 3 give 4. At the largest value the new order stays there
        // instead of overflowing, and the tie is then settled by name.
        qint64 largest = std::numeric_limits<qint64>::min();
        for (const Folder& f : siblings)
            largest = std::max(largest, f.sortOrder);
        sortOrder = largest == std::numeric_limits<qint64>::max() ? largest : largest + 1;
    }
    const Folder folder{newUuid(),
                        name.isEmpty() ? QStringLiteral("New Collection") : name,
                        parent,
                        sortOrder,
                        QDateTime::currentDateTimeUtc(),
                        QString()};
    if (!writeBoardEdit(s_, [&](sql::Connection& c) { folder.insert(c); })) return {};
    s_.loadFolders();
    s_.boardFiles().writeBoardSidecar(folder.id);
    return folder.id;
}

void Collections::renameFolder(QString id, QString to) {
    if (!s_.ensureWritable()) return;
    QStringList affected;
    try {
        affected = s_.db()->dbQueue().write(
            [&](sql::Connection& c) { return FolderQueries::renameFolder(c, id, to); });
    } catch (const std::exception& error) {
        // A failed rename leaves the label revision alone, while the reload below restores the
        // stored name in the views.
        affected.clear();
        s_.reportFailure(QStringLiteral("rename the collection"), error);
    }
    s_.loadFolders();
    s_.boardFiles().writeBoardSidecar(id);
    // The renamed collection's own file was requested just above, so it is skipped here.
    for (const QString& board : affected)
        if (board != id) s_.boardFiles().writeBoardSidecar(board);
    if (!affected.isEmpty()) {
        ++subboardLabelsRevision_;
        emit subboardLabelsRevisionChanged();
    }
}

void Collections::setFolderColor(QString id, std::optional<QString> color) {
    if (!s_.ensureWritable()) return;
    try {
        s_.db()->dbQueue().write([&](sql::Connection& c) { FolderQueries::setFolderColor(c, id, color); });
    } catch (const std::exception& error) {
        s_.reportFailure(QStringLiteral("change the color"), error);
    }
    s_.loadFolders();
    s_.boardFiles().writeBoardSidecar(id);
}

// No colour stays no colour; a given one passes through the normaliser board files use, which may
// also answer nothing.
std::optional<QString> CollectionRules::validFolderColor(std::optional<QString> color) {
    if (!color) return std::nullopt;
    return BoardSidecarFile::normalizedColor(*color);
}

// Puts the collection under its new parent, directly before the sibling `before`, or last when
// `before` is missing, is the collection itself or is not a child of that parent. An unknown id or
// a target inside the moved subtree ends the call without a write.
void Collections::moveFolder(QString id, std::optional<QString> toParent, std::optional<QString> before) {
    if (!s_.ensureWritable()) return;
    if (std::none_of(s_.folders().begin(), s_.folders().end(), [&](const Folder& f) { return f.id == id; }))
        return;
    if (toParent && s_.descendantFolderIds(id).contains(*toParent)) return; // never into its own subtree

    QStringList order = folderIds(childFolders(toParent));
    // Taking the id out first makes the index below right for a move among the same siblings: with
    // A, B, C, moving A before C leaves B, C, finds C at 1 and gives B, A, C.
    order.removeAll(id);
    const qsizetype at = before && *before != id ? order.indexOf(*before) : -1;
    if (at < 0)
        order.append(id);
    else
        order.insert(at, id);

    try {
        s_.db()->dbQueue().write(
            [&](sql::Connection& c) { FolderQueries::moveFolder(c, id, toParent, order); });
    } catch (const std::exception& error) {
        s_.reportFailure(QStringLiteral("move the collection"), error);
    }
    s_.loadFolders();
    // With a collection selected the move can change which items are shown, so they are loaded
    // again; otherwise the counts are enough.
    if (s_.selection() && s_.selection()->kind == Sel::Kind::folder)
        s_.loadAssets();
    else
        s_.loadFolderCounts();
    // The whole sibling list went into the write as the new order, so the files of all these
    // siblings are written, not just the moved one's.
    for (const QString& folder : order)
        s_.boardFiles().writeBoardSidecar(folder);
}

void Collections::deleteFolder(QString id) {
    if (!s_.ensureWritable()) return;
    if (s_.imports().importInFlight()) {
        s_.showToast(QStringLiteral("Finish importing before deleting collections"));
        return;
    }
    const QStringList ids = s_.descendantFolderIds(id);
    const QSet<QString> deleted(ids.begin(), ids.end());

    // Asked before the deletion, because afterwards the tiles that lead to these boards can no
    // longer be found. If this read fails the list stays empty and the deletion still goes ahead.
    QStringList tileBoards;
    s_.readCatalog([&](sql::Connection& c) {
        tileBoards = FolderQueries::boardsWithSubboardTiles(c, ids);
        return true;
    });

    QStringList legacyItems;
    try {
        legacyItems =
            s_.db()->dbQueue().write([&](sql::Connection& c) { return FolderQueries::deleteFolders(c, ids); });
    } catch (const std::exception& error) {
        logLine(QStringLiteral("deleting collection failed, nothing removed: ") +
                store_detail::describe(error));
        s_.showToast(QStringLiteral("Couldn’t delete the collection — nothing was removed"));
        s_.reloadAll();
        return;
    }

    // A deletion made while pruning a sub-board child is not the user's own choice, so its ids
    // leave the set of user-deleted collections instead of joining it.
    if (pruningSubboardChild_)
        userDeletedFolderIds_.subtract(deleted);
    else
        userDeletedFolderIds_.unite(deleted);

    // Ids come from the catalog, which may have been made elsewhere: only a safe id names a file.
    for (const QString& folder : ids)
        BoardSidecarFile::remove(s_.db()->root(), folder);

    // The tiles are gone from these boards; the deleted ones are no longer loaded, so reload first.
    s_.loadFolders();
    for (const QString& board : tileBoards)
        if (!deleted.contains(board)) s_.boardFiles().writeBoardSidecar(board);
    for (const QString& item : legacyItems)
        s_.boardFiles().refreshSidecar(item);

    // The selection must not keep naming a deleted collection, so it moves to all items before the
    // full reload.
    if (s_.selection() && s_.selection()->kind == Sel::Kind::folder && deleted.contains(s_.selection()->id))
        s_.setSelection(Sel::all());
    s_.reloadAll();
}

const QHash<QString, QString>& Collections::pickerLabels() const {
    // The memo is keyed by the folder list itself, so a rename, move or deletion makes the labels
    // anew once the folders are reloaded. The returned reference changes its contents at that
    // point; callers should not keep it.
    if (pickerLabelMemo_.first == s_.folders()) return pickerLabelMemo_.second;
    QHash<QString, int> nameCounts;
    QHash<QString, const Folder*> byId;
    for (const Folder& f : s_.folders()) {
        nameCounts[f.name] += 1;
        byId.insert(f.id, &f);
    }
    QHash<QString, QString> labels;
    for (const Folder& f : s_.folders()) {
        if (nameCounts.value(f.name) < 2) continue;
        QStringList parts{f.name};
        // Parent links may form a loop in a damaged catalog. With A under B and B under A, the
        // walk from A adds B, meets A again and stops. A parent that is not loaded ends the path
        // as well.
        QSet<QString> visited{f.id};
        const Folder* current = &f;
        while (current->parentId && !current->parentId->isEmpty()) {
            const Folder* parent = byId.value(*current->parentId);
            if (!parent || visited.contains(parent->id)) break;
            visited.insert(parent->id);
            parts.prepend(parent->name);
            current = parent;
        }
        labels.insert(f.id, parts.join(QStringLiteral(" ▸ ")));
    }
    pickerLabelMemo_ = {s_.folders(), std::move(labels)};
    return pickerLabelMemo_.second;
}

std::vector<Folder> Collections::foldersForPicker() const {
    const QHash<QString, QString>& labels = pickerLabels();
    std::vector<std::pair<QString, Folder>> keyed;
    keyed.reserve(s_.folders().size());
    for (const Folder& f : s_.folders())
        keyed.emplace_back(labels.value(f.id, f.name), f);
    // Sorting by label rather than by name puts repeated names where their path belongs: "Cats ▸
    // Refs" sorts under C, while a unique "Refs" sorts under R.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return NameOrder::compare(a.first, b.first) < 0; });
    std::vector<Folder> out;
    out.reserve(keyed.size());
    for (auto& [label, folder] : keyed)
        out.push_back(std::move(folder));
    return out;
}

bool Collections::folderHasContent(QString id) const {
    auto total = s_.readCatalog([&](sql::Connection& c) { return FolderQueries::contentCount(c, id); });
    // Unknown content counts as content: the caller asks before deleting.
    return total.value_or(1) > 0;
}

// The result follows the order of the loaded folders and leaves out ids that are not loaded; a
// failed read gives an empty list.
std::vector<Folder> Collections::collectionsOf(QString assetId) const {
    auto holding =
        s_.readCatalog([&](sql::Connection& c) { return FolderQueries::collectionsOfAsset(c, assetId); });
    std::vector<Folder> out;
    if (!holding) return out;
    for (const Folder& f : s_.folders())
        if (holding->contains(f.id)) out.push_back(f);
    return out;
}

std::optional<QString> Collections::currentCollectionName() const {
    const std::optional<Sel>& source = s_.selection();
    if (!source || source->kind != Sel::Kind::folder) return std::nullopt;
    for (const Folder& f : s_.folders())
        if (f.id == source->id) return f.name;
    return std::nullopt;
}

QSet<QString> Collections::collectionsHolding(QStringList assetIds, QStringList among) const {
    QSet<QString> found;
    if (assetIds.isEmpty() || among.isEmpty() || !s_.db()) return found;
    try {
        // `found` is filled by reference instead of returned, which is what lets partial results
        // outlive an exception.
        s_.db()->dbQueue().read(
            [&](sql::Connection& c) { FolderQueries::collectionsHolding(c, assetIds, among, found); });
    } catch (const std::exception&) {
        // A failed read ends the search with what was found so far.
    }
    return found;
}

} // namespace ostrel
