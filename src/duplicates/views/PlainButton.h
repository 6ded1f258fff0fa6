#pragma once

#include "ui/Palette.h"

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>

namespace ostrel::duplicates_views {

// The screen's borderless buttons: an optional symbol and a text in one colour, an optional capsule
// fill behind them, and a focus ring when reached by keyboard. Space, Return and Enter press it.
class PlainButton : public QPushButton {
    Q_OBJECT
public:
    explicit PlainButton(QWidget* parent = nullptr);

    void setLook(const QString& symbol, int symbolSize, const QString& text, const QFont& font, const QColor& ink);
    // A capsule behind the label; an invalid colour: none.
    void setCapsule(const QColor& fill, QMargins padding);
    // A white disc behind a symbol-only button.
    void setDisc(bool disc) { disc_ = disc; update(); }
    void setFocusRingColor(const QColor& color) { ring_ = color; update(); }
    const QColor& ink() const { return ink_; }
    const QString& symbol() const { return symbol_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    int symbolSize_ = 0;
    QColor ink_;
    QColor fill_;
    QMargins padding_;
    QColor ring_ = QColor(0x3B, 0x82, 0xF6);
    bool disc_ = false;
};

} // namespace ostrel::duplicates_views
