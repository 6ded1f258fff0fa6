#pragma once

#include "boards/BoardExport.h"
#include "boards/BoardScene.h"
#include "boards/CanvasGrid.h"
#include "boards/CanvasSpace.h"
#include "catalog/BoardPayloads.h"
#include "catalog/CanvasRecords.h"
#include "catalog/Records.h"
#include "store/BoardCommand.h"
#include "store/BoardSnapshot.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <qnamespace.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

class LibraryStore;

// The open board without its widget: the cards and elements shown, the element selection, in-place
// text editing, the undo history, export, and every board command, acting through the store's board
// domain. One exists while a board is shown; its views draw it and feed it gestures and keys. The card
// selection is the store's item selection. Main thread only.
class CanvasModel : public QObject {
    Q_OBJECT

public:
    static constexpr int historyLimit = 60;
    static constexpr double minBaseCoord = -1320;

    // One selected card or element with its rectangle (never of negative size).
    struct SelItem {
        QString id;
        bool isCard = false;
        QRectF rect;
    };
    // The save panel of an export: the proposed name and the format; answers the chosen path or none.
    using SavePanel =
        std::function<void(const QString& proposedName, bool pdf, std::function<void(std::optional<QString>)>)>;
    // A thumbnail already decoded (the views' cache), by cache key; any thread.
    using ThumbLookup = std::function<QImage(const QString& key)>;

    explicit CanvasModel(LibraryStore& store, QObject* parent = nullptr);
    ~CanvasModel() override;

    // ---- Lifecycle ---------------------------------------------------------------------------------
    // Shows a board (ends editing, keeps the old board's view, writes its file, empties the history).
    void setCollectionId(const QString& id);
    const QString& collectionId() const { return collectionId_; }
    // The canvas came on screen / went away.
    void appear();
    void disappear();
    void reload();
    // The same, with the board's elements (ordered by z) already known: they are not read again.
    void reload(std::vector<CanvasElement> elements);
    // Replaces the records of items on the board that the store's item list now holds differently.
    void refreshAssets();
    // Trims the store's item selection to this board's cards.
    void pruneSelectionToBoard();

    // ---- State -------------------------------------------------------------------------------------
    const std::vector<QString>& order() const { return order_; }
    const QHash<QString, std::shared_ptr<const Asset>>& assetsByID() const { return assetsByID_; }
    QPointF position(const QString& id) const { return pos_.value(id); }
    QSizeF size(const QString& id) const { return siz_.value(id, QSizeF(160, 160)); }
    qint64 zOf(const QString& id) const { return zed_.value(id); }
    const std::vector<CanvasElement>& elements() const { return elements_; }
    const QSet<QString>& selectedElementIDs() const { return selectedElementIDs_; }
    const std::optional<QString>& editingElement() const { return editingElement_; }
    const QString& editBuffer() const { return editBuffer_; }
    void setEditBuffer(QString text) { editBuffer_ = std::move(text); }
    bool drawing() const { return drawing_; }
    const std::vector<BoardHistoryEntry>& undoStack() const { return undoStack_; }
    const std::vector<BoardHistoryEntry>& redoStack() const { return redoStack_; }
    bool exporting() const { return exporting_; }
    int exportGen() const { return exportGen_; }
    // The scene as drawn now (cards with their cached images when a lookup is set).
    BoardScene scene() const;
    QRectF contentBBox() const;

    // ---- Viewport (set by the view; a model with no view has width 0) ------------------------------
    void setViewport(QSizeF size, QPointF visibleCenter, double backingScale = 1);
    // The viewport's size in points.
    QSizeF viewport() const { return viewportPoints_; }
    // The canvas point at the viewport's centre.
    QPointF visibleCenter() const;
    std::optional<BoardViewState> currentViewState() const;
    void setAnchoredZoom(double zoom);
    // Zooms and centres on what the board holds: the content box, or where most of the content lies
    // when the content box's middle is empty at any zoom (see fitBox).
    void fitToView();
    // What zoom to fit fits and centres: contentBBox(), unless a view centred on it would show none of
    // the board's cards and elements; then the viewport-sized patch (at the smallest zoom) holding the
    // most of them.
    QRectF fitBox() const;

    // ---- Document, zoom and scrolling ---------------------------------------------------------------
    // The scroll document is in points: the content (canvas units times the zoom) inset by the margin
    // L(z) at the top and left and by 1400 at the bottom and right. `scrollOrigin` is the document point
    // at the viewport's top-left corner, the value the view's scroll bars show.
    double zoom() const;
    double contentW() const;
    double contentH() const;
    QSizeF documentSize() const;
    QPointF scrollOrigin() const { return scroll_; }
    // Clamped to the document; announced with `scrolled`.
    void setScrollOrigin(QPointF origin);
    // The viewport position of canvas (0, 0).
    QPointF scrollRep() const;
    QPointF toViewport(QPointF canvas) const;
    QPointF toCanvas(QPointF viewportPoint) const;
    void setViewportSize(QSizeF size);
    // Ctrl with the wheel: zooms about the pointer; false when nothing changed.
    bool zoomAtCursor(double delta, QPointF viewportPoint);
    // A pinch: the total magnification since it began, and where it began.
    void magnify(double magnification, QPointF startViewportPoint);
    void endMagnify();
    // A drag's total translation in points: true when it was taken as a pan (Space or the hand tool).
    bool panGesture(QPointF translation);
    bool spaceHeld() const { return spaceHeld_; }
    void setSpaceHeld(bool held);
    // Panning instead of acting (Space held or the hand tool on).
    bool panMode() const;
    void fitSelection();
    void restoreOrFit(const QString& id);
    int centerTick() const { return centerTick_; }
    // Cards whose views are built: selected, dragged, or within 320 points of the viewport.
    std::vector<QString> visibleIDs() const;
    QRectF cardRect(const QString& id) const;

    // ---- What lies where: a grid index, rebuilt on the first question after the geometry changed ----
    // Positions in order() of the cards that may meet a canvas rectangle, ascending (draw order).
    std::vector<int> cardsNear(const QRectF& canvasRect) const;
    // Positions in elements() of the elements whose drawing may meet a canvas rectangle, ascending
    // (a to-do list's rows may run below its stored height while the zoom changes).
    std::vector<int> elementsNear(const QRectF& canvasRect) const;
    // A to-do list's entries, decoded once per payload.
    std::shared_ptr<const std::vector<TodoItem>> todoItemsOf(const CanvasElement& e) const;

    // ---- Pointer gestures: the view passes viewport points and the modifiers held -------------------
    enum class Target {
        none,
        background,
        card,
        cardHandle,
        element,
        elementHandle,
        connectorStart,
        connectorEnd,
        colorWell, // a selected swatch's or the one selected connector's colour well
        linkOpen,  // a link's open button
        todoCheck,
        todoText,
        todoRemove,
        todoAdd,
    };
    struct Hit {
        Target target = Target::none;
        QString id;
        QString item; // the to-do entry
    };
    Hit hitAt(QPointF viewportPoint) const;
    // Press (clicks = 2 for the second press of a double click), moves and release of the left button.
    void press(QPointF viewportPoint, Qt::KeyboardModifiers modifiers, int clicks = 1);
    void drag(QPointF viewportPoint, Qt::KeyboardModifiers modifiers);
    void release(QPointF viewportPoint, Qt::KeyboardModifiers modifiers);
    bool gestureDragging() const { return gesture_ && gesture_->dragging; }
    // What the current press landed on.
    Hit gestureTarget() const { return gesture_ ? gesture_->hit : Hit{}; }

    // One group drag: the selection, and the contents of selected frames, moved together with snapping.
    void beginGroupDrag(bool includeFrameContents);
    void applyGroupDrag(double dx, double dy);
    void endGroupDrag();
    bool groupDragActive() const { return !dragBase_.isEmpty() || !dragElemBase_.isEmpty(); }
    std::optional<double> snapGuideX() const { return snapGuideX_; }
    std::optional<double> snapGuideY() const { return snapGuideY_; }
    // The marquee in content space, while one is dragged.
    std::optional<QRectF> marquee() const { return marquee_; }
    // The pen's unfinished stroke in content space.
    const std::vector<QPointF>& penPoints() const { return penPoints_; }
    void commitStroke();

    // ---- Keys and element operations ---------------------------------------------------------------
    // True while text is typed on the canvas (an element edited in place, a to-do row focused).
    bool isEditingText() const { return editingElement_.has_value() || focusedTodoItem_.has_value(); }
    void setFocusedTodoItem(std::optional<QString> elementColonItem);
    const std::optional<QString>& focusedTodoItem() const { return focusedTodoItem_; }
    // A canvas key; true when handled. `now` is the key's time in milliseconds (nudges within 0.6 s
    // share one undo step).
    bool keyPressed(int key, Qt::KeyboardModifiers modifiers, qint64 now);
    void nudge(int dx, int dy, bool large, qint64 now);
    void deleteKeyPressed(bool command);
    void selectAllOnBoard();
    void deleteElement(const QString& id);
    void duplicateElement(const QString& id);
    void restackElement(const QString& id, bool front);
    void updateElementLocal(const QString& id, const std::function<void(CanvasElement&)>& change);
    void persistElementFrame(const QString& id);
    // A sub-board's child collection, or none when it is gone.
    std::optional<QString> subboardTarget(const QString& id) const;
    void openSubboard(const QString& id);
    const CanvasElement* element(const QString& id) const;
    // A drawing's stroke, decoded once per payload (none when unreadable).
    std::shared_ptr<const Stroke> strokeOf(const CanvasElement& e) const;
    // The one selected element (cards not counted), or none.
    std::optional<QString> soleSelectedElement() const;

    // ---- To-do lists ------------------------------------------------------------------------------------
    // Where the parts of a to-do list lie in the viewport (their sizes do not follow the zoom).
    using TodoLayout = CanvasSpace::TodoLayout;
    TodoLayout todoLayout(const CanvasElement& e) const;
    void toggleTodoItem(const QString& id, const QString& item);
    void removeTodoItem(const QString& id, const QString& item);
    void setTodoItemText(const QString& id, const QString& item, const QString& text);
    void addTodoItemFocused(const QString& id);
    // Return in an entry: another entry when this one has text, else typing ends.
    void todoReturn(const QString& id, const QString& item);
    // Writes the stored height of each list shown for the first time or whose laid-out height (points)
    // changed: its laid-out height at the current zoom. A zoom alone changes no laid-out height.
    void syncTodoHeights();

    // ---- Links ----------------------------------------------------------------------------------------
    // The address a link's text opens: trimmed, "https://" in front unless it has a scheme or is mailto.
    static QUrl linkURL(const QString& text);

    // ---- The card menu's operations --------------------------------------------------------------------
    // What a card's menu acts on: the selected cards of this board when the clicked one is among two or
    // more selected items, else the clicked card alone.
    QStringList cardMenuTargets(const QString& clicked) const;
    void restackCards(const QStringList& targets, bool front);
    // Moves the targets' membership from this board to `target` (undoable), then clears the selection.
    void moveCardsTo(const QStringList& targets, const QString& target);
    void removeCardsFromBoard(const QStringList& targets);

    // ---- Commands and keys -------------------------------------------------------------------------
    void executeCommand(const BoardCommand& command);
    void undo();
    void redo();
    void duplicateSelectedElement();
    void pasteElements();
    void copySelection();
    void removeSelectedFromBoard();
    void paletteFromSelection();
    void duplicateSelectionInPlace();
    void exportBoard(bool pdf);
    void abandonExport();

    // ---- Selection and editing ---------------------------------------------------------------------
    void selectElement(const QString& id);
    void toggleElementSelection(const QString& id);
    void clearSelection();
    std::vector<QString> selectedByZ() const;
    std::vector<SelItem> selectedItems() const;
    std::vector<QString> selectedElementIDsByZ(bool ascending) const;
    void moveItem(const SelItem& item, double dx, double dy);
    void applyZ(const QHash<QString, qint64>& z);
    void colorChanged(const QString& id, const QString& hex);
    void beginEditNote(const QString& id);
    void commitNote();
    // Ends editing and to-do typing that belong to elements leaving the board, dropping the text.
    void endEditing(const QSet<QString>& ids);
    QPointF newElementOrigin(double w, double h) const;
    // What lies at a canvas point: a card id, else an element id (topmost first), else nothing.
    std::optional<std::pair<QString, bool>> hitTest(QPointF at) const;

    // ---- History -----------------------------------------------------------------------------------
    void pushUndo();
    // Tells the bridge (and so the Edit menu) whether there is a step to undo or redo.
    void publishHistory();
    BoardSnapshot currentSnapshot();
    BoardHistoryEntry counterEntry(const BoardHistoryEntry& entry);
    void applySnapshot(const BoardHistoryEntry& entry);
    void scrubFromHistory(const QSet<QString>& ids);
    void relabelTilesInHistory();

    // ---- Export collaborators (the views set them; tests put in fakes) -----------------------------
    void setSavePanel(SavePanel panel) { savePanel_ = std::move(panel); }
    void setThumbLookup(ThumbLookup lookup) { thumbLookup_ = std::move(lookup); }
    // What draws the exported page: the canvas's own painter, set by the view (none: the export fails).
    void setScenePainter(BoardExport::ScenePainter painter) { scenePainter_ = std::move(painter); }
    // Scales the wait before an export's render (0: none; the benchmark leaves it out).
    void setExportWaitScale(double scale) { exportWaitScale_ = scale; }

    void publishSelection();

signals:
    // Anything drawn changed.
    void changed();
    void editingChanged();
    // An export's render finished (tests wait on it).
    void exportFinished();
    // The scroll origin changed (the view moves its scroll bars).
    void scrolled();
    // Space or the hand tool changed (the view updates its cursor).
    void panModeChanged();
    // The item under a double click asks for its preview.
    void previewRequested(const QString& id);
    // A link's open button was pressed.
    void openLinkRequested(const QUrl& url);
    // A colour well was pressed: the element and the colour it shows.
    void colorWellRequested(const QString& id, const QString& hex);

private:
    void reloadBoard(std::optional<std::vector<CanvasElement>> known);
    void addElementOfKind(CanvasElementKind kind);
    void applyTemplate(const QString& name);
    void align(AlignKind kind);
    void distribute(bool horizontally);
    void setColor(const QString& hex);
    void setText(const QString& id, const QString& text);
    void addToCollection(const QString& target);
    void restack(bool front);
    void toggleDraw();
    void removeBackground();
    void clearCardSelection();
    void finishExport(int generation, bool pdf, std::optional<QByteArray> data);
    CanvasElement* findElement(const QString& id);

    struct Gesture {
        Hit hit;
        QPointF start;         // viewport point of the press
        QPointF startContent;  // content-space point of the press
        Qt::KeyboardModifiers modifiers;
        int clicks = 1;
        bool dragging = false;
    };
    double threshold(Target target) const;
    void dragStep(QPointF viewportPoint, Qt::KeyboardModifiers modifiers);
    void clickAction(const Gesture& g);
    void marqueeStep(QRectF rect, Qt::KeyboardModifiers modifiers);
    // Pan, then the pen, before a drag's own action: whether one of them took this step.
    bool panOrPen(QPointF translation, QPointF viewportPoint);
    void penAppend(QPointF contentPoint);
    void scheduleCentering();
    void scrollToCanvasCentre(QPointF canvas);
    void onZoomChanged(double previous);

    std::optional<Gesture> gesture_;
    QPointF scroll_;
    QSizeF viewportPoints_;
    double knownZoom_ = 1;
    std::optional<double> anchoredZoom_;
    std::optional<double> magnifyBaseZoom_;
    QPointF magnifyFocal_;
    QPointF magnifyBaseFocal_;
    bool spaceHeld_ = false;
    QPointF lastPan_;
    int centerTick_ = 0;
    QHash<QString, QPointF> dragBase_;
    QHash<QString, QPointF> dragElemBase_;
    std::optional<double> snapGuideX_;
    std::optional<double> snapGuideY_;
    CanvasSpace::SnapAxis snapX_;
    CanvasSpace::SnapAxis snapY_;
    std::optional<QRectF> marquee_;
    QSet<QString> marqueeBaseCards_;
    QSet<QString> marqueeBaseElems_;
    std::vector<QPointF> penPoints_;
    std::optional<QString> resizingID_;
    QSizeF resizeBase_;
    std::optional<QString> elemResizeID_;
    QSizeF elemResizeBase_;
    QPointF connStartBase_;
    QPointF connEndBase_;
    bool duplicatingDrag_ = false;
    std::optional<QString> focusedTodoItem_;
    std::optional<QString> editSubboardFolder_;
    bool todoSyncQueued_ = false;
    QHash<QString, double> todoLaidOut_; // a list's laid-out height in points when last synced
    size_t memberMark_ = 0;
    struct CachedStroke {
        QString extra;
        std::shared_ptr<const Stroke> stroke;
    };
    mutable QHash<QString, CachedStroke> strokes_;
    struct CachedTodo {
        QString extra;
        std::shared_ptr<const std::vector<TodoItem>> items;
    };
    mutable QHash<QString, CachedTodo> todos_;
    // The index and what is found on its pass: the content's right and bottom edge, how far a to-do
    // list's rows reach in points, and each element's position by id.
    void geometryChanged() { indexDirty_ = true; }
    void ensureIndex() const;
    mutable CanvasGrid cardGrid_;
    mutable CanvasGrid elementGrid_;
    mutable bool indexDirty_ = true;
    mutable QPointF contentEnd_;
    mutable double todoReachPoints_ = 0;
    mutable QHash<QString, int> elementAt_;
    QStringList folderIds_;
    void updateTodo(const QString& id, bool coalesce, const std::function<void(std::vector<TodoItem>&)>& change);
    qint64 lastNudgeAt_ = std::numeric_limits<qint64>::min() / 2;

    LibraryStore& store_;
    QString collectionId_;
    bool shown_ = false;
    std::vector<QString> order_;
    QHash<QString, std::shared_ptr<const Asset>> assetsByID_;
    QHash<QString, QPointF> pos_;
    QHash<QString, QSizeF> siz_;
    QHash<QString, qint64> zed_;
    std::vector<CanvasElement> elements_;
    QSet<QString> selectedElementIDs_;
    std::optional<QString> editingElement_;
    QString editBuffer_;
    QString editOriginal_;
    bool drawing_ = false;
    std::vector<BoardHistoryEntry> undoStack_;
    std::vector<BoardHistoryEntry> redoStack_;
    std::optional<QString> lastColorUndoID_;
    std::optional<QString> lastTextUndoID_;
    BoardSnapshot lastSnapshot_; // its lists are reused while unchanged
    bool exporting_ = false;
    std::optional<BoardViewState> exportSavedView_;
    std::optional<double> exportSavedZoom_;
    int exportGen_ = 0;
    std::shared_ptr<std::atomic<bool>> exportCancel_; // the running export's workers stop when set
    double exportWaitScale_ = 1;
    double backingScale_ = 1;
    SavePanel savePanel_;
    ThumbLookup thumbLookup_;
    BoardExport::ScenePainter scenePainter_;
    QList<QMetaObject::Connection> connections_;
};

} // namespace ostrel
