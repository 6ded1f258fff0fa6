#pragma once

#include "catalog/Records.h"
#include "ui/Palette.h"

#include <QWidget>

#include <vector>

class QLineEdit;
class QMenu;
class QToolButton;

namespace ostrel {

class FlowLayout;
class LibraryStore;

// The inspector's "Collections" field: one removable pill per collection holding the item, and the
// "Add to Collection" menu of the others. The memberships are read from the catalog in refresh(),
// which the owner calls once per change of memberships or collections, never while painting.
class CollectionsField : public QWidget {
    Q_OBJECT
public:
    CollectionsField(LibraryStore& store, QString assetID, const Palette& palette, QWidget* parent = nullptr);

    void refresh();
    QToolButton* menuButton() const { return menuButton_; }
    QMenu* menu() const { return menu_; }
    const std::vector<Folder>& holding() const { return holding_; }

signals:
    void refreshed();

private:
    void fillMenu();

    LibraryStore& store_;
    QString assetID_;
    Palette palette_;
    std::vector<Folder> holding_;
    QWidget* pills_;
    FlowLayout* flow_;
    QToolButton* menuButton_;
    QMenu* menu_;
};

// The inspector's "Tags" field: one removable pill per tag of the item (from the store's published
// tags, no catalog read) and the "add tag…" field.
class TagsEditor : public QWidget {
    Q_OBJECT
public:
    TagsEditor(LibraryStore& store, QString assetID, const Palette& palette, QWidget* parent = nullptr);

    void refresh();
    QLineEdit* field() const { return field_; }

signals:
    void refreshed();

private:
    LibraryStore& store_;
    QString assetID_;
    Palette palette_;
    QWidget* pills_;
    FlowLayout* flow_;
    QLineEdit* field_;
};

// The collection pull-down look shared by the single and batch inspectors: leading symbol, title,
// chevrons, in a surface box.
QToolButton* collectionMenuButton(const QString& symbol, const QColor& symbolColor, const QString& title,
                                  const QColor& titleColor, const Palette& palette, QWidget* parent);

} // namespace ostrel
