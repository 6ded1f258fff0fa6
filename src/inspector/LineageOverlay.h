#pragma once

#include "inspector/LineageLayout.h"
#include "ui/Palette.h"

#include <QWidget>

class QLabel;
class QScrollArea;
class QTimer;
class QToolButton;

namespace ostrel {

class LibraryStore;

// The whole variation tree of the store's lineageAssetID over the window: a dimmed backdrop, a header
// with the count, and the tree (curves under node buttons) in a scroll area. A child of the window that
// covers it while lineageAssetID is set; takes focus when shown and opens scrolled to the chosen item's
// node; Escape, the close button and a click on the backdrop close it, a click on a node selects that
// item and closes. The tree is built once per change of what it reads, never while painting.
class LineageOverlay : public QWidget {
    Q_OBJECT
public:
    LineageOverlay(LibraryStore& store, const Palette& palette, QWidget* window,
                   LineageLayout::Metrics metrics = {});

    const LineageLayout::Tree& tree() const { return tree_; }
    QLabel* countLabel() const { return count_; }
    QToolButton* closeButton() const { return close_; }
    QToolButton* nodeButton(const QString& id) const;
    QLabel* emptyLabel() const { return empty_; }
    QScrollArea* scrollArea() const { return scroll_; }
    int builds() const { return builds_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void follow();
    void rebuild();
    // Scrolls the chosen item's node to the middle of the view, as far as the tree reaches.
    void centreOnCurrent();

    LibraryStore& store_;
    Palette palette_;
    LineageLayout::Metrics metrics_;
    LineageLayout::Tree tree_;
    QLabel* count_;
    QToolButton* close_;
    QLabel* empty_;
    QScrollArea* scroll_;
    QTimer* rebuild_;
    int builds_ = 0;
};

} // namespace ostrel
