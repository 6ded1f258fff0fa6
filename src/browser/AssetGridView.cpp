/*
 * Shows the store's displayed items as painted tiles or rows and turns keys, clicks, drags and
 * drops into calls on the store or signals. reloadItems takes over the store's list; windowChanged
 * then keeps a Thumb in thumbs_ for the items of the window, asks the cache for pictures and
 * queues scaled copies and captions for a small thread pool; paintTile draws what has arrived.
 * Jobs own the data they work on and post their results back to this object, which looks the tile
 * up in thumbs_ again, since it may have left or changed meanwhile. Hover, press and accessibility
 * state refer to items by index, which a reload makes stale.
 */
#include "browser/AssetGridView.h"

#include "browser/AssetMenu.h"
#include "browser/EmptyState.h"
#include "browser/HoverPlayer.h"
#include "catalog/IdValidation.h"
#include "store/BackgroundRelease.h"
#include "store/LibraryStore.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemEdits.h"
#include "store/StoreItemSelection.h"
#include "ui/AccessibleEvents.h"
#include "ui/Typeface.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaMethod>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QTimerEvent>
#include <QToolTip>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>

namespace ostrel {

using namespace tile_metrics;

// ---- Accessibility: the painted tiles as elements of their own

namespace {

// One painted tile or row: named by the item, valued by its rating, a button that can be selected.
class TileAccessible : public QAccessibleInterface {
public:
    // Holds an index, not an item, so after a change of the list it would speak for another item.
    // GridAccessible::clearChildren, called from reloadItems, drops these objects for that reason.
    TileAccessible(AssetGridView* view, int index) : view_(view), index_(index) {}

    // An assistive tool can keep this interface after the view is gone or the list has shrunk, so
    // the methods that read an item test this first.
    bool isValid() const override {
        return view_ && index_ >= 0 && size_t(index_) < view_->items().size();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(view_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        const Asset& asset = *view_->items()[size_t(index_)];
        if (t == QAccessible::Name) return asset.name;
        if (t == QAccessible::Value) return tile_paint::ratingText(asset);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        // viewportRect is in viewport coordinates and can have fractions. It is rounded outwards
        // to whole pixels, and only its corner needs mapping to the screen.
        const QRect local = view_->viewportRect(index_).toAlignedRect();
        return QRect(view_->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.selectable = true;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selected = view_->store().selectedIDs().contains(view_->items()[size_t(index_)]->id);
        s.invisible = !view_->viewportRect(index_).intersects(QRectF(view_->viewport()->rect()));
        s.offscreen = s.invisible;
        return s;
    }
    int index() const { return index_; }

private:
    QPointer<AssetGridView> view_;
    int index_;
};

// The grid as a list whose children are its items, made on demand and kept by index until the
// displayed items change.
class GridAccessible : public QAccessibleWidget {
public:
    explicit GridAccessible(AssetGridView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~GridAccessible() override { clearChildren(); }

    AssetGridView* grid() const { return static_cast<AssetGridView*>(widget()); }
    int childCount() const override { return int(grid()->items().size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Asking twice for the same index must give the same object, so the registered id is
        // looked up before a new tile is made.
        if (const auto found = children_.constFind(index); found != children_.constEnd())
            return QAccessible::accessibleInterface(*found);
        auto* tile = new TileAccessible(grid(), index);
        // Registering hands the tile to Qt's accessibility cache, which owns it from here on. Only
        // the id is kept, and clearChildren deletes the tile through it.
        children_.insert(index, QAccessible::registerAccessibleInterface(tile));
        return tile;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Searches only the tiles already made by child(); an interface that is not among them
        // gives -1.
        for (auto it = children_.constBegin(); it != children_.constEnd(); ++it)
            if (QAccessible::accessibleInterface(*it) == child) return it.key();
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = grid()->viewport()->mapFromGlobal(QPoint(x, y));
        const int index = grid()->itemAtViewportPoint(local);
        return index >= 0 ? child(index) : nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return QStringLiteral("Items");
        return QAccessibleWidget::text(t);
    }
    void clearChildren() const {
        for (QAccessible::Id id : std::as_const(children_))
            QAccessible::deleteAccessibleInterface(id);
        children_.clear();
    }

private:
    mutable QHash<int, QAccessible::Id> children_;
};

QAccessibleInterface* gridAccessibleFactory(const QString&, QObject* object) {
    // Qt asks the installed factories about objects of many classes; a null answer leaves the
    // object to the others.
    if (auto* view = qobject_cast<AssetGridView*>(object)) return new GridAccessible(view);
    return nullptr;
}

void installAccessibleFactory() {
    // The initialiser of a static local runs once, so the factory is installed a single time
    // however many views are made.
    static const bool installed = [] {
        QAccessible::installFactory(gridAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

// Digits 0 to 5 by key, or, with Shift held on layouts where Shift turns the digit row into symbols,
// by the key's position (the X keycodes of the digit row).
int ratingDigit(const QKeyEvent* event) {
    const int key = event->key();
    // The key itself is tried first, so a digit that arrives as a digit counts with or without
    // Shift. Only a shifted symbol, such as the one Shift+1 gives on a US keyboard, falls through
    // to the scan code: 10 gives 1, and 19 gives 0.
    if (key >= Qt::Key_0 && key <= Qt::Key_5) return key - Qt::Key_0;
    if (event->modifiers() & Qt::ShiftModifier) {
        switch (event->nativeScanCode()) {
        case 19:
            return 0;
        case 10:
            return 1;
        case 11:
            return 2;
        case 12:
            return 3;
        case 13:
            return 4;
        case 14:
            return 5;
        default:
            break;
        }
    }
    return -1;
}

} // namespace

// ---- The view

AssetGridView::AssetGridView(LibraryStore& store, QWidget* parent, ThumbCache* cache)
    : TileGridView(parent), store_(store), cache_(cache ? *cache : ThumbCache::shared()),
      fonts_(TileFonts::make()) {
    // Comes before reloadItems below, which already asks for this view's accessible interface.
    installAccessibleFactory();
    fitPool_ = new QThreadPool(this);
    fitPool_->setMaxThreadCount(2);
    // The fitting threads stay for the view's life: a new thread first loads every face the captions
    // use (fontconfig and FreeType), holding the font database's lock that painting text takes too.
    fitPool_->setExpiryTimeout(-1);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setMouseTracking(true);
    empty_ = new EmptyStateView(store, this);
    empty_->hide();
    connect(empty_, &EmptyStateView::filesDropped, this, &AssetGridView::filesDropped);
    connect(empty_, &EmptyStateView::helpRequested, this, &AssetGridView::helpRequested);

    connect(&store, &LibraryStore::displayedAssetsChanged, this, &AssetGridView::reloadItems);
    connect(&store, &LibraryStore::selectedIDsChanged, viewport(), qOverload<>(&QWidget::update));
    connect(&store, &LibraryStore::selectedIDsChanged, this, &AssetGridView::announceSelection);
    connect(&store, &LibraryStore::selectedAssetIDChanged, this, &AssetGridView::announceSelection);
    connect(&store, &LibraryStore::compareChanged, this, [this] {
        // The compare tray covers the bottom of the view while it holds items, so the content gets
        // extra room there and the last row can be scrolled clear of it.
        setBottomRoom(store_.compareSelection().isEmpty() ? 0 : trayRoom);
        viewport()->update();
    });
    connect(&store, &LibraryStore::selectionChanged, this, [this] {
        empty_->refresh();
        scrollToTop();
        setFocus(Qt::OtherFocusReason); // arrows and space work at once after a change of source
    });
    connect(&store, &LibraryStore::searchTextChanged, this, &AssetGridView::scrollToTop);
    for (auto signal : {&LibraryStore::searchTextChanged, &LibraryStore::activeFilterChanged,
                        &LibraryStore::allCountChanged, &LibraryStore::rebuildProgressChanged})
        connect(&store, signal, empty_, &EmptyStateView::refresh);
    // The connections above report later changes only, so the state the store has now is applied
    // by hand, here and in reloadItems.
    setBottomRoom(store.compareSelection().isEmpty() ? 0 : trayRoom);
    reloadItems();
}

AssetGridView::~AssetGridView() {
    // No fitting job may post to this view once it is gone: the queued calls of finished jobs are
    // dropped with the object.
    fitPool_->clear();
    // Clearing the pool dropped the jobs that had not started; those already running use this
    // object's lock and counter, so they have to end before the members go.
    fitPool_->waitForDone();
    // A ticket other than 0 stands for a request whose callback captures this view, so each one
    // still open is cancelled.
    for (const Thumb& thumb : std::as_const(thumbs_))
        if (thumb.ticket) cache_.cancel(thumb.ticket);
}

void AssetGridView::setThemePalette(const Palette& palette) {
    palette_ = palette;
    empty_->setThemePalette(palette);
    // A copy of the widget's palette is changed and given to the scroll bars alone; the tiles are
    // painted from palette_ instead.
    QPalette bars = this->palette();
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base})
        bars.setColor(role, palette.ground);
    bars.setColor(QPalette::Button, palette.surface2);
    for (const QPalette::ColorRole role :
         {QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow})
        bars.setColor(role, palette.line);
    bars.setColor(QPalette::WindowText, palette.muted);
    verticalScrollBar()->setPalette(bars);
    horizontalScrollBar()->setPalette(bars);
    viewport()->update();
}

QString AssetGridView::thumbnailPath(const QString& libraryRoot, const QString& id) {
    // The id becomes part of a file path, so one that the check refuses gives an empty path, which
    // requestThumb records as a failed thumbnail.
    if (libraryRoot.isEmpty() || !IDValidation::isSafe(id)) return {};
    return libraryRoot + QStringLiteral("/assets/") + id + QStringLiteral("/thumbnail.png");
}

QString AssetGridView::libraryRoot() const {
    return store_.libraryRoot();
}

// Finds the display index of an item, or -1. While items_ is still the store's current list the
// store answers; once the store has moved on and this view has not reloaded yet, the view needs an
// index of its own, as the store's positions would belong to another list.
int AssetGridView::indexOf(const QString& id) const {
    // The list the store shows now answers from its own index.
    if (items_.sameListAs(store_.displayedAssets())) return store_.displayedIndexOf(id);
    // The table is built at the first question that needs it and kept until reloadItems clears it,
    // so a list that is never asked about costs nothing here.
    if (!indexBuilt_) {
        indexById_.reserve(qsizetype(items_.size()));
        for (size_t i = 0; i < items_.size(); ++i)
            indexById_.insert(items_[i]->id, int(i));
        indexBuilt_ = true;
    }
    return indexById_.value(id, -1);
}

QRectF AssetGridView::viewportRect(int index) const {
    if (index < 0 || index >= tileLayout()->itemCount()) return {};
    // The layout places tiles in content coordinates; taking off the scroll offset gives viewport
    // coordinates. With the content scrolled down by 300, a tile at y = 340 comes out at y = 40.
    return tileLayout()->tileRect(index).translated(-contentOffset());
}

QRectF AssetGridView::pictureArea(int index) const {
    const QRectF rect = viewportRect(index);
    if (layoutMode() == LayoutMode::list) return tile_paint::rowThumbRect(rect);
    return tile_paint::pictureRect(rect, layoutMode() == LayoutMode::masonry, thumbSize());
}

int AssetGridView::pendingThumbnails() const {
    int pending = 0;
    for (const Thumb& thumb : thumbs_)
        pending += thumb.ticket != 0;
    return pending;
}

int AssetGridView::fittedThumbnails() const {
    int fitted = 0;
    for (const Thumb& thumb : thumbs_)
        fitted += !thumb.image.isNull() && !thumb.fitting && !thumb.fitted.isNull();
    return fitted;
}

// The exact complement of fittedThumbnails among the tiles that have a picture: each of those is
// counted by one of the two. A tile being fitted again counts here even though it still holds an
// older copy.
int AssetGridView::unfittedThumbnails() const {
    int unfitted = 0;
    for (const Thumb& thumb : thumbs_)
        unfitted += !thumb.image.isNull() && (thumb.fitting || thumb.fitted.isNull());
    return unfitted;
}

int AssetGridView::madeCaptions() const {
    int made = 0;
    for (const Thumb& thumb : thumbs_)
        made += thumb.caption.input.width >= 0;
    return made;
}

// Replaces the list and drops what was tied to its old indices: the lookup table, the accessible
// children and the hovered tile. thumbs_ is keyed by id and stays, so items found in both lists
// keep their pictures until windowChanged sorts out which are still in the window.
void AssetGridView::reloadItems() {
    items_ = store_.displayedAssets();
    indexById_.clear();
    indexBuilt_ = false;
    if (auto* accessible = dynamic_cast<GridAccessible*>(QAccessible::queryAccessibleInterface(this)))
        accessible->clearChildren(); // indices now name other items
    hovered_ = -1;
    if (player_) player_->stop();
    // The masonry reads the sizes of the items it places, as far as the view needs them and the rest
    // in idle turns: a keystroke that shows most of a million items does not read them all at once.
    setItems(int(items_.size()), [items = items_](int i) {
        // The callback holds its own copy of the list, so an index asked for in a later idle turn
        // still refers to the list it was set up for. Sizes that do not fit an int are clamped: a
        // negative one becomes 0, a larger one INT_MAX.
        const Asset& asset = *items[size_t(i)];
        return TileAspect{int(std::clamp<qint64>(asset.width, 0, INT_MAX)),
                          int(std::clamp<qint64>(asset.height, 0, INT_MAX))};
    });
    // A scroll target set after this (an arrow key, a revealed item) moves on from the top.
    if (std::exchange(scrollToTopOnReload_, false)) scrollTo(0);
    empty_->refresh();
    empty_->setVisible(items_.empty());
    if (items_.empty()) empty_->raise(); // over the scroll bars too
    viewport()->update();
}

void AssetGridView::announceSelection() {
    // Without a listener the index lookup below would be wasted work on every change of selection.
    if (!AccessibleEvents::listening()) return;
    AccessibleEvents::send(this, QAccessible::SelectionWithin);
    const std::optional<QString>& focused = store_.selectedAssetID();
    const int index = focused ? indexOf(*focused) : -1;
    if (index < 0) return;
    // The grid's own event comes first, then the one for the focused item. The Focus event goes
    // out only if the view has the keyboard, as otherwise it would pull a screen reader away from
    // where the user is typing.
    AccessibleEvents::send(this, QAccessible::Selection, index);
    if (hasFocus()) AccessibleEvents::send(this, QAccessible::Focus, index);
}

void AssetGridView::scrollToTop() {
    scrollTo(0);
    // The new list may come a turn later (the search filters off the main thread).
    scrollToTopOnReload_ = true;
}

// ---- Thumbnails of the window

void AssetGridView::requestThumb(const QString& id, Thumb& thumb) {
    // Ends in one of three states: failed when there is no path, a picture at once when the cache
    // has it, or a ticket for a request under way. Callers therefore look at the Thumb again after
    // the call.
    const QString path = thumbnailPath(libraryRoot(), id);
    if (path.isEmpty()) {
        thumb.failed = true;
        return;
    }
    if (std::optional<QImage> cached = cache_.image(thumb.key)) {
        thumb.image = *cached;
        // The scaled copy belongs to the former picture. With it and its size cleared, the next
        // fitThumb queues a new one even if the frame has not changed.
        thumb.fitted = QImage();
        thumb.fittedFor = QSize();
        thumb.fitting = false;
        thumb.failed = false;
        return;
    }
    const QString key = thumb.key;
    thumb.ticket = cache_.request(key, path, this, [this, id, key](const ThumbCache::Result& result) {
        const auto found = thumbs_.find(id);
        // By the time the answer comes the tile may have left the window, its file may have a new
        // version, or a later request may have replaced this one. The id, the key and the ticket
        // rule out these cases in turn, and a late answer is dropped.
        if (found == thumbs_.end() || found->key != key || found->ticket != result.ticket) return;
        found->ticket = 0;
        if (result.ok()) {
            found->image = result.image;
            found->fitted = QImage();
            found->fittedFor = QSize();
            found->fitting = false;
            found->failed = false;
        } else {
            // The image is left alone here, so after a failed reload paintTile still has the old
            // picture to draw.
            found->failed = true; // an image already shown stays over the failure mark
        }
        viewport()->update();
    });
}

void AssetGridView::fitThumb(const QString& id, Thumb& thumb, const QSizeF& frame) {
    const qreal ratio = viewport()->devicePixelRatioF();
    // The size wanted is in device pixels: a frame of 160 by 120 points on a screen of ratio 1.5
    // asks for 240 by 180.
    const QSize want = (frame * ratio).toSize();
    // windowChanged calls this again and again for the same tiles, so a copy of this size that is
    // finished or under way is not asked for twice.
    if (thumb.fittedFor == want && (thumb.fitting || !thumb.fitted.isNull())) return;
    // Recording the new size at once makes a job still running for an older size fail the check in
    // startFitting when it reports back. The queue entry shares the picture's pixels, so the job
    // keeps them alive even if the tile is dropped.
    thumb.fittedFor = want;
    thumb.fitting = true;
    fitQueue_.push_back({id, thumb.key, thumb.image, frame, want});
}

void AssetGridView::askCaption(const Asset& asset, Thumb& thumb, const QRectF& tile) {
    if (layoutMode() == LayoutMode::list) return; // rows lay their few texts out as they paint
    const bool masonry = layoutMode() == LayoutMode::masonry;
    const double width = tile_paint::pictureRect(tile, masonry, thumbSize()).width();
    // The width alone decides whether a caption is still good: one already laid out for it, or
    // already asked for at it, needs no second job.
    if (thumb.caption.input.width == width || (thumb.captionAsked && thumb.captionAsked->width == width))
        return;
    CaptionInput input = tile_paint::captionInput(tile, asset, masonry, thumbSize());
    thumb.captionAsked = input;
    captionQueue_.push_back({asset.id, std::move(input), {}});
}

void AssetGridView::startCaptions() {
    constexpr size_t captionsPerJob = 32;
    // Batches keep the number of jobs and posted results low: 100 captions make three jobs of 32
    // and one of 4.
    for (size_t first = 0; first < captionQueue_.size(); first += captionsPerJob) {
        const size_t last = std::min(captionQueue_.size(), first + captionsPerJob);
        std::vector<CaptionJob> batch(std::make_move_iterator(captionQueue_.begin() + qsizetype(first)),
                                      std::make_move_iterator(captionQueue_.begin() + qsizetype(last)));
        runFitting([this, batch = std::move(batch)]() mutable {
            // Faces of this job's own: a face shared with the GUI thread caches its font engine there.
            const TileFonts fonts = TileFonts::make();
            for (CaptionJob& job : batch)
                job.lines = tile_paint::elideCaption(job.input, fonts);
            // thumbs_ belongs to the GUI thread, so the worker does not touch it and the results
            // are stored by a call queued to this object.
            QMetaObject::invokeMethod(
                this,
                [this, batch = std::move(batch)] {
                    for (const CaptionJob& job : batch) {
                        const auto found = thumbs_.find(job.id);
                        // The tile may have left the window, or a newer caption may have been
                        // asked for at another width. Only the answer to the latest question is
                        // taken.
                        if (found == thumbs_.end() || !found->captionAsked ||
                            !(*found->captionAsked == job.input))
                            continue;
                        found->captionAsked.reset();
                        if (found->caption.input == job.input) continue; // laid out by a paint meanwhile
                        // Uses the view's own fonts_, as this runs on the GUI thread; the job's
                        // faces stay with its worker.
                        tile_paint::setCaption(found->caption, job.input, job.lines, fonts_);
                    }
                },
                Qt::QueuedConnection);
        });
    }
    // The entries were moved into the batches, so what is left in the queue is hollow and has to
    // go before the next round.
    captionQueue_.clear();
}

void AssetGridView::startFitting() {
    if (fitQueue_.empty()) return;
    constexpr size_t perJob = 8;
    // The ratio, mode and radius are read here and passed by value, because a worker thread must
    // not ask a widget for anything.
    const qreal ratio = viewport()->devicePixelRatioF();
    const ThumbContentMode mode = tile_paint::thumbnailMode(layoutMode());
    const double radius = tile_paint::thumbnailCornerRadius(layoutMode());
    // Twenty pictures make jobs of 8, 8 and 4. Each job reports as a whole, so the first pictures
    // show before the last are ready, with one repaint per job and not one per picture.
    for (size_t first = 0; first < fitQueue_.size(); first += perJob) {
        const size_t last = std::min(fitQueue_.size(), first + perJob);
        std::vector<Fit> batch(std::make_move_iterator(fitQueue_.begin() + qsizetype(first)),
                               std::make_move_iterator(fitQueue_.begin() + qsizetype(last)));
        runFitting([this, batch = std::move(batch), ratio, mode, radius]() mutable {
            for (Fit& fit : batch) {
                // The fitted copy takes the place of the source picture in the batch, so the
                // message posted below carries results only.
                fit.image = tile_paint::fitImage(fit.image, fit.frame, ratio, mode, radius, &fit.opaque);
                fit.frame = {};
            }
            QMetaObject::invokeMethod(
                this,
                [this, batch = std::move(batch)] {
                    for (const Fit& fit : batch) {
                        const auto found = thumbs_.find(fit.id);
                        // A result counts only if the tile is still there with the same key and
                        // still wants this size. If a tile was resized from 240 by 180 to 300 by
                        // 225 meanwhile, the smaller copy is dropped and `fitting` stays set for
                        // the job that is to follow.
                        if (found == thumbs_.end() || found->key != fit.key || found->fittedFor != fit.want)
                            continue;
                        found->fitting = false;
                        found->fitted = fit.image;
                        found->fittedOpaque = fit.opaque;
                    }
                    viewport()->update();
                },
                Qt::QueuedConnection);
        });
    }
    fitQueue_.clear();
}

void AssetGridView::runFitting(std::function<void()> job) {
    {
        // Counted before the pool gets the job. If the job counted itself, waitForFitting could
        // see 0 while work was still waiting for a thread.
        const std::lock_guard locked(fitJobsLock_);
        ++fitJobsRunning_;
    }
    fitPool_->start([this, job = std::move(job)] {
        // Runs outside the lock, so that jobs can work side by side, and posts its results before
        // the count falls. Whoever sees the count reach 0 therefore finds those results already
        // queued.
        job();
        const std::lock_guard locked(fitJobsLock_);
        if (--fitJobsRunning_ == 0) fitJobsDone_.notify_all();
    });
}

bool AssetGridView::waitForFitting(int msecs) {
    // Delivers a posted startCaptions now, so that its jobs are counted before the wait begins.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall); // captions wait for the paint's end
    // Not the pool's waitForDone: that ends its threads, and the next ones would load the faces anew.
    bool done = false;
    {
        std::unique_lock locked(fitJobsLock_);
        // Waiting gives up the lock, which the workers need to lower the count. The answer is
        // false if jobs are still running after `msecs`.
        done = fitJobsDone_.wait_for(locked, std::chrono::milliseconds(msecs),
                                     [this] { return fitJobsRunning_ == 0; });
    }
    // The jobs only queued their results; this stores them in thumbs_ before the caller looks.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return done;
}

// Brings thumbs_ in line with the window's items: makes entries for newcomers, renews those whose
// file changed, queues scaled copies and captions, and drops the entries of tiles that left. The
// queues are filled in the first loop and handed to the threads at the end, so the work of one
// window is batched together.
void AssetGridView::windowChanged(const std::vector<int>& window) {
    paintedWithoutThumbnail_ = 0; // counted by the paint that follows
    QSet<QString> inWindow;
    inWindow.reserve(qsizetype(window.size()));
    const QString root = libraryRoot();
    const QRectF shown(contentOffset(), QSizeF(viewport()->size()));
    bool loading = false;
    for (const int index : window) {
        const Asset& asset = *items_[size_t(index)];
        inWindow.insert(asset.id);
        // The key joins the path and the content hash, so a file whose content changed gets a new
        // key although its path stays the same.
        const QString key = ThumbCache::key(thumbnailPath(root, asset.id), asset.contentHash.hex());
        auto found = thumbs_.find(asset.id);
        if (found == thumbs_.end()) {
            Thumb fresh;
            fresh.key = key;
            found = thumbs_.insert(asset.id, fresh);
            requestThumb(asset.id, *found);
        } else if (found->key != key) {
            // A new version of the same file keeps the old picture until the new one arrives.
            if (found->ticket) cache_.cancel(found->ticket);
            found->ticket = 0;
            found->key = key;
            found->failed = false;
            requestThumb(asset.id, *found);
        }
        // Read after requestThumb, which leaves the ticket at 0 when the cache had the picture.
        // The fit below relies on the same order, as such a picture can be queued in this very
        // pass.
        loading = loading || found->ticket != 0;
        const QRectF tile = tileLayout()->tileRect(index);
        if (!found->image.isNull())
            fitThumb(asset.id, *found, tile_paint::thumbnailFrame(tile, layoutMode(), thumbSize()).size());
        if (!tile.intersects(shown)) askCaption(asset, *found, tile); // this paint lays out the others
    }
    // Tiles that left the window are made anew when they come back: the cache answers at once, and a
    // failed file is tried again. Their pictures are freed on the release thread: after a jump that
    // is a window's worth of fitted copies, made on the fitting threads, whose freeing here waited on
    // those threads' allocator locks while they fitted the new window.
    std::shared_ptr<std::vector<QImage>> departed;
    for (auto it = thumbs_.begin(); it != thumbs_.end();) {
        if (inWindow.contains(it.key())) {
            ++it;
            continue;
        }
        // Without this, requests for tiles passed by in a fast scroll would go on loading ahead of
        // the ones now in view.
        if (it->ticket) cache_.cancel(it->ticket);
        if (!departed) departed = std::make_shared<std::vector<QImage>>();
        // Moved out before the entry is erased, so that erasing it here has no pixels to free.
        departed->push_back(std::move(it->image));
        departed->push_back(std::move(it->fitted));
        it = thumbs_.erase(it);
    }
    releaseInBackground(std::move(departed));
    startFitting();
    // The captions start once the paint is over: a fitting thread's first caption loads the faces
    // under the font database's lock, which the paint's text takes too.
    if (!captionQueue_.empty() && !captionsPosted_) {
        // The flag lets several window changes before the next event loop turn share one posted
        // call; their captions gather in captionQueue_ until it runs.
        captionsPosted_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                captionsPosted_ = false;
                startCaptions();
            },
            Qt::QueuedConnection);
    }
    // The spinner timer runs only while some tile in the window waits for its picture, and one
    // that is already running is not restarted, which would delay its next tick.
    if (loading && !spin_.isActive())
        spin_.start(80, this);
    else if (!loading)
        spin_.stop();
}

void AssetGridView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != spin_.timerId()) return TileGridView::timerEvent(event);
    // Twelve steps of 80 ms make one turn of the spinner in just under a second.
    spinPhase_ = (spinPhase_ + 1) % 12;
    viewport()->update();
}

// ---- Painting

void AssetGridView::paintTile(QPainter& painter, int index, const QRectF& rect) {
    const Asset& asset = *items_[size_t(index)];
    TileState state;
    state.selected = store_.selectedIDs().contains(asset.id);
    state.inCompare = store_.compareSelection().contains(asset.id);
    state.hovering = index == hovered_;
    state.spinnerPhase = spinPhase_;
    // The state points into the entry of thumbs_ and copies nothing, so the entry has to stay in
    // place until the tile is painted. A tile without an entry is painted with no picture and no
    // caption.
    if (const auto found = thumbs_.find(asset.id); found != thumbs_.end()) {
        state.caption = &found->caption;
        if (!found->image.isNull()) {
            state.image = &found->image;
            // The ratio is that of the device painted on, which need not be the screen. A copy
            // fitted for another ratio fails the test below, and the plain picture is scaled as it
            // is painted.
            const qreal ratio = painter.device()->devicePixelRatioF();
            const QSizeF frame = tile_paint::thumbnailFrame(rect, layoutMode(), thumbSize()).size();
            // While a fitting is in flight the copy held is for an earlier frame (the tile was resized).
            if (!found->fitting && !found->fitted.isNull() && found->fittedFor == (frame * ratio).toSize() &&
                found->fitted.devicePixelRatio() == ratio) {
                state.fitted = &found->fitted;
                state.fittedOpaque = found->fittedOpaque;
            } else
                state.fastScaling = true; // until the fitted copy arrives, within a frame or two
        }
        state.failed = found->failed;
    }
    // Counts tiles that show neither a picture nor a failure mark; windowChanged sets the count
    // back to 0.
    if (!state.image && !state.failed) ++paintedWithoutThumbnail_;
    if (layoutMode() == LayoutMode::list)
        tile_paint::paintRow(painter, rect, asset, state, palette_, fonts_);
    else
        tile_paint::paintTile(painter, rect, asset, state, palette_, fonts_,
                              layoutMode() == LayoutMode::masonry, thumbSize());
}

// ---- Keys

void AssetGridView::moveSelection(int dx, int dy) {
    const int count = int(items_.size());
    const std::optional<QString>& selected = store_.selectedAssetID();
    const int current = selected ? indexOf(*selected) : -1;
    // With no selection, or a selected item that is not in this list, -1 is passed and the move
    // starts from the edge of the list. A negative target means there is nothing to move to.
    const int target = arrowTargetFrom(current < count ? current : -1, dx, dy);
    if (target < 0) return;
    store_.itemSelection().selectSingle(items_[size_t(target)]->id);
    scrollToItem(target);
}

void AssetGridView::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // An ignored key travels on to the parent widget, so the window can still use Space and
        // Return when this view has no preview to offer.
        if (!previewAvailable_) return event->ignore();
        store_.display().previewSelected();
        return event->accept();
    case Qt::Key_Left:
        moveSelection(-1, 0);
        return event->accept();
    case Qt::Key_Right:
        moveSelection(1, 0);
        return event->accept();
    case Qt::Key_Up:
        moveSelection(0, -1);
        return event->accept();
    case Qt::Key_Down:
        moveSelection(0, 1);
        return event->accept();
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        store_.itemSelection().deleteKeyPressed(mods);
        return event->accept();
    case Qt::Key_A:
        if (mods & Qt::ControlModifier) {
            store_.itemSelection().selectAll();
            return event->accept();
        }
        // A plain A is left to the window as well; only with Ctrl does it belong to the grid.
        return event->ignore();
    default:
        break;
    }
    const int digit = ratingDigit(event);
    // 0 is a valid rating, so only a negative answer means that the key was no digit.
    if (digit >= 0) {
        // Digits with Ctrl, Alt or Meta are left for the window's shortcuts. Shift is not among
        // them, because ratingDigit reads shifted digits on purpose.
        if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return event->ignore();
        store_.itemEdits().rateSelection(digit);
        return event->accept();
    }
    TileGridView::keyPressEvent(event); // page keys scroll; anything else travels on to the window
}

// ---- Clicks, hover, drags

void AssetGridView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore(); // the context menu has its own event
    setFocus(Qt::MouseFocusReason);
    const int index = itemAtViewportPoint(event->position());
    // Kept for the events that follow: mouseMoveEvent starts a drag from this tile, and
    // mouseReleaseEvent narrows the selection to it.
    pressIndex_ = index;
    pressPos_ = event->position();
    collapseOnRelease_ = false;
    if (index < 0) {
        store_.itemSelection().clearItemSelection(); // a click on empty space; an open preview stays open
    } else {
        const QString id = items_[size_t(index)]->id;
        const Qt::KeyboardModifiers mods = event->modifiers();
        // Ctrl is tested before Shift, so Ctrl and Shift together toggle one item and do not
        // select a range.
        if (mods & Qt::ControlModifier)
            store_.itemSelection().toggleSelect(id);
        else if (mods & Qt::ShiftModifier)
            store_.itemSelection().selectRange(id);
        else if (store_.selectedIDs().size() >= 2 && store_.selectedIDs().contains(id))
            collapseOnRelease_ = true; // the press may start dragging the whole selection
        else
            store_.itemSelection().selectSingle(id);
    }
    event->accept();
}

void AssetGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    const int index = itemAtViewportPoint(event->position());
    if (index < 0) return event->accept();
    // The preview shows what is selected, so the item is selected first. This also undoes a
    // multiple selection or a Ctrl toggle left by the first click.
    store_.itemSelection().selectSingle(items_[size_t(index)]->id);
    // Presents the preview again when it already shows this item.
    if (previewAvailable_) store_.display().previewSelected();
    event->accept();
}

void AssetGridView::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && pressIndex_ >= 0) {
        // Small movements during a click do not count as a drag. Until the distance is reached the
        // move is simply accepted, so the hovered tile does not change while the button is held on
        // a tile.
        if ((event->position() - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
            const int index = pressIndex_;
            // Cleared before startDrag, which returns only when the drag is over. Otherwise a
            // later move could start a second drag from the same press, or a release could
            // collapse the selection that was just dragged.
            pressIndex_ = -1;
            collapseOnRelease_ = false;
            startDrag(index);
        }
        return event->accept();
    }
    const int index = itemAtViewportPoint(event->position());
    setHovered(index, event->position());
    event->accept();
}

void AssetGridView::mouseReleaseEvent(QMouseEvent* event) {
    // Reached with the flag set only if no drag began: the press was a plain click on one of
    // several selected items, which now becomes the only one. The list may have changed since the
    // press, so the index is checked again.
    if (std::exchange(collapseOnRelease_, false) && pressIndex_ >= 0 && pressIndex_ < int(items_.size()))
        store_.itemSelection().selectSingle(items_[size_t(pressIndex_)]->id);
    pressIndex_ = -1;
    event->accept();
}

void AssetGridView::setHovered(int index, QPointF point) {
    // Tiles play on their picture area only; rows tint under the whole row.
    if (index >= 0 && layoutMode() != LayoutMode::list && !pictureArea(index).contains(point)) index = -1;
    // Moves within one tile stop here; without this each of them would start its playback afresh.
    if (index == hovered_) return;
    hovered_ = index;
    viewport()->update();
    updateHoverPlayback();
}

// Starts, moves or stops the one player to suit the hovered tile. It plays videos and animated
// pictures whose original file can be located; in the list layout, and for other items, it stops.
void AssetGridView::updateHoverPlayback() {
    if (hovered_ < 0 || layoutMode() == LayoutMode::list) {
        if (player_) player_->stop();
        return;
    }
    const Asset& asset = *items_[size_t(hovered_)];
    const bool video = assetKindOrImage(asset.kind) == AssetKind::video;
    const std::optional<QString> original = store_.originalLocation(asset);
    if ((!video && !asset.animated) || !original) {
        if (player_) player_->stop();
        return;
    }
    const bool masonry = layoutMode() == LayoutMode::masonry;
    const QRectF picture = pictureArea(hovered_);
    const double inset = video ? 2 : (masonry ? 0 : 6);
    const QRectF frame = picture.adjusted(inset, inset, -inset, -inset);
    QPainterPath shape;
    // The shape is given relative to the frame's corner. With a picture at (100, 50) of 160 by 120
    // and an inset of 6, the frame starts at (106, 56) and the shape at (-6, -6) with the
    // picture's full size, so the rounding follows the picture's corners and not the frame's.
    shape.addRoundedRect(picture.translated(-frame.topLeft()), 10, 10);
    // Made at the first playback and then reused; the viewport owns it, so its coordinates are
    // those of the tiles. Until then player_ is null, which is why the other uses test it.
    if (!player_) player_ = new HoverPlayer(viewport());
    player_->play(*original, video ? HoverPlayer::Media::video : HoverPlayer::Media::animation,
                   frame.toAlignedRect(), shape, masonry);
}

bool AssetGridView::viewportEvent(QEvent* event) {
    // No move event comes once the pointer is outside, so the hover state and playback have to be
    // ended here.
    if (event->type() == QEvent::Leave) setHovered(-1, {});
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int index = itemAtViewportPoint(help->pos());
        QString text;
        // List rows give no text, and neither does empty space; an empty text takes down a tip
        // that is still showing from another tile.
        if (index >= 0 && layoutMode() != LayoutMode::list)
            text = tile_paint::tileToolTip(viewportRect(index), *items_[size_t(index)],
                                           layoutMode() == LayoutMode::masonry, thumbSize(),
                                           fonts_.captionName, help->pos());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, viewport());
        return true;
    }
    return TileGridView::viewportEvent(event);
}

void AssetGridView::scrollContentsBy(int dx, int dy) {
    TileGridView::scrollContentsBy(dx, dy);
    if (player_ && hovered_ >= 0) {
        // The tile moved under a resting pointer: follow what is under it now.
        const QPointF point = viewport()->mapFromGlobal(QCursor::pos());
        const int index = itemAtViewportPoint(point);
        // The same tile can still be under the pointer, but at another place, so the player needs
        // its new frame. setHovered would return early for an unchanged index, so playback is
        // updated directly.
        if (index == hovered_)
            updateHoverPlayback();
        else
            setHovered(index, point);
    }
}

void AssetGridView::resizeEvent(QResizeEvent* event) {
    TileGridView::resizeEvent(event);
    empty_->setGeometry(rect());
    if (player_) player_->stop();
    // After a resize another tile may lie under the pointer. The index is forgotten, and the next
    // mouse move sets it again and restarts playback.
    hovered_ = -1;
}

void AssetGridView::showEvent(QShowEvent* event) {
    TileGridView::showEvent(event);
    empty_->setGeometry(rect());
    setFocus(Qt::OtherFocusReason);
}

void AssetGridView::connectNotify(const QMetaMethod& signal) {
    // The empty state offers importing and watching only while someone answers them, so the requests
    // are passed on from the first connection.
    if (signal == QMetaMethod::fromSignal(&AssetGridView::importFilesRequested) && !forwardsImport_) {
        // Without the flag each further connection would add another forwarding, and one request
        // would then be emitted several times.
        forwardsImport_ = true;
        connect(empty_, &EmptyStateView::importFilesRequested, this, &AssetGridView::importFilesRequested);
    }
    if (signal == QMetaMethod::fromSignal(&AssetGridView::addWatchFolderRequested) && !forwardsWatch_) {
        forwardsWatch_ = true;
        connect(empty_, &EmptyStateView::addWatchFolderRequested, this,
                &AssetGridView::addWatchFolderRequested);
    }
}

QMimeData* AssetGridView::dragData(int index) const {
    const Asset& asset = *items_[size_t(index)];
    // The caller takes ownership; startDrag passes it on to the QDrag. The id is always set as
    // text, while the file is added only if the original can be located.
    auto* mime = new QMimeData;
    // Collections and boards read the id; the file manager and other programs take the file.
    if (const std::optional<QString> original = store_.originalLocation(asset))
        mime->setUrls({QUrl::fromLocalFile(*original)});
    mime->setText(asset.id);
    return mime;
}

int AssetGridView::dragCount(int index) const {
    const QSet<QString>& selected = store_.selectedIDs();
    // Dragging a tile outside the selection counts as one item, however many others are selected.
    return selected.size() > 1 && selected.contains(items_[size_t(index)]->id) ? int(selected.size()) : 1;
}

QPixmap AssetGridView::dragPicture(const QImage& thumbnail, int count, const Palette& palette,
                                   qreal devicePixelRatio) {
    constexpr qreal side = 96;
    constexpr qreal badgeHeight = 20;
    const QString number = QString::number(count);
    QFont font = Typeface::mono(11, QFont::Bold);
    // Never narrower than it is high, so a single digit sits in a circle and longer numbers widen
    // it into a pill.
    const qreal badgeWidth = std::max(badgeHeight, QFontMetricsF(font).horizontalAdvance(number) + 12);
    // Room at the top and trailing edges for the badge to stand over the picture's corner.
    const qreal overhang = count > 1 ? badgeHeight / 2 : 0;
    QSizeF picture(side, side);
    if (!thumbnail.isNull()) picture = QSizeF(thumbnail.size()).scaled(side, side, Qt::KeepAspectRatio);
    // A thumbnail of 400 by 300 is scaled to 96 by 72. With a badge, 10 points are added each way,
    // giving 106 by 82 points, or 212 by 164 pixels at a ratio of 2.
    QPixmap pixmap(
        (QSizeF(picture.width() + overhang, picture.height() + overhang) * devicePixelRatio).toSize());
    // Set before the painter is opened, so that all drawing below is measured in points.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(QPointF(0, overhang), picture);
    QPainterPath rounded;
    rounded.addRoundedRect(frame, 8, 8);
    if (thumbnail.isNull()) {
        painter.fillPath(rounded, palette.surface);
    } else {
        painter.save();
        painter.setClipPath(rounded);
        painter.drawImage(frame, thumbnail);
        // The clip is lifted before the outline is drawn, as it would cut off the outer half of
        // the line.
        painter.restore();
    }
    painter.strokePath(rounded, QPen(palette.line, 1));
    if (count > 1) {
        // The badge ends at the pixmap's right edge and, being 20 high from y = 0, has its middle
        // on the picture's top edge at y = 10.
        const QRectF badge(frame.right() - badgeWidth + overhang, 0, badgeWidth, badgeHeight);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(palette.accent);
        painter.drawRoundedRect(badge, badgeHeight / 2, badgeHeight / 2);
        painter.setPen(readableForeground(palette.accent));
        painter.setFont(font);
        painter.drawText(badge, Qt::AlignCenter, number);
    }
    return pixmap;
}

void AssetGridView::startDrag(int index) {
    const Asset& asset = *items_[size_t(index)];
    auto* drag = new QDrag(this);
    drag->setMimeData(dragData(index));
    QImage thumbnail;
    // The copy shares the pixels and stays valid even if the tile's entry in thumbs_ is dropped
    // while the drag runs.
    if (const auto found = thumbs_.constFind(asset.id); found != thumbs_.constEnd()) thumbnail = found->image;
    const int count = dragCount(index);
    if (!thumbnail.isNull() || count > 1) {
        const QPixmap picture = dragPicture(thumbnail, count, palette_, devicePixelRatioF());
        drag->setPixmap(picture);
        // A pixmap's width is in pixels but the hot spot is in points, so the ratio is divided out
        // first: 212 pixels at a ratio of 2 put it at 53, the middle of the picture.
        drag->setHotSpot(QPoint(int(picture.width() / picture.devicePixelRatio() / 2),
                                int(picture.height() / picture.devicePixelRatio() / 2)));
    }
    // Returns only after the drop or a cancel. Only copying is offered, so a target is not invited
    // to move the original file away.
    drag->exec(Qt::CopyAction);
}

void AssetGridView::contextMenuEvent(QContextMenuEvent* event) {
    // The event's position is relative to the whole widget, while tiles are looked up in viewport
    // coordinates.
    const int index = itemAtViewportPoint(viewport()->mapFrom(this, event->pos()));
    if (index < 0) return event->ignore();
    auto* menu = new QMenu(this);
    // popup() returns while the menu is still open, so the menu cannot live on the stack; it
    // deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setPalette(asset_menu::menuPalette(palette_));
    asset_menu::populate(*menu, store_, *items_[size_t(index)], previewAvailable_);
    menu->popup(event->globalPos());
    event->accept();
}

// ---- File drops

void AssetGridView::dragEnterEvent(QDragEnterEvent* event) {
    // A tile dragged out of this view and back is no import.
    if (event->mimeData()->hasUrls() && event->source() != this) return event->acceptProposedAction();
    event->ignore();
}

void AssetGridView::dragMoveEvent(QDragMoveEvent* event) {
    // Repeats the test of dragEnterEvent, because Qt asks again as the pointer moves and the
    // answer has to stay the same.
    if (event->mimeData()->hasUrls() && event->source() != this) return event->acceptProposedAction();
    event->ignore();
}

void AssetGridView::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Whether the source now shown takes files is tested at the drop itself, so the selection that
    // counts is the one at that moment.
    if (urls.isEmpty() || event->source() == this || sourceRefusesDrops(store_.selection())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit filesDropped(urls);
}

} // namespace ostrel
