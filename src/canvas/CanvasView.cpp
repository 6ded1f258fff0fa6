#include "canvas/CanvasView.h"

#include "canvas/CanvasEmptyHint.h"
#include "canvas/CanvasImageCache.h"
#include "canvas/CanvasTextCache.h"
#include "catalog/BoardPayloads.h"
#include "store/LibraryStore.h"
#include "store/StoreCollections.h"
#include "store/StoreDeletion.h"
#include "store/StoreDisplayControls.h"
#include "store/StoreItemEdits.h"
#include "store/StoreLineage.h"
#include "store/StoreMemberships.h"
#include "store/StoreReveal.h"
#include "store/StoreImports.h"
#include "store/LiveFolderActions.h"
#include "ui/Fmt.h"
#include "ui/Icons.h"
#include "ui/ThumbCache.h"
#include "ui/Typeface.h"
#include "store/StoreItemSelection.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace ostrel {

namespace canvasdraw {

QRectF onScreen(const CanvasModel& m, const QRectF& canvasRect) {
    const double z = m.zoom();
    const QPointF at = m.toViewport(canvasRect.topLeft());
    return QRectF(at, canvasRect.size() * z);
}

QColor hexColor(const QString& hex, const QColor& fallback) {
    return hex.isEmpty() ? fallback : BoardPainter::colorFromHex(hex);
}

// A 12-point handle circle centred on `centre`.
void handle(QPainter& p, QPointF centre, const QColor& accent) {
    const QRectF circle(centre - QPointF(6, 6), QSizeF(12, 12));
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(accent);
    p.drawEllipse(circle);
}

void arrow(QPainter& p, QPointF from, QPointF to) {
    QPainterPath path(from);
    path.lineTo(to);
    const double a = std::atan2(to.y() - from.y(), to.x() - from.x());
    constexpr double spread = 2.57610597594363;
    path.moveTo(to);
    path.lineTo(to + 12 * QPointF(std::cos(a + spread), std::sin(a + spread)));
    path.moveTo(to);
    path.lineTo(to + 12 * QPointF(std::cos(a - spread), std::sin(a - spread)));
    p.drawPath(path);
}

void shadowedPlate(QPainter& p, const QRectF& r, double radius, const QColor& fill, double opacity) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(255 * opacity)));
    p.drawRoundedRect(r.translated(0, 1.5), radius, radius);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

void icon(QPainter& p, const QString& symbol, const QColor& colour, QRectF at, qreal dpr) {
    const int size = int(std::lround(std::min(at.width(), at.height())));
    if (size <= 0) return;
    p.drawPixmap(at.topLeft(), Icons::pixmap(symbol, colour, size, dpr));
}

void roundedBorder(QPainter& p, const QRectF& r, double radius, const QColor& colour) {
    p.setPen(QPen(colour, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// The body of one element kind (notes, swatches, frames, links, to-do lists, sub-boards) inside its
// on-screen rectangle. Text sizes are points and do not follow the zoom.
void body(QPainter& p, const CanvasModel& m, const CanvasElement& e, const QRectF& r, const Palette& pal,
          bool editing, bool selected, int subboardCount, qreal dpr, CanvasTextCache& texts) {
    const auto kind = canvasElementKindFromRaw(e.kind).value_or(CanvasElementKind::note);
    QPainterPath clip;
    switch (kind) {
    case CanvasElementKind::note: {
        shadowedPlate(p, r, 8, QColor(0xFF, 0xF3, 0xC4), 0.1);
        roundedBorder(p, r, 8, QColor(0, 0, 0, 20));
        if (editing) break;
        p.setFont(Typeface::sans(13));
        const bool empty = e.text.isEmpty();
        p.setPen(QColor(0, 0, 0, empty ? 89 : 217));
        p.save();
        p.setClipRect(r);
        texts.draw(p, e.id + QStringLiteral(":note"), r.adjusted(8, 8, -8, -8), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                   empty ? QStringLiteral("Double-click to edit") : e.text);
        p.restore();
        break;
    }
    case CanvasElementKind::swatch: {
        const QString hex = e.color.isEmpty() ? QStringLiteral("C9CDD3") : e.color;
        shadowedPlate(p, r, 8, pal.surface, 0.1);
        clip.addRoundedRect(r, 8, 8);
        p.save();
        p.setClipPath(clip);
        p.fillRect(QRectF(r.left(), r.top(), r.width(), std::max(0.0, r.height() - 24)), BoardPainter::colorFromHex(hex));
        const QRectF bar(r.left(), r.bottom() - 24, r.width(), 24);
        p.fillRect(bar, pal.surface);
        p.setPen(pal.ink);
        p.setFont(Typeface::mono(10));
        texts.draw(p, e.id + QStringLiteral(":hex"), bar.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   u'#' + hex.toUpper());
        if (selected) {
            const QRectF well(r.right() - 32, r.bottom() - 21, 24, 18);
            p.setPen(QPen(pal.line, 1));
            p.setBrush(BoardPainter::colorFromHex(hex));
            p.drawRoundedRect(well.adjusted(3, 2, -3, -2), 4, 4);
        }
        p.restore();
        roundedBorder(p, r, 8, pal.line);
        break;
    }
    case CanvasElementKind::frame: {
        const QColor c = hexColor(e.color, pal.accent);
        QColor tint = c;
        tint.setAlphaF(0.045);
        QColor edge = c;
        edge.setAlphaF(0.5);
        QPen pen(edge, 1.5);
        pen.setDashPattern({7 / 1.5, 5 / 1.5});
        p.setPen(pen);
        p.setBrush(tint);
        p.drawRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
        if (editing) break;
        p.setPen(c);
        p.setFont(Typeface::sans(12, QFont::DemiBold));
        texts.draw(p, e.id + QStringLiteral(":label"), r.adjusted(10, 6, -10, -6), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   e.text.isEmpty() ? QStringLiteral("Frame") : e.text);
        break;
    }
    case CanvasElementKind::link: {
        shadowedPlate(p, r, 8, pal.surface, 0.1);
        roundedBorder(p, r, 8, pal.line);
        const QRectF inner = r.adjusted(10, 8, -10, -8);
        icon(p, QStringLiteral("link"), pal.accent, QRectF(inner.left(), r.center().y() - 7, 14, 14), dpr);
        if (editing) break;
        const bool empty = e.text.isEmpty();
        p.setPen(empty ? pal.muted : pal.ink);
        p.setFont(Typeface::sans(12.5));
        const QRectF text(inner.left() + 22, inner.top(), std::max(0.0, inner.width() - 22 - (empty ? 0 : 26)),
                          inner.height());
        p.save();
        p.setClipRect(r);
        texts.draw(p, e.id + QStringLiteral(":link"), text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
                   empty ? QStringLiteral("Double-click to set a URL") : e.text);
        p.restore();
        if (!empty)
            icon(p, QStringLiteral("arrow.up.right.square"), pal.muted,
                 QRectF(r.right() - 24, r.center().y() - 7, 14, 14), dpr);
        break;
    }
    case CanvasElementKind::subboard: {
        QColor fill = pal.accent;
        fill.setAlphaF(0.06);
        QColor edge = pal.accent;
        edge.setAlphaF(0.35);
        shadowedPlate(p, r, 8, pal.surface, 0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, 8, 8);
        roundedBorder(p, r, 8, edge);
        const QRectF inner = r.adjusted(11, 11, -11, -11);
        icon(p, QStringLiteral("square.on.square.dashed"), pal.accent, QRectF(inner.topLeft(), QSizeF(15, 15)), dpr);
        p.save();
        p.setClipRect(r);
        if (!editing) {
            p.setPen(pal.ink);
            p.setFont(Typeface::sans(13, QFont::DemiBold));
            texts.draw(p, e.id + QStringLiteral(":title"), QRectF(inner.left() + 22, inner.top() - 1, inner.width() - 22, 36),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                       e.text.isEmpty() ? QStringLiteral("Sub-board") : e.text);
        }
        p.setFont(Typeface::sans(11));
        p.setPen(pal.muted);
        texts.draw(p, e.id + QStringLiteral(":count"), inner, Qt::AlignLeft | Qt::AlignBottom,
                   QString::number(subboardCount) + (subboardCount == 1 ? QStringLiteral(" item") : QStringLiteral(" items")));
        p.setFont(Typeface::sans(11, QFont::Medium));
        p.setPen(pal.accent);
        texts.draw(p, e.id + QStringLiteral(":open"), inner, Qt::AlignRight | Qt::AlignBottom, QStringLiteral("Open ↗"));
        p.restore();
        break;
    }
    case CanvasElementKind::todo: {
        const CanvasModel::TodoLayout layout = m.todoLayout(e);
        const QRectF plate(r.topLeft(), QSizeF(r.width(), layout.height));
        shadowedPlate(p, plate, 8, pal.surface, 0.1);
        roundedBorder(p, plate, 8, pal.line);
        p.save();
        p.setClipRect(plate);
        icon(p, QStringLiteral("checklist"), pal.accent, QRectF(layout.header.left(), layout.header.center().y() - 6, 12, 12), dpr);
        p.setPen(pal.ink);
        p.setFont(Typeface::sans(12.5, QFont::DemiBold));
        texts.draw(p, e.id + QStringLiteral(":header"), layout.header.adjusted(18, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   e.text.isEmpty() ? QStringLiteral("To-do") : e.text);
        const std::vector<TodoItem>& items = *m.todoItemsOf(e);
        const std::optional<QString>& focused = m.focusedTodoItem();
        for (size_t i = 0; i < layout.rows.size() && i < items.size(); ++i) {
            const TodoItem& item = items[i];
            const CanvasModel::TodoLayout::Row& row = layout.rows[i];
            icon(p, item.d ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"),
                 item.d ? pal.accent : pal.faint, row.check, dpr);
            if (focused == e.id + u':' + item.id) continue; // the row's field is shown instead
            QFont f = Typeface::sans(12);
            f.setStrikeOut(item.d);
            p.setFont(f);
            p.setPen(item.t.isEmpty() || item.d ? pal.faint : pal.ink);
            texts.draw(p, e.id + u':' + item.id, row.text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                       item.t.isEmpty() ? QStringLiteral("item") : item.t);
            icon(p, QStringLiteral("xmark"), pal.faint, row.remove, dpr);
        }
        icon(p, QStringLiteral("plus"), pal.muted, QRectF(layout.add.left(), layout.add.center().y() - 4.5, 9, 9), dpr);
        p.setPen(pal.muted);
        p.setFont(Typeface::sans(11));
        texts.draw(p, e.id + QStringLiteral(":add"), layout.add.adjusted(14, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Add Item"));
        p.restore();
        break;
    }
    case CanvasElementKind::connector:
    case CanvasElementKind::drawing: break;
    }
}

} // namespace canvasdraw

CanvasView::CanvasView(LibraryStore& store, const QString& collectionId, QWidget* parent,
                       std::shared_ptr<CanvasImageCache> images)
    : QAbstractScrollArea(parent), store_(store), model_(std::make_unique<CanvasModel>(store)),
      images_(images ? std::move(images) : std::make_shared<CanvasImageCache>()),
      texts_(std::make_unique<CanvasTextCache>()) {
    connect(images_.get(), &CanvasImageCache::levelReady, viewport(), qOverload<>(&QWidget::update));
    zoomSettle_ = new QTimer(this);
    zoomSettle_->setSingleShot(true);
    zoomSettle_->setInterval(180);
    connect(zoomSettle_, &QTimer::timeout, this, [this] {
        texts_->setZooming(false);
        sprites_.clear();
        spriteBytes_ = 0;
        viewport()->update();
    });
    setObjectName(QStringLiteral("canvasView"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setMouseTracking(false);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents, false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grabGesture(Qt::PinchGesture);
    model_->setThumbLookup([](const QString& key) { return ThumbCache::shared().image(key).value_or(QImage()); });
    QPointer<CanvasView> self(this);
    model_->setSavePanel([self](const QString& name, bool pdf, std::function<void(std::optional<QString>)> done) {
        if (!self) return;
        // Not modal to the window: the board stays editable while the panel is open.
        auto* dialog = new QFileDialog(self->window(), pdf ? QStringLiteral("Export Board as PDF")
                                                           : QStringLiteral("Export Board as PNG"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setWindowModality(Qt::NonModal);
        dialog->setNameFilter(pdf ? QStringLiteral("PDF (*.pdf)") : QStringLiteral("PNG image (*.png)"));
        dialog->setDefaultSuffix(pdf ? QStringLiteral("pdf") : QStringLiteral("png"));
        dialog->selectFile(name);
        auto answered = std::make_shared<bool>(false);
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& path) {
            *answered = true;
            done(path);
        });
        QObject::connect(dialog, &QFileDialog::rejected, dialog, [done, answered] {
            if (!*answered) done(std::nullopt);
        });
        dialog->open();
    });
    connect(model_.get(), &CanvasModel::changed, this, &CanvasView::modelChanged);
    connect(model_.get(), &CanvasModel::scrolled, this, [this] {
        syncScrollBars();
        viewport()->update();
    });
    connect(model_.get(), &CanvasModel::editingChanged, this, &CanvasView::showEditor);
    connect(model_.get(), &CanvasModel::panModeChanged, this, &CanvasView::updatePanCursor);
    connect(model_.get(), &CanvasModel::previewRequested, this, [this](const QString&) {
        store_.display().previewSelected();
    });
    connect(&store_.boards().bridge(), &BoardBridge::handToolChanged, this, &CanvasView::updatePanCursor);
    connect(model_.get(), &CanvasModel::openLinkRequested, this, [](const QUrl& url) { openExternalURL(url); });
    connect(model_.get(), &CanvasModel::colorWellRequested, this, [this](const QString& id, const QString& hex) {
        // Not modal: every change of the colour goes to the element while the panel is open.
        auto* dialog = new QColorDialog(BoardPainter::colorFromHex(hex), window());
        dialog->setObjectName(QStringLiteral("canvasColorDialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::NonModal);
        QPointer<CanvasModel> m(model_.get());
        connect(dialog, &QColorDialog::currentColorChanged, dialog, [m, id](const QColor& c) {
            if (!m || !c.isValid()) return;
            const QColor rgb = c.toRgb();
            m->colorChanged(id, QString::asprintf("%02X%02X%02X", int(std::lround(rgb.redF() * 255)),
                                                  int(std::lround(rgb.greenF() * 255)),
                                                  int(std::lround(rgb.blueF() * 255))));
        });
        dialog->show();
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int x) {
        if (!syncing_) model_->setScrollOrigin(QPointF(x, model_->scrollOrigin().y()));
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int y) {
        if (!syncing_) model_->setScrollOrigin(QPointF(model_->scrollOrigin().x(), y));
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) model_->setSpaceHeld(false);
    });
    hint_ = new CanvasEmptyHint(*model_, viewport());
    hint_->hide();
    qApp->installEventFilter(this);
    model_->setCollectionId(collectionId);
}

CanvasView::~CanvasView() {
    qApp->removeEventFilter(this);
    retire();
}

void CanvasView::retire() {
    if (retired_) return;
    retired_ = true;
    qApp->removeEventFilter(this);
    if (panCursorPushed_) {
        QGuiApplication::restoreOverrideCursor();
        panCursorPushed_ = false;
    }
    if (appeared_) model_->disappear();
}

void CanvasView::setThemePalette(const Palette& palette) {
    palette_ = palette;
    hint_->setThemePalette(palette);
    viewport()->update();
}

QWidget* CanvasView::editor() const {
    return editor_;
}

void CanvasView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    if (appeared_ || retired_) return;
    appeared_ = true;
    model_->setViewportSize(viewport()->size());
    model_->appear();
    syncScrollBars();
    modelChanged();
    setFocus(Qt::OtherFocusReason);
}

void CanvasView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    model_->setViewportSize(viewport()->size());
    modelChanged();
    placeEditor();
}

void CanvasView::scrollContentsBy(int, int) {
    viewport()->update();
    placeEditor();
}

void CanvasView::syncScrollBars() {
    const QSizeF doc = model_->documentSize();
    const QSize view = viewport()->size();
    const QPointF origin = model_->scrollOrigin();
    syncing_ = true;
    horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(doc.width())) - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setSingleStep(24);
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(doc.height())) - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(24);
    horizontalScrollBar()->setValue(int(std::lround(origin.x())));
    verticalScrollBar()->setValue(int(std::lround(origin.y())));
    syncing_ = false;
}

void CanvasView::modelChanged() {
    syncScrollBars();
    const bool empty = model_->order().empty() && model_->elements().empty() && !model_->collectionId().isEmpty();
    hint_->setVisible(empty);
    if (empty) {
        hint_->adjustSize();
        hint_->move(viewport()->rect().center() - hint_->rect().center());
    }
    placeEditor();
    viewport()->update();
}

void CanvasView::updatePanCursor() {
    const bool pan = model_->panMode() && !retired_;
    if (pan && !panCursorPushed_) {
        QGuiApplication::setOverrideCursor(Qt::OpenHandCursor);
        panCursorPushed_ = true;
    } else if (!pan && panCursorPushed_) {
        QGuiApplication::restoreOverrideCursor();
        panCursorPushed_ = false;
    }
}

QPainterPath CanvasView::strokePath(const CanvasElement& e, const std::shared_ptr<const Stroke>& stroke, double zoom) {
    StrokePath& cached = strokePaths_[e.id];
    if (cached.stroke == stroke && cached.zoom == zoom && cached.size == QSizeF(e.w, e.h)) return cached.path;
    if (strokePaths_.size() > 4 * qsizetype(model_->elements().size()) + 64) {
        strokePaths_.clear();
        return strokePath(e, stroke, zoom);
    }
    // In points from the element's corner at this zoom, with points closer than half a point to the
    // last one kept left out: they change no pixel, and a long stroke seen small has thousands of them.
    QPainterPath path;
    QPointF last;
    bool first = true;
    const size_t n = stroke->pts.size();
    for (size_t i = 0; i < n; ++i) {
        const auto& pt = stroke->pts[i];
        if (pt.size() < 2) continue;
        const QPointF at(pt[0] * e.w * zoom, pt[1] * e.h * zoom);
        if (first) {
            path.moveTo(at);
            first = false;
        } else if (i + 1 == n || std::abs(at.x() - last.x()) + std::abs(at.y() - last.y()) >= 0.5) {
            path.lineTo(at);
        } else {
            continue;
        }
        last = at;
    }
    cached = {stroke, zoom, QSizeF(e.w, e.h), path};
    return path;
}

void CanvasView::drawSprite(QPainter& p, const SpriteState& state, const QRectF& r, double pad, qreal dpr,
                            const std::function<void(QPainter&)>& draw) {
    if (!texts_->zooming()) {
        draw(p);
        return;
    }
    // While the zoom moves, each element is drawn once into an image and that image is scaled for the
    // following steps; it is drawn again when it would be scaled past twice or half its size, and
    // everything is drawn exactly once the zoom settles.
    const double z = model_->zoom();
    const auto found = sprites_.constFind(state.element.id);
    if (found != sprites_.constEnd() && found->state.sameLook(state) && z / found->zoom <= 2 && z / found->zoom >= 0.5) {
        const double k = z / found->zoom;
        const QRectF target(r.left() - found->pad * k, r.top() - found->pad * k, found->image.width() / dpr * k,
                            found->image.height() / dpr * k);
        const bool smooth = p.testRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(target, found->image);
        p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
        return;
    }
    const QSize pixels(int(std::ceil((r.width() + 2 * pad) * dpr)), int(std::ceil((r.height() + 2 * pad) * dpr)));
    const qint64 bytes = qint64(pixels.width()) * pixels.height() * 4;
    if (pixels.isEmpty() || bytes > spriteByteCap / 8) {
        draw(p); // too large to keep: drawn as it is
        return;
    }
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter into(&image);
        into.setRenderHints(p.renderHints());
        into.translate(pad - r.left(), pad - r.top());
        draw(into);
    }
    if (found != sprites_.constEnd()) spriteBytes_ -= found->image.sizeInBytes();
    if (spriteBytes_ + bytes > spriteByteCap) {
        sprites_.clear();
        spriteBytes_ = 0;
    }
    p.drawImage(QPointF(r.left() - pad, r.top() - pad), image);
    spriteBytes_ += bytes;
    sprites_.insert(state.element.id, Sprite{state, z, pad, std::move(image)});
}

QImage CanvasView::cardImage(const QString& id, double pixels) {
    const auto asset = model_->assetsByID().value(id);
    if (!asset) return {};
    const QString path = store_.libraryRoot() + QStringLiteral("/assets/") + id + QStringLiteral("/thumbnail.png");
    const QString key = ThumbCache::key(path, asset->contentHash.hex());
    if (auto image = ThumbCache::shared().image(key)) return images_->image(key, *image, pixels);
    if (!requested_.contains(key)) {
        requested_.insert(key);
        QPointer<QWidget> port(viewport());
        ThumbCache::shared().request(key, path, this, [port](const ThumbCache::Result&) {
            if (port) port->update();
        });
    }
    return {};
}

void CanvasView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), palette_.ground);
    if (model_->collectionId().isEmpty()) return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    CanvasModel& m = *model_;
    const double z = m.zoom();
    if (paintedZoom_ != 0 && z != paintedZoom_) {
        // The zoom is moving: text keeps its layouts, scaled, until it settles.
        texts_->setZooming(true);
        zoomSettle_->start();
    }
    paintedZoom_ = z;
    const QRectF view(QPointF(0, 0), QSizeF(viewport()->size()));

    // The background pattern: marks on whole multiples of 24 canvas units, 2-point dots or hairlines.
    const QString background = store_.canvasBackground();
    const double step = 24 * z;
    if (background != QLatin1String("plain") && step > 6) {
        QColor mark = palette_.faint;
        mark.setAlphaF(0.28);
        const QPointF rep = m.scrollRep();
        const double x0 = rep.x() - std::ceil(rep.x() / step) * step;
        const double y0 = rep.y() - std::ceil(rep.y() / step) * step;
        if (background == QLatin1String("dots")) {
            // One row of dots is drawn, then stamped down the viewport: a far-out zoom shows tens of
            // thousands of dots, and every row is the same.
            const qreal dpr = devicePixelRatioF();
            QImage row(QSize(int(std::ceil((view.width() + 2) * dpr)), int(std::ceil(4 * dpr))),
                       QImage::Format_ARGB32_Premultiplied);
            row.setDevicePixelRatio(dpr);
            row.fill(Qt::transparent);
            {
                QPainter r(&row);
                r.setRenderHint(QPainter::Antialiasing);
                r.setPen(Qt::NoPen);
                r.setBrush(mark);
                for (double x = x0; x < view.width(); x += step)
                    r.drawEllipse(QRectF(x, 1, 2, 2));
            }
            for (double y = y0; y < view.height(); y += step)
                p.drawImage(QPointF(-1, std::round((y - 2) * dpr) / dpr), row);
        } else {
            p.setPen(QPen(mark, 0.5));
            for (double x = x0; x < view.width(); x += step)
                p.drawLine(QPointF(x, 0), QPointF(x, view.height()));
            for (double y = y0; y < view.height(); y += step)
                p.drawLine(QPointF(0, y), QPointF(view.width(), y));
        }
    }

    const QSet<QString>& selectedCards = store_.selectedIDs();
    const QSet<QString>& selectedElems = m.selectedElementIDs();
    const std::optional<QString> sole = m.soleSelectedElement();
    const QRectF reach = view.adjusted(-40, -40, 40, 40);
    const qreal dpr = devicePixelRatioF();
    auto kindOfElement = [](const CanvasElement& e) {
        return canvasElementKindFromRaw(e.kind).value_or(CanvasElementKind::note);
    };
    // Only the elements near the viewport are looked at (a drawing's pen reaches 20 points out).
    const double out = 20 / z;
    const QRectF canvasReach = QRectF(m.toCanvas(reach.topLeft()), reach.size() / z).adjusted(-out, -out, out, out);
    std::vector<const CanvasElement*> near;
    for (int i : m.elementsNear(canvasReach))
        near.push_back(&m.elements()[size_t(i)]);
    auto drawElement = [&](const CanvasElement& e) {
        QRectF r = canvasdraw::onScreen(m, CanvasSpace::elementBox(e));
        const auto kind = kindOfElement(e);
        if (kind == CanvasElementKind::todo) r.setHeight(m.todoLayout(e).height);
        if (!r.intersects(reach)) return;
        const bool editing = m.editingElement() == e.id;
        const bool selected = selectedElems.contains(e.id);
        int count = 0;
        if (kind == CanvasElementKind::subboard)
            if (const auto target = m.subboardTarget(e.id)) count = store_.folderCounts().value(*target);
        const SpriteState state{e, r.size(), editing, selected, count};
        drawSprite(p, state, r, 24, dpr, [&](QPainter& into) {
            canvasdraw::body(into, m, e, r, palette_, editing, selected, count, dpr, *texts_);
            if (selected) {
                into.setPen(QPen(palette_.accent, 2));
                into.setBrush(Qt::NoBrush);
                into.drawRoundedRect(r, 8, 8);
            }
        });
    };
    // Frames beneath the cards.
    for (const CanvasElement* e : near)
        if (kindOfElement(*e) == CanvasElementKind::frame) drawElement(*e);
    // Cards.
    for (const QString& id : m.visibleIDs()) {
        const QRectF r = canvasdraw::onScreen(m, m.cardRect(id));
        if (!r.intersects(reach)) continue;
        const bool selected = selectedCards.contains(id);
        canvasdraw::shadowedPlate(p, r, 10, palette_.surface, 0.12);
        const QRectF inner = r.adjusted(6, 6, -6, -6);
        const QImage image = cardImage(id, std::max(inner.width(), inner.height()) * dpr);
        if (!image.isNull()) {
            // Small cards are drawn without smoothing: at that size it cannot be seen and it costs most.
            p.setRenderHint(QPainter::SmoothPixmapTransform, r.width() >= 64);
            const QSizeF size = QSizeF(image.size()).scaled(inner.size(), Qt::KeepAspectRatio);
            p.drawImage(QRectF(inner.center() - QPointF(size.width() / 2, size.height() / 2), size), image);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(selected ? palette_.accent : palette_.line, selected ? 2 : 1));
        p.drawRoundedRect(r, 10, 10);
    }
    // Notes, swatches, links, to-do lists and sub-boards above the cards.
    for (const CanvasElement* e : near) {
        const auto kind = kindOfElement(*e);
        if (kind != CanvasElementKind::frame && kind != CanvasElementKind::connector && kind != CanvasElementKind::drawing)
            drawElement(*e);
    }
    // Connectors, then drawings.
    for (const CanvasElement* e : near) {
        if (kindOfElement(*e) != CanvasElementKind::connector) continue;
        const QPointF s = m.toViewport(QPointF(e->x, e->y)), t = m.toViewport(QPointF(e->x + e->w, e->y + e->h));
        if (!QRectF(s, t).normalized().adjusted(-12, -12, 12, 12).intersects(reach)) continue;
        p.setPen(QPen(canvasdraw::hexColor(e->color, palette_.ink), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        canvasdraw::arrow(p, s, t);
    }
    for (const CanvasElement* e : near) {
        if (kindOfElement(*e) != CanvasElementKind::drawing) continue;
        const QRectF r = canvasdraw::onScreen(m, CanvasSpace::elementBox(*e));
        if (!r.adjusted(-20, -20, 20, 20).intersects(reach)) continue;
        const bool selected = selectedElems.contains(e->id);
        const auto stroke = m.strokeOf(*e);
        const double pad = std::max(24.0, stroke ? stroke->width * z : 0.0);
        drawSprite(p, SpriteState{*e, r.size(), false, selected, 0}, r, pad, dpr, [&](QPainter& into) {
            if (selected) {
                into.setPen(QPen(palette_.accent, 1.5));
                into.setBrush(Qt::NoBrush);
                into.drawRoundedRect(r, 4, 4);
            }
            if (!stroke) return;
            into.setPen(QPen(canvasdraw::hexColor(e->color, palette_.ink), stroke->width * z, Qt::SolidLine,
                             Qt::RoundCap, Qt::RoundJoin));
            into.setBrush(Qt::NoBrush);
            into.translate(r.topLeft());
            into.drawPath(strokePath(*e, stroke, z));
            into.translate(-r.topLeft());
        });
    }
    // Handles: a selected card's corner, the one selected element's corner or a connector's ends.
    for (const QString& id : m.selectedByZ())
        canvasdraw::handle(p, canvasdraw::onScreen(m, m.cardRect(id)).bottomRight() - QPointF(2, 2), palette_.accent);
    if (sole) {
        const CanvasElement* e = m.element(*sole);
        const auto kind = kindOfElement(*e);
        if (kind == CanvasElementKind::connector) {
            for (const QPointF end : {QPointF(e->x, e->y), QPointF(e->x + e->w, e->y + e->h)})
                canvasdraw::handle(p, m.toViewport(end), palette_.accent);
            const QPointF middle = m.toViewport(QPointF(e->x + e->w / 2, e->y + e->h / 2));
            p.setPen(QPen(palette_.line, 1));
            p.setBrush(BoardPainter::colorFromHex(e->color.isEmpty() ? QStringLiteral("5A6472") : e->color));
            p.drawRoundedRect(QRectF(middle - QPointF(9, 6), QSizeF(18, 12)), 3, 3);
        } else if (kind != CanvasElementKind::drawing && m.editingElement() != e->id) {
            canvasdraw::handle(p, canvasdraw::onScreen(m, CanvasSpace::elementBox(*e)).bottomRight() - QPointF(2, 2),
                               palette_.accent);
        }
    }
    // The pen's unfinished stroke, the marquee and the snap guides.
    const QPointF rep = m.scrollRep();
    if (m.drawing() && m.penPoints().size() >= 2) {
        QPainterPath path(m.penPoints().front() + rep);
        for (size_t i = 1; i < m.penPoints().size(); ++i)
            path.lineTo(m.penPoints()[i] + rep);
        p.setPen(QPen(palette_.ink, 3 * z, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    if (const auto marquee = m.marquee()) {
        QColor fill = palette_.accent, edge = palette_.accent;
        fill.setAlphaF(0.1);
        edge.setAlphaF(0.7);
        p.setPen(QPen(edge, 1));
        p.setBrush(fill);
        p.drawRect(marquee->translated(rep));
    }
    QColor guide(0xF2, 0x4E, 0x9E);
    guide.setAlphaF(0.8);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (const auto gx = m.snapGuideX()) p.fillRect(QRectF(rep.x() + *gx * z, rep.y(), 1, m.contentH()), guide);
    if (const auto gy = m.snapGuideY()) p.fillRect(QRectF(rep.x(), rep.y() + *gy * z, m.contentW(), 1), guide);
}

// ---- Pointer ---------------------------------------------------------------------------------------------

void CanvasView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) return;
    model_->press(event->position(), event->modifiers(), 1);
}

void CanvasView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    model_->press(event->position(), event->modifiers(), 2);
}

void CanvasView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    model_->drag(event->position(), event->modifiers());
}

void CanvasView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    model_->release(event->position(), event->modifiers());
}

bool CanvasView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // The canvas's own keys win over the window's shortcuts while it has focus.
        auto* key = static_cast<QKeyEvent*>(event);
        const int k = key->key();
        const bool command = key->modifiers() & Qt::ControlModifier;
        const bool canvasKey = !model_->isEditingText() &&
                               ((command && (k == Qt::Key_Z || k == Qt::Key_D || k == Qt::Key_C || k == Qt::Key_V)) ||
                                k == Qt::Key_Backspace || k == Qt::Key_Delete || k == Qt::Key_F ||
                                k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Up || k == Qt::Key_Down);
        if (canvasKey) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::BeginNativeGesture) {
            pinchMagnification_ = 1;
            pinchStart_ = viewport()->mapFromGlobal(gesture->globalPosition());
        } else if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            pinchMagnification_ *= 1 + gesture->value();
            if (std::abs(pinchMagnification_ - 1) >= 0.01) model_->magnify(pinchMagnification_, pinchStart_);
        } else if (gesture->gestureType() == Qt::EndNativeGesture) {
            model_->endMagnify();
        }
        return true;
    }
    default: break;
    }
    return QAbstractScrollArea::event(event);
}

bool CanvasView::eventFilter(QObject* watched, QEvent* event) {
    if (retired_) return false;
    if (watched == editor_ && event->type() == QEvent::FocusOut && editorFor_.startsWith(QLatin1String("todo:"))) {
        // Typing into an entry ends when the keyboard goes elsewhere.
        const QString key = editorFor_.mid(5);
        QPointer<CanvasModel> m(model_.get());
        QTimer::singleShot(0, this, [m, key] {
            if (m && m->focusedTodoItem() == key) m->setFocusedTodoItem(std::nullopt);
        });
        return false;
    }
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Space || key->isAutoRepeat()) break;
        if (event->type() == QEvent::KeyRelease) {
            model_->setSpaceHeld(false);
            break;
        }
        QWidget* focus = QApplication::focusWidget();
        const bool typing = qobject_cast<QLineEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
                            qobject_cast<QTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus);
        if (isVisible() && window()->isActiveWindow() && !typing && !model_->isEditingText())
            model_->setSpaceHeld(true);
        break; // never consumed
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (!(wheel->modifiers() & Qt::ControlModifier) || !store_.boards().bridge().boardOpen()) break;
        auto* target = qobject_cast<QWidget*>(watched);
        if (!target || (target != viewport() && !viewport()->isAncestorOf(target))) break;
        const double delta =
            !wheel->pixelDelta().isNull() ? wheel->pixelDelta().y() : wheel->angleDelta().y() / 120.0 * 8;
        model_->zoomAtCursor(delta, viewport()->mapFromGlobal(wheel->globalPosition()));
        return true; // the zoom is the wheel's whole effect
    }
    default: break;
    }
    return false;
}

void CanvasView::keyPressEvent(QKeyEvent* event) {
    if (model_->keyPressed(event->key(), event->modifiers(), QDateTime::currentMSecsSinceEpoch())) {
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// ---- Drops -----------------------------------------------------------------------------------------------

void CanvasView::dragEnterEvent(QDragEnterEvent* event) {
    event->acceptProposedAction();
}

void CanvasView::dragMoveEvent(QDragMoveEvent* event) {
    event->acceptProposedAction();
}

void CanvasView::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    if (!paths.isEmpty()) store_.imports().importURLs(paths);
    event->acceptProposedAction();
}

// ---- Editing ---------------------------------------------------------------------------------------------

void CanvasView::showEditor() {
    const auto& editing = model_->editingElement();
    const auto& todo = model_->focusedTodoItem();
    const QString want = editing ? QStringLiteral("edit:") + *editing
                         : todo  ? QStringLiteral("todo:") + *todo
                                 : QString();
    if (want == editorFor_ && (editor_ || want.isEmpty())) return;
    if (editor_) {
        editor_->hide();
        editor_->deleteLater();
    }
    editor_ = nullptr;
    editorFor_ = want;
    if (want.isEmpty()) {
        // The canvas takes its keys again once typing ended.
        QTimer::singleShot(0, this, [this] {
            if (!model_->isEditingText() && isVisible()) setFocus(Qt::OtherFocusReason);
        });
        viewport()->update();
        return;
    }
    if (todo && !editing) {
        const QString elementId = todo->section(u':', 0, 0);
        const QString itemId = todo->section(u':', 1);
        const CanvasElement* e = model_->element(elementId);
        if (!e) return;
        QString text;
        bool done = false;
        for (const TodoItem& item : BoardPayloads::decodeTodo(e->extra))
            if (item.id == itemId) {
                text = item.t;
                done = item.d;
            }
        auto* line = new QLineEdit(viewport());
        line->setObjectName(QStringLiteral("canvasTodoEditor"));
        line->setFrame(false);
        line->setFont(Typeface::sans(12));
        line->setPlaceholderText(QStringLiteral("item"));
        QPalette pal = line->palette();
        pal.setColor(QPalette::Base, palette_.surface);
        pal.setColor(QPalette::Text, done ? palette_.faint : palette_.ink);
        line->setPalette(pal);
        line->setText(text);
        QPointer<CanvasModel> m(model_.get());
        connect(line, &QLineEdit::textEdited, this,
                [m, elementId, itemId](const QString& t) { if (m) m->setTodoItemText(elementId, itemId, t); });
        // Return belongs to the row: another entry, or the end of typing on an empty one.
        connect(line, &QLineEdit::returnPressed, this,
                [m, elementId, itemId] { if (m) m->todoReturn(elementId, itemId); });
        line->installEventFilter(this);
        editor_ = line;
    } else {
        const CanvasElement* e = model_->element(*editing);
        if (!e) return;
        const auto kind = canvasElementKindFromRaw(e->kind).value_or(CanvasElementKind::note);
        if (kind == CanvasElementKind::note) {
            auto* text = new QPlainTextEdit(viewport());
            text->setObjectName(QStringLiteral("canvasNoteEditor"));
            text->setFrameShape(QFrame::NoFrame);
            text->setFont(Typeface::sans(13));
            QPalette pal = text->palette();
            pal.setColor(QPalette::Base, QColor(0xFF, 0xF3, 0xC4));
            pal.setColor(QPalette::Text, QColor(0x10, 0x12, 0x16)); // the paper is light in both schemes
            text->setPalette(pal);
            text->setPlainText(model_->editBuffer());
            connect(text, &QPlainTextEdit::textChanged, this,
                    [this, text] { model_->setEditBuffer(text->toPlainText()); });
            editor_ = text;
        } else {
            // Frames, links and sub-boards: one line; Return does not end the edit.
            auto* line = new QLineEdit(viewport());
            line->setObjectName(QStringLiteral("canvasLabelEditor"));
            line->setFrame(false);
            line->setFont(kind == CanvasElementKind::frame      ? Typeface::sans(12, QFont::DemiBold)
                          : kind == CanvasElementKind::subboard ? Typeface::sans(13, QFont::DemiBold)
                                                                : Typeface::sans(12.5));
            line->setPlaceholderText(kind == CanvasElementKind::frame      ? QStringLiteral("Frame")
                                     : kind == CanvasElementKind::subboard ? QStringLiteral("Sub-board")
                                                                           : QStringLiteral("https://…"));
            line->setText(model_->editBuffer());
            connect(line, &QLineEdit::textEdited, this, [this](const QString& t) { model_->setEditBuffer(t); });
            editor_ = line;
        }
    }
    placeEditor();
    editor_->show();
    editor_->setFocus(Qt::OtherFocusReason);
    viewport()->update();
}

void CanvasView::placeEditor() {
    if (!editor_ || editorFor_.isEmpty()) return;
    if (editorFor_.startsWith(QLatin1String("todo:"))) {
        const QString key = editorFor_.mid(5);
        const CanvasElement* e = model_->element(key.section(u':', 0, 0));
        if (!e) return;
        for (const CanvasModel::TodoLayout::Row& row : model_->todoLayout(*e).rows)
            if (row.id == key.section(u':', 1)) editor_->setGeometry(row.text.adjusted(-2, -1, 0, 1).toAlignedRect());
        return;
    }
    const CanvasElement* e = model_->element(editorFor_.mid(5));
    if (!e) return;
    const QRectF r = canvasdraw::onScreen(*model_, CanvasSpace::elementBox(*e));
    const auto kind = canvasElementKindFromRaw(e->kind).value_or(CanvasElementKind::note);
    QRectF at = r.adjusted(6, 6, -6, -6);
    if (kind == CanvasElementKind::frame) at = QRectF(r.left() + 10, r.top() + 6, std::max(80.0, r.width() - 20), 22);
    if (kind == CanvasElementKind::link)
        at = QRectF(r.left() + 32, r.center().y() - 11, std::max(80.0, r.width() - 42), 22);
    if (kind == CanvasElementKind::subboard)
        at = QRectF(r.left() + 33, r.top() + 8, std::max(80.0, r.width() - 44), 22);
    editor_->setGeometry(at.toAlignedRect());
}

// ---- Menus -----------------------------------------------------------------------------------------------

void CanvasView::contextMenuEvent(QContextMenuEvent* event) {
    if (model_->collectionId().isEmpty()) return;
    const CanvasModel::Hit hit = model_->hitAt(event->pos());
    if (hit.target == CanvasModel::Target::card || hit.target == CanvasModel::Target::cardHandle)
        cardMenu(hit.id, event->globalPos());
    else if (hit.target == CanvasModel::Target::element || hit.target == CanvasModel::Target::elementHandle ||
             hit.target == CanvasModel::Target::connectorStart || hit.target == CanvasModel::Target::connectorEnd)
        elementMenu(hit.id, event->globalPos());
}

void CanvasView::popupMenu(const QString& objectName, const QPoint& globalPos,
                           const std::function<void(QMenu&)>& fill) {
    auto* menu = new QMenu(this);
    menu->setObjectName(objectName);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fill(*menu);
    menu->popup(globalPos);
}

void CanvasView::elementMenu(const QString& id, const QPoint& globalPos) {
    if (!model_->element(id)) return;
    popupMenu(QStringLiteral("canvasElementMenu"), globalPos, [this, id](QMenu& menu) { fillElementMenu(menu, id); });
}

void CanvasView::fillElementMenu(QMenu& menu, const QString& id) {
    const CanvasElement* e = model_->element(id);
    if (!e) return;
    const auto kind = canvasElementKindFromRaw(e->kind).value_or(CanvasElementKind::note);
    QPointer<CanvasModel> m(model_.get());
    if (kind == CanvasElementKind::note)
        menu.addAction(QStringLiteral("Edit Text"), &menu, [m, id] { if (m) m->beginEditNote(id); });
    if (kind == CanvasElementKind::subboard) {
        menu.addAction(QStringLiteral("Open Sub-Board"), &menu, [m, id] { if (m) m->openSubboard(id); });
        menu.addAction(QStringLiteral("Rename"), &menu, [m, id] { if (m) m->beginEditNote(id); });
        menu.addSeparator();
    }
    menu.addAction(QStringLiteral("Duplicate"), &menu, [m, id] { if (m) m->duplicateElement(id); });
    menu.addAction(QStringLiteral("Bring to Front"), &menu, [m, id] { if (m) m->restackElement(id, true); });
    menu.addAction(QStringLiteral("Send to Back"), &menu, [m, id] { if (m) m->restackElement(id, false); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Delete"), &menu, [m, id] { if (m) m->deleteElement(id); });
}

void CanvasView::cardMenu(const QString& id, const QPoint& globalPos) {
    popupMenu(QStringLiteral("canvasCardMenu"), globalPos, [this, id](QMenu& menu) { fillCardMenu(menu, id); });
}

void CanvasView::fillCardMenu(QMenu& menu, const QString& id) {
    // Built from the state of this moment; the actions keep the targets and the item of this moment.
    LibraryStore& store = store_;
    QPointer<CanvasModel> m(model_.get());
    const QStringList targets = model_->cardMenuTargets(id);
    const qsizetype n = targets.size();
    const std::shared_ptr<const Asset> item = model_->assetsByID().value(id);
    bool allReferenced = true;
    for (const QString& t : targets) {
        const auto a = model_->assetsByID().value(t);
        if (!a || a->storage != QLatin1String("referenced")) allReferenced = false;
    }
    menu.addAction(QStringLiteral("Bring to Front"), &menu, [m, targets] { if (m) m->restackCards(targets, true); });
    menu.addAction(QStringLiteral("Send to Back"), &menu, [m, targets] { if (m) m->restackCards(targets, false); });
    menu.addSeparator();
    if (n == 1 && item) {
        menu.addAction(QStringLiteral("Preview"), &menu, [&store, id] {
            store.itemSelection().selectSingle(id);
            store.display().previewSelected();
        });
        menu.addAction(store.compareSelection().contains(id) ? QStringLiteral("Remove from Compare")
                                                             : QStringLiteral("Add to Compare"),
                       &menu, [&store, id] { store.display().toggleCompare(id); });
        const Asset copy = *item;
        menu.addAction(QStringLiteral("Reveal in File Manager"), &menu,
                       [&store, copy] { store.reveal().revealInFinder(copy); });
        if (item->missing) {
            // Relinking is the live folders' operation, reached through the store like the grid's menu.
            QAction* relink = menu.addAction(QStringLiteral("Relink…"), &menu, [&store, id] {
                if (LiveFolderActions* actions = store.liveFolderActions()) actions->relinkAsset(id);
            });
            relink->setEnabled(store.liveFolderActions() != nullptr);
        }
        menu.addSeparator();
    }
    if (n >= 2) {
        QHash<QString, AssetPtr> known;
        for (auto it = model_->assetsByID().constBegin(); it != model_->assetsByID().constEnd(); ++it)
            known.insert(it.key(), it.value());
        menu.addAction(QStringLiteral("Reveal in File Manager"), &menu,
                       [&store, targets, known] { store.reveal().revealAllInFinder(targets, known); });
        menu.addSeparator();
    }
    auto collectionButtons = [&store](QMenu& into, std::function<void(const QString&)> choose) {
        const QHash<QString, QString>& labels = store.collections().pickerLabels();
        for (const Folder& f : store.collections().foldersForPicker()) {
            const QString id = f.id;
            into.addAction(labels.value(f.id, f.name), &into, [choose, id] { choose(id); });
        }
    };
    QMenu* add = menu.addMenu(n == 1 ? QStringLiteral("Add to Collection") : QStringLiteral("Add All to Collection"));
    collectionButtons(*add, [&store, targets](const QString& to) { store.memberships().addMembership(targets, to); });
    QMenu* move = menu.addMenu(n == 1 ? QStringLiteral("Move to Collection") : QStringLiteral("Move All to Collection"));
    collectionButtons(*move, [m, targets](const QString& to) { if (m) m->moveCardsTo(targets, to); });
    QMenu* rate = menu.addMenu(n == 1 ? QStringLiteral("Rate") : QStringLiteral("Rate All"));
    for (int value = 0; value <= 5; ++value)
        rate->addAction(value == 0 ? QStringLiteral("No Rating") : QString(value, QChar(0x2605)), rate,
                        [&store, targets, value] {
                            for (const QString& t : targets)
                                store.itemEdits().setRating(t, value);
                        });
    if (item && item->storage == QLatin1String("referenced")) {
        // The live folders' conversion; it copies only the referenced items among the targets.
        QAction* copyIn = menu.addAction(QStringLiteral("Copy into Library"), &menu, [&store, targets] {
            if (LiveFolderActions* actions = store.liveFolderActions()) actions->copyIntoLibrary(targets);
        });
        copyIn->setEnabled(store.liveFolderActions() != nullptr);
    }
    if (n >= 2) {
        menu.addAction(QStringLiteral("Group as Variations"), &menu,
                       [&store, targets] { store.lineage().groupAsVariations(targets); });
        menu.addAction(QStringLiteral("Group by Prompt"), &menu,
                       [&store, targets] { store.lineage().groupByPrompt(targets); });
    }
    if (n == 1 && item && store.lineage().isLinked(*item))
        menu.addAction(QStringLiteral("Show Variations"), &menu, [&store, id] { store.lineage().setLineageAssetID(id); });
    if (item && !item->parentId.isEmpty())
        menu.addAction(QStringLiteral("Clear Derived From"), &menu,
                       [&store, id] { store.lineage().setParent({id}, std::nullopt); });
    menu.addSeparator();
    menu.addAction(n == 1 ? QStringLiteral("Remove from Collection")
                          : QStringLiteral("Remove ") + QString::number(n) + QStringLiteral(" from Collection"),
                   &menu, [m, targets] { if (m) m->removeCardsFromBoard(targets); });
    menu.addAction(QStringLiteral("Remove from All Collections…"), &menu,
                   [&store, targets] { store.memberships().requestRemoveFromAllCollections(targets); });
    menu.addAction(allReferenced ? QStringLiteral("Remove from Ostrel…") : QStringLiteral("Delete from Library…"),
                   &menu, [&store, targets] { store.deletion().requestDeleteFromLibrary(targets); });
}

} // namespace ostrel
