#pragma once

#include "ui/Palette.h"

#include <QObject>

class QWidget;

namespace ostrel {

// The edge of a popover window (the filter bar's panels): a hairline in the text colour and a fainter
// second line inside it, so the panel stands apart from the grid behind it in both themes. Top-level
// popups get no shadow from a desktop without a compositor, so the edge does that work. Painted under
// the popover's children; lives as long as the popover.
class PopoverEdge : public QObject {
public:
    static void install(QWidget* popover, const Palette& palette);
    void setThemePalette(const Palette& palette) { palette_ = palette; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PopoverEdge(QWidget* popover, const Palette& palette);
    Palette palette_;
};

} // namespace ostrel
