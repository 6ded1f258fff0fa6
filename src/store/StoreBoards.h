#pragma once

#include "catalog/CanvasRecords.h"
#include "catalog/Records.h"
#include "store/BoardBridge.h"
#include "store/BoardSnapshot.h"

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace ostrel {

class LibraryStore;

// The store's board editing: loading boards and placing new members, card and element writes (each one
// catalog write through the board write path, then the board file at once or half a second later),
// restoring a board from an undo snapshot, pruning sub-board children nothing points to, merging board
// files back into the catalog, background removal, and the board counters the open canvas watches.
// Owned by the store and reached through `LibraryStore::boards()`; main thread only.
class Boards : public QObject {
    Q_OBJECT

public:
    // A member of a board with its card (stored, or placed by this load).
    struct Card {
        std::shared_ptr<const Asset> asset;
        CanvasItem item;
    };
    // Grid on which new members are placed; arrange uses its own arguments.
    static constexpr double cardSize = 160;
    static constexpr double gridStep = 190;
    static constexpr double gridOrigin = 40;
    static constexpr int gridColumns = 5;
    static constexpr int lastTestedCell = 49998;
    static constexpr double minCoordinate = -1320;

    // The cut-out step of background removal, replaceable by tests: source image, destination PNG.
    enum class CutoutOutcome { ok, unreadable, noSubject, saveFailed };
    using Cutout = std::function<CutoutOutcome(const QString& src, const QString& dst)>;

    explicit Boards(LibraryStore& store);
    ~Boards() override;
    Boards(const Boards&) = delete;
    Boards& operator=(const Boards&) = delete;

    BoardBridge& bridge() { return bridge_; }
    // The elements last copied on a canvas (the copy key); shared by every board for the run.
    std::vector<CanvasElement>& elementClipboard() { return elementClipboard_; }
    // True while board view shows a collection.
    bool boardIsOpen() const;
    // Raised after boards were read back from their files; the open canvas empties its history.
    int boardsRevision() const { return boardsRevision_; }
    int boardWriteFailures() const;

    // ---- Cards -------------------------------------------------------------------------------------
    // The members, newest import first, each with its card; members without one get the first free
    // cells of the grid (stored unless the library is view-only).
    std::vector<Card> loadBoard(QString collectionId);
    QSet<QString> boardMemberIDs(QString collectionId);
    // The board's elements ordered by z (empty when the read fails).
    std::vector<CanvasElement> boardElements(QString collectionId);
    bool setCanvasPosition(QString collectionId, QString assetId, double x, double y);
    bool setCanvasPositions(QString collectionId, const QHash<QString, QPointF>& positions);
    bool setCanvasSize(QString collectionId, QString assetId, double w, double h);
    QHash<QString, qint64> bringCanvasToFront(QString collectionId, QStringList assetIds);
    QHash<QString, qint64> sendCanvasToBack(QString collectionId, QStringList assetIds);
    void arrangeCanvasGrid(QString collectionId, int columns, double cell, double pad);
    // Takes the cards off the board; their items leave the collection.
    void removeFromBoard(QString collectionId, QStringList assetIds);

    // ---- Elements ----------------------------------------------------------------------------------
    // The new element's id; empty when refused or failed.
    QString addElement(QString collectionId, CanvasElementKind kind, double x, double y, double w, double h,
                       QString text, QString color, QString extra);
    bool setElementFrame(QString id, double x, double y, double w, double h);
    struct ElementFrame {
        QString id;
        double x = 0, y = 0, w = 0, h = 0;
    };
    // Many frames in one write: each row has its own savepoint, so one refused row leaves the others
    // written. Per element the result, refusals and failure reports of `setElementFrame`.
    std::vector<bool> setElementFrames(const std::vector<ElementFrame>& frames);
    bool setElementText(QString id, QString text);
    bool setElementColor(QString id, QString color);
    bool setElementExtra(QString id, QString extra);
    void deleteElement(QString id);
    // A copy 24 right and 24 down on `target`; none when refused, gone or its sub-board child could
    // not be made; the empty text when the insert failed.
    std::optional<QString> duplicateElement(QString target, QString sourceId);
    // The payload a copy on `target` gets: a sub-board's child becomes a new empty collection.
    QString duplicatedExtra(CanvasElementKind kind, QString extra, QString target);
    void bringElementToFront(QString collectionId, QString id);
    void sendElementToBack(QString collectionId, QString id);
    void pruneOrphanSubboardFolders(QSet<QString> ids);
    // The prunes that waited for the running imports; the imports call it when the last one ends.
    void runDeferredPrunes();

    // ---- History -----------------------------------------------------------------------------------
    // Gives the board the snapshot's cards, elements and members (later imports and memberships added
    // after the snapshot stay), and the recorded names to the collections. Answers the board's elements
    // as written, ordered by z (sharing the snapshot's texts), so the canvas need not read them back;
    // nothing when refused or failed.
    std::optional<std::vector<CanvasElement>> restoreBoard(QString collectionId, const BoardSnapshot& snap,
                                                           QHash<QString, QString> folderRenames);

    // ---- Board files -------------------------------------------------------------------------------
    // Reads board files back into the catalog on the session's import queue (only adds); the lifecycle's
    // rebuild and the placeholder merge call it. `completion` runs on the main thread at the end.
    void reindexBoardsFromSidecars(std::set<QString> recoveredPlaceholders, QHash<QString, QString> remap,
                                   std::optional<std::set<QString>> onlyIDs, std::function<void()> completion);
    // Once per collection per run: merges its board file before the writer may replace it.
    void requestPlaceholderMerge(QString collectionId);
    // Whether the one placeholder merge of that collection has run during this library's session.
    bool placeholderMergeDone(const QString& collectionId) const { return placeholderMerged_.contains(collectionId); }
    // "Back Up Boards to Library Folder".
    void writeAllBoardSidecars();
    // Flushes the board files, then runs `completion` once the item sidecar queue has run what was
    // queued before; "Saving changes…" after half a second of waiting.
    void whenSidecarsFlushed(std::function<void()> completion);
    void setFlushToastDelayMs(int ms) { flushToastDelayMs_ = ms; }

    // ---- Background removal ------------------------------------------------------------------------
    bool canRemoveBackground(QString assetId) const;
    // The same answer without touching the file system on the main thread, for panels that ask as the
    // selection changes: the item and kind tests answer at once (before this returns); the file test
    // runs on the session's workers and answers on the main thread, only while the same library is
    // open. A file test that has not answered within `boundMs` counts as a missing file (a dead network
    // mount); while one hangs no second one starts, so at most one worker waits on such a mount.
    void probeCanRemoveBackground(QString assetId, std::function<void(bool)> answer, int boundMs = 1500);
    // Cuts the item's subject out into a new item added to `addTo`; `completion` gets its id or none.
    void removeBackground(QString assetId, std::optional<QString> addTo,
                          std::function<void(std::optional<QString>)> completion);
    void setCutout(Cutout cutout) { cutout_ = std::move(cutout); }

    // For the store: a new library forgets the merges of the old one.
    void forgetSession();

signals:
    void boardsRevisionChanged();
    void boardWriteFailuresChanged();

private:
    void pruneSubboardChildIfOrphan(const QString& id);
    std::optional<QString> elementCollection(const QString& id);
    bool setElementColumn(const QString& column, const QString& id, const QString& value);
    void moveElementZ(const QString& collectionId, const QString& id, bool front);
    QHash<QString, qint64> restackCards(const QString& collectionId, const QStringList& ids, bool front);

    struct RemovalProbe {
        QString path;
        quint64 generation = 0;
        std::shared_ptr<std::function<void(bool)>> answer; // emptied once answered
    };
    void startRemovalProbe(RemovalProbe probe);

    LibraryStore& s_;
    BoardBridge bridge_;
    bool removalProbeRunning_ = false;
    std::optional<RemovalProbe> pendingRemovalProbe_;
    std::vector<CanvasElement> elementClipboard_;
    int boardsRevision_ = 0;
    QSet<QString> deferredSubboardPrunes_;
    QSet<QString> placeholderMergeRequested_;
    QSet<QString> placeholderMerged_;
    int flushToastDelayMs_ = 500;
    Cutout cutout_;
};

} // namespace ostrel
