#pragma once

#include "browser/AssetTilePainter.h"
#include "browser/TileGridView.h"
#include "store/DisplayFilter.h"
#include "store/ItemList.h"
#include "ui/Palette.h"
#include "ui/ThumbCache.h"

#include <QBasicTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QThreadPool>
#include <QUrl>

class QMimeData;

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel {

class EmptyStateView;
class HoverPlayer;
class LibraryStore;

// The store's displayed items as masonry, uniform grid or list, or the empty state when there are
// none. Paints tiles and rows itself and asks the thumbnail cache only for the items within one
// viewport above and below the visible band. Clicks, arrows and keys go to the store's selection
// and item operations; files dropped from the file manager come out as `filesDropped` (refused while a
// watched or live folder is shown). Main thread.
class AssetGridView : public TileGridView {
    Q_OBJECT
public:
    // `cache` defaults to the shared one.
    explicit AssetGridView(LibraryStore& store, QWidget* parent = nullptr, ThumbCache* cache = nullptr);
    ~AssetGridView() override;

    LibraryStore& store() const { return store_; }
    void setThemePalette(const Palette& palette);
    const Palette& themePalette() const { return palette_; }

    // The displayed items as the view holds them (the store's list at its last change).
    const ItemList& items() const { return items_; }
    // Display index of an item, or −1.
    int indexOf(const QString& id) const;
    // The tile or row rectangle of an item in viewport coordinates.
    QRectF viewportRect(int index) const;
    EmptyStateView* emptyState() const { return empty_; }
    HoverPlayer* hoverPlayer() const { return player_; }
    int hoveredIndex() const { return hovered_; }
    // What dragging the item out carries: its id as plain text and the file URL of its original.
    QMimeData* dragData(int index) const;
    // How many items a drag that starts on the item moves: the whole selection when the item is one of
    // several selected (a drop on a collection then files them all), else 1.
    int dragCount(int index) const;
    // The picture under the pointer while dragging: the item's thumbnail (a plain card while it is not
    // loaded), with a badge counting the items when there are several.
    static QPixmap dragPicture(const QImage& thumbnail, int count, const Palette& palette,
                               qreal devicePixelRatio);
    // Whether the preview can open (its command is provided): Space, Return, a double-click and the
    // context menu's "Preview" ask for it only then. Available unless the owner says otherwise.
    void setPreviewAvailable(bool available) { previewAvailable_ = available; }
    bool previewAvailable() const { return previewAvailable_; }
    // Thumbnail requests in flight, for tests.
    int pendingThumbnails() const;
    // Tiles of the window whose picture has, and has not yet, its copy scaled for the tile's frame;
    // for tests.
    int fittedThumbnails() const;
    int unfittedThumbnails() const;
    // Tiles of the window whose caption is laid out for their width; for tests.
    int madeCaptions() const;
    // Tiles the last paint drew without their picture (still being read, not failed); for the frame
    // benchmark.
    int paintedWithoutThumbnail() const { return paintedWithoutThumbnail_; }
    // Waits until the thumbnails of the window are scaled for their frames and hands them over;
    // false when `msecs` passed first. For the frame benchmark and tests.
    bool waitForFitting(int msecs);

    // The file path of an item's thumbnail ("<library>/assets/<id>/thumbnail.png"); empty for an id
    // that could name a path outside the library.
    static QString thumbnailPath(const QString& libraryRoot, const QString& id);

signals:
    void filesDropped(QList<QUrl> urls);
    // The empty state's actions; the owner connects them to the import and the help.
    void importFilesRequested();
    void addWatchFolderRequested();
    void helpRequested();

protected:
    void paintTile(QPainter& painter, int index, const QRectF& rect) override;
    void windowChanged(const std::vector<int>& window) override;
    QColor backgroundColor() const override { return palette_.ground; }

    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void connectNotify(const QMetaMethod& signal) override;

private:
    struct Thumb {
        QString key;
        ThumbCache::Ticket ticket = 0; // 0: nothing in flight
        QImage image;
        bool failed = false;
        QImage fitted; // `image` scaled for the tile's frame on the fitting threads
        bool fittedOpaque = false;
        QSize fittedFor; // the frame (device pixels) `fitted` or the fitting in flight is for
        bool fitting = false;
        TileCaption caption;
        std::optional<CaptionInput> captionAsked; // the caption in the making on the fitting threads
    };

    void reloadItems();
    void scrollToTop();
    // Tells assistive technology that the selection moved, and where the focused item now is.
    void announceSelection();
    void moveSelection(int dx, int dy);
    void startDrag(int index);
    void setHovered(int index, QPointF viewportPoint);
    void updateHoverPlayback();
    void requestThumb(const QString& id, Thumb& thumb);
    // Scales the thumbnail for its frame off the GUI thread, so painting draws it pixel for pixel.
    // Queued here and started by startFitting.
    void fitThumb(const QString& id, Thumb& thumb, const QSizeF& frame);
    // Has the caption of a tile of the window shortened to its room on the fitting threads, ahead of its
    // first paint (queued here, started by startCaptions); painting lays out only the short texts.
    void askCaption(const Asset& asset, Thumb& thumb, const QRectF& tile);
    // Start the queued fittings, and captions, a few to a job: a window that just came into view holds a
    // hundred tiles, and a job (and a posted answer) for each kept the GUI thread waiting on the pool's lock.
    void startFitting();
    void startCaptions();
    QString libraryRoot() const;
    // The picture area of a tile (the row's square in the list), viewport coordinates.
    QRectF pictureArea(int index) const;

    LibraryStore& store_;
    ThumbCache& cache_;
    Palette palette_ = Palette::light();
    TileFonts fonts_;
    ItemList items_;
    // Built on the first lookup after the items change: 100,000 ids hashed at every reload would hold
    // up the first paint for a table only the arrow keys use.
    mutable QHash<QString, int> indexById_;
    mutable bool indexBuilt_ = false;
    QHash<QString, Thumb> thumbs_; // the window's items, by id
    QThreadPool* fitPool_ = nullptr;
    // Runs `job` on the fitting threads, counted until it has posted its answer.
    void runFitting(std::function<void()> job);
    std::mutex fitJobsLock_;
    std::condition_variable fitJobsDone_;
    int fitJobsRunning_ = 0;
    struct Fit {
        QString id, key;
        QImage image; // shared, read-only on the pool
        QSizeF frame;
        QSize want;
        bool opaque = false; // of the fitted copy
    };
    std::vector<Fit> fitQueue_;
    struct CaptionJob {
        QString id;
        CaptionInput input;
        CaptionLines lines;
    };
    std::vector<CaptionJob> captionQueue_;
    bool captionsPosted_ = false; // startCaptions is on its way
    QBasicTimer spin_;
    int spinPhase_ = 0;
    int hovered_ = -1;
    int paintedWithoutThumbnail_ = 0;
    int pressIndex_ = -1;
    QPointF pressPos_;
    // A plain press on a tile of a multi-selection keeps the selection for a drag; the release makes
    // that tile the whole selection when no drag started.
    bool collapseOnRelease_ = false;
    bool previewAvailable_ = true;
    // A new source or search shows its items from the top once they arrive.
    bool scrollToTopOnReload_ = false;
    EmptyStateView* empty_ = nullptr;
    HoverPlayer* player_ = nullptr;
    bool forwardsImport_ = false;
    bool forwardsWatch_ = false;
};

} // namespace ostrel
