#pragma once

#include "ui/Palette.h"

#include <QObject>
#include <QPointer>

class QToolButton;
class QVariantAnimation;
class QWidget;

namespace ostrel {

// The main window's place for the board tools panel: a column at the trailing side of the board, 300
// wide, shown in board view while the board-tools switch is on; the panel slides in from the trailing
// edge and out to it (0.2 seconds, ease in and out; at once when the desktop asks for reduced motion).
// Over the board's top-trailing corner, 10 in from it, a small button flips the switch ("Hide Board
// Tools" while the panel shows, "Show Board Tools" while it is hidden). The switch lives as long as
// the window: every launch starts with the tools shown. Main thread.
class BoardToolsHost : public QObject {
    Q_OBJECT
public:
    static constexpr int panelWidth = 300;
    static constexpr int slideMs = 200;

    // `column` is the window's slot beside the board, `board` the board's area (the toggle sits over
    // its corner; it is made a child of `board`'s parent so it stays above whatever the area shows).
    BoardToolsHost(QWidget* column, QWidget* board, QObject* parent = nullptr);

    void setPanel(QWidget* panel);
    QWidget* panel() const { return panel_; }
    bool shown() const { return shown_; }
    // Flips the switch; `animated` slides the panel.
    void setShown(bool shown, bool animated);
    // Whether board view is on (the column and the toggle exist only there).
    void setBoardView(bool board);
    void setThemePalette(const Palette& palette);
    QToolButton* toggle() const { return toggle_; }
    QWidget* column() const { return column_; }

signals:
    void shownChanged(bool shown);
    // The toggle was pressed (the window decides on the animation).
    void toggleRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void setColumnWidth(int width);
    void refreshToggle();

    QWidget* column_;
    QWidget* board_;
    QPointer<QWidget> panel_;
    QToolButton* toggle_ = nullptr;
    QVariantAnimation* slide_ = nullptr;
    Palette palette_ = Palette::light();
    bool shown_ = true;
    bool boardView_ = false;
};

} // namespace ostrel
