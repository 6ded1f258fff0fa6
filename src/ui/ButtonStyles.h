#pragma once

#include "ui/Palette.h"

#include <QAbstractButton>

class QPainter;

namespace ostrel {

// The three custom-painted buttons of the window bars. Each reads its colours from the `Palette` it
// is given (setThemePalette) and tracks one piece of presentation state, whether the pointer is over
// it; pressing is the button's own down state. Every state change repaints at once (no animation),
// and the whole frame is the hit area, not only the label.
class ThemedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ThemedButton(QWidget* parent = nullptr);

    void setThemePalette(const Palette& palette);
    const Palette& themePalette() const { return palette_; }

    // The interface symbol drawn as (or before) the label; empty for none.
    void setSymbol(const QString& symbol);
    const QString& symbol() const { return symbol_; }

    bool hovering() const { return hovering_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

    Palette palette_ = Palette::light();
    QString symbol_;
    bool hovering_ = false;
};

// One segment of a segmented switch (the top bar's layout switch): 30 × 24, accent fill when selected,
// a faint ink wash on press and hover otherwise. Ignores its enabled state.
class SegmentButton : public ThemedButton {
    Q_OBJECT
public:
    explicit SegmentButton(QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool selected() const { return selected_; }

    // The fill and label colours for the current state; transparent fill when none is drawn.
    QColor fillColor() const;
    QColor foregroundColor() const;

    QSize sizeHint() const override { return {30, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_ = false;
};

// The one accent-filled call to action (the top bar's Import button): icon then title in IBM Plex Sans
// 13 semibold, 30 high, darkened by black on press and hover, drawn at 45 % opacity when disabled.
class PrimaryToolbarButton : public ThemedButton {
    Q_OBJECT
public:
    explicit PrimaryToolbarButton(QWidget* parent = nullptr);

    // The black shade laid over the accent for the current state (alpha 0 when none); the disabled
    // state does not change it.
    QColor overlayColor() const;
    QColor foregroundColor() const;
    double opacity() const { return isEnabled() ? 1.0 : 0.45; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintContent(QPainter& painter);
};

// A bare icon button (the top bar's sidebar toggle): 30 × 26, ink symbol, ink wash on press and hover;
// a disabled one draws its symbol faint and never a wash.
class ToolbarIconButton : public ThemedButton {
    Q_OBJECT
public:
    explicit ToolbarIconButton(QWidget* parent = nullptr);

    QColor fillColor() const;
    QColor foregroundColor() const;

    QSize sizeHint() const override { return {30, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ostrel
