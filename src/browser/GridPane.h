#pragma once

#include "catalog/Enums.h"
#include "ui/Palette.h"

#include <QList>
#include <QUrl>
#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace ostrel {

class AssetGridView;
class FileManager;
class FolderActionBar;
class LibraryStore;

// The middle of the main window: the filter bar (placed by the application, since the filters come
// after the browser), a hairline, the bar of a watched or live folder when one is the source, and the
// asset grid. The tile size and layout are the window's; the pane hands them to the grid. Works on
// its own: without an owner's palette it follows the store's appearance.
class GridPane : public QWidget {
    Q_OBJECT
public:
    GridPane(LibraryStore& store, QWidget* parent = nullptr);

    void setFilterBar(QWidget* filterBar);
    void setThumbSize(double thumbSize);
    void setLayoutMode(LayoutMode mode);
    // The content surface's palette; from then on the pane no longer follows the store's appearance.
    void setThemePalette(const Palette& palette);
    void setFileManager(std::shared_ptr<FileManager> fileManager);

    AssetGridView* gridView() const { return grid_; }
    FolderActionBar* folderBar() const { return bar_; }

signals:
    // Files dropped on the grid or its empty state, for the import (never while a watched or live
    // folder is the source).
    void filesDropped(QList<QUrl> urls);
    void importFilesRequested();
    void addWatchFolderRequested();
    void helpRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void connectNotify(const QMetaMethod& signal) override;

private:
    void applyPalette(const Palette& palette);

    LibraryStore& store_;
    Palette palette_ = Palette::light();
    bool ownerPalette_ = false;
    QVBoxLayout* column_ = nullptr;
    QVBoxLayout* filterSlot_ = nullptr;
    QWidget* filterBar_ = nullptr;
    FolderActionBar* bar_ = nullptr;
    AssetGridView* grid_ = nullptr;
    bool forwardsImport_ = false;
    bool forwardsWatch_ = false;
};

} // namespace ostrel
