#include "ui/ProgramStyle.h"

#include "ui/Palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>
#include <climits>

namespace ostrel {

namespace {

constexpr int scrollHandleMin = 28;
constexpr qreal scrollHandleInset = 2.5;

} // namespace

ProgramStyle::ProgramStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int ProgramStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_ScrollBarExtent:
        return scrollBarExtent;
    case PM_ScrollBarSliderMin:
        return scrollHandleMin;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

void ProgramStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
    if (element != PE_FrameMenu) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QColor text = option->palette.color(QPalette::WindowText);
    const bool dark = option->palette.color(QPalette::Window).lightnessF() < 0.5;
    painter->save();
    painter->setPen(withOpacity(dark ? text : QColor(Qt::black), dark ? 0.24 : 0.2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

int ProgramStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* returnData) const {
    // A click beside the handle moves it there, as thin bars without arrows usually do.
    if (hint == SH_ScrollBar_LeftClickAbsolutePosition) return true;
    // Dialog buttons carry their titles only, never the stock icons.
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return false;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QRect ProgramStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                   const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) return QProxyStyle::subControlRect(control, option, sub, widget);

    const QRect area(QPoint(0, 0), bar->rect.size());
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? area.width() : area.height();
    int handle = length;
    if (bar->maximum != bar->minimum) {
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        handle = int(qint64(bar->pageStep) * length / (range + bar->pageStep));
        if (handle < scrollHandleMin || range > INT_MAX / 2) handle = scrollHandleMin;
        handle = std::min(handle, length);
    }
    const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                              length - handle, bar->upsideDown);
    auto span = [&](int from, int size) {
        return horizontal ? QRect(from, 0, size, area.height()) : QRect(0, from, area.width(), size);
    };
    QRect rect;
    switch (sub) {
    case SC_ScrollBarSlider:
        rect = span(start, handle);
        break;
    case SC_ScrollBarSubPage:
        rect = span(0, start);
        break;
    case SC_ScrollBarAddPage:
        rect = span(start + handle, length - start - handle);
        break;
    case SC_ScrollBarGroove:
        rect = area;
        break;
    default: // the arrow buttons and the first/last controls take no room
        return QRect();
    }
    return visualRect(bar->direction, area, rect);
}

void ProgramStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                      QPainter* painter, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    if (bar->minimum == bar->maximum) return;
    const QRect handle = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
    if (handle.isEmpty()) return;
    const bool pressed = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_Sunken);
    const bool hovered = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_MouseOver);
    QColor color = bar->palette.color(QPalette::WindowText);
    color.setAlphaF(pressed ? 0.55 : hovered ? 0.45 : 0.3);
    const QRectF shape =
        QRectF(handle).adjusted(scrollHandleInset, scrollHandleInset, -scrollHandleInset, -scrollHandleInset);
    const qreal radius = std::min(shape.width(), shape.height()) / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawRoundedRect(shape, radius, radius);
    painter->restore();
}

} // namespace ostrel
