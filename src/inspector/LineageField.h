#pragma once

#include "catalog/Records.h"
#include "ui/Palette.h"

#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class LibraryStore;

// The drop zone of an item without a parent: accepts an item dragged as its id in plain text and makes
// it the parent. Refuses (nothing changes) its own id, unsafe or unknown ids and oversized text.
class DerivedFromZone : public QWidget {
    Q_OBJECT
public:
    DerivedFromZone(LibraryStore& store, QString assetID, const Palette& palette, QWidget* parent = nullptr);

    // What a drop of `text` does: sets the parent and answers whether the drop was accepted.
    bool dropText(const QString& text);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    LibraryStore& store_;
    QString assetID_;
    Palette palette_;
};

// The "Variations" field: the parent row (or the drop zone), the children strip and "Show Variations".
// The parent, the children and the linked flag are read from the catalog in refresh(), which the owner
// calls once per change of the lineage, never while painting.
class LineageField : public QWidget {
    Q_OBJECT
public:
    LineageField(LibraryStore& store, const Palette& palette, QWidget* parent = nullptr);

    void refresh(const Asset& item);

    DerivedFromZone* dropZone() const { return dropZone_; }
    QToolButton* showVariationsButton() const { return showVariations_; }
    QToolButton* clearButton() const { return clear_; }
    QToolButton* parentButton() const { return parentButton_; }
    QList<QToolButton*> childButtons() const;

private:
    LibraryStore& store_;
    Palette palette_;
    QVBoxLayout* column_;
    QWidget* content_ = nullptr;
    DerivedFromZone* dropZone_ = nullptr;
    QToolButton* showVariations_ = nullptr;
    QToolButton* clear_ = nullptr;
    QToolButton* parentButton_ = nullptr;
    QWidget* strip_ = nullptr;
};

} // namespace ostrel
