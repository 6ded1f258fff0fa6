#pragma once

#include "ui/Palette.h"

class QColor;
class QLabel;
class QSlider;

namespace ostrel {

// A label's text colour, set in its palette rather than a style sheet: the label keeps Qt's plain
// paint, which a panel repainting many captions at once notices.
void setLabelInk(QLabel* label, const QColor& ink);

// A slider in the panel's colours: the travelled part of the groove in the accent, the handle on the
// surface, the rest on the ground.
void setSliderColors(QSlider* slider, const Palette& palette);

} // namespace ostrel
