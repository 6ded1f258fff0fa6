#pragma once

#include "boards/CanvasModel.h"
#include "canvas/CanvasPainter.h"
#include "ui/Palette.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QSet>

#include <functional>
#include <memory>

class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QTimer;

namespace ostrel {

class LibraryStore;
class CanvasEmptyHint;
class CanvasImageCache;
class CanvasTextCache;

// The view of one board: draws its `CanvasModel` (frames beneath the cards, the other elements above,
// then the pen's stroke, the marquee and the snap guides) inside a scroll area whose scroll bars are the
// model's document points, and turns pointer, wheel, pinch and key events into model calls. Holds one
// in-place editor at a time. A new one is made for every board identity (see CanvasHost).
class CanvasView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // `images` is shared by the canvases of one window (a new canvas keeps the levels made); none: its own.
    CanvasView(LibraryStore& store, const QString& collectionId, QWidget* parent = nullptr,
               std::shared_ptr<CanvasImageCache> images = nullptr);
    ~CanvasView() override;

    CanvasModel& model() { return *model_; }
    void setThemePalette(const Palette& palette);
    // Taken off screen for good: the model's disappear steps run now; the widget is deleted later.
    void retire();
    // The in-place editor shown, if any (tests).
    QWidget* editor() const;
    CanvasEmptyHint* emptyHint() const { return hint_; }
    CanvasImageCache& imageCache() const { return *images_; }
    CanvasTextCache& textCache() const { return *texts_; }
    // The menus of a card and of an element, as a secondary click opens them.
    void fillCardMenu(QMenu& menu, const QString& id);
    void fillElementMenu(QMenu& menu, const QString& id);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void syncScrollBars();
    // Draws the part of the board that lies in `view` (viewport points).
    void paintArea(QPainter& p, const CanvasPainter& painter, const QRectF& view);
    // Repaints after the model's scroll origin moved: moves the painted pixels when it can.
    void followScroll();
    void updatePanCursor();
    void modelChanged();
    void showEditor();
    // The editor shows the model's edit buffer (set from the tools panel meanwhile).
    void followEditBuffer();
    void placeEditor();
    void popupMenu(const QString& objectName, const QPoint& globalPos, const std::function<void(QMenu&)>& fill);
    void cardMenu(const QString& id, const QPoint& globalPos);
    void elementMenu(const QString& id, const QPoint& globalPos);
    // A card's image for a longer side of `pixels` (see CanvasImageCache); null until decoded.
    QImage cardImage(const QString& id, double pixels);
    void picturesArrived(const QStringList& keys);
    // A drawing's stroke in points from its corner at `zoom`, kept per element and zoom.
    QPainterPath strokePath(const CanvasElement& e, const std::shared_ptr<const Stroke>& stroke, double zoom);
    // What an element or a card looks like: its record (a card's id and canvas size), its size on
    // screen, its states, and a card's picture (the image's cache key; a better one may replace it).
    struct SpriteState {
        CanvasElement element;
        QSizeF size;
        bool editing = false;
        bool selected = false;
        int count = 0;
        qint64 picture = 0;
        bool sameLook(const SpriteState& o) const {
            const CanvasElement& a = element;
            const CanvasElement& b = o.element;
            return editing == o.editing && selected == o.selected && count == o.count && a.kind == b.kind &&
                   a.w == b.w && a.h == b.h && a.text == b.text && a.color == b.color && a.extra == b.extra;
        }
    };
    // Draws a card or an element from the picture kept of it, making that picture with `draw` when it
    // is missing or, within the frame's budget, out of date; `quick`, when given, draws a cheap stand-in
    // where there is no time to make it (see the definition).
    void drawSprite(QPainter& p, const SpriteState& state, const QRectF& r, double pad, qreal dpr,
                    const std::function<void(QPainter&)>& draw, const std::function<void(QPainter&)>& quick = {});

    LibraryStore& store_;
    std::unique_ptr<CanvasModel> model_;
    Palette palette_ = Palette::light();
    bool appeared_ = false;
    bool retired_ = false;
    bool syncing_ = false;
    bool panCursorPushed_ = false;
    struct CardSource {
        std::shared_ptr<const Asset> asset;
        QString root;
        QString path;
        QString key;
    };
    QHash<QString, CardSource> cardSources_;
    QPointer<QWidget> editor_;
    QString editorFor_;
    CanvasEmptyHint* hint_ = nullptr;
    std::shared_ptr<CanvasImageCache> images_;
    std::unique_ptr<CanvasTextCache> texts_;
    // Ends the zoom's scaled text a moment after its last step.
    QTimer* zoomSettle_ = nullptr;
    double paintedZoom_ = 0;
    QPointF paintedOrigin_; // the scroll origin the viewport's pixels show
    struct StrokePath {
        std::shared_ptr<const Stroke> stroke;
        double zoom = 0;
        QSizeF size;
        QPainterPath path;
    };
    QHash<QString, StrokePath> strokePaths_;
    CanvasPainter::DotRow dotRow_;
    struct Sprite {
        SpriteState state;
        double zoom = 1;
        double pad = 0;
        qreal dpr = 1;
        QPointF phase;       // where the drawing began within its first device pixel
        qint64 picture = 0;  // the card picture it was drawn with
        bool rough = false;  // drawn while the zoom moved (text scaled, not laid out)
        quint64 frame = 0;   // the last frame that showed it
        QImage image;
    };
    static constexpr qint64 spriteByteCap = qint64(128) << 20;
    // The time a frame may spend drawing kept pictures again; what is left waits for the next frame.
    static constexpr qint64 spriteBudgetNs = 4'000'000;
    QHash<QString, Sprite> sprites_;
    qint64 spriteBytes_ = 0;
    quint64 frameNumber_ = 0;
    quint64 wholeFrame_ = 0; // the last frame that painted the whole viewport
    qint64 madeThisFrameNs_ = 0;
    QRegion paintRegion_; // what the paint under way draws
    QRegion stale_;       // drawn by a stand-in this frame: painted again in the next
    QHash<QString, QString> cardOfKey_; // a card picture's cache key → the card
    QPointF pinchStart_;
    double pinchMagnification_ = 1;
};

} // namespace ostrel
