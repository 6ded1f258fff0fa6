/*
 * Paints the current phase of a spinner and advances it on a timer that runs between the show and
 * hide events, so a hidden spinner causes no repaints.
 */
#include "ui/Spinner.h"

#include "ui/ThumbView.h"

#include <QPainter>
#include <QTimerEvent>

namespace ostrel {

Spinner::Spinner(int size, Extent extent, QWidget* parent) : QWidget(parent), size_(size) {
    if (extent == Extent::fixed)
        setFixedSize(size, size);
    else
        setMinimumSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Spinner::setInk(const QColor& ink) {
    ink_ = ink;
    update();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(width() / 2.0 - size_ / 2.0, height() / 2.0 - size_ / 2.0, size_, size_);
    thumb_paint::paintSpinner(painter, frame, ink_, phase_);
}

void Spinner::showEvent(QShowEvent*) {
    // Zero means no timer; starting a second one would overwrite the id needed to stop the first.
    if (!timer_) timer_ = startTimer(80);
}

void Spinner::hideEvent(QHideEvent*) {
    if (timer_) killTimer(timer_);
    timer_ = 0;
}

void Spinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_) return;
    // Phases run 0 to 11, so a cycle takes 12 × 80 ms = 0.96 s.
    phase_ = (phase_ + 1) % 12;
    update();
}

} // namespace ostrel
