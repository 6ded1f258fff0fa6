#pragma once

#include "boards/BoardPainter.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ostrel {

// Exporting a board as one PNG or one PDF page: the zoom rules, the rendering of a scene (any thread)
// and the proposed file name. The margin is 40 document points on every side.
namespace BoardExport {

inline constexpr double margin = 40;
inline constexpr double maxSidePixels = 16384;
inline constexpr double maxPixels = 100000000;

// 2200 / the longer side, within 0.5 … 2 (2200 for a box of at most 1).
double pdfZoom(double width, double height);
// The PDF rule, lowered so that no side passes 16384 pixels and the area 10⁸ pixels at the backing
// scale; never below 0.0001.
double pngZoom(double width, double height, double margin, double backingScale);
// The scene's content box at `zoom` with the margin, drawn into an image of `backingScale` pixels per
// point and encoded as PNG; nothing when the image can't be allocated or encoded.
std::optional<QByteArray> renderPng(const BoardScene& scene, double zoom, double backingScale);
// The same rectangle as one PDF page of its size in points, no margins, vector drawing.
std::optional<QByteArray> renderPdf(const BoardScene& scene, double zoom);
// "<collection name>.png" (or ".pdf"), "Board" without a name; "/" and control characters become "-".
QString proposedName(const QString& collectionName, bool pdf);

} // namespace BoardExport

} // namespace ostrel
