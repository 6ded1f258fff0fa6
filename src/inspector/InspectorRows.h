#pragma once

#include "catalog/Records.h"
#include "ui/Palette.h"

#include <QString>
#include <QWidget>

#include <vector>

// The label and value rows of the inspector's read-only grids, worked out without widgets, and the
// boxed grid that shows them.
namespace ostrel::InspectorRows {

// "Format", "Dimensions", "Size", "Added", always these four.
std::vector<KeyValuePair> metaRows(const Asset& item);
// "Tool" and "Model" when set, then the generation parameters in their display order.
std::vector<KeyValuePair> genRows(const Asset& item, const std::vector<KeyValuePair>& genPairs);

// The boxed grid: rows padded 6 above and below, mono 11 (label muted, value ink, values wrap).
QWidget* grid(const std::vector<KeyValuePair>& rows, const Palette& palette, QWidget* parent = nullptr);

} // namespace ostrel::InspectorRows
