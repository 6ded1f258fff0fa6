#pragma once

#include "boards/BoardScene.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

namespace ostrel {

// Exporting a board as one PNG or one PDF page: the zoom rules, the rendering of a scene (any thread)
// and the proposed file name. The margin is 40 document points on every side.
namespace BoardExport {

inline constexpr double margin = 40;
inline constexpr double maxSidePixels = 16384;
inline constexpr double maxPixels = 100000000;

// Where a page shows the board: canvas point (0, 0) lands on `origin`, a canvas unit is `zoom` points,
// and the page is `page` in points at `devicePixelRatio` pixels a point.
struct Page {
    double zoom = 1;
    QPointF origin;
    QRectF page;
    qreal devicePixelRatio = 1;
};
// Draws a scene onto a page, background included; called on the export's worker, so it may hold
// nothing of a widget.
using ScenePainter = std::function<void(QPainter&, const BoardScene&, const Page&)>;

// 2200 / the longer side, within 0.5 … 2 (2200 for a box of at most 1).
double pdfZoom(double width, double height);
// The PDF rule, lowered so that no side passes 16384 pixels and the area 10⁸ pixels at the backing
// scale; never below 0.0001.
double pngZoom(double width, double height, double margin, double backingScale);
// Where the scene's content box at `zoom` with the margin lies on its page.
Page pageFor(const BoardScene& scene, double zoom, qreal devicePixelRatio);
// That page drawn by `painter` into an image of `backingScale` pixels per point and encoded as PNG;
// nothing when the image can't be allocated or encoded.
std::optional<QByteArray> renderPng(const BoardScene& scene, double zoom, double backingScale,
                                    const ScenePainter& painter);
// The same page as one PDF page of its size in points, no margins, vector drawing.
std::optional<QByteArray> renderPdf(const BoardScene& scene, double zoom, const ScenePainter& painter);
// "<collection name>.png" (or ".pdf"), "Board" without a name; "/" and control characters become "-".
QString proposedName(const QString& collectionName, bool pdf);

} // namespace BoardExport

} // namespace ostrel
