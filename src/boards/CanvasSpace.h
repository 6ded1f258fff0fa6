#pragma once

#include "catalog/BoardPayloads.h"
#include "catalog/CanvasRecords.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace ostrel {

// The board canvas's coordinate space. Canvas units are the records' units; content space is canvas
// units times the zoom; the scroll document insets the content by the margin L(z) at the top and left
// and by `canvasPad` at the bottom and right, so the scroll bars' values are document points and a
// point at `minBaseCoord` always lies at least `canvasEdge` points inside the document. Pure functions.
namespace CanvasSpace {

inline constexpr double canvasPad = 1400;
inline constexpr double canvasEdge = 80;
inline constexpr double canvasMinExtent = 500;
inline constexpr double minBaseCoord = -(canvasPad - canvasEdge);
inline constexpr double defaultCardSide = 160;
// Rows from other programs may hold anything: layout, drawing and scrolling clamp to these.
inline constexpr double maxCoord = 1'000'000;
inline constexpr double maxExtent = 20'000;

// The content's top-left inset in the document for zoom z: max(1400, 80 + 1320·z).
double margin(double zoom);
// A canvas point in document points.
QPointF docPoint(QPointF canvas, double zoom);
// A document point in canvas units.
QPointF canvasPoint(QPointF doc, double zoom);
// A coordinate or size read from a row, made finite and bounded.
double clampCoord(double v);
double clampExtent(double v);
// An element's box with a negative width or height (a connector drawn leftwards) turned positive.
QRectF elementBox(const CanvasElement& e);
// Whether a rectangle holds a point: inside, or on its left or top edge.
bool holds(const QRectF& r, QPointF p);

// Where the parts of a to-do list lie on the device, for a list whose corner is at `at` and whose width
// on the device is `width`: rows of one line at fixed point sizes, so only the width follows the zoom.
struct TodoLayout {
    QRectF header;
    struct Row {
        QString id;
        QRectF check, text, remove;
    };
    std::vector<Row> rows;
    QRectF add;
    double height = 0; // points
};
TodoLayout todoLayout(QPointF at, double width, const std::vector<TodoItem>& items);

// One axis of snapping: the target lines of everything that does not move, sorted once when a drag
// starts and searched per step. A find returns the nearest target within reach of any of the moving
// box's three lines (low edge, centre, high edge); on equal distances the earlier line wins, and for one
// line the target added first.
class SnapAxis {
public:
    struct Hit {
        double shift = 0; // target − line
        double guide = 0; // the target
    };
    void add(double target);
    void finish(); // sorts; call after the last add
    std::optional<Hit> find(const double lines[3], double reach) const;
    size_t size() const { return values_.size(); }

private:
    struct Target {
        double value;
        size_t order;
    };
    std::vector<Target> raw_;
    // Distinct values ascending, each with the first order that added it.
    std::vector<double> values_;
    std::vector<size_t> firstOrder_;
};

} // namespace CanvasSpace

} // namespace ostrel
