/*
 * Draws an asset as a tile or as a list row, and provides the rectangles, scaled image copies and
 * shortened caption texts the drawing relies on. Painting, the thumbnail frame and the tooltip
 * test share the same rectangle functions, and the offsets repeated between them have to stay
 * equal. A caption passes from its input through elision into prepared static texts, which the
 * tile painter reuses while the input is unchanged. A picture is taken from the fitted copy if
 * there is one, then from the plain image, and otherwise a failure mark or a spinner takes its
 * place.
 */
#include "browser/AssetTilePainter.h"

#include "browser/TileLayout.h"
#include "catalog/Enums.h"
#include "ui/Fmt.h"
#include "ui/Icons.h"
#include "ui/Typeface.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace ostrel {

TileFonts TileFonts::make() {
    // The fonts are assigned by position, so this order must follow the order of the fields in the
    // struct.
    TileFonts fonts{Typeface::sans(12, QFont::Medium), Typeface::mono(9.5), Typeface::mono(9),
                    Typeface::sans(13, QFont::Medium), Typeface::mono(10)};
    // The two line heights are measured once here, and the tile painter places its caption lines
    // with them instead of building font metrics for each tile.
    fonts.captionNameHeight = QFontMetricsF(fonts.captionName).height();
    fonts.captionMonoHeight = QFontMetricsF(fonts.captionMono).height();
    return fonts;
}

namespace tile_paint {

namespace {

constexpr double tileMargin = 6;
constexpr double pictureRadius = 10;
constexpr double markAdvance = 9 + 4; // a caption mark (live folder, derived) and the gap after it

// The room the caption's stars take at the second line's end: 7-pixel stars a pixel apart.
double starsWidth(int stars) {
    // Five stars take 5 * 8 - 1 = 39 pixels: five of 7 and four gaps of 1. Zero is handled apart
    // because the formula would give -1.
    return stars == 0 ? 0.0 : stars * 8.0 - 1.0;
}

qreal ratio(QPainter& painter) {
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

// A symbol at `size` pixels centred in `box`.
void drawSymbol(QPainter& painter, const QString& symbol, const QColor& color, double size,
                const QRectF& box) {
    // The pixmap is requested at a whole number of pixels, rounded up, and then drawn into a
    // target of the exact size. Its source rectangle is its full extent in its own pixels, so the
    // symbol keeps its size on screen whatever the device pixel ratio.
    const QPixmap pixmap = Icons::pixmap(symbol, color, int(std::ceil(size)), ratio(painter));
    QRectF target(QPointF(), QSizeF(size, size));
    target.moveCenter(box.center());
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Fills what lies outside `rect`'s rounded corners (the arcs addRoundedRect draws) within `rect`,
// one corner at a time: each is a few short rows, which the raster engine fills on this thread.
void coverCorners(QPainter& painter, const QRectF& rect, double radius, const QColor& color) {
    // The radius is limited to half the shorter side, as addRoundedRect does it, so the covered
    // area meets the same outline. A rectangle 12 high with radius 10 uses 6.
    const double r = std::min({radius, rect.width() / 2, rect.height() / 2});
    if (r <= 0) return;
    const double d = 2 * r;
    struct Corner {
        QPointF point;       // the rectangle's corner
        QPointF along;       // where the arc meets the horizontal side
        QRectF circle;       // the arc's ellipse
        double start, sweep; // degrees, counter-clockwise from three o'clock
    };
    // Each wedge runs from the corner along the horizontal side to the arc, then along the arc to
    // the vertical side, and closes back at the corner. For the top left at (0, 0) with r = 10
    // that is (0, 0) to (10, 0), then the arc from 90 to 180 degrees, ending at (0, 10). The
    // mirrored corners need a negative sweep, or the arc would take the wrong quarter of the
    // circle.
    const Corner corners[] = {
        {rect.topLeft(), {rect.left() + r, rect.top()}, {rect.left(), rect.top(), d, d}, 90, 90},
        {rect.topRight(), {rect.right() - r, rect.top()}, {rect.right() - d, rect.top(), d, d}, 90, -90},
        {rect.bottomLeft(),
         {rect.left() + r, rect.bottom()},
         {rect.left(), rect.bottom() - d, d, d},
         270,
         -90},
        {rect.bottomRight(),
         {rect.right() - r, rect.bottom()},
         {rect.right() - d, rect.bottom() - d, d, d},
         270,
         90},
    };
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const Corner& c : corners) {
        QPainterPath wedge;
        wedge.moveTo(c.point);
        wedge.lineTo(c.along);
        wedge.arcTo(c.circle, c.start, c.sweep);
        wedge.closeSubpath();
        painter.drawPath(wedge);
    }
    painter.restore();
}

// Tries the sources from best to last resort. A null image counts as absent, and failure is
// considered only when there is nothing to draw, so an older picture stays visible after a failed
// load.
void drawThumbnail(QPainter& painter, const QRectF& frame, const TileState& state, const Palette& pal,
                   ThumbContentMode mode) {
    if (state.fitted && !state.fitted->isNull()) {
        // Pixel for pixel at a whole device pixel: no scaling while scrolling.
        const qreal r = state.fitted->devicePixelRatio();
        QRectF target(QPointF(), state.fitted->deviceIndependentSize());
        target.moveCenter(frame.center());
        // Rounds in device pixels and converts back: at ratio 2 a left edge of 10.3 becomes 20.6,
        // then 21, and so 10.5. Off this grid the copy would be resampled and look soft.
        const QPointF at(std::round(target.left() * r) / r, std::round(target.top() * r) / r);
        painter.drawImage(at, *state.fitted);
    } else if (state.image && !state.image->isNull()) {
        thumb_paint::paintImage(painter, frame, *state.image, mode, !state.fastScaling);
    } else if (state.failed)
        thumb_paint::paintFailure(painter, frame, pal.ink);
    else
        thumb_paint::paintSpinner(painter, frame, pal.ink, state.spinnerPhase);
}

// A chip of `size` square: a symbol on a filled rounded rectangle (radius < size / 2) or circle.
void drawChip(QPainter& painter, const QRectF& chip, double radius, const QColor& fill, const QString& symbol,
              const QColor& ink, double symbolSize) {
    // The painter's pen and brush stay changed afterwards; the callers set their own again or
    // restore the painter.
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(chip, radius, radius);
    drawSymbol(painter, symbol, ink, symbolSize, chip);
}

} // namespace

// The picture keeps the tile margin at the left, right and top. Its height is the thumbnail size
// in the grid, and in the masonry what the tile leaves above its caption band. A grid tile 200
// wide with thumbnail size 150 gives a picture of 188 by 150 at (6, 6). The height is kept from
// going negative in very low tiles.
QRectF pictureRect(const QRectF& tile, bool masonryLook, double thumbSize) {
    const QRectF inner = tile.adjusted(tileMargin, tileMargin, -tileMargin, -tileMargin);
    const double height = masonryLook ? tile.height() - tile_metrics::captionBand : thumbSize;
    return {inner.left(), inner.top(), inner.width(), std::max(0.0, height)};
}

QRectF rowThumbRect(const QRectF& row) {
    // Centred vertically: a row 56 high leaves 8 pixels above and below. The thumbnail ends 54
    // pixels from the row's left, and 12 more give the 66 at which the name and the separator
    // start.
    return {row.left() + 14, row.top() + (row.height() - 40) / 2, 40, 40};
}

// The list mode is settled first because its rectangle is a row, not a tile. The grid's picture is
// inset by 6 more pixels, which keeps the image clear of the rounded outline that the tile painter
// does not clip to.
QRectF thumbnailFrame(const QRectF& rect, LayoutMode mode, double thumbSize) {
    if (mode == LayoutMode::list) return rowThumbRect(rect);
    const QRectF picture = pictureRect(rect, mode == LayoutMode::masonry, thumbSize);
    return mode == LayoutMode::masonry ? picture : picture.adjusted(6, 6, -6, -6);
}

ThumbContentMode thumbnailMode(LayoutMode mode) {
    // These modes must agree with what the two paint functions pass to drawThumbnail, or a fitted
    // copy would be framed differently from the plain image it replaces.
    return mode == LayoutMode::grid ? ThumbContentMode::fit : ThumbContentMode::fill;
}

// Works in device pixels and marks the result with the ratio at the end. A 200 by 100 image for a
// 40 by 40 frame at ratio 2 has a box of 80 by 80: fit gives 80 by 40, while fill scales to 160 by
// 80 and cuts 40 pixels from each side.
QImage fitImage(const QImage& image, const QSizeF& frame, qreal ratio, ThumbContentMode mode,
                double cornerRadius, bool* opaque) {
    const QSize box = (frame * ratio).toSize();
    // Set before the early return, so the caller has a defined value even when no image comes
    // back.
    if (opaque) *opaque = false;
    if (image.isNull() || box.isEmpty()) return {};
    const bool fill = mode == ThumbContentMode::fill;
    const QSize size = image.size().scaled(box, fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    // A very long, thin image can come out with a side of zero: 4000 by 10 fitted into 80 by 80
    // gives 80 by 0. At least one pixel is kept, since scaling to an empty size yields a null
    // image.
    QImage scaled =
        image.scaled(size.expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (fill && scaled.size() != box) {
        // Overflow cut off equally on both sides.
        const QRect crop((scaled.width() - box.width()) / 2, (scaled.height() - box.height()) / 2,
                         std::min(box.width(), scaled.width()), std::min(box.height(), scaled.height()));
        scaled = scaled.copy(crop);
    }
    // Read before the corners are cut, because the rounded copy has an alpha channel in any case.
    // The test looks at the image format, not at its pixels, so a picture with an alpha channel
    // that is solid throughout still counts as not opaque.
    if (opaque) *opaque = !scaled.hasAlphaChannel();
    if (fill && cornerRadius > 0) {
        // The frame's rounded corners, cut here once instead of clipping on every paint.
        QImage rounded(scaled.size(), QImage::Format_ARGB32_Premultiplied);
        rounded.fill(Qt::transparent);
        QPainter painter(&rounded);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(scaled));
        // The painter works in image pixels here, so the radius is scaled too: 10 at ratio 2
        // becomes 20.
        painter.drawRoundedRect(QRectF(rounded.rect()), cornerRadius * ratio, cornerRadius * ratio);
        // Painting has to end before the image it draws on is moved away.
        painter.end();
        scaled = std::move(rounded);
    }
    // With the ratio set, 80 pixels at ratio 2 report a size of 40, which is what drawThumbnail
    // centres in the frame.
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

double thumbnailCornerRadius(LayoutMode mode) {
    // These are the radii of the outlines drawn around the pictures, 6 in a row and 10 in a tile,
    // so cut corners and ring coincide. A copy made in fit mode is not rounded, whatever radius is
    // passed.
    return mode == LayoutMode::list ? 6 : 10;
}

// Finds the mark under the point by rebuilding the positions paintTile uses: the missing badge at
// the bottom left of the picture, then the marks before the name. If an offset or size changes
// there, it must change here as well. Elsewhere the result is empty.
QString tileToolTip(const QRectF& tile, const Asset& asset, bool masonryLook, double thumbSize,
                    const QFont& captionName, QPointF point) {
    const QRectF picture = pictureRect(tile, masonryLook, thumbSize);
    const QRectF badges = picture.adjusted(6, 6, -6, -6);
    if (asset.missing && QRectF(badges.left(), badges.bottom() - 19, 19, 19).contains(point))
        return QStringLiteral("Original file not found — choose Relink… to find it");
    const QRectF line1(picture.left(), picture.bottom() + 7, picture.width(),
                       QFontMetricsF(captionName).height());
    double x = line1.left();
    if (asset.storage == QLatin1String("referenced")) {
        // The sensitive area is the 9-pixel mark and 2 pixels of the gap after it, over the full
        // height of the line.
        if (QRectF(x, line1.top(), 9 + 2, line1.height()).contains(point))
            return QStringLiteral("In a Live Folder — stays in its folder, not copied");
        // With the first mark present, the derived mark sits 13 pixels further right.
        x += markAdvance;
    }
    if (!asset.parentId.isEmpty() && QRectF(x, line1.top(), 9 + 2, line1.height()).contains(point))
        return QStringLiteral("Derived from another image");
    return {};
}

QString pixelSizeText(const Asset& asset) {
    // For example 1920×1080, with the multiplication sign. The tile caption and the list column
    // share this text.
    return QString::number(asset.width) + QChar(0x00D7) + QString::number(asset.height);
}

QString ratingText(const Asset& asset) {
    if (asset.rating < 1) return {};
    return QStringLiteral("Rated ") + QString::number(asset.rating) + QStringLiteral(" of 5");
}

// Collects what the caption's texts depend on. The tile painter compares it with the stored input
// to learn whether prepared texts still hold, so a new influence on the texts has to be added
// here.
CaptionInput captionInput(const QRectF& tile, const Asset& asset, bool masonryLook, double thumbSize) {
    CaptionInput input;
    input.name = asset.name;
    input.format = asset.format;
    input.size = pixelSizeText(asset);
    input.width = pictureRect(tile, masonryLook, thumbSize).width();
    // The name starts after its marks: 0, 13 or 26 pixels in.
    input.nameLeft = (asset.storage == QLatin1String("referenced") ? markAdvance : 0) +
                     (asset.parentId.isEmpty() ? 0 : markAdvance);
    // Limited while still 64 bits wide, so a huge rating cannot wrap around when it is narrowed to
    // int.
    input.stars = int(std::clamp<qint64>(asset.rating, 0, 5));
    return input;
}

// Hands out the second line's width from left to right: format, dot and size each get what the
// ones before them left over. The room is held at zero or above throughout, as a narrow tile can
// use it up early.
CaptionLines elideCaption(const CaptionInput& input, const TileFonts& fonts) {
    const QFontMetricsF nameMetrics(fonts.captionName);
    const QFontMetricsF monoMetrics(fonts.captionMono);
    CaptionLines lines;
    lines.name =
        nameMetrics.elidedText(input.name, Qt::ElideRight, std::max(0.0, input.width - input.nameLeft));
    // The stars keep their room at the trailing end; format and size are shortened before them.
    double room = std::max(0.0, input.width - (input.stars == 0 ? 0.0 : starsWidth(input.stars) + 6));
    // At a width of 100 with three stars, 23 pixels and a gap of 6 are set aside, which leaves 71
    // for the texts.
    lines.format = monoMetrics.elidedText(input.format, Qt::ElideRight, room);
    // The advance includes the 6-pixel gap and is zero for an empty text, so with no format the
    // size starts at the line's left edge.
    lines.formatAdvance = lines.format.isEmpty() ? 0 : monoMetrics.horizontalAdvance(lines.format) + 6;
    room = std::max(0.0, room - lines.formatAdvance);
    // A file without an extension has no format: no dot before its size either.
    lines.dot = lines.format.isEmpty() ? QString()
                                       : monoMetrics.elidedText(QStringLiteral("·"), Qt::ElideRight, room);
    lines.dotAdvance = lines.dot.isEmpty() ? 0 : monoMetrics.horizontalAdvance(lines.dot) + 6;
    room = std::max(0.0, room - lines.dotAdvance);
    lines.size = monoMetrics.elidedText(input.size, Qt::ElideRight, room);
    return lines;
}

void setCaption(TileCaption& caption, const CaptionInput& input, const CaptionLines& lines,
                const TileFonts& fonts) {
    const auto prepare = [](QStaticText& text, const QString& content, const QFont& font) {
        // Names are arbitrary text. Left on automatic detection, one that looks like markup would
        // be laid out as rich text.
        text.setTextFormat(Qt::PlainText);
        text.setText(content);
        // Lays the text out now, so drawing can reuse the result. The painter has to use the same
        // font, or the layout is computed again.
        text.prepare(QTransform(), font);
    };
    // Kept beside the texts as the key the next paint compares with.
    caption.input = input;
    prepare(caption.nameText, lines.name, fonts.captionName);
    prepare(caption.formatText, lines.format, fonts.captionMono);
    prepare(caption.dotText, lines.dot, fonts.captionMono);
    prepare(caption.sizeText, lines.size, fonts.captionMono);
    caption.formatAdvance = lines.formatAdvance;
    caption.dotAdvance = lines.dotAdvance;
}

// Paints from back to front: selection tint, backdrop, picture, badges, ring and caption. The ring
// comes after the picture so that it lies over the picture's edge.
void paintTile(QPainter& painter, const QRectF& tile, const Asset& asset, const TileState& state,
               const Palette& pal, const TileFonts& fonts, bool masonryLook, double thumbSize) {
    painter.save();
    // Intersecting keeps a clip the caller has already set.
    painter.setClipRect(tile, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing);
    // Used both for the tint and for the colour that covers the picture's corners; with two
    // different values the corners would show against a selected tile.
    constexpr double selectedTint = 0.08;
    if (state.selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(pal.accent, selectedTint));
        painter.drawRoundedRect(tile, 12, 12);
    }

    // The caption's texts, laid out now unless the view had them made ahead for this tile.
    TileCaption local;
    // The state's caption is written through this reference, so texts made here remain available
    // to the next paint. The local one lasts for this call only.
    TileCaption& caption = state.caption ? *state.caption : local;
    // A prepared caption whose input differs, for example after the tile changed its width, is
    // replaced before it is drawn.
    if (CaptionInput input = captionInput(tile, asset, masonryLook, thumbSize); !(caption.input == input))
        setCaption(caption, input, elideCaption(input, fonts), fonts);

    // Picture area: backdrop, thumbnail, badges, ring.
    const QRectF picture = pictureRect(tile, masonryLook, thumbSize);
    const QPainterPath shape = rounded(picture, pictureRadius);
    const bool fitted = state.fitted && !state.fitted->isNull();
    // An opaque fitted copy covers the whole masonry picture (its cut corners lie under the ring):
    // the backdrop would be filled, a curved path on each tile, only to be painted over.
    if (!(masonryLook && fitted && state.fittedOpaque)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(pal.surface);
        painter.drawPath(shape);
    }
    painter.save();
    // No clip to the curved outline: it turns every pixel of a scaled draw into a masked span, most of a
    // frame after a jump, when no tile has its fitted copy yet. A fitted thumbnail comes with its
    // corners rounded; the grid's frame is inset well within the outline; a picture scaled to
    // fill the masonry's frame has the corners outside the outline covered in the colour around it
    // (the ground, under the selection's tint).
    drawThumbnail(painter,
                  thumbnailFrame(tile, masonryLook ? LayoutMode::masonry : LayoutMode::grid, thumbSize),
                  state, pal, masonryLook ? ThumbContentMode::fill : ThumbContentMode::fit);
    if (masonryLook && !fitted && state.image && !state.image->isNull())
        coverCorners(painter, picture, pictureRadius,
                     state.selected ? overlaid(pal.ground, pal.accent, selectedTint) : pal.ground);

    // Each badge has a corner of its own: kind at the top left, compare at the top right, missing
    // file at the bottom left and duration at the bottom right.
    const QRectF badges = picture.adjusted(6, 6, -6, -6);
    const AssetKind kind = assetKindOrImage(asset.kind);
    if (const std::optional<QString> icon = badgeIcon(kind))
        drawChip(painter, QRectF(badges.topLeft(), QSizeF(19, 19)), 6, QColor(0, 0, 0, 140), *icon, Qt::white,
                 9);
    if (state.inCompare) {
        const QRectF chip(badges.right() - 19, badges.top(), 19, 19);
        drawChip(painter, chip, 9.5, pal.binary, QStringLiteral("checkmark"), readableForeground(pal.binary),
                 9);
    }
    if (asset.missing) {
        const QRectF chip(badges.left(), badges.bottom() - 19, 19, 19);
        drawChip(painter, chip, 9.5, pal.hard, QStringLiteral("exclamationmark.triangle.fill"), Qt::white, 9);
    }
    // Infinity would pass the comparison with zero, so finiteness is tested as well.
    if (std::isfinite(asset.duration) && asset.duration > 0) {
        const QString text = Fmt::duration(asset.duration);
        const QFontMetricsF metrics(fonts.badgeMono);
        // The chip grows with its text, 5 pixels on either side and 2 above and below, and is
        // placed from the bottom right corner so that it extends leftwards.
        const QSizeF size(metrics.horizontalAdvance(text) + 10, metrics.height() + 4);
        const QRectF chip(badges.right() - size.width(), badges.bottom() - size.height(), size.width(),
                          size.height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 153));
        painter.drawRoundedRect(chip, chip.height() / 2, chip.height() / 2);
        painter.setPen(Qt::white);
        painter.setFont(fonts.badgeMono);
        painter.drawText(chip, Qt::AlignCenter, text);
    }
    // Drops the pen, brush and font the badges left behind.
    painter.restore();

    painter.setBrush(Qt::NoBrush);
    // Selection takes precedence over compare. The pen is centred on the outline, so a 2-pixel
    // ring covers one pixel on each side of it.
    if (state.selected)
        painter.setPen(QPen(pal.accent, 2));
    else if (state.inCompare)
        painter.setPen(QPen(pal.binary, 2));
    else
        painter.setPen(QPen(pal.line, 1));
    painter.drawPath(shape);

    // Caption: marks and name, then format · size and the stars.
    double x = picture.left();
    const double right = picture.right();
    // The tooltip test repeats this 7-pixel gap and the height of the name font.
    const QRectF line1(x, picture.bottom() + 7, picture.width(), fonts.captionNameHeight);
    if (asset.storage == QLatin1String("referenced")) {
        drawSymbol(painter, QStringLiteral("bolt.horizontal.circle.fill"), pal.native, 9,
                   QRectF(x, line1.top(), 9, line1.height()));
        x += markAdvance;
    }
    // With both marks drawn, x has moved by 26, the same amount captionInput took off the name's
    // width, so the shortened name ends within the picture.
    if (!asset.parentId.isEmpty()) {
        drawSymbol(painter, QStringLiteral("arrow.triangle.branch"), pal.faint, 9,
                   QRectF(x, line1.top(), 9, line1.height()));
        x += markAdvance;
    }
    painter.setFont(fonts.captionName);
    painter.setPen(pal.ink);
    // Static text is placed by its top left corner, not by its baseline.
    painter.drawStaticText(QPointF(x, line1.top()), caption.nameText);

    const QRectF line2(picture.left(), line1.bottom() + 3, picture.width(), fonts.captionMonoHeight);
    x = line2.left();
    painter.setFont(fonts.captionMono);
    painter.setPen(pal.accent);
    painter.drawStaticText(QPointF(x, line2.top()), caption.formatText);
    // The advance already contains the gap to the next text.
    x += caption.formatAdvance;
    painter.setPen(pal.faint);
    painter.drawStaticText(QPointF(x, line2.top()), caption.dotText);
    x += caption.dotAdvance;
    painter.setPen(pal.muted);
    painter.drawStaticText(QPointF(x, line2.top()), caption.sizeText);
    const int stars = caption.input.stars;
    if (stars >= 1) {
        // Three stars start 23 pixels before the right edge. In a picture narrower than its stars
        // they start at the left edge instead and run past the right.
        double sx = std::max(picture.left(), right - starsWidth(stars));
        for (int i = 0; i < stars; ++i, sx += 8)
            drawSymbol(painter, QStringLiteral("star.fill"), pal.binary, 7,
                       QRectF(sx, line2.top(), 7, line2.height()));
    }
    painter.restore();
}

// Lays the row out from both ends: the thumbnail at the left, the columns from the right, and the
// name in whatever remains between them.
void paintRow(QPainter& painter, const QRectF& row, const Asset& asset, const TileState& state,
              const Palette& pal, const TileFonts& fonts) {
    painter.save();
    painter.setClipRect(row, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing);
    // A selected row keeps its stronger tint while the pointer is over it.
    if (state.selected)
        painter.fillRect(row, withOpacity(pal.accent, 0.14));
    else if (state.hovering)
        painter.fillRect(row, withOpacity(pal.accent, 0.05));
    // The separator starts at 66, where the name does, and leaves the space under the thumbnail
    // free.
    painter.fillRect(QRectF(row.left() + 66, row.bottom() - 1, std::max(0.0, row.width() - 66), 1), pal.line);

    // The 40-pixel thumbnail with its kind badge and ring.
    const QRectF thumb = rowThumbRect(row);
    const QPainterPath shape = rounded(thumb, 6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pal.surface);
    painter.drawPath(shape);
    painter.save();
    // A fitted copy is taken to have its corners cut already, so the costlier clip to a curved
    // path is set only for the other cases.
    if (!(state.fitted && !state.fitted->isNull())) painter.setClipPath(shape, Qt::IntersectClip);
    drawThumbnail(painter, thumb, state, pal, ThumbContentMode::fill);
    if (const std::optional<QString> icon = badgeIcon(assetKindOrImage(asset.kind)))
        drawChip(painter, QRectF(thumb.left() + 3, thumb.top() + 3, 13, 13), 4, QColor(0, 0, 0, 140), *icon,
                 Qt::white, 7);
    painter.restore();
    painter.setBrush(Qt::NoBrush);
    if (state.selected)
        painter.setPen(QPen(pal.accent, 1.5));
    else if (state.inCompare)
        painter.setPen(QPen(pal.binary, 1.5));
    else
        painter.setPen(QPen(pal.line, 1));
    painter.drawPath(shape);

    // Fixed columns from the trailing edge: file size, pixel size, format, duration.
    const QFontMetricsF mono(fonts.rowMono);
    // Marks the right edge of the next free space and moves left as columns are placed, so the
    // order of the calls is the order on screen from right to left.
    double right = row.right() - 14;
    const auto column = [&](double width, const QString& text, const QColor& color, Qt::Alignment align) {
        const QRectF box(right - width, row.top(), width, row.height());
        painter.setFont(fonts.rowMono);
        painter.setPen(color);
        painter.drawText(box, align | Qt::AlignVCenter | Qt::TextSingleLine,
                         mono.elidedText(text, Qt::ElideRight, width));
        // Moves on by the full column width even if the text is short or empty, which keeps the
        // columns of different rows aligned.
        right -= width + 12;
    };
    // In a row ending at 800 the file size spans 712 to 786, the pixel size 604 to 700 and the
    // format 538 to 592, which leaves the marker at 526.
    column(74, Fmt::bytes(asset.byteSize), pal.muted, Qt::AlignRight);
    column(96, pixelSizeText(asset), pal.muted, Qt::AlignRight);
    column(54, asset.format.toUpper(), pal.accent, Qt::AlignLeft);
    // Duration and stars take up room only where present; without them the name gets the space.
    if (std::isfinite(asset.duration) && asset.duration > 0)
        column(52, Fmt::duration(asset.duration), pal.muted, Qt::AlignRight);
    if (asset.rating >= 1) {
        const int stars = int(std::min<qint64>(asset.rating, 5));
        // The stars end at the marker: three of 7 pixels with two gaps of 1 start 23 pixels before
        // it.
        double sx = right - (stars * 7 + (stars - 1));
        for (int i = 0; i < stars; ++i, sx += 8)
            drawSymbol(painter, QStringLiteral("star.fill"), pal.binary, 7,
                       QRectF(sx, row.top(), 7, row.height()));
        // Three stars move the marker by 23 + 12 = 35 pixels.
        right -= stars * 8 - 1 + 12;
    }
    const double nameLeft = thumb.right() + 12;
    // The marker already lies 12 pixels before the last column, so adding 12 and taking 8 leaves a
    // gap of 8. With the marker at 526 and the name starting at 66, the width is 464 and the name
    // ends at 530, before a column starting at 538. A row too narrow for its columns gives a width
    // of zero.
    const double nameWidth = std::max(0.0, right - 8 - nameLeft + 12);
    painter.setFont(fonts.rowName);
    painter.setPen(pal.ink);
    const QFontMetricsF nameMetrics(fonts.rowName);
    painter.drawText(QRectF(nameLeft, row.top(), nameWidth, row.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     nameMetrics.elidedText(asset.name, Qt::ElideRight, nameWidth));
    painter.restore();
}

} // namespace tile_paint

} // namespace ostrel
