#pragma once

#include "ui/Palette.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace ostrel {

class CanvasModel;

// Laid over an empty board: says so, invites a drop, offers four one-click inserts and points to the
// board inspector. The canvas shows it exactly while the board has no card and no element.
class CanvasEmptyHint : public QWidget {
    Q_OBJECT

public:
    CanvasEmptyHint(CanvasModel& model, QWidget* parent);
    void setThemePalette(const Palette& palette);

private:
    void restyle();

    Palette palette_ = Palette::light();
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* tip_ = nullptr;
    QList<QPushButton*> chips_;
};

} // namespace ostrel
