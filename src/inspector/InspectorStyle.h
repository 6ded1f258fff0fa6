#pragma once

#include "ui/Palette.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QToolButton>
#include <QWidget>

class QLabel;
class QLineEdit;
class QVBoxLayout;

// The small shared looks of the side panels: boxes, captioned fields, plain buttons and labels. Every
// text they show is plain text (never rich-text detection), since names, notes and prompts come from
// elsewhere.
namespace ostrel::InspectorStyle {

// A rounded box: `fill` behind the content, `stroke` over it (1 point, dashed when asked). Content
// goes into its layout, padded as the caller sets the margins.
class Box : public QWidget {
    Q_OBJECT
public:
    Box(const QColor& fill, const QColor& stroke, qreal radius, QWidget* parent = nullptr);
    void setDashed(bool dashed) {
        dashed_ = dashed;
        update();
    }
    void setColors(const QColor& fill, const QColor& stroke);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QColor stroke_;
    qreal radius_;
    bool dashed_ = false;
};

// The surface-filled, line-stroked box of radius 8 with a vertical layout padded as given.
Box* surfaceBox(const Palette& palette, QMargins padding, QWidget* parent = nullptr);

// A column: the caption (SectionLabel) and 7 points below it the content.
QWidget* captioned(const QString& title, QWidget* content, const Palette& palette, QWidget* parent = nullptr);

// A label showing `text` as plain text in `font` and `color`.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

// A symbol alone, `size` points, tinted.
QLabel* symbolLabel(const QString& symbol, const QColor& color, int size, QWidget* parent = nullptr);

// The faces of Typeface, made once per face, size and weight: asking the font database whether a family
// exists costs a font-configuration lookup each time, too slow for panels rebuilt on every selection.
QFont mono(double size, QFont::Weight weight = QFont::Normal);
QFont sans(double size, QFont::Weight weight = QFont::Normal);
QFont display(double size, QFont::Weight weight = QFont::Normal);

// Colours a text field or editor for the panels: no background of its own, ink text, faint
// placeholder. Palettes, not style sheets: a style sheet per field makes every inspector slow to build.
void styleTextField(QWidget* field, const Palette& palette);

// A one-line field too narrow for its text shows the text from its start whenever the field is not
// being typed in: a line edit otherwise keeps its cursor at the end of a text set or typed, and so
// hides the first letters of a long name. Call after setting the text from outside as well.
void showStartUnlessFocused(QLineEdit* field);

// A button that draws only its children and a focus ring: for thumbnails and rows that act as buttons.
class BareButton : public QToolButton {
    Q_OBJECT
public:
    explicit BareButton(QWidget* parent = nullptr);
    void setFocusColor(const QColor& color) { focusColor_ = color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor focusColor_ = QColor(120, 120, 120);
};

// A bezel-less button of an optional symbol and an optional title in `color`; reachable by Tab.
QToolButton* plainButton(const QString& title, const QString& symbol, const QColor& color, const QFont& font,
                         int symbolSize = 12, QWidget* parent = nullptr);

// The item's thumbnail file: "<root>/assets/<id>/thumbnail.png".
QString thumbnailPath(const QString& libraryRoot, const QString& id);

// A horizontal hairline in `color`.
QWidget* divider(const QColor& color, QWidget* parent = nullptr);

} // namespace ostrel::InspectorStyle
