#pragma once

#include "catalog/Enums.h"

#include <QRectF>

#include <span>

namespace ostrel {

// Where an arrow key moves the selection in the asset grid. Widget-free: the view passes what its
// layout placed and writes the answer to the store's selection.
namespace arrow_navigation {

// The geometric neighbour of tile `current` in the direction (dx, dy), exactly one of them ±1: the
// candidate centre must lie more than 1 ahead in that direction and within 0.8 of the current tile's
// size across it; the cost is the distance along the direction plus half the distance across; the
// cheapest wins, the earliest in display order among equals. −1 when no tile qualifies.
int masonryNeighbour(std::span<const QRectF> rects, int current, int dx, int dy);

// The index `step` places after `current` (−1 for no current item), kept within 0 … itemCount − 1.
int indexStep(int itemCount, int current, int step);

// The target of one arrow press, or −1 when nothing is shown. `current` is the selected item's display
// index or −1; `columns` the layout's column count (1 in the list). The neighbour rule applies in the
// masonry when `masonryRects` holds one rectangle per item and an item is selected; when it finds no
// candidate the move falls back to the next or previous item in display order, not a column step.
int arrowTarget(LayoutMode layout, int itemCount, int current, int dx, int dy, int columns,
                std::span<const QRectF> masonryRects);

// The same move in the masonry when only the tiles near the current one are known: `near` holds
// display indices in ascending order, `current` among them, and `nearRects` their rectangles. Every
// tile the neighbour rule could choose lies within the current tile's height above or below it, so
// the answer is the one the whole placement gives.
int masonryTarget(std::span<const int> near, std::span<const QRectF> nearRects, int itemCount, int current,
                  int dx, int dy);

} // namespace arrow_navigation

} // namespace ostrel
