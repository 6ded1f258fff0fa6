#pragma once

#include "ui/ThumbView.h"

#include <QColor>
#include <QWidget>

namespace ostrel {

// An item's thumbnail (through ThumbView and its shared cache) clipped to a rounded rectangle and
// edged by a stroke drawn over it.
class RoundedThumb : public QWidget {
    Q_OBJECT
public:
    RoundedThumb(const QString& path, const QString& version, ThumbContentMode mode, QSize size, qreal radius,
                 QWidget* parent = nullptr);

    void setStroke(const QColor& color, qreal width);
    ThumbView* view() const { return view_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Edge;
    ThumbView* view_;
    Edge* edge_;
    qreal radius_;
};

} // namespace ostrel
