#pragma once

#include <QSet>
#include <QString>
#include <qnamespace.h>

#include <optional>

namespace ostrel {

class LibraryStore;

// The item selection of the grid and the board: single, toggle, range, all, focus, the Delete key, and
// the board canvas's own selection. Owned by the store and reached through
// `LibraryStore::itemSelection()`; main thread only.
class ItemSelection {
public:
    explicit ItemSelection(LibraryStore& store) : s_(store) {}
    ItemSelection(const ItemSelection&) = delete;
    ItemSelection& operator=(const ItemSelection&) = delete;

    void setSelectedIDs(QSet<QString> ids);
    void setSelectedAssetID(std::optional<QString> id);
    void selectSingle(QString id);
    void toggleSelect(QString id);
    void selectRange(QString to);
    void selectAll();
    // The Delete key: with Ctrl held, asks to delete the selection from the library; alone, removes
    // it from the shown collection. The shell reads the modifiers (Keyboard::heldModifiers).
    void deleteKeyPressed(Qt::KeyboardModifiers held);
    // Clears the item selection outright (a click on the empty grid, the board canvas taking over).
    void clearItemSelection();
    // Written by the board canvas whenever its selection changes.
    void setBoardSelection(bool hasSelection, int cards, int elements);

private:
    LibraryStore& s_;
};

} // namespace ostrel
