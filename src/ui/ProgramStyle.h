#pragma once

#include <QProxyStyle>

namespace ostrel {

// The one widget style of the program: Fusion, so the palettes draw the same on every desktop, with
// thin scroll bars: no arrow buttons, no groove, a rounded handle in the text colour at low opacity
// that strengthens under the pointer, readable on both the light and the dark ground. Menus get an
// edge in the text colour, so a menu opened over the grid stands apart from it in both themes; their
// separators are hairlines in the text colour and their section titles small muted captions with room
// above them. Check boxes and radio buttons (in menus too) are outlined in the text colour and filled
// with the accent when on, so they read on both grounds.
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
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    // Makes a mouse press end a window's keyboard use, so focus rings show for the keyboard only
    // (FocusRing.h).
    void polish(QApplication* application) override;
    void unpolish(QApplication* application) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

} // namespace ostrel
