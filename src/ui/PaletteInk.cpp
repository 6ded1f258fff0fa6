/*
 * Recolours single widgets by changing a few roles in a copy of their own palette, so the other
 * roles stay; each role is set for the disabled state too.
 */
#include "ui/PaletteInk.h"

#include <QLabel>
#include <QSlider>

namespace ostrel {

void setLabelInk(QLabel* label, const QColor& ink) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, ink);
    label->setPalette(colours);
}

void setSliderColors(QSlider* slider, const Palette& palette) {
    QPalette colours = slider->palette();
    colours.setColor(QPalette::Highlight, palette.accent);
    colours.setColor(QPalette::Button, palette.surface);
    colours.setColor(QPalette::Window, palette.ground);
    slider->setPalette(colours);
}

} // namespace ostrel
