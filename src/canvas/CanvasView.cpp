/*
 * Puts a board on screen and turns what the user does to it into calls on the CanvasModel, which
 * holds the board, zoom and scroll origin. Pointer, key, wheel and pinch events go to the model;
 * its signals come back as scroll bar updates, repaints or an editor widget laid over the
 * viewport. paintEvent() splits the exposed region into areas for paintArea(), which draws cards,
 * elements and pen drawings through drawSprite() and its kept pictures. Zoom state is shared by
 * painting, the text cache and the settle timer, so paint order matters. retire() ends the view's
 * work once, at the latest in the destructor.
 */
#include "canvas/CanvasView.h"

#include "canvas/CanvasEmptyHint.h"
#include "canvas/CanvasImageCache.h"
#include "canvas/CanvasPainter.h"
#include "canvas/CanvasTextCache.h"
#include "catalog/BoardPayloads.h"
#include "store/LibraryStore.h"
#include "store/StoreBoards.h"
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
#include <QPaintEvent>
#include <QRegion>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace ostrel {

// Wires the model's signals before setCollectionId(), so what loading the board reports finds the
// handlers and the hint widget in place. An image cache passed in is shared with whoever else
// holds it; with null the view makes its own.
CanvasView::CanvasView(LibraryStore& store, const QString& collectionId, QWidget* parent,
                       std::shared_ptr<CanvasImageCache> images)
    : QAbstractScrollArea(parent), store_(store), model_(std::make_unique<CanvasModel>(store)),
      images_(images ? std::move(images) : std::make_shared<CanvasImageCache>()),
      texts_(std::make_unique<CanvasTextCache>()) {
    connect(images_.get(), &CanvasImageCache::levelReady, this, &CanvasView::picturesArrived);
    zoomSettle_ = new QTimer(this);
    zoomSettle_->setSingleShot(true);
    // paintEvent() restarts this single shot at each frame whose zoom differs from the last, so it
    // fires 180 ms after the zoom last moved, not after it began.
    zoomSettle_->setInterval(180);
    connect(zoomSettle_, &QTimer::timeout, this, [this] {
        // The kept pictures are drawn again at this zoom, a few each frame (see drawSprite).
        texts_->setZooming(false);
        viewport()->update();
    });
    setObjectName(QStringLiteral("canvasView"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    // The viewport covers the scroll area and is what a drag meets, so it must accept drops too;
    // the scroll area then passes its drag events to the handlers below.
    viewport()->setAcceptDrops(true);
    viewport()->setMouseTracking(false);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents, false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grabGesture(Qt::PinchGesture);
    // An export draws each card from the picture at hand: the shared thumbnail, else the largest level
    // this canvas keeps; it reads the file itself when neither is large enough.
    model_->setThumbLookup([images = images_](const QString& key) {
        // The lambda holds the cache by shared pointer rather than through the view, so the lookup
        // works for as long as the model or an export keeps it.
        if (std::optional<QImage> thumb = ThumbCache::shared().image(key)) return *thumb;
        return images->held(key, CanvasImageCache::largestLevel);
    });
    model_->setScenePainter(CanvasPainter::forExport(palette_));
    // The panel callback belongs to the model and may be called when the view is gone, so it holds
    // the view weakly.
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
        // Shared by the two handlers below so that `done` hears one answer: a chosen path marks it
        // answered, and a rejection reports "no file" only if no path came first.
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
        followScroll();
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
        auto* dialog = new QColorDialog(colorFromHex(hex), window());
        dialog->setObjectName(QStringLiteral("canvasColorDialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::NonModal);
        // The dialog is a child of the window, not of this view, so it can outlive the model; the
        // weak pointer turns later colour changes into nothing.
        QPointer<CanvasModel> m(model_.get());
        connect(dialog, &QColorDialog::currentColorChanged, dialog, [m, id](const QColor& c) {
            if (!m || !c.isValid()) return;
            // A colour picked in another model, such as HSV, is converted first so the three
            // channels read as RGB. Each runs from 0 to 1 and is rounded to a byte: 1.0 gives FF,
            // 0.5 gives 127.5, rounded to 128, so 80.
            const QColor rgb = c.toRgb();
            m->colorChanged(id, QString::asprintf("%02X%02X%02X", int(std::lround(rgb.redF() * 255)),
                                                  int(std::lround(rgb.greenF() * 255)),
                                                  int(std::lround(rgb.blueF() * 255))));
        });
        dialog->show();
    });
    // The bars drive the model, one axis each, with the other axis taken from the model so its
    // fraction survives. Values that syncScrollBars() sets are skipped, since they came from the
    // model.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int x) {
        if (!syncing_) model_->setScrollOrigin(QPointF(x, model_->scrollOrigin().y()));
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int y) {
        if (!syncing_) model_->setScrollOrigin(QPointF(model_->scrollOrigin().x(), y));
    });
    // The release of the space bar goes to another application once this one is inactive, so the
    // hand would stay on if the key were not let go here.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) model_->setSpaceHeld(false);
    });
    hint_ = new CanvasEmptyHint(*model_, viewport());
    hint_->hide();
    // Installed on the application, not the viewport: the space bar and Ctrl+wheel must be seen
    // when another widget has the focus or lies under the pointer.
    qApp->installEventFilter(this);
    // Last on purpose: modelChanged() uses hint_ and the scroll bars, so both have to be ready
    // before the model has a board to report.
    model_->setCollectionId(collectionId);
}

CanvasView::~CanvasView() {
    qApp->removeEventFilter(this);
    retire();
}

// Ends the view's part in the application: the event filter, a pushed cursor and the model's
// appearance. It may be called ahead of the destructor, and a second call does nothing.
void CanvasView::retire() {
    if (retired_) return;
    // Set before the rest, because updatePanCursor() and eventFilter() read it: a signal raised by
    // disappear() below can no longer push the hand cursor again.
    retired_ = true;
    qApp->removeEventFilter(this);
    if (panCursorPushed_) {
        QGuiApplication::restoreOverrideCursor();
        panCursorPushed_ = false;
    }
    // Pairs with appear() in showEvent(); a view that was never shown has nothing to take back.
    if (appeared_) model_->disappear();
}

void CanvasView::setThemePalette(const Palette& palette) {
    palette_ = palette;
    // The export painter is built from a palette, so a new palette needs a new painter; the one
    // set before would go on exporting in the earlier colours.
    model_->setScenePainter(CanvasPainter::forExport(palette_));
    hint_->setThemePalette(palette);
    viewport()->update();
}

QWidget* CanvasView::editor() const {
    return editor_;
}

// The first show starts the model; later shows, and shows after retire(), leave it alone. The
// viewport size is given before appear() so the model starts with the real one.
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
    // The scroll ranges, page steps and the centred hint all depend on the viewport's size, so a
    // resize takes the same path as a change of the board.
    modelChanged();
    placeEditor();
}

// Replaces the base handler, which would repaint the whole viewport and undo the saving made in
// followScroll(). The editor is a child widget at viewport coordinates, so it is put back over its
// element.
void CanvasView::scrollContentsBy(int, int) {
    // The model's scroll origin moved with the bar: its signal repaints (followScroll).
    placeEditor();
}

void CanvasView::followScroll() {
    // A pan at one zoom moves what is painted by whole pixels: the window system moves those pixels and
    // only the strip that comes into view is painted. Anything else is painted whole.
    const QPointF origin = model_->scrollOrigin();
    // Measured from the origin last put on screen, not from the model's previous one. Several
    // moves before a paint therefore add up to one right distance.
    const QPointF d = origin - paintedOrigin_;
    const qreal dpr = devicePixelRatioF();
    // Pixels can be moved only by whole amounts: the distance in points must be whole and so must
    // the pixel ratio, as 1 point at a ratio of 1.5 is a pixel and a half. A move of a full
    // viewport or more leaves nothing worth keeping.
    const bool whole = std::abs(d.x() - std::round(d.x())) < 1e-6 && std::abs(d.y() - std::round(d.y())) < 1e-6 &&
                       dpr == std::round(dpr) && std::abs(d.x()) < viewport()->width() &&
                       std::abs(d.y()) < viewport()->height();
    // QWidget::scroll() moves child widgets along with the pixels, so it is not used while the
    // centred hint shows. A changed zoom has no pixels to reuse.
    if (paintedZoom_ == model_->zoom() && whole && !hint_->isVisible()) {
        // The content goes against the origin: an origin 10 points further right moves the pixels
        // 10 points left.
        viewport()->scroll(-int(std::round(d.x())), -int(std::round(d.y())));
        // The screen now stands for this origin although no paint has run yet; without this the
        // next scroll would count the same distance again.
        paintedOrigin_ = origin;
    } else {
        viewport()->update();
    }
    // The editor travelled with the scrolled pixels or stayed where it was, depending on the
    // branch, so its place is worked out anew for both.
    placeEditor();
}

// Copies the model's document size and scroll origin into the two bars. It never writes to the
// model.
void CanvasView::syncScrollBars() {
    const QSizeF doc = model_->documentSize();
    const QSize view = viewport()->size();
    const QPointF origin = model_->scrollOrigin();
    // Setting a range or value makes the bars emit valueChanged, whose handlers would write whole
    // numbers back and cost the model the fraction of its origin.
    syncing_ = true;
    // The range is what the document has beyond the viewport, rounded up so the last part of a
    // point can be reached: 1500.4 wide in a view of 800 gives 1501 - 800 = 701. A document
    // smaller than the view gives 0, and the bar hides.
    horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(doc.width())) - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setSingleStep(24);
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(doc.height())) - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(24);
    // Set after the ranges, because a bar clamps its value to the range it has at that moment.
    horizontalScrollBar()->setValue(int(std::lround(origin.x())));
    verticalScrollBar()->setValue(int(std::lround(origin.y())));
    syncing_ = false;
}

// Brings everything beside the model in line with it: bars, hint, editor and picture. The bars
// come first, as showing or hiding one can change the viewport the hint is centred in.
void CanvasView::modelChanged() {
    syncScrollBars();
    // An unset collection is not an empty board, so it shows no hint; paintEvent() fills it with
    // plain ground.
    const bool empty = model_->order().empty() && model_->elements().empty() && !model_->collectionId().isEmpty();
    hint_->setVisible(empty);
    if (empty) {
        hint_->adjustSize();
        hint_->move(viewport()->rect().center() - hint_->rect().center());
    }
    placeEditor();
    viewport()->update();
}

// Override cursors form a stack shared by the whole application, so each push needs exactly one
// pop. The flag keeps this at one entry however often the pan mode or hand tool reports a change.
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

// The path of a drawing at one zoom, kept per element and made again when the stroke object, zoom
// or size differs. `stroke` must not be null, as it is dereferenced here.
QPainterPath CanvasView::strokePath(const CanvasElement& e, const std::shared_ptr<const Stroke>& stroke, double zoom) {
    StrokePath& cached = strokePaths_[e.id];
    // Strokes are compared by pointer, which is quick but relies on a changed stroke coming as a
    // new object. Position is not compared, since the path is measured from the drawing's own
    // corner.
    if (cached.stroke == stroke && cached.zoom == zoom && cached.size == QSizeF(e.w, e.h)) return cached.path;
    // Deleted drawings leave entries behind, so the table is emptied once it passes four per
    // element plus 64: with 10 elements, past 104. Clearing leaves `cached` dangling, hence the
    // fresh call, which finds a small table and goes straight on.
    if (strokePaths_.size() > 4 * qsizetype(model_->elements().size()) + 64) {
        strokePaths_.clear();
        return strokePath(e, stroke, zoom);
    }
    cached = {stroke, zoom, QSizeF(e.w, e.h), CanvasPainter::strokePath(e, *stroke, zoom)};
    return cached.path;
}

// `r` is the item's rectangle in viewport points, `pad` how far its drawing reaches past that, and
// `draw` paints it in viewport coordinates. Entries are keyed by id, which cards, elements and
// drawings share. spriteBytes_ must equal the summed size of the kept images, so each insertion
// and removal adjusts it.
void CanvasView::drawSprite(QPainter& p, const SpriteState& state, const QRectF& r, double pad, qreal dpr,
                            const std::function<void(QPainter&)>& draw, const std::function<void(QPainter&)>& quick) {
    // Each card and element is drawn once into a picture of its own, and that picture is put on the
    // screen in the frames that follow: a pan at one zoom draws nothing again. A picture drawn at
    // another zoom, with another card image or while the zoom moved is replaced within a budget of time
    // per frame (the rest in the frames after), so the settling after a zoom never redraws a screenful
    // at once; meanwhile `quick` stands in, or else the old picture, scaled. Only a picture of another
    // look (text, size, selection) or none at all, with no stand-in, is drawn at once.
    const double z = model_->zoom();
    const bool zooming = texts_->zooming();
    // The picture lies on whole device pixels; the drawing keeps its place within the first one.
    const QPointF corner(std::floor((r.left() - pad) * dpr) / dpr, std::floor((r.top() - pad) * dpr) / dpr);
    // The part of a device pixel lost to rounding down. At a ratio of 2, left 10.3 and pad 3, the
    // edge 7.3 is pixel 14.6, so the corner is 7.0 and the phase 0.3. A picture drawn at another
    // phase would sit visibly off, so the phase is part of the match below.
    const QPointF phase = QPointF(r.left() - pad, r.top() - pad) - corner;
    const auto found = sprites_.find(state.element.id);
    const bool usable = found != sprites_.end() && found->state.sameLook(state) && found->dpr == dpr;
    if (usable) {
        // Stamped even when the picture is out of date, because the item is on screen and the
        // eviction below goes by this number.
        found->frame = frameNumber_;
        // Good to use as it is: same zoom, same card image and same place within the pixel. A
        // rough picture, made while the zoom moved and so perhaps with scaled text, counts only
        // until the zoom settles.
        const bool exact = found->zoom == z && found->picture == state.picture && !(found->rough && !zooming) &&
                           std::abs(found->phase.x() - phase.x()) < 0.01 && std::abs(found->phase.y() - phase.y()) < 0.01;
        if (exact) {
            p.drawImage(corner, found->image);
            return;
        }
    }
    if (zooming || madeThisFrameNs_ > spriteBudgetNs) {
        if (quick) {
            quick(p);
            // Noted for another paint only once the zoom is at rest; during a zoom the settle
            // timer asks for the whole viewport anyway.
            if (!zooming) stale_ += QRect(corner.toPoint(), QSize(int(std::ceil(r.width() + 2 * pad + 1)),
                                                                  int(std::ceil(r.height() + 2 * pad + 1))));
            return;
        }
        if (usable) {
            // The old picture begins pad + phase points before the item's corner, measured at its
            // own zoom, so that offset grows with the picture. From zoom 1 to 1.5 with pad 4,
            // phase 0.3 and the item at 100, it starts at 100 - 4.3 * 1.5 = 93.55.
            const double k = z / found->zoom;
            const QRectF target(r.left() - (found->pad + found->phase.x()) * k, r.top() - (found->pad + found->phase.y()) * k,
                                found->image.width() / dpr * k, found->image.height() / dpr * k);
            const bool smooth = p.testRenderHint(QPainter::SmoothPixmapTransform);
            // Smoothing costs time and shows little on a picture under 64 points wide or in a
            // passing zoom frame. The painter's own setting is put back after the image, as the
            // painter goes on to other items.
            p.setRenderHint(QPainter::SmoothPixmapTransform, !zooming && target.width() >= 64);
            p.drawImage(target, found->image);
            p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
            if (!zooming) stale_ += target.toAlignedRect(); // drawn again in a following frame
            return;
        }
    }
    // The extra point leaves room for the phase, which shifts the drawing right and down by less
    // than a pixel. An item of 200 by 100 points with pad 4 at a ratio of 2 takes 418 by 218
    // pixels, or 364,496 bytes.
    const QSize pixels(int(std::ceil((r.width() + 2 * pad + 1) * dpr)), int(std::ceil((r.height() + 2 * pad + 1) * dpr)));
    const qint64 bytes = qint64(pixels.width()) * pixels.height() * 4;
    // One picture may take at most an eighth of the cap, so a single huge item zoomed in cannot
    // push out all the others.
    if (pixels.isEmpty() || bytes > spriteByteCap / 8) {
        draw(p); // too large to keep: drawn as it is
        return;
    }
    QElapsedTimer making;
    making.start();
    // The new image's memory is not initialised, so it is cleared before painting. With the pixel
    // ratio set on it, the painter below works in points, as on the viewport.
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter into(&image);
        into.setRenderHints(p.renderHints());
        // `draw` paints at viewport coordinates; this shift brings the item's padded corner to the
        // phase position inside the image. The block ends the painter before the image is used.
        into.translate(-corner);
        draw(into);
    }
    // Counted after the fact, so the picture that crosses the budget is still finished and the
    // next ones are put off.
    madeThisFrameNs_ += making.nsecsElapsed();
    // The insertion at the end replaces this entry, so its bytes leave the sum now. `found` must
    // not be used beyond this point, since the evictions below can invalidate it.
    if (found != sprites_.end()) spriteBytes_ -= found->image.sizeInBytes();
    // The entry about to be replaced is passed over in the sweep because its bytes are already out
    // of the sum; counting them twice would let the table grow past the cap.
    if (spriteBytes_ + bytes > spriteByteCap) {
        // Past the cap: what has left the screen goes (not drawn since the viewport was last painted
        // whole).
        for (auto it = sprites_.begin(); it != sprites_.end();)
            if (it->frame < wholeFrame_ && it.key() != state.element.id) {
                spriteBytes_ -= it->image.sizeInBytes();
                it = sprites_.erase(it);
            } else {
                ++it;
            }
        // The item's own entry is removed before the others are summed, for the same reason, which
        // brings the count back to zero before the table is cleared.
        if (spriteBytes_ + bytes > spriteByteCap) {
            // The screen alone needs more: everything is drawn anew from here.
            sprites_.remove(state.element.id);
            for (const Sprite& kept : std::as_const(sprites_))
                spriteBytes_ -= kept.image.sizeInBytes();
            sprites_.clear();
        }
    }
    // Drawn before the insertion, which moves the image away.
    p.drawImage(corner, image);
    spriteBytes_ += bytes;
    // The zoom flag is stored as `rough`, so a picture made during a zoom is made once more after
    // it.
    sprites_.insert(state.element.id, Sprite{state, z, pad, dpr, phase, state.picture, zooming, frameNumber_, std::move(image)});
}

// Takes the keys whose pictures the image cache has finished and finds their cards through
// cardOfKey_, which cardImage() fills. Keys of cards this view has not asked for are passed over.
void CanvasView::picturesArrived(const QStringList& keys) {
    // Only the cards on screen whose picture came are painted again.
    const CanvasModel& m = *model_;
    const QRect port = viewport()->rect();
    QRegion dirty;
    for (const QString& key : keys) {
        const QString id = cardOfKey_.value(key);
        if (id.isEmpty()) continue;
        const QRectF box = m.cardRect(id);
        const double pad = CanvasPainter::cardPad;
        // The card's rectangle in viewport points, widened by its shadow and border and rounded
        // outwards, so no edge keeps old pixels.
        const QRect r = QRectF(m.toViewport(box.topLeft()), box.size() * m.zoom()).adjusted(-pad, -pad, pad, pad).toAlignedRect();
        if (r.intersects(port)) dirty += r;
        // Past 64 rectangles one repaint of the viewport is simpler than tracking the pieces, and
        // the remaining keys are covered by it.
        if (dirty.rectCount() > 64) {
            viewport()->update();
            return;
        }
    }
    if (!dirty.isEmpty()) viewport()->update(dirty);
}

// The picture for a card about `pixels` long on its longer side, from the image cache; a card
// without an item record gets a null image. When a better level is ready, the cache's signal leads
// to picturesArrived().
QImage CanvasView::cardImage(const QString& id, double pixels) {
    const auto asset = model_->assetsByID().value(id);
    if (!asset) return {};
    // The file and key are made once per item record, not on every frame.
    CardSource& source = cardSources_[id];
    // Records are compared by pointer, so an edited item that arrives as a new record gets its key
    // made again, this time from its current content hash. Another library root changes the path
    // for the same id.
    if (source.asset != asset || source.root != store_.libraryRoot()) {
        source.asset = asset;
        source.root = store_.libraryRoot();
        source.path = source.root + QStringLiteral("/assets/") + id + QStringLiteral("/thumbnail.png");
        source.key = ThumbCache::key(source.path, asset->contentHash.hex());
        cardOfKey_.insert(source.key, id);
    }
    return images_->image(source.key, source.path, pixels);
}

// Draws the exposed region and does the bookkeeping the other methods rely on: the origin and zoom
// on screen for followScroll(), and the frame counters for drawSprite().
void CanvasView::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    // Only the part asked for is drawn (a strip after a pan); the rest of the viewport keeps its pixels.
    const QRectF view = QRectF(event->rect()).intersected(QRectF(QPointF(0, 0), QSizeF(viewport()->size())));
    // Kept as a member because paintArea() tests items against the exact region, not its bounding
    // rectangle.
    paintRegion_ = event->region();
    // Recorded before the early return too, so a later scroll is measured from what this paint
    // showed.
    paintedOrigin_ = model_->scrollOrigin();
    if (model_->collectionId().isEmpty()) {
        p.fillRect(view, palette_.ground);
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    CanvasModel& m = *model_;
    const double z = m.zoom();
    // A paintedZoom_ of 0 does not count as a zoom step, so a first paint keeps its text at full
    // quality.
    if (paintedZoom_ != 0 && z != paintedZoom_) {
        // The zoom is moving: text keeps its layouts, scaled, until it settles.
        texts_->setZooming(true);
        // Starting a running timer begins its interval again, which holds the settling off while
        // steps keep coming.
        zoomSettle_->start();
    }
    paintedZoom_ = z;
    // A paint of the whole viewport shows which cards are on screen: picture work for the others is
    // dropped. A strip painted after a pan leaves the rest of the screen as it was.
    ++frameNumber_;
    // Nothing of the viewport lies outside the region, so this frame touches what is on screen and
    // older entries can be told by their frame number. After a partial paint that would be wrong:
    // visible items outside the strip were not stamped.
    if ((QRegion(viewport()->rect()) - event->region()).isEmpty()) {
        images_->beginFrame();
        wholeFrame_ = frameNumber_;
    }
    // The budget is per frame and shared by all areas painted below, so it is reset here and not
    // in paintArea().
    madeThisFrameNs_ = 0;
    // Filled by drawSprite() and asked for at the end through a queued call, which runs after this
    // paint is over; an update from inside it would belong to the paint in progress. If the
    // viewport is destroyed first, the call is dropped.
    stale_ = QRegion();
    // scrollRep() is where canvas point (0, 0) lies in the viewport, so the painter maps a canvas
    // point by multiplying by the zoom and adding it.
    const CanvasPainter painter(palette_, *texts_, z, m.scrollRep(), devicePixelRatioF());
    // A region of a few rectangles (the strips a pan uncovers) is drawn a rectangle at a time, each
    // looking only at what meets it; a region of many, at once.
    const QRect port = viewport()->rect();
    if (paintRegion_.rectCount() <= 4) {
        for (const QRect& area : paintRegion_) {
            p.save();
            p.setClipRect(area);
            paintArea(p, painter, QRectF(area & port));
            p.restore();
        }
    } else {
        paintArea(p, painter, view);
    }
    // Pictures left out of date for lack of time are drawn again in the next frames.
    if (!stale_.isEmpty())
        QMetaObject::invokeMethod(viewport(), [port = viewport(), stale = stale_] { port->update(stale); },
                                  Qt::QueuedConnection);
}

// Paints one area bottom to top: background, frames, cards, other elements, connectors, drawings,
// handles, then the unfinished gestures. The background covers what was there, so whatever
// overlaps the area must be drawn again.
void CanvasView::paintArea(QPainter& p, const CanvasPainter& painter, const QRectF& view) {
    CanvasModel& m = *model_;
    const double z = painter.zoom();
    const qreal dpr = devicePixelRatioF();
    const QPointF rep = m.scrollRep();
    painter.background(p, store_.canvasBackground(), view, &dotRow_);

    const QSet<QString>& selectedCards = store_.selectedIDs();
    const QSet<QString>& selectedElems = m.selectedElementIDs();
    const std::optional<QString> sole = m.soleSelectedElement();
    // Wider than the area by 40 points, since shadows, rings and handles stick out of the
    // rectangles tested against it.
    const QRectF reach = view.adjusted(-40, -40, 40, 40);
    // Only the elements near the viewport are looked at (a drawing's pen reaches 20 points out).
    const double out = 20 / z;
    // The same margin in canvas units, for the model's lookup. At zoom 2 an area 800 wide reaches
    // 880 points, or 440 units, plus 10 at each side for 20 points of pen, so 460.
    const QRectF canvasReach = QRectF(m.toCanvas(reach.topLeft()), reach.size() / z).adjusted(-out, -out, out, out);
    struct Near {
        const CanvasElement* e;
        CanvasElementKind kind;
    };
    // Points into the model's elements, so the list holds only while they stay unchanged, that is,
    // for this paint.
    std::vector<Near> near;
    for (int i : m.elementsNear(canvasReach)) {
        const CanvasElement& e = m.elements()[size_t(i)];
        near.push_back({&e, CanvasPainter::kindOf(e)});
    }
    const QString focusedTodo = m.focusedTodoItem().value_or(QString());
    auto drawElement = [&](const CanvasElement& e, CanvasElementKind kind) {
        CanvasPainter::ElementState state;
        if (kind == CanvasElementKind::todo) state.todoItems = m.todoItemsOf(e).get();
        const QRectF r = painter.elementRect(e, state.todoItems);
        const double pad = CanvasPainter::elementPad;
        // Two tests: the wide one drops what is far away, the padded one what does not touch the
        // exposed region. The second matters for a region of scattered rectangles, where much of
        // the bounding area needs no drawing.
        if (!r.intersects(reach) || !paintRegion_.intersects(r.adjusted(-pad, -pad, pad, pad).toAlignedRect())) return;
        state.editing = m.editingElement() == e.id;
        state.selected = selectedElems.contains(e.id);
        state.focusedTodo = focusedTodo;
        if (kind == CanvasElementKind::subboard)
            if (const auto target = m.subboardTarget(e.id)) state.subboardCount = store_.folderCounts().value(*target);
        // What a kept picture is compared by. The sub-board count is part of it, so a count that
        // changes on its own still leads to a new picture.
        const SpriteState look{e, r.size(), state.editing, state.selected, state.subboardCount};
        drawSprite(p, look, r, CanvasPainter::elementPad, dpr, [&](QPainter& into) { painter.element(into, e, r, state); });
    };
    auto drawLayer = [&](CanvasPainter::Layer layer) {
        for (const Near& n : near)
            if (CanvasPainter::layerOf(n.kind) == layer) drawElement(*n.e, n.kind);
    };
    // Frames go beneath the cards, so cards laid on a frame stay visible; the remaining boxed
    // elements follow after the cards.
    drawLayer(CanvasPainter::Layer::frames);
    // The cards that meet what is drawn, in draw order.
    for (int i : m.cardsNear(canvasReach)) {
        const QString& id = m.order()[size_t(i)];
        const QRectF box = m.cardRect(id);
        const QRectF r = painter.onScreen(box);
        const double pad = CanvasPainter::cardPad;
        if (!r.intersects(reach) || !paintRegion_.intersects(r.adjusted(-pad, -pad, pad, pad).toAlignedRect())) continue;
        // The size asked for follows the card's size on screen, so zooming in requests a larger
        // picture.
        const QImage picture = cardImage(id, painter.cardImagePixels(r));
        // A card has no CanvasElement, so one is filled with just its id and size to fit the
        // sprite table.
        SpriteState look;
        look.element.id = id;
        look.element.w = box.width();
        look.element.h = box.height();
        look.size = r.size();
        look.selected = selectedCards.contains(id);
        // The cache key differs from one image to the next, so when a sharper picture arrives the
        // kept sprite no longer counts as exact and is drawn again within the budget.
        look.picture = picture.cacheKey();
        auto quick = [&](QPainter& into) { painter.card(into, r, picture, look.selected, true); };
        if (texts_->zooming()) {
            // Each step of a zoom shows every card at a new size: drawn straight, picture unsmoothed.
            quick(p);
            continue;
        }
        drawSprite(p, look, r, CanvasPainter::cardPad, dpr,
                   [&](QPainter& into) { painter.card(into, r, picture, look.selected); }, quick);
    }
    // Boxed elements cover the cards; connectors and then drawings come over both, so a line drawn
    // between two cards is not hidden by them.
    drawLayer(CanvasPainter::Layer::elements);
    for (const Near& n : near)
        if (n.kind == CanvasElementKind::connector && painter.connectorMeets(*n.e, reach)) painter.connector(p, *n.e);
    for (const Near& n : near) {
        if (n.kind != CanvasElementKind::drawing) continue;
        const CanvasElement& e = *n.e;
        const QRectF r = painter.elementRect(e, nullptr);
        if (!r.adjusted(-20, -20, 20, 20).intersects(reach)) continue;
        const bool selected = selectedElems.contains(e.id);
        // May be null for an element whose stroke cannot be had. The painter and drawingPad() take
        // it as a pointer, but strokePath() needs a real one and is called only then.
        const auto stroke = m.strokeOf(e);
        drawSprite(p, SpriteState{e, r.size(), false, selected, 0}, r, painter.drawingPad(stroke.get()), dpr,
                   [&](QPainter& into) {
                       painter.drawing(into, e, r, selected, stroke.get(), stroke ? strokePath(e, stroke, z) : QPainterPath());
                   });
    }
    // Handles: a selected card's corner, the one selected element's corner or a connector's ends.
    for (const QString& id : m.selectedByZ())
        painter.handle(p, painter.onScreen(m.cardRect(id)).bottomRight() - QPointF(2, 2));
    // Resize handles and the connector's colour mark are for a single selected element, as
    // dragging a corner has no one meaning for several.
    if (sole) {
        const CanvasElement* e = m.element(*sole);
        const auto kind = CanvasPainter::kindOf(*e);
        if (kind == CanvasElementKind::connector) {
            for (const QPointF end : {QPointF(e->x, e->y), QPointF(e->x + e->w, e->y + e->h)})
                painter.handle(p, m.toViewport(end));
            // A connector's w and h are the way from its start to its end, so half of each gives
            // the middle. The 18 by 12 mark is centred there by stepping back 9 and 6.
            const QPointF middle = m.toViewport(QPointF(e->x + e->w / 2, e->y + e->h / 2));
            p.setPen(QPen(palette_.line, 1));
            p.setBrush(colorFromHex(e->color.isEmpty() ? QStringLiteral("5A6472") : e->color));
            p.drawRoundedRect(QRectF(middle - QPointF(9, 6), QSizeF(18, 12)), 3, 3);
        } else if (kind != CanvasElementKind::drawing && m.editingElement() != e->id) {
            // Not shown while the element is being edited, when the editor widget lies over its
            // box.
            painter.handle(p, painter.onScreen(CanvasSpace::elementBox(*e)).bottomRight() - QPointF(2, 2));
        }
    }
    // The pen's unfinished stroke, the marquee and the snap guides.
    if (m.drawing() && m.penPoints().size() >= 2) {
        // Pen points are already scaled by the zoom and need only the board's offset, as does the
        // marquee below; the snap guides are in canvas units and are multiplied by the zoom first.
        // Fewer than two points make no line.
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
    // Without antialiasing the one-point guides stay crisp at fractional positions instead of
    // spreading over two pixel columns.
    p.setRenderHint(QPainter::Antialiasing, false);
    if (const auto gx = m.snapGuideX()) p.fillRect(QRectF(rep.x() + *gx * z, rep.y(), 1, m.contentH()), guide);
    if (const auto gy = m.snapGuideY()) p.fillRect(QRectF(rep.x(), rep.y() + *gy * z, m.contentW(), 1), guide);
}

// ---- Pointer ---------------------------------------------------------------------------------------------

void CanvasView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) return;
    // The last argument is the number of clicks. Qt sends the second press of a double click as
    // its own event, so the model gets 1 for the first press and 2 from mouseDoubleClickEvent().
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
        // Accepting the override makes Qt send the key on as an ordinary key press, which reaches
        // keyPressEvent() and the model. While text is edited the keys are left alone, so Delete
        // and the arrows serve the text.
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
            // The point between the fingers is fixed when the pinch starts, in viewport
            // coordinates, so the board does not drift under it as the pinch goes on.
            pinchStart_ = viewport()->mapFromGlobal(gesture->globalPosition());
        } else if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // Each event carries a step, while the model takes the total since the start: two
            // steps of 0.1 give 1.1 * 1.1 = 1.21. A total within 1% of the starting size is not
            // passed on, so resting fingers do not zoom.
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

// Sees events of the whole application as well as the editor's, so each case checks that the event
// concerns this canvas. Returning true stops the event, false lets it go on to its target.
bool CanvasView::eventFilter(QObject* watched, QEvent* event) {
    if (retired_) return false;
    if (watched == editor_ && editor_ && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Escape ends typing on the canvas as a click elsewhere does: the text as typed is kept.
        event->accept();
        // Escape arrives twice, first as a shortcut override. Claiming that one keeps a window
        // shortcut from taking the key, and the edit ends once, on the press that follows.
        if (event->type() == QEvent::ShortcutOverride) return true;
        if (editorFor_.startsWith(QLatin1String("todo:")))
            model_->setFocusedTodoItem(std::nullopt);
        else
            model_->commitNote();
        return true;
    }
    if (watched == editor_ && event->type() == QEvent::FocusOut && editorFor_.startsWith(QLatin1String("todo:"))) {
        // Typing into an entry ends when the keyboard goes elsewhere.
        const QString key = editorFor_.mid(5);
        // Put off to the next turn of the event loop, because ending the edit deletes the widget
        // that is handling this event. By then another entry may have the focus, as after Return,
        // so the edit ends only if this entry is still the focused one.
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
        // Auto-repeat sends presses and releases while the key is held, which would make the pan
        // mode flicker.
        if (key->key() != Qt::Key_Space || key->isAutoRepeat()) break;
        if (event->type() == QEvent::KeyRelease) {
            // A release counts wherever the focus is, unlike a press, so the hand cannot stay on
            // when the focus moved while the key was down.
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
        // Without Ctrl the wheel scrolls as usual; with no board open there is nothing to zoom.
        if (!(wheel->modifiers() & Qt::ControlModifier) || !store_.boards().bridge().boardOpen()) break;
        auto* target = qobject_cast<QWidget*>(watched);
        // The filter hears wheels over other panels too; only the viewport and its children, such
        // as an open editor, count as the canvas.
        if (!target || (target != viewport() && !viewport()->isAncestorOf(target))) break;
        // A touchpad gives its distance in pixels, a mouse wheel in eighths of a degree with 120 a
        // notch, so one notch becomes 120 / 120 * 8 = 8.
        const double delta =
            !wheel->pixelDelta().isNull() ? wheel->pixelDelta().y() : wheel->angleDelta().y() / 120.0 * 8;
        model_->zoomAtCursor(delta, viewport()->mapFromGlobal(wheel->globalPosition()));
        return true; // the zoom is the wheel's whole effect
    }
    default: break;
    }
    return false;
}

// The model has first say, with the time of the press in milliseconds; what it does not take goes
// to the scroll area's own key handling.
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
    // Web addresses and other non-file content are left out. The files go to the import in one
    // call, and a drop without any imports nothing.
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
    // If the element was not found last time, the name matches but there is no widget, so this
    // does not return and the editor is tried again.
    if (want == editorFor_ && (editor_ || want.isEmpty())) {
        // The same element: the tools panel's Text field and the editor type into one text, so a text
        // set from the panel shows here and typing goes on from it.
        if (editing && editor_) followEditBuffer();
        return;
    }
    // This may run from one of the editor's own signals, such as Return in an entry, so the widget
    // is hidden now and deleted later, once its handler has returned.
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
        // The element id ends at the first colon and the rest is the entry id, colons included:
        // "a1:b:2" gives "a1" and "b:2".
        const QString elementId = todo->section(u':', 0, 0);
        const QString itemId = todo->section(u':', 1);
        const CanvasElement* e = model_->element(elementId);
        if (!e) return;
        QString text;
        bool done = false;
        // The entry's text comes from the element's stored payload, not from the edit buffer,
        // which serves the other editors. A ticked entry is typed in the fainter colour.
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
        // A kind this code does not know is edited as a note.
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
            // Filled before textChanged is connected below, so opening the editor does not report
            // the text back as typed.
            text->setPlainText(model_->editBuffer());
            text->moveCursor(QTextCursor::End);
            connect(text, &QPlainTextEdit::textChanged, this, [this, text] {
                QString typed = text->toPlainText();
                if (typed.size() > BoardPayloads::maxElementText) {
                    // A note holds no more than the canvas reads of one: a longer paste is cut.
                    typed = BoardPayloads::boundedText(typed);
                    // setPlainText() emits textChanged again; with the signal held back, the cut
                    // text is handed to the model once, by the line after this block.
                    const QSignalBlocker quiet(text);
                    text->setPlainText(typed);
                    text->moveCursor(QTextCursor::End);
                }
                model_->setEditBuffer(typed);
            });
            text->installEventFilter(this);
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
            // Set before the text, so a stored label over the limit is cut on the way in as well.
            line->setMaxLength(BoardPayloads::maxElementText);
            line->setText(model_->editBuffer());
            // textEdited comes from typing and not from setText(), so a text put in by
            // followEditBuffer() does not travel back to the model.
            connect(line, &QLineEdit::textEdited, this, [this](const QString& t) { model_->setEditBuffer(t); });
            line->installEventFilter(this);
            editor_ = line;
        }
    }
    // Placed before it is shown, so it does not appear for a moment in the viewport's corner. The
    // repaint at the end lets the element leave out the text the editor now covers.
    placeEditor();
    editor_->show();
    editor_->setFocus(Qt::OtherFocusReason);
    viewport()->update();
}

// Copies the model's edit buffer into the open editor. Equal text is left alone: typing here
// changes the buffer first, and setting the same text again would throw the cursor to the end on
// each key.
void CanvasView::followEditBuffer() {
    const QString& buffer = model_->editBuffer();
    if (auto* text = qobject_cast<QPlainTextEdit*>(editor_.data())) {
        if (text->toPlainText() == buffer) return;
        const QSignalBlocker quiet(text);
        text->setPlainText(buffer);
        text->moveCursor(QTextCursor::End);
    } else if (auto* line = qobject_cast<QLineEdit*>(editor_.data())) {
        if (line->text() != buffer) line->setText(buffer);
    }
}

// Puts the editor over the text it replaces, for the current scroll, zoom and layout. It runs
// after each of these changes and does nothing without an editor or when the element is gone.
void CanvasView::placeEditor() {
    if (!editor_ || editorFor_.isEmpty()) return;
    if (editorFor_.startsWith(QLatin1String("todo:"))) {
        const QString key = editorFor_.mid(5);
        const CanvasElement* e = model_->element(key.section(u':', 0, 0));
        if (!e) return;
        // The rows come from the model's layout, which gives them in viewport points; an entry no
        // longer in the list leaves the editor where it was.
        for (const CanvasModel::TodoLayout::Row& row : model_->todoLayout(*e).rows)
            if (row.id == key.section(u':', 1)) editor_->setGeometry(row.text.adjusted(-2, -1, 0, 1).toAlignedRect());
        return;
    }
    const CanvasElement* e = model_->element(editorFor_.mid(5));
    if (!e) return;
    const QRectF box = CanvasSpace::elementBox(*e);
    const QRectF r(model_->toViewport(box.topLeft()), box.size() * model_->zoom());
    const auto kind = canvasElementKindFromRaw(e->kind).value_or(CanvasElementKind::note);
    // A note's editor fills its box less 6 points a side. The one-line editors below keep 22
    // points of height at any zoom and at least 80 of width: a link box 90 wide gives 48, so 80 is
    // used and the field reaches past the box.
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
    // A click on a handle counts as one on its card or element; empty board opens no menu.
    const CanvasModel::Hit hit = model_->hitAt(event->pos());
    if (hit.target == CanvasModel::Target::card || hit.target == CanvasModel::Target::cardHandle)
        cardMenu(hit.id, event->globalPos());
    else if (hit.target == CanvasModel::Target::element || hit.target == CanvasModel::Target::elementHandle ||
             hit.target == CanvasModel::Target::connectorStart || hit.target == CanvasModel::Target::connectorEnd)
        elementMenu(hit.id, event->globalPos());
}

// popup() returns at once, so the menu lives on the heap and deletes itself when it closes. `fill`
// runs before it is shown, and actions tied to the menu go with it.
void CanvasView::popupMenu(const QString& objectName, const QPoint& globalPos,
                           const std::function<void(QMenu&)>& fill) {
    auto* menu = new QMenu(this);
    menu->setObjectName(objectName);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fill(*menu);
    menu->popup(globalPos);
}

void CanvasView::elementMenu(const QString& id, const QPoint& globalPos) {
    // Checked before the menu is made, so a missing element does not open an empty one.
    if (!model_->element(id)) return;
    popupMenu(QStringLiteral("canvasElementMenu"), globalPos, [this, id](QMenu& menu) { fillElementMenu(menu, id); });
}

void CanvasView::fillElementMenu(QMenu& menu, const QString& id) {
    const CanvasElement* e = model_->element(id);
    if (!e) return;
    const auto kind = canvasElementKindFromRaw(e->kind).value_or(CanvasElementKind::note);
    // The actions run later, so they carry the id and a weak pointer to the model, never the
    // element pointer, which an edit in between could leave dangling.
    QPointer<CanvasModel> m(model_.get());
    if (kind == CanvasElementKind::note)
        menu.addAction(QStringLiteral("Edit Text"), &menu, [m, id] { if (m) m->beginEditNote(id); });
    if (kind == CanvasElementKind::subboard) {
        menu.addAction(QStringLiteral("Open Sub-Board"), &menu, [m, id] { if (m) m->openSubboard(id); });
        menu.addAction(QStringLiteral("Rename"), &menu, [m, id] { if (m) m->beginEditNote(id); });
        menu.addSeparator();
    }
    QAction* duplicate = menu.addAction(QStringLiteral("Duplicate"), &menu, [m, id] { if (m) m->duplicateElement(id); });
    // Alt-drag copies an element too, but many window managers take Alt-drag to move the window.
    duplicate->setToolTip(QStringLiteral("Also Ctrl+D, or Ctrl+C then Ctrl+V. Alt-drag copies where the window "
                                         "manager leaves Alt-drag to applications."));
    menu.setToolTipsVisible(true);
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
    // Stays true only if each target has a record and is stored as "referenced". It picks the
    // wording of the last action, "Remove" or "Delete"; both send the same request to the store.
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
        // Copied so the action keeps the record as it was when the menu opened, even if the
        // library replaces it meanwhile.
        const Asset copy = *item;
        menu.addAction(QStringLiteral("Reveal in File Manager"), &menu,
                       [&store, copy] { store.reveal().revealInFinder(copy); });
        if (item->missing) {
            // Relinking is the live folders' operation, reached through the store like the grid's menu.
            QAction* relink = menu.addAction(QStringLiteral("Relink…"), &menu, [&store, id] {
                // Asked for again at the click, because the actions object can be null; the menu
                // shows the entry disabled when it is null at opening.
                if (LiveFolderActions* actions = store.liveFolderActions()) actions->relinkAsset(id);
            });
            relink->setEnabled(store.liveFolderActions() != nullptr);
        }
        menu.addSeparator();
    }
    if (n >= 2) {
        // Copies the table of records for the action: the shared pointers keep each one alive
        // until the menu is gone.
        QHash<QString, AssetPtr> known;
        for (auto it = model_->assetsByID().constBegin(); it != model_->assetsByID().constEnd(); ++it)
            known.insert(it.key(), it.value());
        menu.addAction(QStringLiteral("Reveal in File Manager"), &menu,
                       [&store, targets, known] { store.reveal().revealAllInFinder(targets, known); });
        menu.addSeparator();
    }
    // Fills a submenu with one action per collection and calls `choose` with the picked one's id.
    // A collection without a picker label shows its plain name.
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
    // The label is the star repeated by the rating, so 3 gives three stars; 0 would give an empty
    // label and is worded instead.
    for (int value = 0; value <= 5; ++value)
        rate->addAction(value == 0 ? QStringLiteral("No Rating") : QString(value, QChar(0x2605)), rate,
                        [&store, targets, value] {
                            for (const QString& t : targets)
                                store.itemEdits().setRating(t, value);
                        });
    // Shown by the clicked card's own storage, though the action is given the whole selection.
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
    // Unlike the group actions, this one changes the clicked card alone, whatever else is
    // selected.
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
