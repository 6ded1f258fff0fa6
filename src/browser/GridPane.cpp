/*
 * Stacks a filter bar slot, a one pixel hairline, the folder bar and the asset grid in one column,
 * and hands tile size, layout mode, palette and file manager down to them. The palette comes from
 * the store until an owner sets one. Drops and help requests from the grid are forwarded from the
 * start, the other two requests only once somebody connects to the pane's own signal.
 */
#include "browser/GridPane.h"

#include "browser/AssetGridView.h"
#include "browser/FolderActionBar.h"
#include "store/LibraryStore.h"

#include <QMetaMethod>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

GridPane::GridPane(LibraryStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    column_ = new QVBoxLayout(this);
    column_->setSpacing(0);
    column_->setContentsMargins(0, 0, 0, 0);
    filterSlot_ = new QVBoxLayout;
    filterSlot_->setContentsMargins(0, 0, 0, 0);
    column_->addLayout(filterSlot_);
    column_->addSpacing(1); // the hairline under the filter bar (or the pane's top edge)
    bar_ = new FolderActionBar(store, this);
    grid_ = new AssetGridView(store, this);
    column_->addWidget(bar_);
    column_->addWidget(grid_, 1);
    connect(grid_, &AssetGridView::filesDropped, this, &GridPane::filesDropped);
    connect(grid_, &AssetGridView::helpRequested, this, &GridPane::helpRequested);
    connect(&store, &LibraryStore::appearanceChanged, this, [this] {
        if (!ownerPalette_)
            applyPalette(contentSurfacePalette(store_.forcedScheme() == ColorScheme::dark,
                                               store_.accentHex()));
    });
    // Has to follow the creation of bar_ and grid_, since applyPalette() passes the palette on to
    // both.
    applyPalette(
        contentSurfacePalette(store.forcedScheme() == ColorScheme::dark, store.accentHex()));
    setFocusProxy(grid_);
}

// The layout makes the new bar a child of the pane; the bar it replaces is hidden at once and
// deleted from the event loop, so a caller must not keep using it. Null leaves the slot empty.
void GridPane::setFilterBar(QWidget* filterBar) {
    if (filterBar == filterBar_) return;
    if (filterBar_) {
        filterSlot_->removeWidget(filterBar_);
        filterBar_->hide();
        filterBar_->deleteLater();
    }
    filterBar_ = filterBar;
    if (filterBar) filterSlot_->addWidget(filterBar);
}

void GridPane::setThumbSize(double thumbSize) {
    grid_->setThumbSize(thumbSize);
}

void GridPane::setLayoutMode(LayoutMode mode) {
    grid_->setLayoutMode(mode);
}

void GridPane::setThemePalette(const Palette& palette) {
    ownerPalette_ = true;
    applyPalette(palette);
}

void GridPane::applyPalette(const Palette& palette) {
    palette_ = palette;
    bar_->setThemePalette(palette);
    grid_->setThemePalette(palette);
    update();
}

void GridPane::setFileManager(std::shared_ptr<FileManager> fileManager) {
    bar_->setFileManager(std::move(fileManager));
}

void GridPane::connectNotify(const QMetaMethod& signal) {
    // The flag keeps a second listener from adding a second forwarding connection, which would
    // deliver every request twice.
    if (signal == QMetaMethod::fromSignal(&GridPane::importFilesRequested) && !forwardsImport_) {
        forwardsImport_ = true;
        connect(grid_, &AssetGridView::importFilesRequested, this, &GridPane::importFilesRequested);
    }
    if (signal == QMetaMethod::fromSignal(&GridPane::addWatchFolderRequested) && !forwardsWatch_) {
        forwardsWatch_ = true;
        connect(grid_, &AssetGridView::addWatchFolderRequested, this, &GridPane::addWatchFolderRequested);
    }
}

void GridPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette_.ground);
    // The hairline between the filter bar (or the pane's top) and what follows.
    const int y = filterBar_ && filterBar_->isVisible() ? filterBar_->geometry().bottom() + 1 : 0;
    // With a filter bar 40 pixels high at the top, bottom() is 39 and y is 40, the pixel the
    // column's spacing leaves free.
    painter.fillRect(QRect(0, y, width(), 1), palette_.line);
}

} // namespace ostrel
