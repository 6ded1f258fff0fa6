/*
 * Holds the open board in memory and keeps it in step with the catalog. Cards live in maps keyed
 * by asset id, with order_ as the draw order, and elements sit in one list. Commands arrive
 * through the bridge, and the usual path of an edit is to push an undo snapshot, write to the
 * store, then reload, which rebuilds the memory copy, trims the selection and publishes it. Undo
 * and redo hand whole snapshots back to the store. An export works on a copied scene on the
 * session's workers, and a generation number decides whether its result is still wanted.
 */
#include "boards/CanvasModel.h"

#include "boards/BoardExport.h"
#include "platform/Notifications.h"
#include "platform/Uuid.h"
#include "session/LibrarySession.h"
#include "store/LibraryStore.h"
#include "store/StoreBoardFiles.h"
#include "store/StoreBoards.h"
#include "store/StoreCollections.h"
#include "store/StoreDeletion.h"
#include "store/StoreImports.h"
#include "store/StoreItemSelection.h"
#include "store/StoreMemberships.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace ostrel {

namespace {

// A kind string the conversion doesn't know reads as a note, so callers can compare and switch
// without an error case. Paste and in-place duplication pass this result on, so the copy of such
// an element is stored as a note.
CanvasElementKind kindOf(const CanvasElement& e) {
    return canvasElementKindFromRaw(e.kind).value_or(CanvasElementKind::note);
}

QStringList toList(const std::vector<QString>& ids) {
    return QStringList(ids.begin(), ids.end());
}

// Keeps `previous` when `next` holds the same values, so unchanged lists are shared between snapshots.
template <class T>
std::shared_ptr<const T> shareIfEqual(const std::shared_ptr<const T>& previous, T next) {
    // Compared by value, not by address: the price is one walk over both lists, the gain is that
    // stack entries with equal content point to one list. `previous` is null for the first
    // snapshot after a board change.
    if (previous && *previous == next) return previous;
    return std::make_shared<const T>(std::move(next));
}

} // namespace

// The connections use `this` as context, so Qt drops them when the model is destroyed. knownZoom_
// is read before zoomChanged is connected, so that the first change already has a previous value
// to pass on.
CanvasModel::CanvasModel(LibraryStore& store, QObject* parent) : QObject(parent), store_(store) {
    Boards& boards = store_.boards();
    BoardBridge& bridge = boards.bridge();
    knownZoom_ = bridge.zoom();
    connect(&bridge, &BoardBridge::commandChanged, this, [this] {
        BoardBridge& b = store_.boards().bridge();
        // The command is copied before it runs, because running it may change what the bridge
        // holds. Should clearing raise commandChanged again, the missing command ends that second
        // pass here.
        if (!shown_ || !b.command()) return;
        const BoardCommand command = *b.command();
        executeCommand(command);
        b.clearCommand();
    });
    connect(&bridge, &BoardBridge::zoomChanged, this, [this] {
        // Stores the new zoom and yields the old one in a single step: going from 1.0 to 1.5,
        // onZoomChanged receives 1.0 while knownZoom_ already holds 1.5.
        const double previous = std::exchange(knownZoom_, store_.boards().bridge().zoom());
        onZoomChanged(previous);
    });
    connect(&bridge, &BoardBridge::handToolChanged, this, [this] {
        // The hand tool and the pen exclude each other. Picking up the hand ends drawing here;
        // toggleDraw does the reverse and puts the hand down.
        if (store_.boards().bridge().handTool() && drawing_) {
            drawing_ = false;
            store_.boards().bridge().setDrawing(false);
        }
        emit panModeChanged();
    });
    connect(&store_, &LibraryStore::boardSelectAllRequested, this, [this] {
        if (shown_ && !collectionId_.isEmpty()) selectAllOnBoard();
    });
    connect(&boards, &Boards::boardsRevisionChanged, this, [this] {
        if (collectionId_.isEmpty()) return;
        // Both stacks hold whole-board snapshots taken before this revision, so an undo kept past
        // it would overwrite the board with that earlier state.
        undoStack_.clear();
        redoStack_.clear();
        publishHistory();
        reload();
    });
    connect(&boards, &Boards::boardWriteFailuresChanged, this, [this] {
        // Show what the catalog holds after a failed write; the reload waits for the write path to
        // finish reporting.
        QTimer::singleShot(0, this, [this] {
            // Checked when the timer fires, not when it is set, since the board may have been
            // closed in between.
            if (!collectionId_.isEmpty()) reload();
        });
    });
    connect(&store_, &LibraryStore::subboardLabelsRevisionChanged, this, [this] {
        if (collectionId_.isEmpty()) return;
        reload();
        // The reload refreshes the tiles on show, but the snapshots in the stacks carry label
        // texts of their own. Without this step an undo would bring the former label back.
        relabelTilesInHistory();
    });
    connect(&store_, &LibraryStore::removedFromAllChanged, this, [this] {
        if (collectionId_.isEmpty()) return;
        // The ids leave the stacks before anything else happens, so that a later undo or redo
        // doesn't place these cards again or rejoin them to collections.
        scrubFromHistory(store_.removedFromAll().ids);
        store_.itemSelection().clearItemSelection();
        reload();
    });
    connect(&store_, &LibraryStore::selectedIDsChanged, this, [this] {
        if (collectionId_.isEmpty()) return;
        // While a preview is open the selection follows it, also off the board; it is trimmed later.
        if (!store_.previewAssetID()) pruneSelectionToBoard();
        publishSelection();
        emit changed();
    });
    connect(&store_, &LibraryStore::previewAssetIDChanged, this, [this] {
        // Does the trimming that the selection handler above puts off while a preview is open.
        if (!collectionId_.isEmpty() && !store_.previewAssetID()) pruneSelectionToBoard();
    });
    connect(&store_, &LibraryStore::folderMemberMarksChanged, this, [this] {
        if (collectionId_.isEmpty()) return;
        const size_t mark = store_.folderMemberMarks().value(collectionId_);
        if (mark == memberMark_) return;
        memberMark_ = mark;
        reload();
    });
    connect(&store_, &LibraryStore::foldersChanged, this, [this] {
        if (collectionId_.isEmpty()) return;
        QStringList ids;
        for (const Folder& f : store_.folders())
            ids.append(f.id);
        // Compares ids and their order, not names: going from [a, b] to [b, a] reloads, while a
        // rename of a leaves the board as it is.
        if (ids == folderIds_) return;
        folderIds_ = ids;
        reload();
    });
    connect(&store_, &LibraryStore::assetsChanged, this, [this] { refreshAssets(); });
    connect(&Notifications::instance(), &Notifications::commitPendingEdits, this, [this] {
        if (collectionId_.isEmpty()) return;
        // The open note is written first, so its text has reached the store by the time the
        // sidecar is queued.
        commitNote();
        abandonExport();
        store_.boardFiles().queueBoardSidecar(collectionId_);
    });
}

// Workers share ownership of the flag, so they can still read it after the model is gone. The
// result of that export then finds no model and just ends the busy state.
CanvasModel::~CanvasModel() {
    if (exportCancel_) exportCancel_->store(true);
}

// ---- Lifecycle -------------------------------------------------------------------------------------------

void CanvasModel::setCollectionId(const QString& id) {
    // A repeated call with the same id returns here, which keeps the history and the selection.
    // When a board is left, the steps below run while collectionId_ still names it: the note, the
    // saved view and the sidecar all belong to the old board, not to the new one.
    if (id == collectionId_) return;
    if (!collectionId_.isEmpty()) {
        commitNote();
        // Read before abandonExport, which clears the pre-export view. In the other order a board
        // left during an export would not be remembered with the view the user had.
        if (const auto view = currentViewState()) store_.boards().bridge().savedViews.insert(collectionId_, *view);
        abandonExport();
        store_.boardFiles().queueBoardSidecar(collectionId_);
    }
    collectionId_ = id;
    // Snapshots don't carry their board: applySnapshot restores into whatever collectionId_ names
    // at the time. An entry left over from the previous board would therefore be written into the
    // new one.
    undoStack_.clear();
    redoStack_.clear();
    publishHistory();
    selectedElementIDs_.clear();
    editingElement_.reset();
    lastColorUndoID_.reset();
    lastTextUndoID_.reset();
    lastSnapshot_ = {};
    todoLaidOut_.clear();
    reload();
    // For a hidden canvas this part waits: appear publishes the selection and restores the view
    // once the board is shown.
    if (shown_) {
        publishSelection();
        restoreOrFit(id);
    }
}

// Catches up on what setCollectionId leaves out while hidden. shown_ is set at the start because
// the command and select-all handlers ignore requests until it is true; a second call returns at
// once.
void CanvasModel::appear() {
    if (shown_) return;
    shown_ = true;
    if (!collectionId_.isEmpty()) restoreOrFit(collectionId_);
    BoardBridge& bridge = store_.boards().bridge();
    bridge.setBoardOpen(true);
    bridge.clearCommand(); // a command posted while no board was shown is dropped
    publishSelection();
}

// Ends what belongs to a visible board: the edit, panning, drawing and a running export. The
// collection id and the loaded lists stay, so appear can show the same board again without setting
// it anew.
void CanvasModel::disappear() {
    if (!shown_) return;
    commitNote();
    BoardBridge& bridge = store_.boards().bridge();
    spaceHeld_ = false;
    emit panModeChanged();
    drawing_ = false;
    bridge.setDrawing(false);
    penPoints_.clear();
    bridge.setBoardOpen(false);
    // Taken before abandonExport for the same reason as in setCollectionId: during an export
    // currentViewState answers with the view saved at its start. Without a usable view the entry
    // already in savedViews is left alone.
    if (const auto view = currentViewState(); view && !collectionId_.isEmpty())
        bridge.savedViews.insert(collectionId_, *view);
    abandonExport();
    if (!collectionId_.isEmpty()) store_.boardFiles().queueBoardSidecar(collectionId_);
    store_.itemSelection().setBoardSelection(false, 0, 0);
    shown_ = false;
}

void CanvasModel::reload() {
    reloadBoard(std::nullopt);
}

// Takes the elements as given instead of reading them; cards are still loaded from the store. The
// caller's list must match what the catalog holds, as applySnapshot ensures by passing on what the
// restore returned.
void CanvasModel::reload(std::vector<CanvasElement> elements) {
    reloadBoard(std::move(elements));
}

// Rebuilds the board from empty maps, so a card that has left the store vanishes here too. With an
// empty collection id the lists end up empty, and the steps after loading still clear the element
// selection and emit changed. Pointers into elements_ don't survive this call.
void CanvasModel::reloadBoard(std::optional<std::vector<CanvasElement>> known) {
    geometryChanged();
    order_.clear();
    assetsByID_.clear();
    pos_.clear();
    siz_.clear();
    zed_.clear();
    if (collectionId_.isEmpty()) elements_.clear();
    if (!collectionId_.isEmpty()) {
        for (const Boards::Card& card : store_.boards().loadBoard(collectionId_)) {
            const QString& id = card.asset->id;
            assetsByID_.insert(id, card.asset);
            // Rows from other programs may hold anything: a card stored above or left of the limit shows
            // at the limit (written back only when it moves), sizes and far coordinates are bounded.
            pos_.insert(id, QPointF(CanvasSpace::clampCoord(card.item.x), CanvasSpace::clampCoord(card.item.y)));
            // The outer clamp gives a card a side of at least 1 unit even where the row holds 0,
            // so its rectangle has an area to draw and to hit.
            siz_.insert(id, QSizeF(std::clamp(CanvasSpace::clampExtent(card.item.w), 1.0, CanvasSpace::maxExtent),
                                   std::clamp(CanvasSpace::clampExtent(card.item.h), 1.0, CanvasSpace::maxExtent)));
            zed_.insert(id, card.item.z);
            order_.push_back(id);
        }
        // Ids break ties, so equal z values give the same order after each load: b with z 3, a
        // with z 3 and c with z 1 become c, a, b. applyZ and selectedByZ sort by the same rule and
        // have to stay in step with this one.
        std::stable_sort(order_.begin(), order_.end(), [this](const QString& a, const QString& b) {
            const qint64 za = zed_.value(a), zb = zed_.value(b);
            return za != zb ? za < zb : a < b;
        });
    }
    if (!collectionId_.isEmpty() && known) {
        // Given by a history restore: they share the snapshot's texts already.
        elements_ = std::move(*known);
    } else if (!collectionId_.isEmpty()) {
        // The history keeps the element lists it was given; an element read again with the same text
        // and payload shares the strings already held, so a large drawing is kept once, not once per
        // step.
        QHash<QString, const CanvasElement*> previous;
        // `previous` holds pointers into this vector, so it must live until the loop below is
        // done.
        const std::vector<CanvasElement> before = std::move(elements_);
        for (const CanvasElement& e : before)
            previous.insert(e.id, &e);
        elements_ = store_.boards().boardElements(collectionId_);
        for (CanvasElement& e : elements_) {
            e.x = CanvasSpace::clampCoord(e.x);
            e.y = CanvasSpace::clampCoord(e.y);
            e.w = CanvasSpace::clampExtent(e.w);
            e.h = CanvasSpace::clampExtent(e.h);
            const CanvasElement* old = previous.value(e.id);
            if (!old) continue;
            // Assigning a QString shares its buffer. The equal text that was just read is
            // released, and the new element points to the same characters as the snapshots in the
            // history. The id needs no comparison, as it is what the lookup matched on.
            if (old->extra == e.extra) e.extra = old->extra;
            if (old->text == e.text) e.text = old->text;
            if (old->kind == e.kind) e.kind = old->kind;
            e.id = old->id;
            e.collectionId = collectionId_;
        }
    }
    // The member mark and folder ids are recorded as of this load. The handlers for those two
    // signals compare against them, so a signal that reports nothing new doesn't load the board a
    // second time.
    memberMark_ = store_.folderMemberMarks().value(collectionId_);
    folderIds_.clear();
    for (const Folder& f : store_.folders())
        folderIds_.append(f.id);
    if (!collectionId_.isEmpty() && !store_.previewAssetID()) pruneSelectionToBoard();
    QSet<QString> present;
    for (const CanvasElement& e : elements_)
        present.insert(e.id);
    selectedElementIDs_.intersect(present);
    // The edit ends without commitNote: its element is gone, so there is nothing left to save the
    // text to.
    if (editingElement_ && !present.contains(*editingElement_)) editingElement_.reset();
    if (shown_) publishSelection();
    syncTodoHeights();
    emit changed();
}

// Swaps newer asset records into the cards on the board without a reload. Positions, sizes and
// order stay as they are, so it costs one pass over the asset list, and views are told once at the
// end, just when a record was replaced.
void CanvasModel::refreshAssets() {
    if (assetsByID_.isEmpty()) return;
    bool replaced = false;
    for (const AssetPtr& asset : store_.assets()) {
        const auto held = assetsByID_.find(asset->id);
        // Skips assets that aren't on this board, then the identical pointer, then a record with
        // equal values. The cheap pointer test comes before the full comparison, and a held null
        // goes on to be replaced.
        if (held == assetsByID_.end() || *held == asset || (*held && **held == *asset)) continue;
        *held = asset;
        replaced = true;
    }
    if (!replaced) return;
    if (shown_) publishSelection();
    emit changed();
}

// Drops selected ids that have no card here and moves the focus if it was among them. With order_
// a, b, c, the selection b, c, x and the focus on x, what stays is b and c with the focus on b,
// the lowest card. If nothing is kept, the focus becomes empty.
void CanvasModel::pruneSelectionToBoard() {
    const QSet<QString>& selected = store_.selectedIDs();
    QSet<QString> kept;
    for (const QString& id : selected)
        if (assetsByID_.contains(id)) kept.insert(id);
    // The kept set is a subset, so equal sizes mean equal sets. This test also ends the recursion
    // when setSelectedIDs below raises selectedIDsChanged and its handler calls back in.
    if (kept.size() == selected.size()) return;
    ItemSelection& selection = store_.itemSelection();
    selection.setSelectedIDs(kept);
    const auto& focus = store_.selectedAssetID();
    if (!focus || kept.contains(*focus)) return;
    std::optional<QString> next;
    for (const QString& id : order_)
        if (kept.contains(id)) {
            next = id;
            break;
        }
    selection.setSelectedAssetID(next);
}

// ---- State -----------------------------------------------------------------------------------------------

BoardScene CanvasModel::scene() const {
    // Returns a self-contained copy with the cards in draw order, lowest first. An export hands
    // this copy to its workers, so edits made in the meantime don't reach the page. Without a
    // thumbnail lookup the card images stay null.
    BoardScene scene;
    const QSet<QString>& selected = store_.selectedIDs();
    const QString root = store_.libraryRoot();
    for (const QString& id : order_) {
        BoardScene::Card card;
        card.id = id;
        card.rect = QRectF(pos_.value(id), siz_.value(id, QSizeF(160, 160)));
        card.selected = selected.contains(id);
        if (thumbLookup_) {
            const auto asset = assetsByID_.value(id);
            QString key = root + QStringLiteral("/assets/") + id + QStringLiteral("/thumbnail.png");
            // The content hash is part of the key, so a picture whose content changed is asked for
            // under a new key and not answered with the one kept for the old content.
            if (asset && !asset->contentHash.isEmpty()) key += u'|' + asset->contentHash.hex();
            card.image = thumbLookup_(key);
        }
        scene.cards.push_back(std::move(card));
    }
    scene.elements = elements_;
    scene.selectedElements = selectedElementIDs_;
    // Counts are stored under the tile's element id, not the folder's. A tile without a target
    // folder gets no entry at all.
    for (const CanvasElement& e : elements_)
        if (e.kind == QLatin1String("subboard"))
            if (const auto target = subboardTarget(e.id)) scene.subboardCounts.insert(e.id, store_.folderCounts().value(*target));
    scene.background = store_.canvasBackground();
    return scene;
}

// Lets BoardScene measure the box, so the export's page size follows the same rule as the scene it
// draws. The cards are added without images, which spares a thumbnail lookup for each.
QRectF CanvasModel::contentBBox() const {
    BoardScene bare;
    for (const QString& id : order_)
        bare.cards.push_back({id, QRectF(pos_.value(id), siz_.value(id, QSizeF(160, 160))), {}, false});
    bare.elements = elements_;
    return bare.contentBox();
}

// ---- Viewport --------------------------------------------------------------------------------------------

void CanvasModel::setViewport(QSizeF size, QPointF visibleCenter, double backingScale) {
    // `size` is in canvas units and becomes points by the zoom: 800 × 600 units at zoom 0.5 make a
    // viewport of 400 × 300 points.
    backingScale_ = backingScale;
    setViewportSize(size * zoom());
    scrollToCanvasCentre(visibleCenter);
}

QPointF CanvasModel::visibleCenter() const {
    return toCanvas(QPointF(viewportPoints_.width() / 2, viewportPoints_.height() / 2));
}

std::optional<BoardViewState> CanvasModel::currentViewState() const {
    // While an export runs, the view before it is the one to remember.
    if (exporting_ && exportSavedView_) return exportSavedView_;
    // Before the first layout, and on an empty board, there is no view worth keeping. Callers
    // store a view just when one is returned, so these cases don't overwrite a remembered one.
    if (viewportPoints_.width() <= 1 || (order_.empty() && elements_.empty())) return std::nullopt;
    return BoardViewState{zoom(), visibleCenter()};
}

void CanvasModel::setAnchoredZoom(double zoom) {
    BoardBridge& bridge = store_.boards().bridge();
    // Setting the zoom already in use is no change, so nothing is recorded for it. Otherwise
    // anchoredZoom_ is filled in before setZoom, because zoomChanged can reach onZoomChanged while
    // that call is still running.
    if (bridge.zoom() == zoom) return;
    anchoredZoom_ = zoom;
    bridge.setZoom(zoom);
}

// ---- Selection -------------------------------------------------------------------------------------------

void CanvasModel::publishSelection() {
    // Sends the selection to two receivers: the bridge gets counts, the lone element and the lone
    // card's colours, and the item selection gets the totals. It reads the current sets on each
    // call, so methods that change selectedElementIDs_ call it afterwards.
    BoardBridge& bridge = store_.boards().bridge();
    bridge.setBoardOpen(true);
    const std::vector<QString> cards = selectedByZ();
    bridge.setCardCount(int(cards.size()));
    // Counted, not copied: the bridge takes the count and the one element while it is alone.
    int elementCount = 0;
    const CanvasElement* single = nullptr;
    if (!selectedElementIDs_.isEmpty())
        for (const CanvasElement& e : elements_)
            if (selectedElementIDs_.contains(e.id)) {
                ++elementCount;
                single = &e;
            }
    // `single` ends as the last match, so it is meaningful just for a count of 1. It points into
    // elements_ and is copied here; with two or more selected, the bridge gets the count and no
    // element.
    bridge.setElementSelection(elementCount, elementCount == 1 ? std::optional(*single) : std::nullopt);
    QStringList colors;
    // Colours are sent for exactly one card. For none or several the empty list replaces the
    // colours of the card shown before.
    if (cards.size() == 1)
        if (const auto asset = assetsByID_.value(cards.front()))
            for (const QString& c : asset->colorList())
                colors.append(c);
    bridge.setSelectedCardColors(colors);
    store_.itemSelection().setBoardSelection(!cards.empty() || elementCount > 0, int(cards.size()), elementCount);
}

void CanvasModel::clearCardSelection() {
    store_.itemSelection().clearItemSelection();
}

void CanvasModel::clearSelection() {
    commitNote();
    selectedElementIDs_.clear();
    clearCardSelection();
    publishSelection();
    emit changed();
}

void CanvasModel::selectElement(const QString& id) {
    // Choosing another element saves the open note; choosing the one being edited leaves the
    // typing undisturbed. Unlike toggleElementSelection, this also drops selected cards.
    if (editingElement_ && *editingElement_ != id) commitNote();
    clearCardSelection();
    selectedElementIDs_ = {id};
    // Forgetting the last recoloured and retyped element makes the next change start its own undo
    // step, even on the same element.
    lastColorUndoID_.reset();
    lastTextUndoID_.reset();
    publishSelection();
    emit changed();
}

void CanvasModel::toggleElementSelection(const QString& id) {
    // Saves an open note whichever element is toggled. Selected cards stay selected, which is how
    // a mixed selection of cards and elements comes about.
    if (editingElement_) commitNote();
    if (selectedElementIDs_.contains(id))
        selectedElementIDs_.remove(id);
    else
        selectedElementIDs_.insert(id);
    lastColorUndoID_.reset();
    lastTextUndoID_.reset();
    publishSelection();
    emit changed();
}

// The store's selection is an unordered set and, during a preview, may hold ids without a card
// here, so it is filtered and then sorted into draw order, lowest first. Ids are unique, so the
// tie rule fixes the order fully.
std::vector<QString> CanvasModel::selectedByZ() const {
    std::vector<QString> ids;
    for (const QString& id : store_.selectedIDs())
        if (assetsByID_.contains(id)) ids.push_back(id);
    std::sort(ids.begin(), ids.end(), [this](const QString& a, const QString& b) {
        const qint64 za = zed_.value(a), zb = zed_.value(b);
        return za != zb ? za < zb : a < b;
    });
    return ids;
}

// Cards come first, then elements. The rectangles are copies taken now, so align and distribute
// can move one item after another and still calculate from where all of them started.
std::vector<CanvasModel::SelItem> CanvasModel::selectedItems() const {
    std::vector<SelItem> items;
    for (const QString& id : selectedByZ())
        items.push_back({id, true, QRectF(pos_.value(id), siz_.value(id, QSizeF(160, 160)))});
    for (const CanvasElement& e : elements_)
        if (selectedElementIDs_.contains(e.id)) items.push_back({e.id, false, CanvasSpace::elementBox(e)});
    return items;
}

std::vector<QString> CanvasModel::selectedElementIDsByZ(bool ascending) const {
    QHash<QString, qint64> z;
    for (const CanvasElement& e : elements_)
        if (!z.contains(e.id)) z.insert(e.id, e.z);
    std::vector<QString> ids;
    for (const CanvasElement& e : elements_)
        if (selectedElementIDs_.contains(e.id) && std::find(ids.begin(), ids.end(), e.id) == ids.end())
            ids.push_back(e.id);
    // Elements with equal z keep their order from elements_. The descending list is the exact
    // reverse of the ascending one, ties included, which restack relies on.
    std::stable_sort(ids.begin(), ids.end(),
                     [&](const QString& a, const QString& b) { return z.value(a) < z.value(b); });
    if (!ascending) std::reverse(ids.begin(), ids.end());
    return ids;
}

// Returns a pointer into elements_, or null for an unknown id. It is valid until the list is next
// replaced or shortened, so look the element up again after a call that may reload.
CanvasElement* CanvasModel::findElement(const QString& id) {
    geometryChanged(); // the caller may move or resize it
    for (CanvasElement& e : elements_)
        if (e.id == id) return &e;
    return nullptr;
}

// Moves one item by an offset, in memory and in the store, without pushing undo; the caller does
// that once for the whole group. A zero offset returns early, so items already in place cause no
// write.
void CanvasModel::moveItem(const SelItem& item, double dx, double dy) {
    if (dx == 0 && dy == 0) return;
    if (item.isCard) {
        const QPointF from = pos_.value(item.id);
        // Cards stop at the limit instead of refusing the move: 30 units away from it, an offset
        // of -50 moves the card by 30.
        const QPointF to(std::max(minBaseCoord, from.x() + dx), std::max(minBaseCoord, from.y() + dy));
        pos_.insert(item.id, to);
        geometryChanged();
        if (store_.ensureWritable()) store_.boards().setCanvasPosition(collectionId_, item.id, to.x(), to.y());
        emit changed();
        return;
    }
    CanvasElement* e = findElement(item.id);
    if (!e) return;
    e->x += dx;
    e->y += dy;
    // The limit applies to the element's box, not to its x and y, since the two need not coincide.
    // If the box ends 12 units beyond the limit, x grows by 12 and the box edge sits exactly on
    // it.
    const QRectF r = CanvasSpace::elementBox(*e);
    if (r.left() < minBaseCoord) e->x += minBaseCoord - r.left();
    if (r.top() < minBaseCoord) e->y += minBaseCoord - r.top();
    store_.boards().setElementFrame(e->id, e->x, e->y, e->w, e->h);
    emit changed();
}

// Takes over the z values the store handed back, so the draw order is right without a read. An
// empty map means nothing changed and emits nothing.
void CanvasModel::applyZ(const QHash<QString, qint64>& z) {
    if (z.isEmpty()) return;
    for (auto it = z.constBegin(); it != z.constEnd(); ++it)
        zed_.insert(it.key(), it.value());
    std::stable_sort(order_.begin(), order_.end(), [this](const QString& a, const QString& b) {
        const qint64 za = zed_.value(a), zb = zed_.value(b);
        return za != zb ? za < zb : a < b;
    });
    geometryChanged(); // the index names cards by their place in the order
    emit changed();
}

void CanvasModel::colorChanged(const QString& id, const QString& hex) {
    // A run of colour changes on one element makes a single undo step: the snapshot is pushed for
    // the first, and the rest find their id already noted. The id is set after pushUndo because
    // pushUndo clears it; the other way round, each change would push a step.
    if (lastColorUndoID_ != id) {
        pushUndo();
        lastColorUndoID_ = id;
    }
    if (CanvasElement* e = findElement(id)) e->color = hex;
    store_.boards().setElementColor(id, hex);
    emit changed();
}

QPointF CanvasModel::newElementOrigin(double w, double h) const {
    // Centres the new element in the visible area: around (500, 400), one of 200 × 120 starts at
    // (400, 340), unless that lies beyond the coordinate limit. Before the first layout there is
    // no centre, so a fixed spot is used.
    if (viewportPoints_.width() <= 1) return {60, 60};
    const QPointF centre = visibleCenter();
    return {std::max(minBaseCoord, centre.x() - w / 2), std::max(minBaseCoord, centre.y() - h / 2)};
}

std::optional<std::pair<QString, bool>> CanvasModel::hitTest(QPointF at) const {
    // Walks the lists backwards so that what is drawn later wins. Frames are tried last because
    // they lie around other things; a click on a card inside a frame has to find the card. Other
    // elements get a margin of 4 units: a box starting at x = 100 is still hit at 97. The bool is
    // true for a card.
    for (auto it = elements_.rbegin(); it != elements_.rend(); ++it)
        if (it->kind != QLatin1String("frame") && CanvasSpace::elementBox(*it).adjusted(-4, -4, 4, 4).contains(at))
            return std::pair{it->id, false};
    for (auto it = order_.rbegin(); it != order_.rend(); ++it)
        if (QRectF(pos_.value(*it), siz_.value(*it, QSizeF(160, 160))).contains(at)) return std::pair{*it, true};
    for (auto it = elements_.rbegin(); it != elements_.rend(); ++it)
        if (it->kind == QLatin1String("frame") && CanvasSpace::elementBox(*it).contains(at))
            return std::pair{it->id, false};
    return std::nullopt;
}

// ---- Text editing ----------------------------------------------------------------------------------------

void CanvasModel::beginEditNote(const QString& id) {
    if (store_.viewOnlyReason()) return; // editing never starts in a view-only library
    const CanvasElement* e = findElement(id);
    if (!e) return;
    // A second request for the element already being edited skips this block, so the typed text
    // isn't replaced by the stored one.
    if (editingElement_ != id) {
        selectElement(id);
        // selectElement may commit another note, and the signals that follow can reload the list.
        // The pointer from before is not used past that call.
        e = findElement(id);
        if (!e) return;
        editBuffer_ = e->text;
        editOriginal_ = e->text;
        editingElement_ = id;
        editSubboardFolder_.reset();
        // Remembers the folder behind a sub-board tile, so that commitNote renames it along with
        // the label.
        if (e->kind == QLatin1String("subboard") && !e->extra.isEmpty()) editSubboardFolder_ = e->extra;
    }
    setSpaceHeld(false); // typing a space never pans
    emit editingChanged();
}

// Ends the edit and saves it if the text changed. Methods that leave a board, change the selection
// or restore a snapshot call it first; with no edit open it returns at once.
void CanvasModel::commitNote() {
    if (!editingElement_) return;
    const QString id = *editingElement_;
    const std::optional<QString> folder = std::exchange(editSubboardFolder_, std::nullopt);
    const QString trimmed = editBuffer_.trimmed();
    // A sub-board's label is never emptied; an unchanged text saves nothing.
    if (editBuffer_ != editOriginal_ && !(folder && trimmed.isEmpty())) {
        // Pushed before the write, so the snapshot still holds the old text.
        pushUndo();
        store_.boards().setElementText(id, editBuffer_);
        if (CanvasElement* e = findElement(id)) e->text = editBuffer_;
        if (folder) {
            for (const Folder& f : store_.folders()) {
                if (f.id != *folder || f.name == trimmed) continue;
                // The entry just pushed also records the folder's old name. Changing the label
                // Ideas to Plans stores Ideas here, and an undo passes it to the store to reverse
                // the rename along with the text.
                if (!undoStack_.empty()) undoStack_.back().folderRenames.insert(f.id, f.name);
                store_.collections().renameFolder(f.id, trimmed);
                break;
            }
        }
    }
    editingElement_.reset();
    emit editingChanged();
    emit changed();
}

// Drops the edit without saving, for elements that are about to be deleted. commitNote would push
// an undo step and write to them instead.
void CanvasModel::endEditing(const QSet<QString>& ids) {
    if (editingElement_ && ids.contains(*editingElement_)) {
        editingElement_.reset();
        editSubboardFolder_.reset();
        emit editingChanged();
    }
    if (focusedTodoItem_) {
        // The focused to-do entry is named by its element's id, a colon and a remainder. The part
        // before the first colon is the element: for e1:7 that is e1.
        const QString owner = focusedTodoItem_->section(u':', 0, 0);
        if (ids.contains(owner)) {
            focusedTodoItem_.reset();
            emit editingChanged();
        }
    }
}

// ---- Commands --------------------------------------------------------------------------------------------

void CanvasModel::executeCommand(const BoardCommand& command) {
    using namespace BoardCommands;
    // Picks the branch at compile time from the command's type. A type without a branch still
    // compiles and does nothing, so a new command has to be added to this chain as well.
    std::visit(
        [this](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Add>) addElementOfKind(c.kind);
            else if constexpr (std::is_same_v<T, Align>) align(c.kind);
            else if constexpr (std::is_same_v<T, Distribute>) distribute(c.horizontally);
            else if constexpr (std::is_same_v<T, SetColor>) setColor(c.hex);
            else if constexpr (std::is_same_v<T, SetText>) setText(c.id, c.text);
            else if constexpr (std::is_same_v<T, AddToCollection>) addToCollection(c.collectionId);
            else if constexpr (std::is_same_v<T, ApplyTemplate>) applyTemplate(c.name);
            else if constexpr (std::is_same_v<T, BringToFront>) restack(true);
            else if constexpr (std::is_same_v<T, SendToBack>) restack(false);
            else if constexpr (std::is_same_v<T, Duplicate>) duplicateSelectedElement();
            else if constexpr (std::is_same_v<T, RemoveFromBoard>) {
                // Saving the note first puts its text into the snapshot that the removal pushes,
                // so undoing the removal brings the element back with what was typed.
                commitNote();
                removeSelectedFromBoard();
            } else if constexpr (std::is_same_v<T, DeleteFromLibrary>) {
                commitNote();
                const std::vector<QString> ids = selectedByZ();
                if (!ids.empty()) store_.deletion().requestDeleteFromLibrary(toList(ids));
            } else if constexpr (std::is_same_v<T, Arrange>) {
                // The store rewrites the positions itself. The snapshot therefore has to be taken
                // before the call, and the reload fetches the new places afterwards.
                pushUndo();
                store_.boards().arrangeCanvasGrid(collectionId_, 5, 190, 40);
                reload();
            } else if constexpr (std::is_same_v<T, Fit>) fitToView();
            else if constexpr (std::is_same_v<T, PaletteFromAsset>) paletteFromSelection();
            else if constexpr (std::is_same_v<T, ExportPNG>) exportBoard(false);
            else if constexpr (std::is_same_v<T, ExportPDF>) exportBoard(true);
            else if constexpr (std::is_same_v<T, ToggleDraw>) toggleDraw();
            else if constexpr (std::is_same_v<T, RemoveBackground>) removeBackground();
            else if constexpr (std::is_same_v<T, Undo>) undo();
            else if constexpr (std::is_same_v<T, Redo>) redo();
        },
        command);
}

void CanvasModel::addElementOfKind(CanvasElementKind kind) {
    struct Spec {
        double w, h;
        QString text, color;
    };
    Spec spec;
    switch (kind) {
    case CanvasElementKind::note: spec = {200, 120, {}, {}}; break;
    case CanvasElementKind::swatch: spec = {140, 160, {}, QStringLiteral("C9CDD3")}; break;
    case CanvasElementKind::frame: spec = {340, 240, QStringLiteral("Frame"), {}}; break;
    case CanvasElementKind::connector: spec = {160, 100, {}, QStringLiteral("5A6472")}; break;
    case CanvasElementKind::link: spec = {260, 56, {}, {}}; break;
    case CanvasElementKind::todo: spec = {220, 150, QStringLiteral("To-do"), {}}; break;
    case CanvasElementKind::subboard: spec = {200, 140, QStringLiteral("Sub-board"), {}}; break;
    case CanvasElementKind::drawing: return; // drawings come from the pen
    }
    pushUndo();
    QString extra;
    if (kind == CanvasElementKind::subboard) {
        // The folder is made first because the tile carries its id as payload. If no id comes
        // back, no tile is added.
        extra = store_.collections().addFolder(QStringLiteral("Sub-board"), collectionId_);
        if (extra.isEmpty()) return;
    }
    const QPointF origin = newElementOrigin(spec.w, spec.h);
    const QString id = store_.boards().addElement(collectionId_, kind, origin.x(), origin.y(), spec.w, spec.h,
                                                  spec.text, spec.color, extra);
    if (kind == CanvasElementKind::todo && !id.isEmpty())
        store_.boards().setElementExtra(id, BoardPayloads::encodeTodo({{newUuid(), QStringLiteral("First item"), false}}));
    // Needed before the edit or selection below: beginEditNote looks the new element up in
    // elements_ and does nothing when it isn't there.
    reload();
    if (kind == CanvasElementKind::note || kind == CanvasElementKind::link) {
        beginEditNote(id);
        return;
    }
    selectedElementIDs_ = {id};
    publishSelection();
    emit changed();
}

void CanvasModel::applyTemplate(const QString& name) {
    pushUndo();
    // The frames' offsets are relative to this corner. With the view centred on (1000, 800) it is
    // (650, 550), so a frame with offset 340 starts at x = 990. The columns are 320 wide, which
    // leaves a gap of 20.
    const QPointF origin = newElementOrigin(700, 500);
    struct Frame {
        const char* label;
        double x, y, w, h;
    };
    std::vector<Frame> frames;
    // A name other than these two gets the last set of frames, so there is no failing case. One
    // snapshot covers the whole template, and a single undo removes it.
    if (name == QLatin1String("brand"))
        frames = {{"Logo", 0, 0, 320, 220}, {"Colors", 340, 0, 320, 220}, {"Typography", 0, 240, 320, 220},
                  {"Voice & Tone", 340, 240, 320, 220}};
    else if (name == QLatin1String("compare"))
        frames = {{"Option A", 0, 0, 320, 470}, {"Option B", 340, 0, 320, 470}};
    else
        frames = {{"Type", 0, 0, 320, 220}, {"Color", 340, 0, 320, 220}, {"Imagery", 0, 240, 320, 220},
                  {"Layout", 340, 240, 320, 220}};
    for (const Frame& f : frames)
        store_.boards().addElement(collectionId_, CanvasElementKind::frame, origin.x() + f.x, origin.y() + f.y, f.w,
                                   f.h, QString::fromUtf8(f.label), {}, {});
    reload();
}

void CanvasModel::align(AlignKind kind) {
    const std::vector<SelItem> items = selectedItems();
    if (items.size() < 2) return;
    pushUndo();
    // Items move relative to the box around the whole selection. For lefts of 10 and 50 the box
    // starts at 10, so aligning left gives offsets of 0 and -40. Fewer than two items return
    // above, before an undo step is pushed.
    QRectF box = items.front().rect;
    for (const SelItem& item : items)
        box = box.united(item.rect);
    for (const SelItem& item : items) {
        const QRectF r = item.rect;
        double dx = 0, dy = 0;
        switch (kind) {
        case AlignKind::left: dx = box.left() - r.left(); break;
        case AlignKind::hCenter: dx = box.center().x() - r.center().x(); break;
        case AlignKind::right: dx = box.right() - r.right(); break;
        case AlignKind::top: dy = box.top() - r.top(); break;
        case AlignKind::vCenter: dy = box.center().y() - r.center().y(); break;
        case AlignKind::bottom: dy = box.bottom() - r.bottom(); break;
        }
        moveItem(item, dx, dy);
    }
}

void CanvasModel::distribute(bool horizontally) {
    std::vector<SelItem> items = selectedItems();
    if (items.size() < 3) return;
    pushUndo();
    auto centre = [horizontally](const SelItem& i) { return horizontally ? i.rect.center().x() : i.rect.center().y(); };
    std::stable_sort(items.begin(), items.end(),
                     [&](const SelItem& a, const SelItem& b) { return centre(a) < centre(b); });
    // Spaces the centres evenly, not the gaps, and leaves the first and last item where they are.
    // Centres at 0, 10 and 100 give a step of 50, so the middle one shifts by 40.
    const double first = centre(items.front()), last = centre(items.back());
    const double step = (last - first) / double(items.size() - 1);
    for (size_t i = 1; i + 1 < items.size(); ++i) {
        const double shift = first + step * double(i) - centre(items[i]);
        moveItem(items[i], horizontally ? shift : 0, horizontally ? 0 : shift);
    }
}

void CanvasModel::setColor(const QString& hex) {
    // Ids are collected first because the loop below calls into the store; a reload set off by a
    // signal would replace elements_ while it is being walked.
    std::vector<QString> ids;
    for (const CanvasElement& e : elements_)
        if (selectedElementIDs_.contains(e.id)) ids.push_back(e.id);
    for (const QString& id : ids) {
        if (lastColorUndoID_ != id) {
            pushUndo();
            lastColorUndoID_ = id;
        }
        if (CanvasElement* e = findElement(id)) e->color = hex;
        // Refused once per element in a view-only library; the canvas keeps showing the new colour
        // until its next reload.
        store_.boards().setElementColor(id, hex);
    }
    publishSelection();
    emit changed();
}

void CanvasModel::setText(const QString& id, const QString& typed) {
    if (!findElement(id)) return;
    const QString text = BoardPayloads::boundedText(typed);
    // When this element is open for editing, both the buffer and the original take the new text.
    // commitNote then sees no difference and doesn't save it again or push another undo step.
    if (editingElement_ == id) {
        editBuffer_ = text;
        editOriginal_ = text;
        emit editingChanged();
    }
    // Successive texts for one element share one undo step, by the same rule as colours: push for
    // the first, then note the id that pushUndo has just cleared.
    if (lastTextUndoID_ != id) {
        pushUndo();
        lastTextUndoID_ = id;
    }
    store_.boards().setElementText(id, text);
    if (CanvasElement* e = findElement(id)) e->text = text;
    publishSelection();
    emit changed();
}

void CanvasModel::addToCollection(const QString& target) {
    const std::vector<QString> ids = selectedByZ();
    if (ids.empty() || !store_.ensureWritable()) return;
    store_.memberships().addToCollection(toList(ids), target);
    store_.loadFolderCounts();
    store_.loadUnsortedCount();
}

void CanvasModel::restack(bool front) {
    pushUndo();
    const QStringList cards = toList(selectedByZ());
    applyZ(front ? store_.boards().bringCanvasToFront(collectionId_, cards)
                 : store_.boards().sendCanvasToBack(collectionId_, cards));
    // Elements are restacked one at a time, so the order decides the outcome. To the front, the
    // lowest goes first and the highest last, which keeps it on top; to the back, the list runs
    // the other way, so the lowest ends at the bottom.
    for (const QString& id : selectedElementIDsByZ(front)) {
        if (front)
            store_.boards().bringElementToFront(collectionId_, id);
        else
            store_.boards().sendElementToBack(collectionId_, id);
    }
    reload();
}

void CanvasModel::toggleDraw() {
    drawing_ = !drawing_;
    BoardBridge& bridge = store_.boards().bridge();
    bridge.setDrawing(drawing_);
    if (drawing_) {
        // The handToolChanged handler ends drawing just when the tool is on, so putting it away
        // here leaves the pen active even though drawing_ is already set.
        bridge.setHandTool(false);
        clearCardSelection();
        selectedElementIDs_.clear();
        publishSelection();
    }
    emit changed();
}

void CanvasModel::removeBackground() {
    const std::vector<QString> ids = selectedByZ();
    if (ids.empty()) return;
    // The result arrives later, when the model may be gone or show another board. The callback
    // holds a guarded pointer and the board's id, and reloads just when that board is still both
    // the selected folder and the loaded one.
    QPointer<CanvasModel> self(this);
    const QString board = collectionId_;
    store_.boards().removeBackground(ids.front(), board, [self, board](std::optional<QString>) {
        if (!self) return;
        const auto& source = self->store_.selection();
        if (self->store_.viewMode() == ViewMode::board && source && source->kind == Sel::Kind::folder &&
            source->id == board && self->collectionId_ == board)
            self->reload();
    });
}

void CanvasModel::removeSelectedFromBoard() {
    const std::vector<QString> cards = selectedByZ();
    std::vector<QString> elements;
    for (const CanvasElement& e : elements_)
        if (selectedElementIDs_.contains(e.id)) elements.push_back(e.id);
    if (cards.empty() && elements.empty()) return;
    pushUndo();
    // The edit is dropped before the rows go, so that no later commit writes text to a deleted
    // element. The snapshot above was taken first and still holds the elements.
    endEditing(QSet<QString>(elements.begin(), elements.end()));
    for (const QString& id : elements) {
        store_.boards().deleteElement(id);
        // The memory copy is trimmed together with the row, so code that runs before the reload
        // doesn't find the deleted element. The ids come from a separate list, because erasing
        // would invalidate a walk over elements_.
        elements_.erase(std::remove_if(elements_.begin(), elements_.end(),
                                       [&](const CanvasElement& e) { return e.id == id; }),
                        elements_.end());
        geometryChanged();
    }
    if (!cards.empty()) store_.boards().removeFromBoard(collectionId_, toList(cards));
    clearCardSelection();
    selectedElementIDs_.clear();
    reload();
}

void CanvasModel::duplicateSelectedElement() {
    std::vector<QString> ids;
    for (const CanvasElement& e : elements_)
        if (selectedElementIDs_.contains(e.id)) ids.push_back(e.id);
    if (ids.empty()) return;
    pushUndo();
    QSet<QString> made;
    // An element that couldn't be copied returns nothing and is left out; the others are still
    // made and selected.
    for (const QString& id : ids)
        if (const auto copy = store_.boards().duplicateElement(collectionId_, id)) made.insert(*copy);
    reload();
    selectedElementIDs_ = made;
    publishSelection();
    emit changed();
}

void CanvasModel::pasteElements() {
    // The clipboard belongs to the store's boards, not to this canvas, so elements copied on one
    // board can be pasted on another. Working on a copy leaves it unchanged, so pasting again is
    // possible.
    const std::vector<CanvasElement> clipboard = store_.boards().elementClipboard();
    if (clipboard.empty()) return;
    pushUndo();
    QSet<QString> made;
    for (const CanvasElement& e : clipboard) {
        const CanvasElementKind kind = kindOf(e);
        const QString extra = store_.boards().duplicatedExtra(kind, e.extra, collectionId_);
        // A tile that had a payload but got none for its copy is skipped, so no sub-board tile is
        // pasted without its folder.
        if (kind == CanvasElementKind::subboard && !e.extra.isEmpty() && extra.isEmpty()) continue;
        if (!store_.ensureWritable()) continue;
        // Shifted by 24 units both ways so the copy doesn't cover its source: (100, 50) becomes
        // (124, 74). The shift counts from the clipboard, so a second paste lands on the same spot
        // as the first.
        made.insert(store_.boards().addElement(collectionId_, kind, e.x + 24, e.y + 24, e.w, e.h, e.text, e.color,
                                               extra));
    }
    reload();
    clearCardSelection();
    selectedElementIDs_ = made;
    publishSelection();
    emit changed();
}

void CanvasModel::copySelection() {
    std::vector<CanvasElement> copied;
    for (const CanvasElement& e : elements_)
        if (selectedElementIDs_.contains(e.id)) copied.push_back(e);
    // With no element selected the clipboard keeps its earlier content. Elements are stored by
    // value, so later edits on the board don't change what will be pasted.
    if (!copied.empty()) store_.boards().elementClipboard() = std::move(copied);
}

void CanvasModel::paletteFromSelection() {
    const std::vector<QString> cards = selectedByZ();
    if (cards.empty()) return;
    pushUndo();
    QSet<QString> made;
    for (const QString& id : cards) {
        const auto asset = assetsByID_.value(id);
        if (!asset) continue;
        const std::vector<QString> colors = asset->colorList();
        if (colors.empty()) continue;
        double x = pos_.value(id).x();
        // Lays the swatches in a row below the card. A card at (100, 50) with height 160 puts them
        // at y = 226, with x at 100, 172, 244 and so on: 64 wide, 8 apart, at most eight. Cards
        // without a colour list are passed over.
        const double y = pos_.value(id).y() + siz_.value(id, QSizeF(160, 160)).height() + 16;
        for (size_t i = 0; i < colors.size() && i < 8; ++i) {
            made.insert(store_.boards().addElement(collectionId_, CanvasElementKind::swatch, x, y, 64, 84, {},
                                                   colors[i], {}));
            x += 72;
        }
    }
    reload();
    clearCardSelection();
    selectedElementIDs_ = made;
    publishSelection();
    emit changed();
}

void CanvasModel::duplicateSelectionInPlace() {
    std::vector<CanvasElement> copy;
    QSet<QString> taken;
    for (const CanvasElement& e : elements_)
        if (selectedElementIDs_.contains(e.id)) {
            copy.push_back(e);
            taken.insert(e.id);
        }
    if (copy.empty()) return;
    // The loops below append to `copy`, which could move its storage, so the frames are read from
    // this separate list.
    const std::vector<CanvasElement> selected = copy;
    for (const CanvasElement& frame : selected) {
        if (kindOf(frame) != CanvasElementKind::frame) continue;
        const QRectF r = CanvasSpace::elementBox(frame);
        for (const CanvasElement& e : elements_) {
            if (kindOf(e) == CanvasElementKind::frame || taken.contains(e.id)) continue;
            // What lies in a selected frame is copied with it, judged by its centre: with a frame
            // from 0 to 340, an element at x = 300 and 100 wide has its centre at 350 and stays
            // out. Right and bottom edges don't count as inside, so a centre on the border of two
            // touching frames belongs to one of them.
            const QPointF c(e.x + e.w / 2, e.y + e.h / 2);
            if (c.x() >= r.left() && c.x() < r.right() && c.y() >= r.top() && c.y() < r.bottom()) {
                copy.push_back(e);
                taken.insert(e.id);
            }
        }
    }
    // Copies are made from the lowest source to the highest, with ids settling ties, so they are
    // created in the order in which the sources are stacked.
    std::stable_sort(copy.begin(), copy.end(), [](const CanvasElement& a, const CanvasElement& b) {
        return a.z != b.z ? a.z < b.z : a.id < b.id;
    });
    QSet<QString> made;
    for (const CanvasElement& e : copy) {
        const CanvasElementKind kind = kindOf(e);
        const QString extra = store_.boards().duplicatedExtra(kind, e.extra, collectionId_);
        if (kind == CanvasElementKind::subboard && !e.extra.isEmpty() && extra.isEmpty()) continue;
        made.insert(store_.boards().addElement(collectionId_, kind, e.x, e.y, e.w, e.h, e.text, e.color, extra));
    }
    reload();
    clearCardSelection();
    selectedElementIDs_ = made;
    publishSelection();
    emit changed();
}

// ---- History ---------------------------------------------------------------------------------------------

BoardSnapshot CanvasModel::currentSnapshot() {
    std::vector<BoardSnapshotItem> items;
    items.reserve(order_.size());
    for (const QString& id : order_) {
        const QPointF p = pos_.value(id);
        const QSizeF s = siz_.value(id, QSizeF(160, 160));
        items.push_back({id, p.x(), p.y(), s.width(), s.height(), zed_.value(id)});
    }
    BoardSnapshot snap;
    snap.items = shareIfEqual(lastSnapshot_.items, std::move(items));
    snap.elements = shareIfEqual(lastSnapshot_.elements, std::vector<CanvasElement>(elements_));
    snap.memberIDs = shareIfEqual(lastSnapshot_.memberIDs, store_.boards().boardMemberIDs(collectionId_));
    snap.capturedAt = QDateTime::currentDateTimeUtc();
    lastSnapshot_ = snap;
    return snap;
}

// Call before changing the board. A new step makes the redo stack obsolete, and the oldest entry
// goes once the limit is passed. The rename and collection maps start empty; commitNote fills in
// the rename. It also clears both last-changed ids, so callers that merge steps set theirs
// afterwards.
void CanvasModel::pushUndo() {
    undoStack_.push_back({currentSnapshot(), {}, {}, {}});
    if (int(undoStack_.size()) > historyLimit) undoStack_.erase(undoStack_.begin());
    redoStack_.clear();
    lastColorUndoID_.reset();
    lastTextUndoID_.reset();
    publishHistory();
}

void CanvasModel::publishHistory() {
    store_.boards().bridge().setHistory(!undoStack_.empty(), !redoStack_.empty());
}

// Builds the entry that reverses `entry`, and so must run before it is applied. It takes the
// current board and the current names of the folders to be renamed: if `entry` turns Plans back
// into Ideas, the counterpart holds Plans. Collections to join and to leave change places.
BoardHistoryEntry CanvasModel::counterEntry(const BoardHistoryEntry& entry) {
    BoardHistoryEntry counter;
    counter.snap = currentSnapshot();
    for (auto it = entry.folderRenames.constBegin(); it != entry.folderRenames.constEnd(); ++it)
        for (const Folder& f : store_.folders())
            if (f.id == it.key()) counter.folderRenames.insert(f.id, f.name);
    counter.leaveCollections = entry.joinCollections;
    counter.joinCollections = entry.leaveCollections;
    return counter;
}

void CanvasModel::applySnapshot(const BoardHistoryEntry& entry) {
    commitNote();
    // Noted before the restore, which may take tiles off the board. pruneOrphanSubboardFolders
    // receives these folders afterwards and can judge them against the restored board.
    QSet<QString> children;
    for (const CanvasElement& e : elements_)
        if (kindOf(e) == CanvasElementKind::subboard && !e.extra.isEmpty()) children.insert(e.extra);
    Boards& boards = store_.boards();
    std::optional<std::vector<CanvasElement>> restored =
        boards.restoreBoard(collectionId_, entry.snap, entry.folderRenames);
    for (auto it = entry.leaveCollections.constBegin(); it != entry.leaveCollections.constEnd(); ++it)
        store_.memberships().removeFromCollection(it.value(), it.key());
    for (auto it = entry.joinCollections.constBegin(); it != entry.joinCollections.constEnd(); ++it) {
        store_.memberships().addToCollection(it.value(), it.key());
        store_.loadFolderCounts();
        store_.loadUnsortedCount();
    }
    boards.pruneOrphanSubboardFolders(children);
    selectedElementIDs_.clear();
    clearCardSelection();
    // The elements as the restore wrote them: a large board's drawings are not read back.
    if (restored)
        reload(std::move(*restored));
    else
        reload();
    lastColorUndoID_.reset();
    lastTextUndoID_.reset();
}

// Takes the entry off one stack and puts its counterpart on the other before applying it. pushUndo
// isn't used for this because it would clear the redo stack; redo works the same way with the
// stacks exchanged.
void CanvasModel::undo() {
    if (undoStack_.empty()) return;
    const BoardHistoryEntry entry = std::move(undoStack_.back());
    undoStack_.pop_back();
    redoStack_.push_back(counterEntry(entry));
    applySnapshot(entry);
    publishHistory();
}

void CanvasModel::redo() {
    if (redoStack_.empty()) return;
    const BoardHistoryEntry entry = std::move(redoStack_.back());
    redoStack_.pop_back();
    undoStack_.push_back(counterEntry(entry));
    applySnapshot(entry);
    publishHistory();
}

void CanvasModel::scrubFromHistory(const QSet<QString>& ids) {
    if (ids.isEmpty()) return;
    auto scrub = [&](BoardHistoryEntry& entry) {
        std::vector<BoardSnapshotItem> items;
        for (const BoardSnapshotItem& item : *entry.snap.items)
            if (!ids.contains(item.id)) items.push_back(item);
        // Snapshots share their lists through pointers to const data, so a list is replaced, not
        // edited. Entries that hold none of the ids keep sharing theirs.
        if (items.size() != entry.snap.items->size())
            entry.snap.items = std::make_shared<const std::vector<BoardSnapshotItem>>(std::move(items));
        for (QHash<QString, QStringList>* map : {&entry.leaveCollections, &entry.joinCollections})
            for (QStringList& list : *map)
                list.removeIf([&](const QString& id) { return ids.contains(id); });
    };
    for (BoardHistoryEntry& entry : undoStack_)
        scrub(entry);
    for (BoardHistoryEntry& entry : redoStack_)
        scrub(entry);
}

void CanvasModel::relabelTilesInHistory() {
    QHash<QString, QString> names;
    for (const Folder& f : store_.folders())
        names.insert(f.id, f.name);
    auto relabel = [&](BoardHistoryEntry& entry) {
        std::optional<std::vector<CanvasElement>> changed;
        const std::vector<CanvasElement>& elements = *entry.snap.elements;
        for (size_t i = 0; i < elements.size(); ++i) {
            const CanvasElement& e = elements[i];
            if (e.kind != QLatin1String("subboard") || !names.contains(e.extra)) continue;
            const QString& name = names[e.extra];
            if (e.text == name) continue;
            // Copies the element list at the first label that differs, so entries whose labels are
            // already right stay shared. `elements` goes on referring to the old list, which
            // remains alive until the pointer is exchanged after the loop.
            if (!changed) changed = elements;
            (*changed)[i].text = name;
        }
        if (changed) entry.snap.elements = std::make_shared<const std::vector<CanvasElement>>(std::move(*changed));
    };
    for (BoardHistoryEntry& entry : undoStack_)
        relabel(entry);
    for (BoardHistoryEntry& entry : redoStack_)
        relabel(entry);
}

// ---- Export ----------------------------------------------------------------------------------------------

namespace {

// One export between its start and its render: the scene, and the cards whose picture the workers make
// at the size the page shows it. Shared by the workers; each picture is one card's, so no two touch the
// same card.
struct ExportWork {
    BoardScene scene;
    struct Picture {
        // An index into scene.cards; the worker writes the finished picture straight into that
        // card's image.
        size_t card = 0;
        QString path;   // the thumbnail file, read when the image at hand is too small
        double pixels = 0; // the longer side the page shows the picture at, in pixels
    };
    std::vector<Picture> pictures;
    // Atomic because several workers add to it while the progress timer reads it. Pictures skipped
    // after a cancel are not counted.
    std::atomic<int> done{0};          // pictures made
    std::atomic<bool> finished{false}; // the page is rendered (or given up)
    // The same flag as the model's exportCancel_, so the model can stop the work without holding
    // on to it.
    std::shared_ptr<std::atomic<bool>> cancelled;
};

// A thumbnail file as a picture; null when it can't be read. A thumbnail is far below the limit, so a
// hostile file can't make a worker allocate gigabytes.
QImage readThumbnail(const QString& path) {
    QImageReader reader(path);
    // The limit is in megabytes, and a picture that needs more reads as null. One of 4000 × 4000
    // pixels at 4 bytes each takes about 61 MB and still passes.
    reader.setAllocationLimit(64);
    return reader.read();
}

// Makes one card's picture at the size the page shows it.
void makeExportPicture(ExportWork& work, size_t i) {
    // Tested for each picture, so a cancelled export stops after the ones already in progress.
    if (work.cancelled->load()) return;
    const ExportWork::Picture& picture = work.pictures[i];
    QImage& image = work.scene.cards[picture.card].image;
    QImage from = image;
    // With 256 pixels at hand and 400 wanted, the file is read. If that fails, the smaller image
    // is used after all; a card with neither stays without a picture.
    if (from.isNull() || std::max(from.width(), from.height()) < picture.pixels) {
        QImage read = readThumbnail(picture.path);
        if (!read.isNull()) from = std::move(read);
    }
    // Scaled once here to the size the page draws it: drawing thousands of full thumbnails scaled down
    // is what made a large board's export slow.
    const int side = int(std::ceil(picture.pixels));
    // Scales down just when more than a quarter too large, so small differences cost no
    // resampling. For 399.2 pixels the side is 400 and the threshold 500: a 480 pixel picture
    // stays, one of 512 is reduced to 400.
    if (!from.isNull() && std::max(from.width(), from.height()) > side + side / 4)
        from = from.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = std::move(from);
    ++work.done;
}

} // namespace

void CanvasModel::exportBoard(bool pdf) {
    if (viewportPoints_.width() <= 1 || exporting_) return;
    const std::shared_ptr<LibrarySession> session = store_.session();
    if (!session) return;
    const QRectF box = contentBBox();
    const double zoom = pdf ? BoardExport::pdfZoom(box.width(), box.height())
                            : BoardExport::pngZoom(box.width(), box.height(), BoardExport::margin, backingScale_);
    // Taken while exporting_ is still false, so it is the live view. From then on currentViewState
    // answers with this copy until the export ends.
    exportSavedView_ = currentViewState();
    exportSavedZoom_ = store_.boards().bridge().zoom();
    // Numbers this export. abandonExport raises the counter, so a result that carries an older
    // number is recognised in finishExport and dropped.
    const int generation = ++exportGen_;
    exporting_ = true;

    // The board as it is now. Each card's picture is made at the size the page shows it, on the
    // session's ingest workers: from the image at hand (the views' caches) when it is large enough,
    // else read from its thumbnail file.
    auto work = std::make_shared<ExportWork>();
    exportCancel_ = std::make_shared<std::atomic<bool>>(false);
    work->cancelled = exportCancel_;
    work->scene = this->scene();
    work->scene.selectedElements.clear();
    const double scale = pdf ? 2 : std::max(backingScale_, 1.0); // a PDF's images are made for a 2× screen
    const QString root = store_.libraryRoot();
    for (size_t i = 0; i < work->scene.cards.size(); ++i) {
        BoardScene::Card& card = work->scene.cards[i];
        card.selected = false;
        // A card of 160 × 120 at zoom 1 and scale 2 needs (160 - 12) × 2 = 296 pixels. At zoom
        // 0.05 the bracket would be negative, so 1 is the lower bound.
        const double pixels = std::max(1.0, (std::max(card.rect.width(), card.rect.height()) * zoom - 12) * scale);
        work->pictures.push_back({i, root + QStringLiteral("/assets/") + card.id + QStringLiteral("/thumbnail.png"), pixels});
    }
    // The shortest time, in seconds, before the result is acted on. It grows with the board: 100
    // cards give 0.35 + 0.4 = 0.75, and from 213 cards on it stays at 1.2. exportWaitScale_ then
    // multiplies it.
    const double wait = std::min(1.2, 0.35 + 0.004 * double(order_.size())) * exportWaitScale_;
    // Needs one matching endBusy. finishExport makes that call, also when the job can't be queued;
    // if the model is gone by then, the `arrive` callback makes it.
    store_.imports().beginBusy();
    QElapsedTimer started;
    started.start();
    QPointer<CanvasModel> self(this);
    // The result is delivered to the store's boards object, not to this model, so it still arrives
    // and ends the busy state after the canvas has been closed.
    QPointer<QObject> receiver(&store_.boards());
    QPointer<LibraryStore> store(&store_);
    auto arrive = [self, store, receiver, generation, pdf, wait, started](std::optional<QByteArray> data) {
        // Just the rest of the wait is added: with 750 ms to wait and a render that took 200, the
        // result is held for another 550.
        const qint64 left = qint64(wait * 1000) - started.elapsed();
        auto finish = [self, store, generation, pdf, data] {
            if (self) {
                self->finishExport(generation, pdf, data);
            } else if (store) {
                // The canvas went away (another collection was chosen): the render is dropped, the busy
                // state still ends, and the user learns why no save panel comes.
                store->imports().endBusy();
                store->showToast(QStringLiteral("Export canceled — the board changed"));
            }
        };
        if (left > 0 && receiver)
            QTimer::singleShot(int(left), receiver.data(), finish);
        else
            finish();
    };
    // One job leads the export on the session's ingest workers; the others help it make the pictures,
    // draw the page's bands and compress its rows.
    const std::weak_ptr<LibrarySession> weak = session;
    // Holds the session weakly, so a stored helper doesn't keep it alive. Once the session is
    // gone, a job passed in here is not run.
    const BoardExport::Helpers helpers = [weak](std::function<void()> job) {
        if (const std::shared_ptr<LibrarySession> s = weak.lock()) s->post(LibrarySession::Queue::ingest, std::move(job));
    };
    // One worker is taken by the leading job itself, so four workers leave three helpers.
    const int helperCount = LibrarySession::ingestWorkers() - 1;
    const bool queued = session->post(
        LibrarySession::Queue::ingest, [work, helpers, helperCount, receiver, zoom, scale, pdf, arrive, paint = scenePainter_] {
            // The pictures come before the render, which draws from the images they put into the
            // scene. After a cancel the render is skipped and the data stays empty.
            BoardExport::shareWork(int(work->pictures.size()), [work](int i) { makeExportPicture(*work, size_t(i)); },
                                   helpers, helperCount);
            std::optional<QByteArray> data;
            if (!work->cancelled->load())
                data = pdf ? BoardExport::renderPdf(work->scene, zoom, paint)
                           : BoardExport::renderPng(work->scene, zoom, scale, paint, helpers, helperCount);
            work->finished = true;
            LibrarySession::deliver(receiver, [arrive, data] { arrive(data); });
        });
    if (!queued) {
        // The session is ending: workers already started still finish; none render a page nobody waits for.
        work->cancelled->store(true);
        finishExport(generation, pdf, std::nullopt);
        return;
    }
    // Progress, a few times a second, for an export the user waits for.
    auto* progress = new QTimer(this);
    progress->setInterval(250);
    connect(progress, &QTimer::timeout, this, [this, progress, work, generation] {
        // The timer removes itself once its export is replaced, abandoned or rendered, so an old
        // one doesn't show its progress over a newer export.
        if (generation != exportGen_ || !exporting_ || work->finished.load()) {
            progress->deleteLater();
            return;
        }
        // The pictures are most of the work; drawing and compressing the page, the rest.
        const int total = std::max<int>(1, int(work->pictures.size()));
        // Pictures fill the first 90 percent: 45 of 120 show as 33, rounded down. A board without
        // cards counts as a total of 1, which avoids a division by zero.
        store_.showToast(QStringLiteral("Exporting the board… %1%").arg(work->done.load() * 90 / total));
    });
    progress->start();
}

void CanvasModel::finishExport(int generation, bool pdf, std::optional<QByteArray> data) {
    // Placed before the checks, so that each way out of this method has ended the busy state.
    store_.imports().endBusy();
    const auto& source = store_.selection();
    const bool sameBoard = store_.viewMode() == ViewMode::board && source && source->kind == Sel::Kind::folder &&
                           source->id == collectionId_;
    // For an older generation the export fields are left alone, since abandonExport has already
    // reset them and a newer export may be using them.
    if (generation != exportGen_ || !sameBoard) {
        store_.showToast(QStringLiteral("Export canceled — the board changed"));
        emit exportFinished();
        return;
    }
    // The zoom and the export state are put back before the data is looked at, so a failed render
    // leaves the model ready for another try.
    if (exportSavedZoom_) setAnchoredZoom(*exportSavedZoom_);
    exporting_ = false;
    exportSavedView_.reset();
    exportSavedZoom_.reset();
    if (!data) {
        store_.showToast(QStringLiteral("Couldn’t export the board"));
        emit exportFinished();
        return;
    }
    QString name;
    for (const Folder& f : store_.folders())
        if (f.id == collectionId_) name = f.name;
    emit exportFinished();
    if (!savePanel_) return;
    QPointer<LibraryStore> store(&store_);
    // The callback captures the store and the data, not the model, so the file is still written if
    // the canvas closes while the panel is open. No path means the panel was dismissed, and
    // nothing is written.
    savePanel_(BoardExport::proposedName(name, pdf), pdf, [store, data](std::optional<QString> path) {
        if (!store || !path) return;
        QSaveFile file(*path);
        // QSaveFile writes to a temporary file and replaces the target in commit. The tests stop
        // at the first failure, so after a short write commit isn't reached and an existing file
        // keeps its content.
        const bool written = file.open(QIODevice::WriteOnly) && file.write(*data) == data->size() && file.commit();
        store->showToast(written ? QStringLiteral("Exported ") + QFileInfo(*path).fileName()
                                 : QStringLiteral("Couldn’t save the export — check disk space or permissions"));
    });
}

// Can be called with no export running; then just the generation moves on. It doesn't end the busy
// state: the cancelled job still reports back, and finishExport does it then.
void CanvasModel::abandonExport() {
    // The workers stop making pictures; the render that comes back is dropped with the cancel toast.
    if (exportCancel_) exportCancel_->store(true);
    // Puts back the zoom from before the export, so it has to come before the saved value is
    // cleared below.
    if (exporting_ && exportSavedZoom_) setAnchoredZoom(*exportSavedZoom_);
    exporting_ = false;
    exportSavedView_.reset();
    exportSavedZoom_.reset();
    ++exportGen_;
}

} // namespace ostrel
