#pragma once

#include "ui/Palette.h"

#include <QColor>
#include <QToolButton>

#include <optional>

namespace ostrel {

// One chip of the filter bar: a capsule filled with the accent when active, else the surface with a
// strong line; its symbol (or a colour dot), its text in the mono face, and a down chevron for chips
// that open a menu or a popover. Button chips ("Clear", "Missing", the smart-filter buttons) draw
// their content tighter and may end with a symbol of their own.
class ChipButton : public QToolButton {
    Q_OBJECT
public:
    enum class Style { chip, button };
    explicit ChipButton(Style style, QWidget* parent = nullptr);

    void setThemePalette(const Palette& palette);
    void setActive(bool active);
    bool active() const { return active_; }
    void setSymbol(const QString& symbol);
    const QString& symbol() const { return symbol_; }
    // A trailing symbol after the text ("xmark" of "Missing").
    void setTrailingSymbol(const QString& symbol);
    // A dot of this colour in place of the symbol (the colour chip); none: the symbol.
    void setDot(std::optional<QColor> color);
    void setChipText(const QString& text);
    const QString& chipText() const { return text_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style style_;
    Palette palette_ = Palette::light();
    bool active_ = false;
    QString symbol_;
    QString trailing_;
    std::optional<QColor> dot_;
    QString text_;
};

} // namespace ostrel
