/*
 * Shows one line of text in a capsule that slides and fades. setText starts every change: it sets
 * shown_, places the widget and has animateTo drive progress_ between 0 and 1, from which
 * paintEvent takes both opacity and offset. On the way out the text stays until progress_ reaches
 * 0, so the capsule does not empty while it is still visible.
 */
#include "shell/ToastOverlay.h"

#include "ui/Typeface.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace ostrel {

namespace {

constexpr int padX = 16;
constexpr int padY = 10;
constexpr int shadowRoom = 16; // around the capsule, for the shadow (blur 12, 4 down)
constexpr int slide = 24;      // how far the capsule travels in and out

} // namespace

ToastOverlay::ToastOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("toast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFont(Typeface::sans(13, QFont::Medium));
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(250);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        update();
    });
    // Runs when an animation reaches its end, not when animateTo stops it midway. The shown_ test
    // tells the way out from the way in.
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        if (!shown_) {
            text_.clear();
            hide();
        }
    });
    hide();
}

void ToastOverlay::setText(const std::optional<QString>& text) {
    if (text) {
        const bool wasShown = shown_;
        text_ = *text;
        shown_ = true;
        place();
        show();
        raise();
        // A new text on a shown toast is swapped in place. One that arrives while the old toast is
        // leaving turns the motion round.
        if (!wasShown) animateTo(1.0);
        update();
    } else if (shown_) {
        shown_ = false;
        animateTo(0.0);
    }
}

void ToastOverlay::animateTo(double target) {
    animation_->stop();
    if (reduceMotion_) {
        progress_ = target;
        update();
        if (target == 0.0) {
            text_.clear();
            hide();
        }
        return;
    }
    // Starting from the current progress_ and not from 0 or 1 avoids a jump when the direction
    // changes halfway.
    animation_->setStartValue(progress_);
    animation_->setEndValue(target);
    animation_->start();
}

void ToastOverlay::setThemePalette(const Palette& palette) {
    if (palette_ == palette) return;
    palette_ = palette;
    update();
}

QSize ToastOverlay::capsuleSize() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + 2 * padX, metrics.height() + 2 * padY};
}

void ToastOverlay::place() {
    if (!parentWidget()) return;
    const QSize capsule = capsuleSize();
    const QSize outer(capsule.width() + 2 * shadowRoom, capsule.height() + 2 * shadowRoom + slide);
    const QWidget* host = parentWidget();
    const int x = (host->width() - outer.width()) / 2;
    // The widget reaches below the capsule by the shadow and slide room, so both are added back.
    // In a host 800 high with a capsule of 36, the widget is 92 high with its top at 704; the
    // capsule at rest spans 720 to 756, which is 44 above the bottom.
    const int bottom = host->height() - bottomGap + shadowRoom + slide;
    setGeometry(x, bottom - outer.height(), outer.width(), outer.height());
}

void ToastOverlay::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(progress_);
    const QSize capsule = capsuleSize();
    const double offset = (1.0 - progress_) * slide;
    const QRectF box(shadowRoom, shadowRoom + offset, capsule.width(), capsule.height());
    const double radius = box.height() / 2;
    // A soft shadow (black 18 %, about 12 points of blur, 4 points down) built from widening rings.
    for (int ring = 12; ring >= 1; ring -= 2) {
        QPainterPath shadow;
        const QRectF r = box.translated(0, 4).adjusted(-ring / 2.0, -ring / 2.0, ring / 2.0, ring / 2.0);
        shadow.addRoundedRect(r, r.height() / 2, r.height() / 2);
        // Six rings overlap, each with alpha 7 (45.9 / 6, cut to a whole number), so the shadow is
        // darkest near the capsule and thins outward.
        painter.fillPath(shadow, QColor(0, 0, 0, static_cast<int>(0.18 * 255 / 6)));
    }
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    painter.fillPath(path, palette_.surface);
    QPen pen(palette_.line, 1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.strokePath(path, pen);
    painter.setPen(palette_.ink);
    painter.drawText(box, Qt::AlignCenter, text_);
}

} // namespace ostrel
