#pragma once

#include "boards/BoardPainter.h"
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

#include <functional>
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
    QSizeF viewport() const { return viewport_; }
    QPointF visibleCenter() const { return visibleCenter_; }
    std::optional<BoardViewState> currentViewState() const;
    void setAnchoredZoom(double zoom);
    void fitToView();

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
    QPointF newElementOrigin(double w, double h) const;
    // What lies at a canvas point: a card id, else an element id (topmost first), else nothing.
    std::optional<std::pair<QString, bool>> hitTest(QPointF at) const;

    // ---- History -----------------------------------------------------------------------------------
    void pushUndo();
    BoardSnapshot currentSnapshot();
    BoardHistoryEntry counterEntry(const BoardHistoryEntry& entry);
    void applySnapshot(const BoardHistoryEntry& entry);
    void scrubFromHistory(const QSet<QString>& ids);
    void relabelTilesInHistory();

    // ---- Export collaborators (the views set them; tests put in fakes) -----------------------------
    void setSavePanel(SavePanel panel) { savePanel_ = std::move(panel); }
    void setThumbLookup(ThumbLookup lookup) { thumbLookup_ = std::move(lookup); }
    // Scales the wait before an export's render (0: none; the benchmark leaves it out).
    void setExportWaitScale(double scale) { exportWaitScale_ = scale; }

    void publishSelection();

signals:
    // Anything drawn changed.
    void changed();
    void editingChanged();
    // The view should show this canvas point at its centre (fit, restored view).
    void centerRequested(QPointF center);
    // An export's render finished (tests wait on it).
    void exportFinished();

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
    double exportWaitScale_ = 1;
    QSizeF viewport_;
    QPointF visibleCenter_;
    double backingScale_ = 1;
    SavePanel savePanel_;
    ThumbLookup thumbLookup_;
    QList<QMetaObject::Connection> connections_;
};

} // namespace ostrel
