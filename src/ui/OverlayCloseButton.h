#pragma once

#include <QToolButton>

namespace ostrel {

// The round close button of the full-window overlays (compare, lineage): "xmark" on a circle of white
// at 14 %, darker while pressed, ringed while it has the focus.
class OverlayCloseButton : public QToolButton {
public:
    explicit OverlayCloseButton(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ostrel
