#pragma once

#include "catalog/Records.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ostrel::sidebar {

// One visible row of the collection tree.
struct FolderNode {
    const Folder* folder = nullptr; // points into the FolderTree that made the node
    int depth = 0;
    bool hasChildren = false; // whatever the collapse state
    bool operator==(const FolderNode&) const = default;
};

// The store's collections indexed once per change of `folders`: each parent's children in the store's
// sibling order (sortOrder, then name order with collation keys made once per name, then plain order).
// Collections whose parent is missing or that sit on a loop of parents are never reached from the top
// level and get no row. Holds its own copy of the records; main thread (collation).
class FolderTree {
public:
    FolderTree() = default;
    explicit FolderTree(std::vector<Folder> folders);

    // Depth-first pre-order of the visible collections; the descendants of a collapsed one are left out.
    std::vector<FolderNode> flatten(const QSet<QString>& collapsed) const;

    // Ids of the children of `parent` (none: the top level), in sibling order.
    QStringList childIds(const std::optional<QString>& parent) const;
    const Folder* find(const QString& id) const;
    bool isEmpty() const { return folders_.empty(); }
    int size() const { return int(folders_.size()); }

private:
    std::vector<Folder> folders_;
    QHash<QString, int> indexById_;
    // Children by parent index; the top level is kept under -1.
    QHash<int, std::vector<int>> children_;
};

// The automatic colour of a collection, as six hex digits: the stored colour, else grey for a nested
// collection, else one of the automatic palette picked by a hash of the id.
QString dotColorHex(const Folder& folder);
// Index into autoPalette() of a top-level collection's id (djb2 over Unicode scalars, sign bit cleared).
int autoColorIndex(const QString& id);

struct NamedColor {
    const char* name;
    const char* hex;
};
// The twelve named collection colours of the "Color" menu, in menu order.
const std::vector<NamedColor>& collectionPalette();
// The same without grey: the automatic colours of top-level collections.
const std::vector<NamedColor>& autoPalette();

} // namespace ostrel::sidebar
