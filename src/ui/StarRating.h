#pragma once

#include "ui/Palette.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace ostrel {

// The rules of the five-star control, free of widgets.
namespace StarValues {

inline constexpr int maximum = 5;

// What a tap on star n (1…5) asks for: 0 when n is the current rating (a tap clears it), else n.
int tapped(int value, int n);
int incremented(int value);
int decremented(int value);
// "No rating", "1 of 5 star", "3 of 5 stars".
QString accessibleValue(int value);

} // namespace StarValues

// Five 18 × 18 star cells. Keeps no rating of its own: it shows `value` and reports taps, arrow keys
// and accessibility increments through the callback; the caller decides what changes and sets the
// value back. Accessible as one adjustable element "Rating" (QAccessibleValueInterface).
class StarRating : public QWidget {
    Q_OBJECT
public:
    using OnSet = std::function<void(int)>;

    StarRating(int value, OnSet onSet, QWidget* parent = nullptr);

    int value() const { return value_; }
    void setValue(int value);
    void setThemePalette(const Palette& palette);

    // The callback, called with the asked-for rating (what taps, keys and assistive tools end in).
    void request(int rating);

    // The cell (1…5) under a point in the widget, 0 when none.
    int cellAt(QPoint point) const;

    QSize sizeHint() const override { return {cellSize * StarValues::maximum, cellSize}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int cellSize = 18;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int value_;
    OnSet onSet_;
    Palette palette_ = Palette::light();
};

} // namespace ostrel
