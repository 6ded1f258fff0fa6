#pragma once

#include "catalog/CanvasRecords.h"

#include <QColor>
#include <QString>

namespace ostrel::BoardInspectorRules {

// What the board inspector shows for a selection of `elementCount` elements and `cardCount` cards on
// an open board (n is their sum). Everything here follows from those two counts; nothing shows while
// no board is open.
struct Shown {
    bool content = false;         // a board is open
    bool selectionBlock = false;  // n ≥ 1, with the divider under it
    bool align = false;           // n ≥ 2
    bool distribute = false;      // n ≥ 3
    bool duplicate = false;       // at least one element
    bool deleteButton = false;    // at least one card
    bool image = false;           // cards only
    bool removeBackground = false; // exactly one card and nothing else
    bool properties = false;      // exactly one element (cards or not)
    bool templates = false;       // n = 0
    bool arrangeAndExport = false; // n = 0
    QString removeTitle;
    QString deleteTitle;
    QString imageCaption;

    bool operator==(const Shown&) const = default;
};

Shown shown(bool boardOpen, int elementCount, int cardCount);

// The zoom as the panel writes it: the factor times 100 cut toward zero, then "%".
QString zoomPercent(double zoom);
// The zoom slider works in thousandths of the factor, so 100 % is exactly 1000.
int sliderValue(double zoom);
inline constexpr int sliderMinimum = 300;
inline constexpr int sliderMaximum = 2000;

// The Properties section of one selected element.
struct Properties {
    CanvasElementKind kind = CanvasElementKind::note; // a kind text naming none is a note
    bool colorRow = false;
    QString shownHex;   // the colour text shown after "#", upper-cased (maybe not hex at all)
    bool textField = false;
    QString textCaption; // "Title" for a frame, "Text" otherwise
    QString placeholder; // "Frame" for a frame, "Note" otherwise

    bool operator==(const Properties&) const = default;
};

Properties properties(const CanvasElement& element, const QColor& accent);

// The colour a swatch or connector without one is drawn in.
inline constexpr const char* defaultElementHex = "C9CDD3";

} // namespace ostrel::BoardInspectorRules
