#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <qnamespace.h>

#include <functional>
#include <optional>

namespace ostrel {

class LibraryStore;

// The item selection of the grid and the board: single, toggle, range, all, focus, the Delete key, and
// the board canvas's own selection. Owned by the store and reached through
// `LibraryStore::itemSelection()`, it keeps this state itself (the store's getters read it here) and
// uses the store's public services only; the store relays its signals under the same names. Main
// thread only.
class ItemSelection : public QObject {
    Q_OBJECT
public:
    explicit ItemSelection(LibraryStore& store) : s_(store) {}
    ItemSelection(const ItemSelection&) = delete;
    ItemSelection& operator=(const ItemSelection&) = delete;

    const QSet<QString>& selectedIDs() const { return selectedIDs_; }
    // The focused item: the inspector's subject and the end a range is drawn to.
    const std::optional<QString>& selectedAssetID() const { return selectedAssetID_; }
    // Where the next Shift-click range starts.
    const std::optional<QString>& anchorID() const { return anchorID_; }
    // The item selected first, while it stays selected.
    const std::optional<QString>& firstID() const { return firstID_; }
    int boardSelectAllRequest() const { return boardSelectAllRequest_; }
    bool boardHasSelection() const { return boardHasSelection_; }
    int boardSelectedCardCount() const { return boardSelectedCardCount_; }
    int boardSelectedElementCount() const { return boardSelectedElementCount_; }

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

    // ---- For the store core, after what is shown changed ------------------------------------------
    // The filter or the search hid some selected items: they, and an anchor among them, are no longer
    // selected; a hidden focus passes to the first shown item still selected. Tells only what changed.
    void dropHidden(const std::function<bool(const QString&)>& hidden);
    // The items were read again: only the selected items `keep` takes stay selected; a focus not
    // taken passes to one of them. Always tells that the selection was looked at again, so views
    // holding the old list take the new one.
    void keepAfterLoad(const std::function<bool(const QString&)>& keep);

signals:
    void selectedIDsChanged();
    void selectedAssetIDChanged();
    void boardSelectAllRequested();
    void boardSelectionChanged();

private:
    // An open preview follows the focused item without coming to the front.
    void previewFollowsFocus();

    LibraryStore& s_;
    QSet<QString> selectedIDs_;
    std::optional<QString> selectedAssetID_;
    std::optional<QString> anchorID_;
    std::optional<QString> firstID_;
    bool boardHasSelection_ = false;
    int boardSelectedCardCount_ = 0;
    int boardSelectedElementCount_ = 0;
    int boardSelectAllRequest_ = 0;
};

} // namespace ostrel
