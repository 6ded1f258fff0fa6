#pragma once

#include "catalog/CanvasRecords.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <vector>

class QPainter;

namespace ostrel {

// What a board looks like at one moment, in canvas units, detached from the store and the catalog so it
// can be drawn on any thread (export renders it on a worker).
struct BoardScene {
    struct Card {
        QString id;
        QRectF rect;
        qint64 z = 0;
        QImage image; // the thumbnail; null draws a plain plate
        bool selected = false;
    };
    std::vector<Card> cards;                // in draw order
    std::vector<CanvasElement> elements;    // in draw order
    std::vector<QString> selectedElements;  // ids
    // Colours the board is drawn with.
    QColor ground{0xF6, 0xF6, 0xF4};
    QColor surface{0xFF, 0xFF, 0xFF};
    QColor ink{0x1D, 0x1F, 0x24};
    QColor line{0xD9, 0xDB, 0xDF};
    QColor accent{0x3B, 0x6E, 0xF5};
};

// Draws a board: frames beneath every card, the cards, then every other element above them. A plain
// drawing of each kind for the board's views and its export; the painter's transform maps canvas units
// to the device. Any thread.
namespace BoardPainter {

void paint(QPainter& painter, const BoardScene& scene);
// The union of every card and element rectangle; (0, 0, 500, 500) for an empty board.
QRectF contentBox(const BoardScene& scene);
// An element's rectangle with a connector's negative size turned positive.
QRectF elementRect(const CanvasElement& element);
// A colour from "RRGGBB" text ("#" dropped at both ends; text without hex digits is black).
QColor colorFromHex(const QString& hex);

} // namespace BoardPainter

} // namespace ostrel
