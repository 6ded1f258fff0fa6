#pragma once

#include "catalog/Enums.h"
#include "catalog/Records.h"
#include "ui/Palette.h"
#include "ui/ThumbView.h"

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QStaticText>

class QPainter;

namespace ostrel {

// What a tile's caption is made from: its texts and the room the picture gives them.
struct CaptionInput {
    QString name, format, size; // size: the pixel size as written ("1920×1080")
    double width = -1;          // the caption width (the picture's)
    double nameLeft = 0;        // where the name starts, after the marks
    int stars = 0;              // the stars the second line keeps room for
    bool operator==(const CaptionInput&) const = default;
};

// A caption's texts shortened to their room, and the advances that place them. Any thread: the
// shaping this takes is the costly part of a caption, so the view does it ahead on its fitting threads.
struct CaptionLines {
    QString name, format, dot, size;
    double formatAdvance = 0, dotAdvance = 0;
};

// A tile's caption texts laid out once for its width; kept by the view with the tile while it stays
// in the window, so scrolling draws prepared glyphs instead of laying text out each frame.
struct TileCaption {
    CaptionInput input; // what the texts were made from; width −1: not made yet
    QStaticText nameText, formatText, dotText, sizeText;
    double formatAdvance = 0, dotAdvance = 0;
};

// What a tile or row shows besides the item itself: the marks the store decides and the thumbnail's
// state as the view holds it.
struct TileState {
    bool selected = false;
    bool inCompare = false;
    bool hovering = false;
    const QImage* image = nullptr; // the decoded thumbnail, or null while none is there
    // The thumbnail already scaled for this tile's frame (`tile_paint::fitImage`), drawn pixel for
    // pixel; null: `image` is scaled while painting, which costs far more per frame.
    const QImage* fitted = nullptr;
    bool fittedOpaque = false; // `fitted` has no see-through pixels but its cut corners
    bool fastScaling = false;  // scale `image` without smoothing (a stand-in for a frame or two)
    bool failed = false;       // the thumbnail could not be read (shown only when `image` is null)
    int spinnerPhase = 0;
    TileCaption* caption = nullptr; // the tile's laid-out caption, refreshed as needed; null: lay out now
};

// The faces of tiles and rows, made once per view (and once per fitting thread): asking the font
// database on every paint costs.
struct TileFonts {
    QFont captionName; // IBM Plex Sans 12 medium
    QFont captionMono; // mono 9.5
    QFont badgeMono;   // mono 9
    QFont rowName;     // IBM Plex Sans 13 medium
    QFont rowMono;     // mono 10
    double captionNameHeight = 0;
    double captionMonoHeight = 0;
    static TileFonts make();
};

// The tile of the masonry and uniform grid and the row of the list, painted (no widget per item).
// Measures are device-independent pixels. Main thread (pixmaps).
namespace tile_paint {

// The picture area of a tile whose whole rectangle (the 6-pixel margin included) is `tile`: in the
// masonry the rectangle's height less the caption band, in the grid `thumbSize` high.
QRectF pictureRect(const QRectF& tile, bool masonryLook, double thumbSize);
// The 40 × 40 thumbnail square of a row.
QRectF rowThumbRect(const QRectF& row);
// Where the thumbnail is drawn in a tile (its picture area, inset by 6 in the grid look) or a row.
QRectF thumbnailFrame(const QRectF& rect, LayoutMode mode, double thumbSize);
ThumbContentMode thumbnailMode(LayoutMode mode);
// `image` scaled once for a frame of `frame` device-independent pixels at `ratio`: covering and
// cropped to it (fill, with the frame's corners of `cornerRadius` cut) or inside it (fit). Carries
// `ratio` as its device pixel ratio. `opaque`, when given, tells whether the copy has no see-through
// pixels but the cut corners. Any thread.
QImage fitImage(const QImage& image, const QSizeF& frame, qreal ratio, ThumbContentMode mode,
                double cornerRadius, bool* opaque = nullptr);
// The corner radius of the thumbnail's frame: the tile's picture area or the row's square.
double thumbnailCornerRadius(LayoutMode mode);

// What the caption of `asset` in the tile `tile` is made from.
CaptionInput captionInput(const QRectF& tile, const Asset& asset, bool masonryLook, double thumbSize);
// The caption's texts shortened to their room in `fonts`' faces. Any thread, with faces of its own.
CaptionLines elideCaption(const CaptionInput& input, const TileFonts& fonts);
// Lays the shortened texts out for drawing. Main thread.
void setCaption(TileCaption& caption, const CaptionInput& input, const CaptionLines& lines,
                const TileFonts& fonts);

// `masonryLook`: the picture fills its area edge to edge; otherwise it fits inside a 6-pixel inset.
void paintTile(QPainter& painter, const QRectF& tile, const Asset& asset, const TileState& state,
               const Palette& pal, const TileFonts& fonts, bool masonryLook, double thumbSize);
void paintRow(QPainter& painter, const QRectF& row, const Asset& asset, const TileState& state,
              const Palette& pal, const TileFonts& fonts);

// The help tag of what lies under `point` in a tile: the missing badge, the live-folder mark or the
// derived mark; empty elsewhere. `captionName` is the face of the caption's first line.
QString tileToolTip(const QRectF& tile, const Asset& asset, bool masonryLook, double thumbSize,
                    const QFont& captionName, QPointF point);

// The pixel size as the caption writes it: "1920×1080", also "0×0".
QString pixelSizeText(const Asset& asset);
// "Rated 3 of 5", or empty below one star: the accessible value of tiles and rows.
QString ratingText(const Asset& asset);

} // namespace tile_paint

} // namespace ostrel
