#pragma once

#include "ui/Palette.h"

#include <QLabel>

namespace ostrel {

// The caption above every field of the side panels: the text upper-cased in the mono face at 10.5
// with 1.2 points of tracking, in the palette's muted colour. Always plain text. Adds no spacing.
class SectionLabel : public QLabel {
    Q_OBJECT
public:
    explicit SectionLabel(const QString& text, QWidget* parent = nullptr);

    void setCaption(const QString& text);
    void setThemePalette(const Palette& palette);

private:
    Palette palette_ = Palette::light();
};

} // namespace ostrel
