#pragma once

#include <QProxyStyle>

namespace ostrel {

// The one widget style of the program: Fusion, so the palettes draw the same on every desktop, with
// thin scroll bars: no arrow buttons, no groove, a rounded handle in the text colour at low opacity
// that strengthens under the pointer, readable on both the light and the dark ground. Menus get an
// edge in the text colour, so a menu opened over the grid stands apart from it in both themes.
class ProgramStyle : public QProxyStyle {
public:
    ProgramStyle();

    static constexpr int scrollBarExtent = 10;

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

} // namespace ostrel
