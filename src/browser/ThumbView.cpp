/*
 * Shows one file's thumbnail, or a spinner while it loads and a faded symbol when it fails.
 * Showing the view or changing its source while visible runs load(), which takes the picture from
 * the cache or requests it; finish() receives the answer. Both end in setLook(), the one place
 * that changes picture and failure flag, runs the spinner and reports state changes. At most one
 * request is outstanding, held in m_ticket, where 0 means none.
 */
#include "browser/ThumbView.h"

#include "shell/Icons.h"

#include <QPainter>
#include <QTimerEvent>

#include <cmath>

namespace ostrel {

namespace thumb_paint {

void paintImage(QPainter& painter, const QRectF& frame, const QImage& image, ThumbContentMode mode,
                bool smooth) {
    if (image.isNull() || frame.isEmpty()) return;
    const QSizeF size =
        QSizeF(image.size())
            .scaled(frame.size(),
                    mode == ThumbContentMode::fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    // A 400 by 200 image in a 100 by 100 frame becomes 200 by 100 in fill mode, losing 50 at each
    // side to the clip, and 100 by 50 otherwise, leaving 25 free above and below.
    QRectF target(QPointF(), size);
    target.moveCenter(frame.center());
    painter.save();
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
        // Opacity climbs from 0.25 to 1 around the ring. At phase 0 the last spoke, i = 11, is the
        // full one; at phase 1 it is i = 0, so each step moves the bright spoke 30 degrees
        // clockwise.
        spoke.setAlphaF(float(0.25 + 0.75 * ((i - phase + 12) % 12) / 11.0));
        painter.setPen(QPen(spoke, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -4), QPointF(0, -7.5));
        painter.rotate(30);
    }
    painter.restore();
}

} // namespace thumb_paint

ThumbView::ThumbView(const QString& path, ThumbContentMode mode, const QString& version, QWidget* parent,
                     ThumbCache* cache)
    : QWidget(parent), m_cache(cache ? *cache : ThumbCache::shared()), m_path(path), m_version(version),
      m_mode(mode) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

ThumbView::~ThumbView() {
    stopLoad();
}

void ThumbView::setSource(const QString& path, const QString& version) {
    if (path == m_path && version == m_version) return;
    m_path = path;
    m_version = version;
    if (isVisible()) return load();
    stopLoad();
    // A hidden view requests nothing until it is shown, but it must not keep another file's
    // picture; a new version of the same file leaves the old picture in place.
    if (m_loadedPath != m_path) {
        m_loadedPath.clear();
        setLook(QImage(), false);
    }
}

// A picture outranks the failure flag, so a failed reload of a file already shown still counts as
// image.
ThumbView::State ThumbView::state() const {
    if (!m_image.isNull()) return State::image;
    return m_failed ? State::failed : State::loading;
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
    const bool samePath = !m_loadedPath.isEmpty() && m_loadedPath == m_path;
    // m_loadedPath names the file m_image belongs to and is empty when there is no picture, so the
    // two are cleared together.
    if (!samePath) m_loadedPath.clear();
    setLook(samePath ? m_image : QImage(), false);
    if (std::optional<QImage> cached = m_cache.image(key)) {
        m_loadedPath = m_path;
        setLook(*cached, false);
        return;
    }
    m_ticket =
        m_cache.request(key, m_path, this, [this](const ThumbCache::Result& result) { finish(result); });
}

void ThumbView::stopLoad() {
    if (m_ticket == 0) return;
    m_cache.cancel(m_ticket);
    m_ticket = 0;
}

void ThumbView::finish(const ThumbCache::Result& result) {
    if (result.ticket != m_ticket) return; // a late answer to a request this view has moved past
    m_ticket = 0;
    if (result.ok()) {
        m_loadedPath = m_path;
        setLook(result.image, false);
    } else {
        setLook(m_image, true); // a picture already shown stays over the failure mark
    }
}

// The signal goes out last, when picture, flag and spinner already agree, and only if the state
// differs from before.
void ThumbView::setLook(const QImage& image, bool failed) {
    const State before = state();
    m_image = image;
    m_failed = failed;
    update();
    updateSpinner();
    if (state() != before) emit stateChanged(state());
}

void ThumbView::updateSpinner() {
    if (isVisible() && state() == State::loading) {
        // Starting a running timer would restart its 80 ms interval, so it is left alone. Twelve
        // steps make a full turn in about a second.
        if (!m_spin.isActive()) m_spin.start(80, this);
    } else {
        m_spin.stop();
    }
}

void ThumbView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_spin.timerId()) return QWidget::timerEvent(event);
    m_phase = (m_phase + 1) % 12;
    update();
}

void ThumbView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF frame = rect();
    const QColor ink = palette().color(QPalette::WindowText);
    switch (state()) {
    case State::image:
        thumb_paint::paintImage(painter, frame, m_image, m_mode);
        break;
    case State::failed:
        thumb_paint::paintFailure(painter, frame, ink);
        break;
    case State::loading:
        thumb_paint::paintSpinner(painter, frame, ink, m_phase);
        break;
    }
}

} // namespace ostrel
