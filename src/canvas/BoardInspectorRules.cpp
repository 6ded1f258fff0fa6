/*
 * Turns plain facts about the selection, the zoom and one element into what the panel displays.
 * The functions keep no state and touch no widget, so equal input gives equal output. Their result
 * structs can be compared to see whether anything changed.
 */
#include "canvas/BoardInspectorRules.h"

#include "ui/Palette.h"

#include <algorithm>
#include <cmath>

namespace ostrel::BoardInspectorRules {

Shown shown(bool boardOpen, int elementCount, int cardCount) {
    Shown s;
    if (!boardOpen) return s;
    elementCount = std::max(elementCount, 0);
    cardCount = std::max(cardCount, 0);
    const int n = elementCount + cardCount;
    s.content = true;
    s.selectionBlock = n >= 1;
    s.templates = n == 0;
    s.arrangeAndExport = n == 0;
    if (!s.selectionBlock) return s;
    // With 2 elements and 1 card, n is 3: align, distribute, duplicate and delete show, image and
    // properties do not, and the titles are "Remove Selection" and "Delete Images from Library…".
    s.align = n >= 2;
    s.distribute = n >= 3;
    s.duplicate = elementCount >= 1;
    s.deleteButton = cardCount >= 1;
    s.image = cardCount >= 1 && elementCount == 0;
    s.removeBackground = cardCount == 1 && elementCount == 0;
    s.properties = elementCount == 1;
    if (cardCount == 0)
        s.removeTitle = QStringLiteral("Remove from Board");
    else if (elementCount == 0)
        s.removeTitle = QStringLiteral("Remove from Collection");
    else
        s.removeTitle = QStringLiteral("Remove Selection");
    if (s.deleteButton)
        s.deleteTitle = elementCount == 0 ? QStringLiteral("Delete from Library…")
                                          : QStringLiteral("Delete Images from Library…");
    if (s.image) s.imageCaption = cardCount == 1 ? QStringLiteral("Image") : QStringLiteral("Images");
    return s;
}

QString zoomPercent(double zoom) {
    const double percent = std::trunc(zoom * 100);
    // 1.239 becomes 123.9 and then "123%". NaN or infinity has no integer value, so it is written
    // as "0%".
    return QString::number(qint64(std::isfinite(percent) ? percent : 0)) + QLatin1Char('%');
}

int sliderValue(double zoom) {
    if (!std::isfinite(zoom)) return 1000;
    // 0.4567 gives 457, while 0.1 and 2.5 are held at the ends, 300 and 2000.
    return std::clamp(int(std::lround(zoom * 1000)), sliderMinimum, sliderMaximum);
}

Properties properties(const CanvasElement& element, const QColor& accent) {
    Properties p;
    p.kind = canvasElementKindFromRaw(element.kind).value_or(CanvasElementKind::note);
    using K = CanvasElementKind;
    p.colorRow = p.kind == K::swatch || p.kind == K::connector || p.kind == K::frame;
    if (p.colorRow) {
        // A stored colour is shown without checking that it is valid hex.
        if (!element.color.isEmpty())
            p.shownHex = element.color.toUpper();
        else
            p.shownHex = p.kind == K::frame ? hexString(accent) : QString::fromLatin1(defaultElementHex);
    }
    p.textField = p.kind == K::note || p.kind == K::frame;
    if (p.textField) {
        p.textCaption = p.kind == K::frame ? QStringLiteral("Title") : QStringLiteral("Text");
        p.placeholder = p.kind == K::frame ? QStringLiteral("Frame") : QStringLiteral("Note");
    }
    return p;
}

} // namespace ostrel::BoardInspectorRules
