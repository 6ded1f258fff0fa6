/*
 * Draws menu separators, menu frames, check marks and scroll bars on top of Qt's Fusion style and
 * passes what it does not handle on to it. Colours come from the option's palette at each paint,
 * with light or dark judged from its window colour. Measuring and drawing must agree:
 * sizeFromContents reserves the room in which drawControl puts a section title, and subControlRect
 * gives the handle that drawComplexControl paints. Polishing the application also starts the mouse
 * following that ends keyboard focus rings; unpolishing stops it.
 */
#include "ui/ProgramStyle.h"

#include "ui/FocusRing.h"
#include "ui/Palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QStyleOptionSlider>

#include <algorithm>
#include <climits>

namespace ostrel {

namespace {

constexpr int scrollHandleMin = 28;
// Taken off the handle when painting only; the rect subControlRect reports keeps its full size.
constexpr qreal scrollHandleInset = 2.5;
// Menu separators and section titles: a section title gets room above it, so the first one of a menu
// does not sit on the menu's edge and later ones stand apart from the items before them.
constexpr int menuSeparatorHeight = 9;
constexpr int menuSeparatorInset = 8;
constexpr int menuSectionInset = 12;
constexpr int menuSectionTop = 8;
constexpr int menuSectionBottom = 3;

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QFont sectionFont(QFont font) {
    // A 10 point font becomes 8.8 points. A font sized in pixels reports -1 here, so there is no
    // point size to scale.
    font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 0.88 : font.pointSizeF());
    font.setWeight(QFont::DemiBold);
    return font;
}

// A check box or radio button: outlined in the text colour (stronger under the pointer), filled with
// the accent when on, with the mark in the accent's readable ink. On a highlighted menu row, whose
// fill is the accent itself, the box is outlined and marked in the highlighted text colour instead.
void drawIndicator(bool radio, const QStyleOption* option, QPainter* painter) {
    const QPalette& pal = option->palette;
    // A partly checked box counts as on, so it gets the fill and then a dash instead of the tick.
    const bool on = option->state & (QStyle::State_On | QStyle::State_NoChange);
    const bool selectedRow = option->state & QStyle::State_Selected;
    const bool hovered = option->state & QStyle::State_MouseOver;
    const QColor text = pal.color(QPalette::Text);
    const QColor accent = pal.color(QPalette::Highlight);
    const QColor onAccent = pal.color(QPalette::HighlightedText);
    const bool dark = isDark(pal);

    // The pixel taken off leaves half a pixel on each side for the outline: in a 16 pixel rect the
    // box runs from 0.5 to 15.5.
    const qreal side = std::min(option->rect.width(), option->rect.height()) - 1;
    QRectF box(0, 0, side, side);
    box.moveCenter(QRectF(option->rect).center());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!(option->state & QStyle::State_Enabled)) painter->setOpacity(0.45);
    QPainterPath shape;
    if (radio)
        shape.addEllipse(box);
    else
        shape.addRoundedRect(box, 3, 3);
    if (selectedRow) {
        painter->strokePath(shape, QPen(onAccent, 1.2));
    } else if (on) {
        painter->fillPath(shape, accent);
    } else {
        painter->fillPath(shape, pal.color(QPalette::Base));
        const double strength = (dark ? 0.5 : 0.38) + (hovered ? 0.2 : 0);
        painter->strokePath(shape, QPen(withOpacity(text, strength), 1));
    }
    if (on) {
        const QColor mark = selectedRow ? onAccent : readableForeground(accent);
        if (radio) {
            const qreal dot = side * 0.36;
            painter->setPen(Qt::NoPen);
            painter->setBrush(mark);
            // drawEllipse takes radii, hence the halves: a side of 15 gives a dot 5.4 across.
            painter->drawEllipse(box.center(), dot / 2, dot / 2);
        } else if (option->state & QStyle::State_NoChange) {
            painter->setPen(QPen(mark, 1.6, Qt::SolidLine, Qt::RoundCap));
            painter->drawLine(QPointF(box.left() + side * 0.28, box.center().y()),
                              QPointF(box.right() - side * 0.28, box.center().y()));
        } else {
            QPainterPath tick;
            tick.moveTo(box.left() + side * 0.25, box.top() + side * 0.53);
            tick.lineTo(box.left() + side * 0.43, box.top() + side * 0.71);
            tick.lineTo(box.left() + side * 0.76, box.top() + side * 0.32);
            painter->strokePath(tick, QPen(mark, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
    }
    painter->restore();
}

} // namespace

// The proxy takes ownership of the Fusion style created here.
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
    switch (element) {
    case PE_FrameMenu: {
        const QColor text = option->palette.color(QPalette::WindowText);
        const bool dark = isDark(option->palette);
        painter->save();
        painter->setPen(withOpacity(dark ? text : QColor(Qt::black), dark ? 0.24 : 0.2));
        painter->setBrush(Qt::NoBrush);
        // drawRect puts the right and bottom lines one pixel beyond the rect's size, so the rect
        // is shrunk to keep them inside the menu.
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
        return;
    }
    case PE_IndicatorCheckBox:
    case PE_IndicatorRadioButton:
        drawIndicator(element == PE_IndicatorRadioButton, option, painter);
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void ProgramStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    // The cast gives null for options of other kinds, so item is tested before its type is read.
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || !item || item->menuItemType != QStyleOptionMenuItem::Separator) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // On the menu's own ground, which its panel has filled.
    painter->save();
    const QColor text = item->palette.color(QPalette::WindowText);
    if (item->text.isEmpty()) {
        // In a row nine pixels high starting at 0 the centre is 4, and the added half puts the
        // line at 4.5, the middle of that pixel row.
        const qreal y = item->rect.center().y() + 0.5;
        painter->setPen(QPen(withOpacity(text, isDark(item->palette) ? 0.22 : 0.14), 1));
        painter->drawLine(QPointF(item->rect.left() + menuSeparatorInset, y),
                          QPointF(item->rect.right() - menuSeparatorInset, y));
    } else {
        painter->setFont(sectionFont(item->font));
        painter->setPen(withOpacity(text, 0.55));
        // Only the top room is cut off. The pixels of menuSectionBottom stay in the rect, and
        // centring shares them out above and below the text.
        const QRect title = item->rect.adjusted(menuSectionInset, menuSectionTop, -menuSectionInset, 0);
        painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, item->text);
    }
    painter->restore();
}

QSize ProgramStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                     const QWidget* widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (type != CT_MenuItem || !item || item->menuItemType != QStyleOptionMenuItem::Separator)
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    const QSize base = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (item->text.isEmpty()) return {base.width(), menuSeparatorHeight};
    // Measured in the font drawControl uses, so the title fits the room it gets. A title 100
    // pixels wide asks for at least 124, with the inset on both sides.
    const QFontMetrics metrics(sectionFont(item->font));
    return {std::max(base.width(), metrics.horizontalAdvance(item->text) + 2 * menuSectionInset),
            menuSectionTop + metrics.height() + menuSectionBottom};
}

void ProgramStyle::polish(QApplication* application) {
    QProxyStyle::polish(application);
    // Does nothing while a follower exists, so polishing again does not install a second filter.
    FocusRing::followMouse();
}

void ProgramStyle::unpolish(QApplication* application) {
    // Deletes the filter; the guarded pointer to it then reads null, so a later polish can install
    // a new one.
    FocusRing::stopFollowingMouse();
    QProxyStyle::unpolish(application);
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
    // With nothing to scroll the handle fills the whole bar, which also keeps the division below
    // away from a range and page step that are both 0.
    int handle = length;
    if (bar->maximum != bar->minimum) {
        // Widened to 64 bits first, since the difference of two int limits and the product below
        // can exceed an int.
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        // The handle takes the page's share of the content. Range 900, page step 100 and length
        // 200 give 100 * 200 / 1000 = 20, which the next line raises to 28.
        handle = int(qint64(bar->pageStep) * length / (range + bar->pageStep));
        if (handle < scrollHandleMin || range > INT_MAX / 2) handle = scrollHandleMin;
        // A bar shorter than the minimum handle shrinks it, so the travel, length - handle, never
        // goes below 0.
        handle = std::min(handle, length);
    }
    // The handle travels over what it leaves free: with length 200 and handle 28, position 450 of
    // 0 to 900 starts at 86. The page areas are then 0 to 86 and 114 to 200.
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
    // Mirrors the horizontal bar for right-to-left layouts. A vertical bar's parts span the full
    // width, so mirroring leaves them where they are.
    return visualRect(bar->direction, area, rect);
}

void ProgramStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                      QPainter* painter, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // A bar with nothing to scroll paints nothing at all, and no groove is drawn in the other case
    // either.
    if (bar->minimum == bar->maximum) return;
    // Taken from subControlRect, so the painted handle lies where the mouse finds it.
    const QRect handle = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
    if (handle.isEmpty()) return;
    const bool pressed = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_Sunken);
    const bool hovered = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_MouseOver);
    QColor color = bar->palette.color(QPalette::WindowText);
    // Pressed is tested first, because the pointer is usually over the handle then too.
    color.setAlphaF(pressed ? 0.55 : hovered ? 0.45 : 0.3);
    const QRectF shape =
        QRectF(handle).adjusted(scrollHandleInset, scrollHandleInset, -scrollHandleInset, -scrollHandleInset);
    // Half the shorter side makes the ends full half circles in both orientations.
    const qreal radius = std::min(shape.width(), shape.height()) / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawRoundedRect(shape, radius, radius);
    painter->restore();
}

} // namespace ostrel
