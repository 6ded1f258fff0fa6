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
// Draws a scene onto a page, background included; called on the export's workers (several bands of
// one page at once, each with its own call), so it may hold nothing of a widget.
using ScenePainter = std::function<void(QPainter&, const BoardScene&, const Page&)>;

// Starts one helper job on another thread (the session's workers); none: the caller does all the work.
using Helpers = std::function<void(std::function<void()>)>;
// Runs task(0) … task(count − 1), each once, on the calling thread and on up to `helpers` more that
// `post` starts, and returns once all have run. The caller takes part, so it finishes even when no
// helper ever starts; a helper that starts late finds nothing left and returns.
void shareWork(int count, std::function<void(int)> task, const Helpers& post, int helpers);
// `image` as a PNG file's bytes: 8-bit RGB when it is opaque, else RGBA; the rows are compressed in
// slices side by side (zlib level 1, one stream), as fast as the page is large. Empty when the image
// is null.
QByteArray encodePng(const QImage& image, const Helpers& post = {}, int helpers = 0);

// 2200 / the longer side, within 0.5 … 2 (2200 for a box of at most 1).
double pdfZoom(double width, double height);
// The PDF rule, lowered so that no side passes 16384 pixels and the area 10⁸ pixels at the backing
// scale; never below 0.0001.
double pngZoom(double width, double height, double margin, double backingScale);
// Where the scene's content box at `zoom` with the margin lies on its page.
Page pageFor(const BoardScene& scene, double zoom, qreal devicePixelRatio);
// That page drawn by `painter` into an image of `backingScale` pixels per point and encoded as PNG;
// nothing when the image can't be allocated or encoded. Bands of the page are drawn, and encoded, side
// by side on the calling thread and its helpers.
std::optional<QByteArray> renderPng(const BoardScene& scene, double zoom, double backingScale,
                                    const ScenePainter& painter, const Helpers& post = {}, int helpers = 0);
// The same page as one PDF page of its size in points, no margins, vector drawing.
std::optional<QByteArray> renderPdf(const BoardScene& scene, double zoom, const ScenePainter& painter);
// "<collection name>.png" (or ".pdf"), "Board" without a name; "/" and control characters become "-".
QString proposedName(const QString& collectionName, bool pdf);

} // namespace BoardExport

} // namespace ostrel
