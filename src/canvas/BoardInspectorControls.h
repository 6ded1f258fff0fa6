#pragma once

#include "ui/Palette.h"

#include <QColor>
#include <QFont>
#include <QPlainTextEdit>
#include <QStaticText>
#include <QString>
#include <QToolButton>
#include <QWidget>

namespace ostrel {

// A control of the panel painted from the palette it is given: keeps it and repaints.
template <class Base>
class PanelPainted : public Base {
public:
    using Base::Base;
    void setThemePalette(const Palette& palette) {
        palette_ = palette;
        this->update();
    }

protected:
    Palette palette_ = Palette::light();
};

// A pressable control of the panel: reached by Tab only (a click leaves the keyboard with the board),
// the pointing hand over it, and Return or Enter pressing it as Space does (opening its menu if it
// has one).
class PanelButton : public PanelPainted<QToolButton> {
public:
    explicit PanelButton(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The board inspector's buttons, painted to their looks on the panel's palette: a rounded rectangle
// filled with `surface` and outlined with `line`, or filled with the accent (no outline) while a toggle
// is on or a chip is selected, with the readable foreground over it. Space, Return and Enter press
// them; a keyboard focus draws a ring in the accent. A disabled button is dimmed as a whole.
class BoardToolButton : public PanelButton {
    Q_OBJECT
public:
    enum class Look {
        insert,       // symbol in the accent, title in ink; radius 8, fills the width
        wide,         // symbol muted (or the tint), title ink (or the tint); radius 8, fills the width
        smallLabeled, // symbol 11 muted, title 12 ink; radius 7, shares the width
        align,        // the symbol alone, 30 × 26, radius 6
        toggle,       // as insert but symbol muted; accent fill while on
        chip,         // the title alone, centred, 12 muted; accent fill while selected; radius 7
    };

    BoardToolButton(Look look, const QString& symbol, const QString& title, QWidget* parent = nullptr);

    Look look() const { return look_; }
    const QString& symbol() const { return symbol_; }
    // The wide button's tint (the delete button's `hard`); invalid: none.
    void setTint(const QColor& tint);
    // A toggle on, a chip selected.
    void setOn(bool on);
    bool isOn() const { return on_; }
    // How opaque the button is drawn while disabled.
    void setDisabledOpacity(double opacity);
    double drawnOpacity() const { return isEnabled() ? 1.0 : disabledOpacity_; }
    // The colours of the symbol and of the title as drawn now.
    QColor symbolColor() const;
    // The title as the last paint drew it (elided to the room it had).
    QString drawnTitle() const { return shownTitle_.text(); }
    QColor titleColor() const;
    QColor fillColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The title elided to `width`, laid out once until the text, font or width changes.
    const QStaticText& laidOutTitle(int width);

    Look look_;
    QString symbol_;
    QColor tint_;
    bool on_ = false;
    double disabledOpacity_ = 0.45;
    // The title as last laid out, with what it was laid out for: a change of the panel's sections
    // repaints every button, and shaping each title again was most of that repaint.
    QStaticText shownTitle_;
    QString shownTitleText_;
    QFont shownTitleFont_;
    int shownTitleWidth_ = -1;
    int shownTitleFullWidth_ = 0; // the whole title's advance in its font
};

// An 18 × 18 rounded square in one colour of a card's item; it does not react to the pointer.
class ColorChip : public PanelPainted<QWidget> {
    Q_OBJECT
public:
    explicit ColorChip(QWidget* parent = nullptr);
    void setHex(const QString& hex);
    const QString& hex() const { return hex_; }
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString hex_;
};

// The colour well of the Properties section: a rounded swatch of the shown colour; pressing it opens
// the colour picker (the panel does that).
class ColorWell : public PanelButton {
    Q_OBJECT
public:
    explicit ColorWell(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    const QColor& color() const { return color_; }
    QSize sizeHint() const override { return {44, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_ = Qt::black;
};

// A plain-text field that grows with its text instead of scrolling; Tab leaves it.
class GrowingTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit GrowingTextField(QWidget* parent = nullptr);
    void setThemePalette(const Palette& palette);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
    Palette palette_ = Palette::light();
};

} // namespace ostrel
