/*
 * Sets up a caption label whose text and theme colour can each be replaced later without touching
 * the other.
 */
#include "ui/SectionLabel.h"

#include "ui/Typeface.h"

namespace ostrel {

SectionLabel::SectionLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    QFont font = Typeface::mono(10.5);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    setFont(font);
    setCaption(text);
    setThemePalette(palette_);
}

void SectionLabel::setCaption(const QString& text) {
    setText(text.toUpper());
}

void SectionLabel::setThemePalette(const Palette& palette) {
    palette_ = palette;
    // Starting from the label's current palette leaves its other colour roles as they were.
    QPalette colours = this->palette();
    colours.setColor(QPalette::WindowText, palette.muted);
    setPalette(colours);
}

} // namespace ostrel
