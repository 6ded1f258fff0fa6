/*
 * Paints a thumbnail in one of three looks and keeps a widget's picture in step with an image
 * cache. Showing the widget, or changing its source while it is visible, runs load(), which takes
 * the picture from the cache at once or leaves a request that finish() answers. Each change of
 * picture or failure mark goes through setLook(), which repaints, runs or stops the spinner and
 * signals a changed state. The state is not stored but follows from image_ and failed_.
 */
#include "ui/ThumbView.h"

#include "ui/Icons.h"

#include <QPainter>
#include <QTimerEvent>

#include <cmath>

namespace ostrel {

namespace thumb_paint {

void paintImage(QPainter& painter, const QRectF& frame, const QImage& image, ThumbContentMode mode,
                bool smooth) {
    if (image.isNull() || frame.isEmpty()) return;
    // For a 400×300 picture in a 100×100 frame, fit gives 100×75 and fill about 133×100, which
    // leaves some 17 to crop on the left and on the right.
    const QSizeF size =
        QSizeF(image.size())
            .scaled(frame.size(),
                    mode == ThumbContentMode::fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRectF target(QPointF(), size);
    target.moveCenter(frame.center());
    painter.save();
    // In fill mode the target is larger than the frame, so without the clip it would paint over
    // its neighbours. Intersecting keeps a clip the caller has already set.
    painter.setClipRect(frame, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.drawImage(target, image);
    painter.restore();
}

void paintFailure(QPainter& painter, const QRectF& frame, const QColor& ink) {
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap symbol = Icons::pixmap(QStringLiteral("photo"), ink, 22, ratio);
    QRectF target(QPointF(), QSizeF(22, 22));
    target.moveCenter(frame.center());
    painter.save();
    // Multiplied rather than set, so a caller that paints at reduced opacity gets a symbol faded
    // to match.
    painter.setOpacity(painter.opacity() * 0.3);
    painter.drawPixmap(target, symbol, QRectF(symbol.rect()));
    painter.restore();
}

void paintSpinner(QPainter& painter, const QRectF& frame, const QColor& ink, int phase) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(frame.center());
    painter.setOpacity(painter.opacity() * 0.5);
    for (int i = 0; i < 12; ++i) {
        QColor spoke = ink;
        // Spoke phase - 1 is the brightest: at phase 3, spoke 2 gives 11 and full alpha, spoke 3
        // gives 0 and 0.25. Adding 12 keeps the remainder from going negative.
        spoke.setAlphaF(float(0.25 + 0.75 * ((i - phase + 12) % 12) / 11.0));
        painter.setPen(QPen(spoke, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -4), QPointF(0, -7.5));
        painter.rotate(30);
    }
    painter.restore();
}

} // namespace thumb_paint

// The cache is held by reference and must outlive the view, whose destructor may still cancel a
// request in it.
ThumbView::ThumbView(const QString& path, ThumbContentMode mode, const QString& version, QWidget* parent,
                     ThumbCache* cache)
    : QWidget(parent), cache_(cache ? *cache : ThumbCache::shared()), path_(path), version_(version),
      mode_(mode) {
    // The bands of fit mode and the space around the symbols stay unpainted, so Qt has to fill the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

ThumbView::~ThumbView() {
    stopLoad();
}

void ThumbView::setSource(const QString& path, const QString& version) {
    if (path == path_ && version == version_) return;
    path_ = path;
    version_ = version;
    if (isVisible()) return load();
    // A hidden view only forgets what no longer fits; showEvent() makes the new request.
    stopLoad();
    if (loadedPath_ != path_) {
        loadedPath_.clear();
        setLook(QImage(), false);
    }
}

ThumbView::State ThumbView::state() const {
    if (!image_.isNull()) return State::image;
    return failed_ ? State::failed : State::loading;
}

void ThumbView::showEvent(QShowEvent*) {
    load();
}

void ThumbView::hideEvent(QHideEvent*) {
    stopLoad();
    updateSpinner();
}

void ThumbView::load() {
    stopLoad();
    const QString key = cacheKey();
    // Only a new file clears the picture; a new version of the same file keeps it until replaced.
    const bool samePath = !loadedPath_.isEmpty() && loadedPath_ == path_;
    if (!samePath) loadedPath_.clear();
    // This also clears an earlier failure. Moving from a shown picture to another file signals
    // loading first, then image, even when the cache has it.
    setLook(samePath ? image_ : QImage(), false);
    if (std::optional<QImage> cached = cache_.image(key)) {
        loadedPath_ = path_;
        setLook(*cached, false);
        return;
    }
    ticket_ =
        cache_.request(key, path_, this, [this](const ThumbCache::Result& result) { finish(result); });
}

void ThumbView::stopLoad() {
    if (ticket_ == 0) return;
    cache_.cancel(ticket_);
    ticket_ = 0;
}

void ThumbView::finish(const ThumbCache::Result& result) {
    if (result.ticket != ticket_) return; // a late answer to a request this view has moved past
    ticket_ = 0;
    if (result.ok()) {
        loadedPath_ = path_;
        setLook(result.image, false);
    } else {
        setLook(image_, true); // a picture already shown stays over the failure mark
    }
}

void ThumbView::setLook(const QImage& image, bool failed) {
    // Taken before the fields change. The signal goes out last, when picture, mark and timer
    // already agree.
    const State before = state();
    image_ = image;
    failed_ = failed;
    update();
    updateSpinner();
    if (state() != before) emit stateChanged(state());
}

void ThumbView::updateSpinner() {
    if (isVisible() && state() == State::loading) {
        // Restarting a running timer would put off its next tick. At 80 ms a step, twelve steps
        // make a turn in just under a second.
        if (!spin_.isActive()) spin_.start(80, this);
    } else {
        spin_.stop();
    }
}

void ThumbView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != spin_.timerId()) return QWidget::timerEvent(event);
    phase_ = (phase_ + 1) % 12;
    update();
}

void ThumbView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF frame = rect();
    const QColor ink = palette().color(QPalette::WindowText);
    switch (state()) {
    case State::image:
        thumb_paint::paintImage(painter, frame, image_, mode_);
        break;
    case State::failed:
        thumb_paint::paintFailure(painter, frame, ink);
        break;
    case State::loading:
        thumb_paint::paintSpinner(painter, frame, ink, phase_);
        break;
    }
}

} // namespace ostrel
