/*
 * Stacks two children over the same rectangle: the thumbnail view, cut to a rounded shape by a
 * widget mask, and above it a widget that paints just the outline. The resize handler lays both
 * out and rebuilds the mask, so the rounding follows the widget's size.
 */
#include "ui/RoundedThumb.h"

#include <QPainter>
#include <QPainterPath>

namespace ostrel {

class RoundedThumb::Edge : public QWidget {
public:
    Edge(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    QColor color;
    qreal width = 1;

protected:
    void paintEvent(QPaintEvent*) override {
        // A default-constructed QColor is invalid, so no edge appears until setStroke() supplies a
        // visible colour.
        if (!color.isValid() || color.alpha() == 0) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color, width));
        // The pen is centred on its path; moving in by half the width (1.5 for a width of 3) keeps
        // the stroke inside the widget.
        const qreal inset = width / 2;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
    }

private:
    qreal radius_;
};

RoundedThumb::RoundedThumb(const QString& path, const QString& version, ThumbContentMode mode, QSize size,
                           qreal radius, QWidget* parent)
    : QWidget(parent), view_(new ThumbView(path, mode, version, this)), edge_(new Edge(radius, this)),
      radius_(radius) {
    setFixedSize(size);
    view_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RoundedThumb::setStroke(const QColor& color, qreal width) {
    edge_->color = color;
    edge_->width = width;
    edge_->update();
}

void RoundedThumb::resizeEvent(QResizeEvent*) {
    view_->setGeometry(rect());
    edge_->setGeometry(rect());
    edge_->raise();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    view_->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

} // namespace ostrel
