/*
 * Decides what a drag onto a sidebar collection means and carries it out. Drag data is first
 * checked and decoded into a collection id or a list of item ids, and the pointer's height in the
 * row gives the drop zone. A collection drop is then planned as a move in the folder tree, while
 * an item drop adds or moves memberships. Everything before applyDrop works on its arguments
 * alone; applyDrop is the step that changes the store.
 */
#include "sidebar/FolderDrop.h"

#include "catalog/IdValidation.h"
#include "sidebar/FolderTree.h"
#include "store/LibraryStore.h"
#include "store/StoreCollections.h"
#include "store/StoreMemberships.h"

#include <QMimeData>
#include <QStringDecoder>

#include <algorithm>

namespace ostrel::sidebar {

namespace {

// A drag of items carries one id per line; anything larger is not one.
constexpr qsizetype maxItemText = 256 * 1024;
constexpr qsizetype maxItemIds = 2000;

} // namespace

QString collectionMimeType() {
    return QString::fromLatin1(ostrelCollection);
}

bool carriesCollection(const QMimeData* data) {
    return data && data->hasFormat(collectionMimeType());
}

bool acceptsDrop(const QMimeData* data) {
    if (!data) return false;
    if (carriesCollection(data)) return true;
    const QStringList formats = data->formats();
    // A prefix match, so a format with parameters such as "text/plain;charset=utf-8" counts too.
    // The content is not read here, so an accepted drop can still yield no ids.
    return std::any_of(formats.begin(), formats.end(),
                       [](const QString& f) { return f.startsWith(QLatin1String("text/plain")); });
}

QByteArray encodeCollection(const QString& id) {
    return id.toUtf8();
}

std::optional<QString> decodeCollection(const QByteArray& bytes) {
    if (bytes.isEmpty()) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy result, and storing it in a QString is what runs the conversion.
    // hasError() therefore has to be asked after this line.
    QString id = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return id;
}

DropZone dropZone(double y, double rowHeight) {
    // The floor of 1 keeps the zones apart for a row without height. In a row 30 high, y = 5 is
    // before, 15 is into and 25 is after.
    const double h = std::max(rowHeight, 1.0);
    if (y < 0.3 * h) return DropZone::before;
    if (y > 0.7 * h) return DropZone::after;
    return DropZone::into;
}

bool moveHeld(const std::optional<Sel>& selection, const QString& rowId, bool ctrlHeld) {
    return ctrlHeld && selection && selection->kind == Sel::Kind::folder && selection->id != rowId;
}

QStringList itemIdsFromText(const QString& text) {
    if (text.size() > maxItemText) return {};
    QStringList ids;
    for (QStringView line : QStringView(text).split(u'\n')) {
        const QString id = line.trimmed().toString();
        if (id.isEmpty()) continue;
        // One unsafe line refuses the whole text instead of being skipped. Blank lines are passed
        // over and repeats dropped, so the lines a, blank, b, a give a and b.
        if (!IDValidation::isSafe(id)) return {};
        if (!ids.contains(id)) ids.append(id);
        if (ids.size() > maxItemIds) return {};
    }
    return ids;
}

std::optional<FolderMove> planFolderMove(const FolderTree& tree, const CollectionDrop& drop) {
    const Folder* target = tree.find(drop.target);
    if (!target) return std::nullopt;
    switch (drop.zone) {
    case DropZone::before:
        if (drop.dragged == drop.target) return std::nullopt;
        return FolderMove{drop.dragged, target->parentId, drop.target};
    case DropZone::into:
        return FolderMove{drop.dragged, drop.target, std::nullopt};
    case DropZone::after: {
        if (drop.dragged == drop.target) return std::nullopt;
        QStringList siblings = tree.childIds(target->parentId);
        // The dragged folder is taken out first so that it can't be named as its own successor.
        // With siblings A, B, C, dropping B after A leaves A, C and places B before C. Dropping A
        // after C finds no successor, so before stays empty.
        siblings.removeAll(drop.dragged);
        const qsizetype at = siblings.indexOf(drop.target);
        std::optional<QString> before;
        if (at >= 0 && at + 1 < siblings.size()) before = siblings[at + 1];
        return FolderMove{drop.dragged, target->parentId, before};
    }
    }
    return std::nullopt;
}

void applyDrop(LibraryStore& store, const FolderTree& tree,
               const std::variant<CollectionDrop, ItemDrop>& drop) {
    if (const auto* collection = std::get_if<CollectionDrop>(&drop)) {
        if (!tree.find(collection->dragged)) return; // names no collection of this library
        if (auto move = planFolderMove(tree, *collection))
            store.collections().moveFolder(move->id, move->parent, move->before);
        return;
    }
    const ItemDrop& items = std::get<ItemDrop>(drop);
    // Any plain text can be parsed into ids, so those the store doesn't know are dropped here.
    QStringList known;
    for (const QString& id : items.ids)
        if (store.assetByID(id)) known.append(id);
    if (known.isEmpty()) return;
    QStringList ids = known;
    // Dragging one item of a multiple selection takes the whole selection along. With a, b and c
    // selected, dragging a applies to all three, while dragging d applies to d alone.
    if (items.selectedIDs.size() > 1 && std::any_of(known.begin(), known.end(), [&](const QString& id) {
            return items.selectedIDs.contains(id);
        }))
        ids = QStringList(items.selectedIDs.begin(), items.selectedIDs.end());
    if (items.ctrlHeld)
        store.memberships().moveMembership(ids, items.sourceCollection, items.target);
    else
        store.memberships().addMembership(ids, items.target);
}

} // namespace ostrel::sidebar
