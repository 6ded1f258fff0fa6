#include "canvas/CanvasHost.h"

#include "canvas/CanvasImageCache.h"
#include "canvas/CanvasView.h"
#include "store/LibraryStore.h"

#include <QVBoxLayout>

namespace ostrel {

CanvasHost::CanvasHost(LibraryStore& store, QWidget* parent)
    : QWidget(parent), store_(store), images_(std::make_shared<CanvasImageCache>()) {
    setObjectName(QStringLiteral("boardPane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&store_, &LibraryStore::viewModeChanged, this, &CanvasHost::follow);
    connect(&store_, &LibraryStore::selectionChanged, this, &CanvasHost::follow);
    connect(&store_, &LibraryStore::viewOnlyReasonChanged, this, &CanvasHost::follow);
    connect(&store_, &LibraryStore::viewOnlyRefusalsChanged, this, &CanvasHost::follow);
    connect(&store_, &LibraryStore::currentLibraryPathChanged, this, [this] {
        identity_.clear(); // another library: always a fresh canvas
        follow();
    });
    follow();
}

QString CanvasHost::identity() const {
    if (!store_.boards().boardIsOpen() || !store_.selection()) return {};
    QString id = store_.selection()->id;
    if (store_.viewOnlyReason()) id += u'#' + QString::number(store_.viewOnlyRefusals());
    return id;
}

CanvasView* CanvasHost::canvas() const {
    return canvas_;
}

CanvasModel* CanvasHost::model() const {
    return canvas_ ? &canvas_->model() : nullptr;
}

void CanvasHost::setThemePalette(const Palette& palette) {
    palette_ = palette;
    if (canvas_) canvas_->setThemePalette(palette);
}

void CanvasHost::follow() {
    const QString next = identity();
    if (next == identity_ && (canvas_ || next.isEmpty())) return;
    identity_ = next;
    const bool replacing = canvas_ || replacePending_;
    if (canvas_) {
        // The old canvas leaves now (its disappear steps) and is deleted later, never inside one of its
        // own handlers; a refused edit may well arrive in the middle of its drag.
        CanvasView* old = canvas_;
        canvas_ = nullptr;
        old->retire();
        old->hide();
        layout()->removeWidget(old);
        old->deleteLater();
    }
    if (next.isEmpty()) return;
    if (!replacing) {
        apply();
        return;
    }
    // The new one comes on the next turn, once for a burst of changes (a drag of many elements refused
    // one by one in a view-only library), or at once when nothing was shown.
    if (replacePending_) return;
    replacePending_ = true;
    QMetaObject::invokeMethod(this, [this] {
        replacePending_ = false;
        apply();
    }, Qt::QueuedConnection);
}

void CanvasHost::apply() {
    if (canvas_ || identity_.isEmpty() || !store_.selection()) return;
    canvas_ = new CanvasView(store_, store_.selection()->id, this, images_);
    canvas_->setThemePalette(palette_);
    layout()->addWidget(canvas_);
    if (isVisible()) canvas_->show();
}

} // namespace ostrel
