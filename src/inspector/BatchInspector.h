#pragma once

#include "inspector/BatchRenameSheet.h"

#include "catalog/Enums.h"
#include "catalog/Records.h"
#include "store/DisplayFilter.h"
#include "ui/Palette.h"

#include <QPointer>
#include <QScrollArea>
#include <QSet>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
#include <QMessageBox>
class QToolButton;

namespace ostrel {

class LibraryStore;
class SectionLabel;
class StarRating;

// The batch inspector's rules, free of widgets.
namespace BatchRules {

// The rating every selected item shares, else 0. Loaded items are matched by id; a selected id that is
// not loaded is looked up with `lookup` (one catalog read), and an id found nowhere gives 0.
int sharedRating(const QSet<QString>& selected, const std::vector<AssetPtr>& loaded,
                 const std::function<AssetPtr(const QString&)>& lookup);
QString title(qsizetype count);
QString collectionGroupTitle(const std::optional<Sel>& source);
QString removeAllMessage(qsizetype count);
QString deleteTitle(qsizetype count);

} // namespace BatchRules

// Fills the inspector while two or more items are selected: rate, file, tag, rename, compare, remove
// and delete them all at once. Every change goes through the store, which refuses while view-only;
// the one check made here is the writability of the confirmed removal from all collections.
class BatchInspector : public QScrollArea {
    Q_OBJECT
public:
    BatchInspector(LibraryStore& store, const Palette& palette, QWidget* parent = nullptr);

    // Follows the selection while it keeps two or more ids.
    void selectionChanged();

    int sharedRating() const { return sharedRating_; }
    StarRating* stars() const { return stars_; }
    QLabel* titleLabel() const { return title_; }
    SectionLabel* collectionGroupLabel() const { return groupLabel_; }
    QToolButton* collectionButton() const { return collectionButton_; }
    QMenu* collectionMenu() const { return menu_; }
    QLineEdit* tagField() const { return tagField_; }
    QToolButton* renameButton() const { return renameButton_; }
    QToolButton* compareButton() const { return compare_; }
    QToolButton* removeFromCollectionButton() const { return removeFromCollection_; }
    QToolButton* deleteButton() const { return delete_; }
    BatchRenameSheet* renameSheet() const { return sheet_; }
    QMessageBox* confirmation() const { return confirmation_; }

    void openRenameSheet();
    void requestRemoveAll();

private:
    void fillMenu();
    void viewOnlyChanged();
    void sourceChanged();
    QStringList ids() const;

    LibraryStore& store_;
    Palette palette_;
    int sharedRating_ = 0;
    bool wasViewOnly_;
    QLabel* title_;
    StarRating* stars_;
    SectionLabel* groupLabel_;
    QToolButton* collectionButton_;
    QMenu* menu_;
    QLineEdit* tagField_;
    QToolButton* renameButton_;
    QToolButton* compare_;
    QToolButton* removeFromCollection_;
    QToolButton* delete_;
    QPointer<BatchRenameSheet> sheet_;
    QPointer<QMessageBox> confirmation_;
    std::optional<QStringList> pendingRemoveAll_;
    QString pendingRemoveAllLib_;
};

} // namespace ostrel
