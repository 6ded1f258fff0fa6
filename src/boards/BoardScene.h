#pragma once

#include "catalog/CanvasRecords.h"

#include <QHash>
#include <QImage>
#include <QRectF>
#include <QSet>
#include <QString>

#include <vector>

namespace ostrel {

// What a board looks like at one moment, in canvas units, detached from the store and the catalog so it
// can be drawn on any thread (the export renders it on a worker).
struct BoardScene {
    struct Card {
        QString id;
        QRectF rect;
        QImage image; // the thumbnail; null draws a plain plate
        bool selected = false;
    };
    std::vector<Card> cards;             // in draw order
    std::vector<CanvasElement> elements; // in draw order
    QSet<QString> selectedElements;      // ids
    QHash<QString, int> subboardCounts;  // a sub-board element's id → the items of the board it opens
    QString background;                  // the canvas background setting ("dots", "grid", "plain")

    // The union of every card and element rectangle; (0, 0, 500, 500) for an empty board.
    QRectF contentBox() const;
};

} // namespace ostrel
