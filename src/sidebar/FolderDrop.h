#pragma once

#include "catalog/Enums.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

class QMimeData;

namespace ostrel {
class LibraryStore;
}

namespace ostrel::sidebar {

class FolderTree;

// Where a dragged collection lands relative to the collection row under the pointer.
enum class DropZone { before, into, after };

// The feedback of a collection drag.
struct DropHint {
    QString overId;
    DropZone zone = DropZone::into;
    bool operator==(const DropHint&) const = default;
};

// The drag type of a collection; its payload is the collection id in UTF-8 and nothing else.
QString collectionMimeType();
// Whether the data offers something a collection row takes: a collection or plain text.
bool acceptsDrop(const QMimeData* data);
bool carriesCollection(const QMimeData* data);
QByteArray encodeCollection(const QString& id);
// The id of a collection payload; nothing for bytes that are not UTF-8 or are empty.
std::optional<QString> decodeCollection(const QByteArray& bytes);

// The upper 30 % of a row is before, the lower 30 % after, the rest (both bounds included) into.
DropZone dropZone(double y, double rowHeight);
// An item drop moves rather than adds: another collection is being viewed and Ctrl is held.
bool moveHeld(const std::optional<Sel>& selection, const QString& rowId, bool ctrlHeld);

// Item ids offered as text: one per line, each a safe id; nothing at all for text that is too large to
// be a drag of items (a pasted document, megabytes of noise).
QStringList itemIdsFromText(const QString& text);

// What a drop asks of the store, worked out when the drop happens and carried out later.
struct CollectionDrop {
    QString dragged;
    QString target; // the row dropped on
    DropZone zone = DropZone::into;
};
struct ItemDrop {
    QStringList ids; // candidates, not yet checked against the library
    QString target;
    bool ctrlHeld = false;
    std::optional<QString> sourceCollection; // the collection being viewed at the drop
    QSet<QString> selectedIDs;               // the item selection at the drop
};
struct FolderMove {
    QString id;
    std::optional<QString> parent;
    std::optional<QString> before;
    bool operator==(const FolderMove&) const = default;
};

// The store's moveFolder arguments for a collection drop; nothing when the drop changes nothing (its
// own upper or lower zone) or the target row is unknown. Moves into the dragged collection's own
// subtree are left to the store, which refuses them.
std::optional<FolderMove> planFolderMove(const FolderTree& tree, const CollectionDrop& drop);

// Carries out a drop: the collection move, or the filing of the known items (the whole noted
// selection when the dragged tile is part of a larger one).
void applyDrop(LibraryStore& store, const FolderTree& tree,
               const std::variant<CollectionDrop, ItemDrop>& drop);

} // namespace ostrel::sidebar
