#pragma once

#include "boards/BoardExport.h"
#include "boards/BoardScene.h"
#include "boards/CanvasSpace.h"
#include "catalog/BoardPayloads.h"
#include "catalog/CanvasRecords.h"
#include "ui/Palette.h"

#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <vector>

class QPainter;

namespace ostrel {

class CanvasTextCache;

// How a board looks, for the canvas, its export and the tests alike: the background pattern, cards,
// every element kind, connectors, drawings and handles, in device points for one zoom. Strokes, text,
// handles and hit widths keep their size in points while rectangles follow the zoom. Any thread: symbols
// are images rendered from their SVG, and the text layouts live in the text cache the painter is given
// (one thread at a time).
class CanvasPainter {
public:
    // A board's layers, bottom to top.
    enum class Layer { frames, cards, elements, connectors, drawings };
    static CanvasElementKind kindOf(const CanvasElement& e);
    static Layer layerOf(CanvasElementKind kind);

    // What an element is drawn with beyond its record.
    struct ElementState {
        bool editing = false; // its editor widget shows the text instead
        bool selected = false;
        int subboardCount = 0;
        const std::vector<TodoItem>* todoItems = nullptr; // a to-do list's entries
        QString focusedTodo; // "<element id>:<entry id>" of the entry whose field is shown, or empty
    };

    // Canvas point (0, 0) at `origin` on the device, `zoom` points a canvas unit, `devicePixelRatio`
    // pixels a point.
    CanvasPainter(const Palette& palette, CanvasTextCache& texts, double zoom, QPointF origin,
                  qreal devicePixelRatio);

    double zoom() const { return zoom_; }
    QPointF toDevice(QPointF canvas) const { return origin_ + canvas * zoom_; }
    QRectF onScreen(const QRectF& canvasRect) const { return {toDevice(canvasRect.topLeft()), canvasRect.size() * zoom_}; }
    // An element's rectangle on the device; a to-do list is as tall as its laid-out entries.
    QRectF elementRect(const CanvasElement& e, const std::vector<TodoItem>* todoItems) const;
    // The longer side in pixels a card's image is drawn at.
    double cardImagePixels(const QRectF& r) const;

    // The dotted pattern's row, kept between frames by a canvas: panning at one zoom draws the same row.
    struct DotRow {
        QImage image;
        double step = 0, phase = 0;
        QColor mark;
    };
    // The pattern of `kind` ("dots", "grid"; anything else plain) over `area`, on the palette's ground;
    // `kept`, if given, holds the row of dots from one call to the next.
    void background(QPainter& p, const QString& kind, const QRectF& area, DotRow* kept = nullptr) const;
    // `quick`: the picture is scaled without smoothing (a frame of a zoom, a stand-in).
    void card(QPainter& p, const QRectF& r, const QImage& image, bool selected, bool quick = false) const;
    // How far a card's drawing reaches past its rectangle (its shadow and border).
    static constexpr double cardPad = 3;
    // How far an element's drawing reaches past its rectangle (its shadow and selection ring).
    static constexpr double elementPad = 4;
    // A note, swatch, frame, link, to-do list or sub-board with its selection ring.
    void element(QPainter& p, const CanvasElement& e, const QRectF& r, const ElementState& state) const;
    void connector(QPainter& p, const CanvasElement& e) const;
    // Whether a connector can be seen within `area`.
    bool connectorMeets(const CanvasElement& e, const QRectF& area) const;
    // A drawing's selection ring and its stroke; `path` is strokePath() of it at this zoom.
    void drawing(QPainter& p, const CanvasElement& e, const QRectF& r, bool selected, const Stroke* stroke,
                 const QPainterPath& path) const;
    // The margin a drawing's image needs around its box for the pen's width.
    double drawingPad(const Stroke* stroke) const;
    // A 12-point handle circle centred on `centre`.
    void handle(QPainter& p, QPointF centre) const;

    // A drawing's stroke in points from its corner at `zoom`.
    static QPainterPath strokePath(const CanvasElement& e, const Stroke& stroke, double zoom);

    // Every layer of a scene, with `area` (device points) as the background's extent.
    void paintScene(QPainter& p, const BoardScene& scene, const QRectF& area) const;
    // The export's painter: a scene on its page in `palette`, with a text cache of its own.
    static BoardExport::ScenePainter forExport(const Palette& palette);

private:
    void body(QPainter& p, const CanvasElement& e, const QRectF& r, const ElementState& state) const;
    void icon(QPainter& p, const QString& symbol, const QColor& colour, const QRectF& at) const;

    // A card's plate at a size in device pixels, drawn once per painter.
    const QImage& plate(QSize pixels, bool selected) const;

    Palette palette_;
    CanvasTextCache& texts_;
    mutable QHash<quint64, QImage> plates_;
    double zoom_;
    QPointF origin_;
    qreal dpr_;
};

} // namespace ostrel
