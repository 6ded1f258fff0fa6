/*
 * Lays a tray over the window's detail area and two overlays over its central widget, and keeps
 * them in place. build() makes the three from the current palette and runs again when the theme
 * changes, so a pointer taken from the accessors before that goes stale. placeTray() follows the
 * sizes reported through the event filter, and stack() restores the front-to-back order after the
 * store's signals.
 */
#include "app/WindowOverlays.h"

#include "inspector/CompareViews.h"
#include "inspector/LineageOverlay.h"
#include "shell/MainWindow.h"
#include "shell/ThemeController.h"
#include "shell/ToastOverlay.h"
#include "store/LibraryStore.h"
#include "store/StoreLineage.h"

#include <QEvent>

namespace ostrel {

WindowOverlays::WindowOverlays(MainWindow& window, LibraryStore& store, ThemeController& theme)
    : QObject(&window), window_(window), store_(store), theme_(theme), detailArea_(window.detailArea()) {
    window.detailArea()->installEventFilter(this);
    build();
    connect(&theme, &ThemeController::changed, this, &WindowOverlays::build);
    connect(&window, &MainWindow::panesRefreshed, this, [this] {
        if (tray_) tray_->setSuppressed(!window_.detailTakesTray());
        placeTray();
    });
    // Each overlay raises itself when it opens; the order between them and the toast is kept here,
    // after them.
    connect(&store, &LibraryStore::compareChanged, this, &WindowOverlays::stack);
    connect(&store, &LibraryStore::lineageAssetIDChanged, this, &WindowOverlays::stack);
    connect(&store, &LibraryStore::toastChanged, this, &WindowOverlays::stack);
}

CompareTray* WindowOverlays::tray() const {
    return tray_;
}

CompareOverlay* WindowOverlays::compare() const {
    return compare_;
}

LineageOverlay* WindowOverlays::lineage() const {
    return lineage_;
}

void WindowOverlays::build() {
    const Palette palette = theme_.windowPalette();
    // With the filter gone, events sent while the old tray is torn down no longer reach
    // eventFilter(). Deleting the tray clears its QPointer, and placeTray() does nothing while
    // that is null.
    if (tray_) tray_->removeEventFilter(this);
    delete tray_;
    delete compare_;
    delete lineage_;
    tray_ = new CompareTray(store_, palette, window_.detailArea());
    tray_->setReduceMotion(theme_.reduceMotion());
    tray_->setSuppressed(!window_.detailTakesTray());
    tray_->installEventFilter(this);
    trayObject_ = tray_;
    compare_ = new CompareOverlay(store_, palette, window_.centralWidget());
    lineage_ = new LineageOverlay(store_, palette, window_.centralWidget());
    placeTray();
    stack();
}

// Half the spare width goes to the left: a pane 1000 wide and a tray 300 wide give x = 350.
void WindowOverlays::placeTray() {
    if (!tray_) return;
    const QWidget* pane = window_.detailArea();
    // The tray's own height includes room for its shadow below the capsule.
    tray_->move((pane->width() - tray_->width()) / 2,
                pane->height() - trayBottomGap - tray_->height() + CompareTray::shadowMargin);
    tray_->raise();
}

// raise() puts a widget in front of its siblings, so the last one raised here ends on top.
void WindowOverlays::stack() {
    if (compare_ && compare_->isVisible()) compare_->raise();
    if (lineage_ && lineage_->isVisible()) lineage_->raise();
    window_.toast()->raise();
}

bool WindowOverlays::eventFilter(QObject* watched, QEvent* event) {
    // Only addresses are compared here: the watched widget may be on its way out.
    const QEvent::Type type = event->type();
    if ((watched == detailArea_ && type == QEvent::Resize) ||
        (watched == trayObject_ && (type == QEvent::Resize || type == QEvent::Show)))
        placeTray();
    // The base class returns false, so the widget still gets its event.
    return QObject::eventFilter(watched, event);
}

} // namespace ostrel
