#include "browser/GridPane.h"

#include "browser/AssetGridView.h"
#include "browser/FolderActionBar.h"
#include "store/LibraryStore.h"

#include <QMetaMethod>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

GridPane::GridPane(LibraryStore& store, QWidget* parent) : QWidget(parent), m_store(store) {
    m_column = new QVBoxLayout(this);
    m_column->setSpacing(0);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_filterSlot = new QVBoxLayout;
    m_filterSlot->setContentsMargins(0, 0, 0, 0);
    m_column->addLayout(m_filterSlot);
    m_column->addSpacing(1); // the hairline under the filter bar (or the pane's top edge)
    m_bar = new FolderActionBar(store, this);
    m_grid = new AssetGridView(store, this);
    m_column->addWidget(m_bar);
    m_column->addWidget(m_grid, 1);
    connect(m_grid, &AssetGridView::filesDropped, this, &GridPane::filesDropped);
    connect(m_grid, &AssetGridView::helpRequested, this, &GridPane::helpRequested);
    connect(&store, &LibraryStore::appearanceChanged, this, [this] {
        if (!m_ownerPalette)
            applyPalette(contentSurfacePalette(m_store.forcedScheme() == ColorScheme::dark,
                                               m_store.accentHex()));
    });
    applyPalette(
        contentSurfacePalette(store.forcedScheme() == ColorScheme::dark, store.accentHex()));
    setFocusProxy(m_grid);
}

void GridPane::setFilterBar(QWidget* filterBar) {
    if (filterBar == m_filterBar) return;
    if (m_filterBar) {
        m_filterSlot->removeWidget(m_filterBar);
        m_filterBar->hide();
        m_filterBar->deleteLater();
    }
    m_filterBar = filterBar;
    if (filterBar) m_filterSlot->addWidget(filterBar);
}

void GridPane::setThumbSize(double thumbSize) {
    m_grid->setThumbSize(thumbSize);
}

void GridPane::setLayoutMode(LayoutMode mode) {
    m_grid->setLayoutMode(mode);
}

void GridPane::setThemePalette(const Palette& palette) {
    m_ownerPalette = true;
    applyPalette(palette);
}

void GridPane::applyPalette(const Palette& palette) {
    m_palette = palette;
    m_bar->setThemePalette(palette);
    m_grid->setThemePalette(palette);
    update();
}

void GridPane::setFileManager(std::shared_ptr<FileManager> fileManager) {
    m_bar->setFileManager(std::move(fileManager));
}

void GridPane::connectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&GridPane::importFilesRequested) && !m_forwardsImport) {
        m_forwardsImport = true;
        connect(m_grid, &AssetGridView::importFilesRequested, this, &GridPane::importFilesRequested);
    }
    if (signal == QMetaMethod::fromSignal(&GridPane::addWatchFolderRequested) && !m_forwardsWatch) {
        m_forwardsWatch = true;
        connect(m_grid, &AssetGridView::addWatchFolderRequested, this, &GridPane::addWatchFolderRequested);
    }
}

void GridPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_palette.ground);
    // The hairline between the filter bar (or the pane's top) and what follows.
    const int y = m_filterBar && m_filterBar->isVisible() ? m_filterBar->geometry().bottom() + 1 : 0;
    painter.fillRect(QRect(0, y, width(), 1), m_palette.line);
}

} // namespace ostrel
