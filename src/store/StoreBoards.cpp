/*
 * Loads and edits the boards of the open library: cards for member assets, free elements, undo
 * from a snapshot, and the files that mirror them. A typical edit asks `ensureWritable`, changes
 * the catalog through `writeBoardEdit`, and schedules the board's file only once that write has
 * succeeded, so the file follows the catalog. Long work (merging board files, cutting out an
 * image, probing for a file) is posted to a queue of the session and delivered back here, where
 * the session or its generation is compared before the result reaches the shown library. Requests
 * for merges and prunes that can't run at once wait in sets, which are emptied before they are
 * worked through.
 */
#include "store/StoreBoards.h"

#include "store/StoreImports.h"
#include "store/StoreInternal.h"

#include "catalog/BoardPayloads.h"
#include "catalog/BoardSidecar.h"
#include "catalog/IdValidation.h"
#include "import/BackgroundRemoval.h"
#include "import/Ingest.h"
#include "platform/CatalogDate.h"
#include "platform/Log.h"
#include "platform/PrivateTemp.h"
#include "platform/SerialQueue.h"
#include "platform/Uuid.h"
#include "session/CatalogRebuild.h"
#include "session/LibrarySession.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <cmath>
#include <utility>

namespace ostrel {

namespace {

// An unknown kind is handled as a note instead of failing the operation. `duplicateElement` passes
// the mapped kind on to `addElement`, so the copy of an element with an unknown kind is stored as
// a note, while the source row keeps its own value.
CanvasElementKind kindOrNote(const QString& raw) {
    return canvasElementKindFromRaw(raw).value_or(CanvasElementKind::note);
}

void runStatement(sql::Statement& s, std::initializer_list<sql::Value> values) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes first; this is what lets the callers run one prepared statement in a loop. Stepping to
    // the end makes sure the statement has completed before the caller asks for `changes()`.
    s.reset();
    s.bindAll(values);
    while (s.step()) {
    }
}

// Which cells of the placement grid an occupied rectangle covers, worked out per column as a range of
// rows, so a board of thousands of cards is placed in one pass over its cards and cells instead of
// testing every rectangle against every candidate cell.
class PlacementGrid {
public:
    // Rounded up to whole rows. With a last tested cell of 9 and 4 columns this would be 9 / 4 + 1
    // = 3 rows, holding cells 0 to 11; cells 10 and 11 then exist in the marks but are left out by
    // `settle`.
    static constexpr int rows = Boards::lastTestedCell / Boards::gridColumns + 1;

    // Each column has one entry more than it has rows, because a range that reaches the last row
    // puts its closing mark at `r1 + 1`.
    PlacementGrid() : marks_(size_t(Boards::gridColumns) * (rows + 1), 0) {}

    void occupy(double x, double y, double w, double h) {
        // A NaN or infinite value can't be converted to a row number, so such a card blocks no
        // cell.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return;
        // Both assignments belong to the `if`, and their order matters: x moves by the negative
        // width before the sign is turned. x = 100, w = -30 becomes x = 70, w = 30, the same
        // rectangle measured from its left edge.
        if (w < 0) x += w, w = -w;
        if (h < 0) y += h, h = -h;
        if (w <= 0 || h <= 0) return;
        const double step = Boards::gridStep, origin = Boards::gridOrigin, size = Boards::cardSize;
        // A cell overlaps when origin + step·r < y + h and origin + step·r + size > y.
        const double firstRow = std::floor((y - origin - size) / step) + 1;
        // Touching edges don't count as an overlap. If the origin were 0, the step 10 and the size
        // 8, a rectangle with y = 8 and h = 2 would fill just the gap below row 0: firstRow is 0 +
        // 1 = 1 and lastRow is 1 - 1 = 0, an empty range that the `r0 > r1` test drops.
        const double lastRow = std::ceil((y + h - origin) / step) - 1;
        // Compared while still doubles: a card placed extremely far away gives a row number beyond
        // the range of int, and converting that would be undefined.
        if (lastRow < 0 || firstRow > rows - 1) return;
        const int r0 = int(std::max(0.0, firstRow));
        const int r1 = int(std::min(double(rows - 1), lastRow));
        if (r0 > r1) return;
        for (int c = 0; c < Boards::gridColumns; ++c) {
            const double cx = origin + step * c;
            if (!(x < cx + size && cx < x + w)) continue;
            // Only the two ends of the range are marked, +1 at its first row and -1 just after its
            // last, so a tall card costs as little as a short one. Overlapping cards add up:
            // ranges 1 to 3 and 2 to 5 give running sums of 1, 2, 2, 1, 1 for rows 1 to 5, then 0
            // again.
            marks_[size_t(c) * (rows + 1) + r0] += 1;
            marks_[size_t(c) * (rows + 1) + r1 + 1] -= 1;
        }
    }

    // Turns the ranges into a flag per cell; call once, after the last occupy.
    void settle() {
        occupied_.assign(size_t(Boards::lastTestedCell) + 1, false);
        for (int c = 0; c < Boards::gridColumns; ++c) {
            // The running sum down a column is the number of cards that cover the cell, and each
            // column starts again from 0. `occupied_` is empty until this has run, so `occupied`
            // must not be asked before.
            int depth = 0;
            for (int r = 0; r < rows; ++r) {
                depth += marks_[size_t(c) * (rows + 1) + r];
                const int cell = r * Boards::gridColumns + c;
                if (cell <= Boards::lastTestedCell) occupied_[size_t(cell)] = depth > 0;
            }
        }
    }

    // Cells past the last tested one count as free. This ends the search in `loadBoard` even on a
    // board whose tested cells are all covered; cards placed there may lie over others.
    bool occupied(int cell) const { return cell <= Boards::lastTestedCell && occupied_[size_t(cell)]; }

private:
    std::vector<int> marks_;
    std::vector<bool> occupied_;
};

// Cells are numbered row by row from the top left. With 4 columns, cell 6 is column 6 % 4 = 2 in
// row 6 / 4 = 1; the integer division is done before the multiplication by the step.
QPointF cellOrigin(int cell) {
    return {Boards::gridOrigin + Boards::gridStep * (cell % Boards::gridColumns),
            Boards::gridOrigin + Boards::gridStep * (cell / Boards::gridColumns)};
}

} // namespace

Boards::Boards(LibraryStore& store) : s_(store) {}

Boards::~Boards() = default;

bool Boards::boardIsOpen() const {
    return s_.viewMode() == ViewMode::board && s_.selection() && s_.selection()->kind == Sel::Kind::folder;
}

int Boards::boardWriteFailures() const {
    return s_.boardFiles().boardWriteFailures();
}

void Boards::forgetSession() {
    placeholderMerged_.clear();
    deferredSubboardPrunes_.clear();
}

// ---- Cards -------------------------------------------------------------------------------------------

std::vector<Boards::Card> Boards::loadBoard(QString collectionId) {
    s_.memberships().installMembershipAddTracking();
    if (!s_.db()) return {};
    // The members decide which cards are returned and in what order, newest import first. If this
    // read fails the list is empty, and so is the returned board.
    std::vector<std::shared_ptr<const Asset>> members;
    try {
        members = s_.db()->dbQueue().read([&](sql::Connection& c) {
            std::vector<std::shared_ptr<const Asset>> rows;
            sql::Statement s = c.prepare(
                QStringLiteral("SELECT a.* FROM asset a JOIN collectionItem c ON "
                               "c.assetId = a.id\n"
                               "WHERE c.collectionId = ? ORDER BY a.importedAt DESC, a.importOrder DESC"));
            s.bind(1, collectionId);
            while (s.step()) {
                // The loaded record when it is the same row saves a copy per card on large boards.
                const QString id = s.text(s.columnIndex("id"));
                if (auto loaded = s_.loadedAsset(id))
                    rows.push_back(loaded);
                else
                    rows.push_back(std::make_shared<const Asset>(Asset::fromRow(s)));
            }
            return rows;
        });
    } catch (const std::exception&) {
        members.clear();
    }
    QHash<QString, CanvasItem> cards;
    bool cardsRead = true;
    try {
        cards = s_.db()->dbQueue().read([&](sql::Connection& c) {
            QHash<QString, CanvasItem> rows;
            sql::Statement s = c.prepare(QStringLiteral("SELECT * FROM canvasItem WHERE collectionId = ?"));
            s.bind(1, collectionId);
            while (s.step()) {
                CanvasItem item = CanvasItem::fromRow(s);
                rows.insert(item.assetId, item);
            }
            return rows;
        });
    } catch (const std::exception&) {
        cards.clear();
        cardsRead = false;
    }
    (void)cardsRead;

    // All stored cards of the board are entered before the first new one is placed, including rows
    // whose asset is not among the members, which take up room without being shown.
    PlacementGrid grid;
    // Starting at -1 gives the first card on a board without stored cards z = 0, as `++topZ`
    // raises it before use.
    qint64 topZ = -1;
    for (const CanvasItem& card : std::as_const(cards)) {
        grid.occupy(card.x, card.y, card.w, card.h);
        topZ = std::max(topZ, card.z);
    }
    grid.settle();

    std::vector<Card> result;
    result.reserve(members.size());
    std::vector<CanvasItem> placed;
    // The counter runs on from one new card to the next, so a cell is handed out once and new
    // cards need no `occupy` of their own. With cells 0 and 2 covered, three new cards get cells
    // 1, 3 and 4.
    int cell = 0;
    for (const auto& asset : members) {
        if (auto it = cards.constFind(asset->id); it != cards.constEnd()) {
            result.push_back({asset, *it});
            continue;
        }
        int candidate = cell++;
        while (grid.occupied(candidate))
            candidate = cell++;
        const QPointF origin = cellOrigin(candidate);
        CanvasItem item{collectionId, asset->id, origin.x(), origin.y(), cardSize, cardSize, ++topZ};
        placed.push_back(item);
        result.push_back({asset, item});
    }
    if (!placed.empty() && !s_.viewOnlyReason()) {
        // A failed write is dropped: the cards are placed again by the next load.
        try {
            s_.db()->dbQueue().write([&](sql::Connection& c) {
                for (const CanvasItem& item : placed)
                    item.insert(c);
            });
        } catch (const std::exception&) {
        }
    }
    return result;
}

// Reads the membership rows alone, without the join on `asset` that `loadBoard` makes. An empty
// set can also mean that no library is open or that the read failed, so it is no proof of an empty
// board.
QSet<QString> Boards::boardMemberIDs(QString collectionId) {
    if (!s_.db()) return {};
    try {
        return s_.db()->dbQueue().read([&](sql::Connection& c) {
            QSet<QString> ids;
            sql::Statement s = c.prepare(QStringLiteral("SELECT assetId FROM collectionItem WHERE collectionId = ?"));
            s.bind(1, collectionId);
            while (s.step())
                ids.insert(s.text(0));
            return ids;
        });
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<CanvasElement> Boards::boardElements(QString collectionId) {
    if (!s_.db()) return {};
    try {
        return s_.db()->dbQueue().read([&](sql::Connection& c) {
            std::vector<CanvasElement> elements;
            // A text longer than the canvas shows is cut in the read: a note of 100 MB written by
            // another program costs what the canvas keeps of it.
            sql::Statement s = c.prepare(QStringLiteral(
                "SELECT id, collectionId, kind, x, y, w, h, z, substr(text, 1, ?) AS text, color, extra "
                "FROM canvasElement WHERE collectionId = ? ORDER BY z"));
            // The length limit is parameter 1 because its placeholder stands in the column list,
            // before the one in the WHERE clause.
            s.bind(1, qint64(BoardPayloads::maxElementText));
            s.bind(2, collectionId);
            while (s.step()) {
                // SQLite's `substr` counts characters, whereas a QString counts UTF-16 units: 10
                // emoji outside the basic plane are 10 for the query and 20 for the string. The
                // text therefore goes through `boundedText` after the read as well.
                elements.push_back(CanvasElement::fromRow(s));
                elements.back().text = BoardPayloads::boundedText(std::move(elements.back().text));
            }
            return elements;
        });
    } catch (const std::exception&) {
        return {};
    }
}

// True says that the statement ran, not that a card moved: an UPDATE that matches no row succeeds
// too, so a position for an asset without a card on this board is lost without an error.
bool Boards::setCanvasPosition(QString collectionId, QString assetId, double x, double y) {
    if (!s_.ensureWritable()) return false;
    if (!writeBoardEdit(s_, [&](sql::Connection& c) {
            c.execute(QStringLiteral("UPDATE canvasItem SET x = ?, y = ? WHERE collectionId = ? AND assetId = ?"),
                      {x, y, collectionId, assetId});
        }))
        return false;
    s_.boardFiles().scheduleBoardSidecar(collectionId);
    return true;
}

bool Boards::setCanvasPositions(QString collectionId, const QHash<QString, QPointF>& positions) {
    // Tested before `ensureWritable`, so a move of nothing counts as done even in a view-only
    // library and causes no refusal there.
    if (positions.isEmpty()) return true;
    if (!s_.ensureWritable()) return false;
    if (!writeBoardEdit(s_, [&](sql::Connection& c) {
            // All positions go into one write, so a failure leaves the whole group where it was
            // rather than half moved, and one prepared statement serves every card.
            sql::Statement s = c.prepare(
                QStringLiteral("UPDATE canvasItem SET x = ?, y = ? WHERE collectionId = ? AND assetId = ?"));
            for (auto it = positions.constBegin(); it != positions.constEnd(); ++it)
                runStatement(s, {it->x(), it->y(), collectionId, it.key()});
        }))
        return false;
    s_.boardFiles().scheduleBoardSidecar(collectionId);
    return true;
}

bool Boards::setCanvasSize(QString collectionId, QString assetId, double w, double h) {
    if (!s_.ensureWritable()) return false;
    if (!writeBoardEdit(s_, [&](sql::Connection& c) {
            c.execute(QStringLiteral("UPDATE canvasItem SET w = ?, h = ? WHERE collectionId = ? AND assetId = ?"),
                      {w, h, collectionId, assetId});
        }))
        return false;
    s_.boardFiles().scheduleBoardSidecar(collectionId);
    return true;
}

// Moves the given cards above or below all others while keeping their order among themselves: the
// last id ends up on top of the group. Returns the new z values, so that the caller needn't read
// them again; an empty result means that nothing was stored. An id without a card gets an entry as
// well, since the UPDATE isn't checked for a match.
QHash<QString, qint64> Boards::restackCards(const QString& collectionId, const QStringList& ids, bool front) {
    if (!s_.ensureWritable() || ids.isEmpty()) return {};
    QHash<QString, qint64> result;
    if (!writeBoardEdit(s_, [&](sql::Connection& c) {
            result.clear();
            const qint64 base =
                c.scalarInt(front ? QStringLiteral("SELECT COALESCE(MAX(z), 0) FROM canvasItem WHERE collectionId = ?")
                                  : QStringLiteral("SELECT COALESCE(MIN(z), 0) FROM canvasItem WHERE collectionId = ?"),
                            {collectionId})
                    .value_or(0);
            sql::Statement s =
                c.prepare(QStringLiteral("UPDATE canvasItem SET z = ? WHERE collectionId = ? AND assetId = ?"));
            const qsizetype n = ids.size();
            for (qsizetype i = 0; i < n; ++i) {
                // With three ids and a highest z of 7, the front gives 8, 9, 10. With a lowest z
                // of -2, the back gives -2 - 3 = -5, then -4, then -3, so z may be negative and
                // the first id is lowest both ways.
                const qint64 z = front ? base + 1 + i : base - (n - i);
                runStatement(s, {z, collectionId, ids[i]});
                result.insert(ids[i], z);
            }
        }))
        return {};
    s_.boardFiles().scheduleBoardSidecar(collectionId);
    return result;
}

QHash<QString, qint64> Boards::bringCanvasToFront(QString collectionId, QStringList assetIds) {
    return restackCards(collectionId, assetIds, true);
}

QHash<QString, qint64> Boards::sendCanvasToBack(QString collectionId, QStringList assetIds) {
    return restackCards(collectionId, assetIds, false);
}

void Boards::arrangeCanvasGrid(QString collectionId, int columns, double cell, double pad) {
    if (!s_.ensureWritable()) return;
    // Keeps the modulo and the division below from dividing by zero when a caller passes no
    // columns.
    columns = std::max(1, columns);
    QStringList ids;
    try {
        // The same order as in `loadBoard`, newest import first. A failed read leaves no ids, and
        // the write below then moves nothing.
        ids = s_.db()->dbQueue().read([&](sql::Connection& c) {
            QStringList rows;
            sql::Statement s = c.prepare(
                QStringLiteral("SELECT a.id FROM asset a JOIN collectionItem c ON "
                               "c.assetId = a.id\n"
                               "WHERE c.collectionId = ? ORDER BY a.importedAt DESC, a.importOrder DESC"));
            s.bind(1, collectionId);
            while (s.step())
                rows.append(s.text(0));
            return rows;
        });
    } catch (const std::exception&) {
        ids.clear();
    }
    if (!writeBoardEdit(s_, [&](sql::Connection& c) {
            sql::Statement s = c.prepare(
                QStringLiteral("UPDATE canvasItem SET x = ?, y = ? WHERE collectionId = ? AND assetId = ?"));
            // Fills row by row. With 3 columns, a cell of 200 and a pad of 20, the item at index 5
            // goes to x = 2 * 200 + 20 = 420 and y = 1 * 200 + 20 = 220. A member that has no card
            // yet still uses up its index, which leaves a gap at that place.
            for (qsizetype i = 0; i < ids.size(); ++i)
                runStatement(s, {double(i % columns) * cell + pad, double(i / columns) * cell + pad, collectionId,
                                 ids[i]});
        }))
        return;
    s_.boardFiles().scheduleBoardSidecar(collectionId);
}

void Boards::removeFromBoard(QString collectionId, QStringList assetIds) {
    if (!s_.ensureWritable()) return;
    s_.memberships().removeFromCollection(assetIds, collectionId);
    if (!assetIds.isEmpty() && s_.db()) {
        // A failed delete is dropped. Once the membership is gone `loadBoard` doesn't return the
        // item, so a left-over card row isn't shown, although it still blocks cells of the
        // placement grid until it is deleted.
        try {
            s_.db()->dbQueue().write([&](sql::Connection& c) {
                for (const QString& id : assetIds)
                    c.execute(QStringLiteral("DELETE FROM canvasItem WHERE collectionId = ? AND assetId = ?"),
                              {collectionId, id});
            });
        } catch (const std::exception&) {
        }
    }
    s_.loadFolderCounts();
}

// ---- Elements ----------------------------------------------------------------------------------------

QString Boards::addElement(QString collectionId, CanvasElementKind kind, double x, double y, double w, double h,
                           QString text, QString color, QString extra) {
    if (!s_.ensureWritable()) return {};
    // The z of 0 is provisional. The real one is worked out inside the write, next to the insert,
    // as the highest z of the board's elements plus 1; the first element of a board gets 1. An
    // empty returned id means that nothing was added.
    CanvasElement e{newUuid(), collectionId, rawValue(kind), x, y, w, h, 0, text, color, extra};
    if (!writeBoardEdit(s_, [&](sql::Connection& c) {
            e.z = c.scalarInt(QStringLiteral("SELECT COALESCE(MAX(z), 0) FROM canvasElement WHERE collectionId = ?"),
                              {collectionId})
                      .value_or(0) +
                  1;
            e.insert(c);
        }))
        return {};
    s_.boardFiles().scheduleBoardSidecar(collectionId);
    return e.id;
}

// The element setters know only the element's id, so they look up here which board's file has to
// follow. No value means that the element doesn't exist or couldn't be read.
std::optional<QString> Boards::elementCollection(const QString& id) {
    if (!s_.db()) return std::nullopt;
    try {
        return s_.db()->dbQueue().read([&](sql::Connection& c) {
            return c.scalarText(QStringLiteral("SELECT collectionId FROM canvasElement WHERE id = ?"), {id});
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool Boards::setElementFrame(QString id, double x, double y, double w, double h) {
    if (!s_.ensureWritable()) return false;
    if (!writeBoardEdit(s_, [&](sql::Connection& c) {
            c.execute(QStringLiteral("UPDATE canvasElement SET x = ?, y = ?, w = ?, h = ? WHERE id = ?"),
                      {x, y, w, h, id});
        }))
        return false;
    // The edit is already stored at this point, so a failed lookup doesn't turn the result into
    // false; it only leaves the board's file unscheduled.
    if (const auto board = elementCollection(id)) s_.boardFiles().scheduleBoardSidecar(*board);
    return true;
}

// Stores many frames in one write while keeping the outcome of each separate: the result has one
// flag per frame, in the order of the input, and one refused row doesn't undo the others.
std::vector<bool> Boards::setElementFrames(const std::vector<ElementFrame>& frames) {
    std::vector<bool> written(frames.size(), false);
    // A view-only library refuses every element, one refusal each.
    std::vector<size_t> allowed;
    for (size_t i = 0; i < frames.size(); ++i)
        if (s_.ensureWritable()) allowed.push_back(i);
    if (allowed.empty() || !s_.db()) return written;
    std::vector<std::exception_ptr> refused;
    QSet<QString> boards;
    try {
        s_.db()->dbQueue().write([&](sql::Connection& c) {
            // The collected state is reset inside the block, so that it describes just this run of
            // the block and nothing from before it.
            std::fill(written.begin(), written.end(), false);
            refused.clear();
            boards.clear();
            sql::Statement update = c.prepare(QStringLiteral("UPDATE canvasElement SET x = ?, y = ?, w = ?, h = ? WHERE id = ?"));
            sql::Statement owner = c.prepare(QStringLiteral("SELECT collectionId FROM canvasElement WHERE id = ?"));
            for (size_t i : allowed) {
                const ElementFrame& f = frames[i];
                try {
                    sql::Transaction row(c, sql::Transaction::Kind::Immediate); // a savepoint in this write
                    runStatement(update, {f.x, f.y, f.w, f.h, f.id});
                    row.commit();
                } catch (const std::exception&) {
                    // SQLite can roll back the whole transaction on some errors, such as a full
                    // disk. The rows stored earlier in this loop are then gone too, so the error
                    // must leave the block and fail every frame instead of being noted for one
                    // row.
                    if (c.transactionAbandoned()) throw; // nothing of this write survives
                    refused.push_back(std::current_exception());
                    continue;
                }
                written[i] = true;
                // The board is looked up per element because the frames may come from different
                // boards. The set makes sure that each board's file is scheduled once, however
                // many of its elements moved.
                owner.reset();
                owner.bind(1, f.id);
                if (owner.step() && !owner.isNull(0)) boards.insert(owner.text(0));
            }
        });
    } catch (const std::exception& error) {
        // The write as a whole failed: every element failed, as it would have in a write of its own.
        std::fill(written.begin(), written.end(), false);
        // One report per element keeps the failure counter equal to what separate writes would
        // have given: three frames raise it by 3. The toasts don't multiply, as
        // `reportBoardEditFailure` spaces them out.
        for (size_t n = allowed.size(); n > 0; --n)
            s_.boardFiles().reportBoardEditFailure(error);
        return written;
    }
    // Reported only now, after the write has ended, so that the signal and the toast don't run
    // inside the transaction. Rethrowing gives the handler back the original exception type, which
    // `reportBoardEditFailure` needs to recognise a read-only catalog.
    for (const std::exception_ptr& failure : refused) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            s_.boardFiles().reportBoardEditFailure(error);
        }
    }
    for (const QString& board : std::as_const(boards))
        s_.boardFiles().scheduleBoardSidecar(board);
    return written;
}

// A column name can't be bound as a parameter, so it is put into the SQL text itself. It must
// therefore be one of the fixed names that the three setters below pass, never text from
// elsewhere; the value is bound.
bool Boards::setElementColumn(const QString& column, const QString& id, const QString& value) {
    if (!s_.ensureWritable()) return false;
    if (!writeBoardEdit(s_, [&](sql::Connection& c) {
            c.execute(QStringLiteral("UPDATE canvasElement SET %1 = ? WHERE id = ?").arg(column), {value, id});
        }))
        return false;
    if (const auto board = elementCollection(id)) s_.boardFiles().scheduleBoardSidecar(*board);
    return true;
}

bool Boards::setElementText(QString id, QString text) {
    return setElementColumn(QStringLiteral("text"), id, text);
}

bool Boards::setElementColor(QString id, QString color) {
    return setElementColumn(QStringLiteral("color"), id, color);
}

bool Boards::setElementExtra(QString id, QString extra) {
    return setElementColumn(QStringLiteral("extra"), id, extra);
}

void Boards::deleteElement(QString id) {
    if (!s_.ensureWritable()) return;
    // Read before the delete, because afterwards the row can no longer tell which board it was on
    // or which child board it pointed to.
    std::optional<CanvasElement> element;
    try {
        element = s_.db()->dbQueue().read([&](sql::Connection& c) -> std::optional<CanvasElement> {
            sql::Statement s = c.prepare(QStringLiteral("SELECT * FROM canvasElement WHERE id = ?"));
            s.bind(1, id);
            if (!s.step()) return std::nullopt;
            return CanvasElement::fromRow(s);
        });
    } catch (const std::exception&) {
        element.reset();
    }
    if (!writeBoardEdit(s_, [&](sql::Connection& c) {
            c.execute(QStringLiteral("DELETE FROM canvasElement WHERE id = ?"), {id});
        }))
        return;
    if (!element) return;
    // Must come after the delete: the prune counts the subboard elements that still point to the
    // child, and this element would otherwise count as one and keep the child alive.
    if (kindOrNote(element->kind) == CanvasElementKind::subboard) pruneSubboardChildIfOrphan(element->extra);
    s_.boardFiles().scheduleBoardSidecar(element->collectionId);
}

std::optional<QString> Boards::duplicateElement(QString target, QString sourceId) {
    if (!s_.ensureWritable()) return std::nullopt;
    std::optional<CanvasElement> source;
    try {
        source = s_.db()->dbQueue().read([&](sql::Connection& c) -> std::optional<CanvasElement> {
            sql::Statement s = c.prepare(QStringLiteral("SELECT * FROM canvasElement WHERE id = ?"));
            s.bind(1, sourceId);
            if (!s.step()) return std::nullopt;
            return CanvasElement::fromRow(s);
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!source) return std::nullopt;
    const CanvasElementKind kind = kindOrNote(source->kind);
    const QString extra = duplicatedExtra(kind, source->extra, target);
    // A blank result for a source that had a child means that no folder was made for the copy. The
    // duplicate is then given up, as it would be a sub-board tile that leads nowhere.
    if (kind == CanvasElementKind::subboard && !source->extra.isEmpty() && extra.isEmpty()) return std::nullopt;
    // The copy is shifted so that it doesn't hide its source: an element at (100, 50) is
    // duplicated at (124, 74). `addElement` gives it a new id and puts it on top of the target
    // board's elements.
    return addElement(target, kind, source->x + 24, source->y + 24, source->w, source->h, source->text,
                      source->color, extra);
}

// For a sub-board `extra` is the id of its child folder. Copying it as it is would make two tiles
// share one child, so a new folder of the same name is made under the target and its id returned;
// nothing here copies the child's contents. Other kinds keep their `extra` unchanged.
QString Boards::duplicatedExtra(CanvasElementKind kind, QString extra, QString target) {
    if (kind != CanvasElementKind::subboard || extra.isEmpty()) return extra;
    QString name = QStringLiteral("Sub-board");
    for (const Folder& f : s_.folders())
        if (f.id == extra) name = f.name;
    return s_.collections().addFolder(name, target);
}

void Boards::moveElementZ(const QString& collectionId, const QString& id, bool front) {
    if (!s_.ensureWritable()) return;
    if (!writeBoardEdit(s_, [&](sql::Connection& c) {
            // Elements have a z sequence of their own, apart from the cards in `canvasItem`. On a
            // board with z from 1 to 5, the front gives 6 and the back gives 0; sending more to
            // the back goes on into negative values.
            const qint64 z =
                front ? c.scalarInt(QStringLiteral("SELECT COALESCE(MAX(z), 0) FROM canvasElement WHERE collectionId = ?"),
                                    {collectionId})
                                .value_or(0) +
                            1
                      : c.scalarInt(QStringLiteral("SELECT COALESCE(MIN(z), 0) FROM canvasElement WHERE collectionId = ?"),
                                    {collectionId})
                                .value_or(0) -
                            1;
            c.execute(QStringLiteral("UPDATE canvasElement SET z = ? WHERE id = ?"), {z, id});
        }))
        return;
    s_.boardFiles().scheduleBoardSidecar(collectionId);
}

void Boards::bringElementToFront(QString collectionId, QString id) {
    moveElementZ(collectionId, id, true);
}

void Boards::sendElementToBack(QString collectionId, QString id) {
    moveElementZ(collectionId, id, false);
}

// Deletes the child folder of a removed sub-board tile, but only when it is still listed, no tile
// points to it, it has no folders below it and it holds neither members nor elements. Any doubt or
// failed count keeps it. The method doesn't test for a view-only library itself;
// `pruneOrphanSubboardFolders` does so for its callers.
void Boards::pruneSubboardChildIfOrphan(const QString& id) {
    if (id.isEmpty()) return;
    const auto& folders = s_.folders();
    if (std::none_of(folders.begin(), folders.end(), [&](const Folder& f) { return f.id == id; })) return;
    if (!s_.db()) return;
    // A failed read keeps the child: nothing is deleted on a guess.
    std::optional<qint64> pointing, content;
    try {
        s_.db()->dbQueue().read([&](sql::Connection& c) {
            pointing = c.scalarInt(
                QStringLiteral("SELECT COUNT(*) FROM canvasElement WHERE kind='subboard' AND extra=?"), {id});
            const auto members =
                c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM collectionItem WHERE collectionId = ?"), {id});
            const auto elements =
                c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM canvasElement WHERE collectionId = ?"), {id});
            // The total exists only if both counts were read. A missing one leaves `content`
            // empty, and the test below then keeps the folder.
            if (members && elements) content = *members + *elements;
            return true;
        });
    } catch (const std::exception&) {
        return;
    }
    if (!pointing || *pointing >= 1) return;
    if (s_.descendantFolderIds(id).size() > 1) return;
    if (!content || *content >= 1) return;
    // A running import may be about to put items into this folder, which would look empty until
    // then. The id waits for `runDeferredPrunes`, which goes through all the tests again.
    if (s_.imports().importInFlight()) {
        deferredSubboardPrunes_.insert(id);
        return;
    }
    // Never the open board or one of its ancestors: the canvas would lose the board it shows.
    if (const auto& source = s_.selection(); source && source->kind == Sel::Kind::folder) {
        QString walk = source->id;
        // Stops the walk if the parent links form a ring: with A under B and B under A it would
        // otherwise never end.
        QSet<QString> seen;
        while (!walk.isEmpty() && !seen.contains(walk)) {
            if (walk == id) return;
            seen.insert(walk);
            QString parent;
            for (const Folder& f : s_.folders())
                if (f.id == walk) parent = f.parentId.value_or(QString());
            walk = parent;
        }
    }
    s_.collections().setPruningSubboardChild(true);
    s_.collections().deleteFolder(id);
    s_.collections().setPruningSubboardChild(false);
}

void Boards::pruneOrphanSubboardFolders(QSet<QString> ids) {
    if (s_.viewOnlyReason()) return;
    for (const QString& id : ids)
        pruneSubboardChildIfOrphan(id);
}

void Boards::runDeferredPrunes() {
    // Without this test each prune that reaches the import check would only put its id back into
    // the set.
    if (s_.imports().importInFlight()) return;
    // The set is taken out whole before the loop, because `pruneSubboardChildIfOrphan` may insert
    // into it again while the ids are being worked through.
    const QSet<QString> ids = std::exchange(deferredSubboardPrunes_, {});
    for (const QString& id : ids)
        pruneSubboardChildIfOrphan(id);
}

// ---- History -----------------------------------------------------------------------------------------

std::optional<std::vector<CanvasElement>> Boards::restoreBoard(QString board, const BoardSnapshot& snap,
                                                               QHash<QString, QString> folderRenames) {
    // Brings the board back to the snapshot in one write: memberships first, then cards, then
    // elements. Reloads, renames and file writes wait until that write has succeeded, so a failure
    // changes nothing and returns no value. The snapshot's items, member ids and elements are
    // dereferenced without a test and must be set.
    if (!s_.ensureWritable()) return std::nullopt;
    s_.memberships().installMembershipAddTracking();
    const bool tracking = s_.memberships().membershipTrackingActive();
    // In seconds with a fraction, to be comparable with `addedAt`: 1500 ms becomes 1.5.
    const double captureSeconds = double(snap.capturedAt.toMSecsSinceEpoch()) / 1000.0;
    const QSet<QString>& userDeleted = s_.collections().userDeletedFolderIds();
    QStringList recreated;
    QList<std::pair<QString, QString>> renames;
    QStringList joinedOrLeft; // items whose membership of the board changed
    std::vector<CanvasElement> restored;
    // Only rows that differ from the snapshot are written: an undo on a large board changes a few rows,
    // and rewriting every card and every drawing would cost the window far more than reading them.
    const bool written = writeBoardEdit(s_, [&](sql::Connection& c) {
        recreated.clear();
        renames.clear();
        joinedOrLeft.clear();
        restored.clear();
        struct StoredCard {
            double x, y, w, h;
            qint64 z;
            bool exact; // every value a number as stored
        };
        QHash<QString, StoredCard> present;
        {
            sql::Statement s =
                c.prepare(QStringLiteral("SELECT assetId, x, y, w, h, z FROM canvasItem WHERE collectionId = ?"));
            s.bind(1, board);
            while (s.step()) {
                bool exact = true;
                // SQLite columns can hold any type, and a NULL read as a number gives 0. Without
                // this check a damaged card could look equal to a snapshot card at 0 and would be
                // skipped instead of rewritten.
                for (int i = 1; i <= 5; ++i)
                    exact = exact && (s.columnType(i) == SQLITE_FLOAT || s.columnType(i) == SQLITE_INTEGER);
                present.insert(s.text(0), StoredCard{s.real(1), s.real(2), s.real(3), s.real(4), s.int64(5), exact});
            }
        }
        QSet<QString> members; // members whose item exists
        {
            sql::Statement s = c.prepare(QStringLiteral(
                "SELECT c.assetId FROM collectionItem c JOIN asset a ON a.id = c.assetId WHERE c.collectionId = ?"));
            s.bind(1, board);
            while (s.step())
                members.insert(s.text(0));
        }
        QSet<QString> snapIds;
        for (const BoardSnapshotItem& item : *snap.items)
            snapIds.insert(item.id);
        // Items that were members when the snapshot was taken but had no card in it. They must
        // lose neither their membership nor a card they have been given since.
        QSet<QString> cardless = *snap.memberIDs;
        cardless.subtract(snapIds);

        sql::Statement importedAt = c.prepare(QStringLiteral("SELECT importedAt FROM asset WHERE id = ?"));
        // Takes back the memberships that the undone edit had added. An item imported or added
        // after the capture stays a member, since the undo isn't about it; its card still goes
        // further down, and the next `loadBoard` gives it a free cell.
        for (auto it = present.cbegin(); it != present.cend(); ++it) {
            const QString& id = it.key();
            if (snapIds.contains(id) || cardless.contains(id)) continue;
            importedAt.reset();
            importedAt.bind(1, id);
            if (importedAt.step() && importedAt.columnType(0) == SQLITE_TEXT) {
                const auto at = parseCatalogDate(importedAt.text(0));
                if (at && *at > snap.capturedAt) continue; // imported after the snapshot
            }
            if (tracking) {
                sql::Statement added = c.prepare(
                    QStringLiteral("SELECT addedAt FROM membershipAdded WHERE collectionId = ? AND assetId = ?"));
                added.bindAll({board, id});
                if (added.step() && !added.isNull(0) && added.real(0) > captureSeconds) continue;
            }
            c.execute(QStringLiteral("DELETE FROM collectionItem WHERE collectionId = ? AND assetId = ?"), {board, id});
            // Only a row that was really deleted is noted, so that the reload after the write
            // covers just the items whose membership changed.
            if (c.changes() > 0) {
                joinedOrLeft.append(id);
                members.remove(id);
            }
        }
        sql::Statement exists = c.prepare(QStringLiteral("SELECT 1 FROM asset WHERE id = ?"));
        sql::Statement member = c.prepare(
            QStringLiteral("INSERT OR IGNORE INTO collectionItem (collectionId, assetId) VALUES (?, ?)"));
        sql::Statement card = c.prepare(QStringLiteral("INSERT OR REPLACE INTO canvasItem (collectionId, assetId, "
                                                       "x, y, w, h, z)\nVALUES (?, ?, ?, ?, ?, ?, ?)"));
        QSet<QString> carded; // the snapshot's cards, now on the board
        for (const BoardSnapshotItem& item : *snap.items) {
            if (!members.contains(item.id)) {
                exists.reset();
                exists.bind(1, item.id);
                // The item has left the library since the snapshot, so neither its membership nor
                // its card can come back. As it doesn't get into `carded`, a card row still
                // present for it is deleted below.
                if (!exists.step()) continue;
                runStatement(member, {board, item.id});
                if (c.changes() > 0) {
                    joinedOrLeft.append(item.id);
                    // The membership is dated back to the capture instead of the time of the undo.
                    // Say it is restored at 130 from a snapshot taken at 100: a later restore of a
                    // snapshot from 120 without this item finds 100 > 120 false and removes it,
                    // whereas a date of 130 would make it look newly added and keep it.
                    if (tracking)
                        c.execute(QStringLiteral(
                                      "UPDATE membershipAdded SET addedAt = ? WHERE collectionId = ? AND assetId = ?"),
                                  {captureSeconds, board, item.id});
                }
            }
            carded.insert(item.id);
            const auto now = present.constFind(item.id);
            if (now != present.constEnd() && now->exact && now->x == item.x && now->y == item.y &&
                now->w == item.w && now->h == item.h && now->z == item.z)
                continue;
            runStatement(card, {board, item.id, item.x, item.y, item.w, item.h, item.z});
        }
        // Every other card goes, except those of members the snapshot holds without a card.
        sql::Statement uncard =
            c.prepare(QStringLiteral("DELETE FROM canvasItem WHERE collectionId = ? AND assetId = ?"));
        for (auto it = present.cbegin(); it != present.cend(); ++it)
            if (!carded.contains(it.key()) && !cardless.contains(it.key())) runStatement(uncard, {board, it.key()});

        // Taken by value, as the text and the board id are changed below while the snapshot must
        // stay as it was for another restore.
        for (CanvasElement e : *snap.elements) {
            if (e.kind == QLatin1String("subboard") && IDValidation::isSafe(e.extra)) {
                const QString child = e.extra;
                const QString wanted = folderRenames.value(child);
                const std::optional<QString> name =
                    c.scalarText(QStringLiteral("SELECT name FROM folder WHERE id = ?"), {child});
                QString label;
                if (name) {
                    label = wanted.isEmpty() ? *name : wanted;
                    // The rename is only collected here; `renameFolder` carries it out after the
                    // write has succeeded. The tile's label takes the new name at once.
                    if (!wanted.isEmpty() && wanted != *name) renames.append({child, wanted});
                } else if (userDeleted.contains(child)) {
                    continue;
                } else {
                    // The label is the first that exists of the wanted name, the tile's own text
                    // and the fallback. The folder comes back under its old id, so the tile's
                    // `extra` leads to it again, but only as a row under this board: nothing here
                    // restores what it contained.
                    label = !wanted.isEmpty() ? wanted : !e.text.isEmpty() ? e.text : QStringLiteral("Sub-board");
                    c.execute(QStringLiteral("INSERT OR IGNORE INTO folder (id, name, parentId, sortOrder, "
                                             "createdAt) VALUES (?,?,?,?,?)"),
                              {child, label, board, qint64(0), QDateTime::currentDateTimeUtc()});
                    recreated.append(child);
                }
                if (e.text != label) e.text = label;
            }
            e.collectionId = board;
            restored.push_back(std::move(e));
        }
        QSet<QString> onBoard;
        {
            sql::Statement s = c.prepare(QStringLiteral("SELECT id FROM canvasElement WHERE collectionId = ?"));
            s.bind(1, board);
            while (s.step())
                onBoard.insert(s.text(0));
        }
        // Elements that the snapshot lacks are deleted, and so are tiles left out above because
        // the user had deleted their folder. The child folder of a tile dropped here is not
        // pruned.
        QSet<QString> kept;
        for (const CanvasElement& e : restored)
            kept.insert(e.id);
        sql::Statement drop = c.prepare(QStringLiteral("DELETE FROM canvasElement WHERE id = ? AND collectionId = ?"));
        for (const QString& id : std::as_const(onBoard))
            if (!kept.contains(id)) runStatement(drop, {id, board});
        // An element still on the board is written only when one of its values differs (a drawing's
        // payload is compared by SQLite, not read back).
        sql::Statement update = c.prepare(QStringLiteral(
            "UPDATE canvasElement SET kind = ?2, x = ?3, y = ?4, w = ?5, h = ?6, z = ?7, text = ?8, color = ?9, "
            "extra = ?10 WHERE id = ?1 AND collectionId = ?11 AND (kind IS NOT ?2 OR x IS NOT ?3 OR y IS NOT ?4 "
            "OR w IS NOT ?5 OR h IS NOT ?6 OR z IS NOT ?7 OR text IS NOT ?8 OR color IS NOT ?9 OR extra IS NOT ?10)"));
        sql::Statement insert = c.prepare(
            QStringLiteral("INSERT OR REPLACE INTO canvasElement (id, collectionId, kind, x, y, w, h, z, text, "
                           "color, extra)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // The update numbers its parameters, so each value is bound once and used both to set and
        // to compare. `IS NOT` also works with NULL, where `<>` would give no truth value and
        // leave a differing row unwritten.
        for (const CanvasElement& e : restored) {
            if (onBoard.contains(e.id))
                runStatement(update, {e.id, e.kind, e.x, e.y, e.w, e.h, e.z, e.text, e.color, e.extra, board});
            else
                runStatement(insert, {e.id, board, e.kind, e.x, e.y, e.w, e.h, e.z, e.text, e.color, e.extra});
        }
    });
    if (!written) return std::nullopt;
    if (!recreated.isEmpty()) {
        s_.loadFolders();
        for (const QString& id : std::as_const(recreated))
            s_.boardFiles().scheduleBoardSidecar(id);
    }
    for (const auto& [id, name] : std::as_const(renames))
        s_.collections().renameFolder(id, name);
    // The board file follows on the sidecar queue; only the items that joined or left the board are
    // read again (their counts, sources and the shown list), never the whole library.
    s_.boardFiles().scheduleBoardSidecar(board);
    if (!joinedOrLeft.isEmpty()) s_.recordsChanged(joinedOrLeft);
    // Gives the caller the elements from bottom to top, as `boardElements` does. The stable sort
    // keeps elements with equal z in the order of the snapshot.
    std::stable_sort(restored.begin(), restored.end(),
                     [](const CanvasElement& a, const CanvasElement& b) { return a.z < b.z; });
    return restored;
}

// ---- Board files -------------------------------------------------------------------------------------

void Boards::reindexBoardsFromSidecars(std::set<QString> recoveredPlaceholders, QHash<QString, QString> remap,
                                       std::optional<std::set<QString>> onlyIDs,
                                       std::function<void()> completion) {
    if (!s_.ensureWritable()) return;
    const std::shared_ptr<LibrarySession> session = s_.session();
    if (!session) return;
    // Edits still waiting are written first, so that the merge reads files that are up to date
    // with them.
    s_.boardFiles().flushBoardSidecars();
    auto& during = s_.boardFiles().boardWritesDuringPass();
    // A pass started while another is running shares the set of written boards, and only the pass
    // that created it clears it. The set can thus be gone when the inner pass finishes, which is
    // why `finish` tests it before use.
    const bool nested = during.has_value();
    if (!nested) during = QSet<QString>();
    s_.imports().beginBusy();
    QPointer<Boards> self(this);
    auto finish = [self, session, nested, completion](CatalogRebuild::BoardReport report) {
        if (!self) return;
        LibraryStore& store = self->s_;
        store.imports().endBusy();
        auto& writes = store.boardFiles().boardWritesDuringPass();
        // `report.unread` includes the boards in `changedIds`. They are taken out and counted
        // again only if they were not written during the pass: with 3 unread, two of them changed
        // and one of these written meanwhile, 3 - 2 + 1 = 2 are reported.
        int unread = report.unread - int(report.changedIds.size());
        for (const QString& id : std::as_const(report.changedIds))
            if (!writes || !writes->contains(id)) ++unread;
        if (!nested) writes.reset();
        // Ending the busy state above is due in any case, but reloads and toasts would be about
        // the wrong library if another one has been opened since.
        if (store.session() == session) {
            if (report.listed) {
                store.reloadAll();
                ++self->boardsRevision_;
                emit self->boardsRevisionChanged();
            }
            if (report.writeFailed)
                store.showToast(
                    QStringLiteral("Couldn’t restore boards from files — try Rebuild Library from Files again"));
            else if (unread > 0)
                store.showToast(QString::number(unread) + QStringLiteral(" board file") +
                                (unread == 1 ? QString() : QStringLiteral("s")) +
                                QStringLiteral(" couldn’t be read yet — try Rebuild Library from Files again "
                                               "once syncing finishes"));
        }
        if (completion) completion();
    };
    // The catalog is the session's, captured now: a library opened meanwhile is never written.
    const bool queued = session->post(
        LibrarySession::Queue::import,
        [self, session, recoveredPlaceholders = std::move(recoveredPlaceholders), remap = std::move(remap),
         onlyIDs = std::move(onlyIDs), finish] {
            CatalogRebuild::BoardReport report =
                CatalogRebuild::mergeBoardFiles(session->db(), recoveredPlaceholders, remap, onlyIDs);
            LibrarySession::deliver(self, [finish, report] { finish(report); });
        });
    // The queue took no work. Calling `finish` with an empty report still ends the busy state,
    // clears the set and runs the completion.
    if (!queued) {
        CatalogRebuild::BoardReport none;
        finish(none);
    }
}

void Boards::requestPlaceholderMerge(QString collectionId) {
    if (placeholderMergeRequested_.contains(collectionId)) return;
    placeholderMergeRequested_.insert(collectionId);
    QSet<QString>& pending = s_.boardFiles().placeholderMergesPendingSet();
    // Only the request that finds the set empty starts a timer; the ones that follow before it
    // fires join the same merge pass.
    const bool scheduled = !pending.isEmpty();
    pending.insert(collectionId);
    if (scheduled) return;
    QPointer<Boards> self(this);
    // A zero timer runs once control is back in the event loop. Requests come from inside
    // `applyBoardWrite`, possibly in the middle of a flush, and the merge begins with a flush of
    // its own, so it must not start within that call.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        LibraryStore& store = self->s_;
        std::set<QString> ids;
        const QSet<QString> pending = std::exchange(store.boardFiles().placeholderMergesPendingSet(), {});
        // Boards deleted since the request are dropped here, as only ids that are still folders go
        // on to the merge.
        for (const Folder& f : store.folders())
            if (pending.contains(f.id)) ids.insert(f.id);
        if (store.viewOnlyReason() || ids.empty()) return;
        self->reindexBoardsFromSidecars(ids, {}, ids, [self, ids] {
            if (!self) return;
            // Marked before the writes below, because the board writer asks
            // `placeholderMergeDone`. Without the mark it would ask for a merge again, which the
            // check at the top of this method ignores, and the board would stay unwritten.
            for (const QString& id : ids)
                self->placeholderMerged_.insert(id);
            for (const QString& id : ids)
                self->s_.boardFiles().writeBoardSidecar(id);
        });
    });
}

void Boards::writeAllBoardSidecars() {
    if (!s_.ensureWritable()) return;
    const std::vector<Folder> folders = s_.folders();
    int written = 0;
    // `writeBoardSidecar` is also false for a board that is skipped or waits for its merge, so
    // these count as not saved. With 4 of 5 written, the toast speaks of 1 of 5 boards.
    for (const Folder& f : folders)
        if (s_.boardFiles().writeBoardSidecar(f.id)) ++written;
    const int n = int(folders.size());
    const QString boards = QStringLiteral(" board") + (n == 1 ? QString() : QStringLiteral("s"));
    if (written == n)
        s_.showToast(QStringLiteral("Saved ") + QString::number(n) + boards + QStringLiteral(" to files"));
    else
        s_.showToast(QStringLiteral("Couldn’t save ") + QString::number(n - written) + QStringLiteral(" of ") +
                     QString::number(n) + boards +
                     QStringLiteral(" to files — check disk space or permissions"));
}

// Runs the completion once the waiting board files and the item sidecars queued so far have had
// their turn. The board files are written right here; the item sidecars are waited for by posting
// a marker behind them on the sidecar queue.
void Boards::whenSidecarsFlushed(std::function<void()> completion) {
    s_.boardFiles().flushBoardSidecars();
    auto done = std::make_shared<bool>(false);
    QPointer<Boards> self(this);
    auto finish = [done, completion] {
        if (*done) return;
        *done = true;
        if (completion) completion();
    };
    const std::shared_ptr<LibrarySession> session = s_.session();
    const bool queued = session && session->post(LibrarySession::Queue::sidecar, [self, finish] {
        LibrarySession::deliver(self, finish);
    });
    if (!queued) {
        finish();
        return;
    }
    // The toast appears only if the queue is still busy after the delay, so a quick flush shows
    // nothing. `done` is shared with `finish`, which also keeps the completion from running twice.
    QTimer::singleShot(flushToastDelayMs_, this, [self, done] {
        if (self && !*done) self->s_.showToast(QStringLiteral("Saving changes…"));
    });
}

// ---- Background removal ------------------------------------------------------------------------------

bool Boards::canRemoveBackground(QString assetId) const {
    const auto asset = s_.findAsset(assetId);
    if (!asset || assetKindOrImage(asset->kind) != AssetKind::image) return false;
    const auto path = s_.originalLocation(*asset);
    return path && QFileInfo::exists(*path);
}

void Boards::probeCanRemoveBackground(QString assetId, std::function<void(bool)> answer, int boundMs) {
    if (!answer) return;
    const auto asset = s_.findAsset(assetId);
    const std::optional<QString> path =
        asset && assetKindOrImage(asset->kind) == AssetKind::image ? s_.originalLocation(*asset) : std::nullopt;
    const std::shared_ptr<LibrarySession>& session = s_.session();
    if (!path || !session) {
        answer(false);
        return;
    }
    // The timeout and the probe share one callback. Whichever comes first takes it out and leaves
    // null behind, so the caller gets no second answer.
    auto once = std::make_shared<std::function<void(bool)>>(std::move(answer));
    QTimer::singleShot(boundMs, this, [once] {
        if (auto pending = std::exchange(*once, nullptr)) pending(false);
    });
    RemovalProbe probe{*path, session->generation(), std::move(once)};
    // One probe runs at a time and one may wait. With A running and B waiting, a new question C
    // takes B's place: B is answered false when its time is up, and C starts after A.
    if (removalProbeRunning_) {
        // Only the latest question matters; an older one still waiting times out.
        pendingRemovalProbe_ = std::move(probe);
        return;
    }
    startRemovalProbe(std::move(probe));
}

void Boards::startRemovalProbe(RemovalProbe probe) {
    const std::shared_ptr<LibrarySession>& session = s_.session();
    // A probe that had to wait may belong to a library closed in the meantime. Its path says
    // nothing about the open one, so the answer is false without a look at the disk.
    if (!session || session->generation() != probe.generation) {
        if (auto pending = std::exchange(*probe.answer, nullptr)) pending(false);
        return;
    }
    removalProbeRunning_ = true;
    QPointer<Boards> self(this);
    const bool posted = session->post(LibrarySession::Queue::work, [self, probe] {
        const bool exists = QFileInfo::exists(probe.path);
        LibrarySession::deliver(self, [self, probe, exists] {
            if (!self) return;
            self->removalProbeRunning_ = false;
            const std::shared_ptr<LibrarySession>& current = self->s_.session();
            // A file that was found counts only if the library in which it was asked for is still
            // the open one.
            const bool sameLibrary = current && current->generation() == probe.generation;
            if (auto pending = std::exchange(*probe.answer, nullptr)) pending(sameLibrary && exists);
            if (auto next = std::exchange(self->pendingRemovalProbe_, std::nullopt)) self->startRemovalProbe(std::move(*next));
        });
    });
    // The flag has to be taken back, as no delivery will come to clear it and later questions
    // would wait behind a probe that never ran.
    if (!posted) {
        removalProbeRunning_ = false;
        if (auto pending = std::exchange(*probe.answer, nullptr)) pending(false);
    }
}

void Boards::removeBackground(QString assetId, std::optional<QString> addTo,
                              std::function<void(std::optional<QString>)> completion) {
    if (!s_.ensureWritable()) {
        if (completion) completion(std::nullopt);
        return;
    }
    std::optional<Asset> asset;
    try {
        asset = s_.db()->dbQueue().read([&](sql::Connection& c) -> std::optional<Asset> {
            sql::Statement s = c.prepare(QStringLiteral("SELECT * FROM asset WHERE id = ?"));
            s.bind(1, assetId);
            if (!s.step()) return std::nullopt;
            return Asset::fromRow(s);
        });
    } catch (const std::exception&) {
        asset.reset();
    }
    const std::shared_ptr<LibrarySession> session = s_.session();
    if (!asset || !session) {
        if (completion) completion(std::nullopt);
        return;
    }
    enum class Stop { none, fileMissing, notImage };
    struct Result {
        Stop stop = Stop::none;
        CutoutOutcome outcome = CutoutOutcome::saveFailed;
        std::optional<QString> newId;
    };
    // Paired with the `endImportBusy` calls in `finish`, one on each of its branches. Every way
    // out from here on must therefore go through `finish`, including a post that is refused.
    s_.imports().beginImportBusy();
    const std::optional<QString> source = session->db().originalURL(*asset);
    const QString kind = asset->kind;
    const QString newName = asset->name + QStringLiteral(" (no background)");
    // A cut-out function set in `cutout_` is used instead of the built-in one. It is copied into
    // the job, which runs on another thread and must not reach into this object.
    Cutout cutout = cutout_ ? cutout_ : [](const QString& src, const QString& dst) {
        switch (ImageCutout::cutoutOutcome(src, dst)) {
        case ImageCutout::Outcome::ok: return CutoutOutcome::ok;
        case ImageCutout::Outcome::unreadable: return CutoutOutcome::unreadable;
        case ImageCutout::Outcome::noSubject: return CutoutOutcome::noSubject;
        case ImageCutout::Outcome::saveFailed: break;
        }
        return CutoutOutcome::saveFailed;
    };
    QPointer<Boards> self(this);
    auto finish = [self, session, addTo, completion](Result result) {
        if (!self) return;
        LibraryStore& store = self->s_;
        const bool current = store.session() == session;
        if (result.stop != Stop::none) {
            store.imports().endImportBusy();
            if (current)
                store.showToast(result.stop == Stop::fileMissing
                                    ? QStringLiteral("Original file not found — reconnect the drive or Relink it")
                                    : QStringLiteral("Background removal works only on images"));
            if (completion) completion(std::nullopt);
            return;
        }
        if (result.newId) {
            // The sidecar is made from the catalog row, which by now has its final name because
            // the job renames the item before it delivers the result.
            if (current) store.boardFiles().refreshSidecar(*result.newId, session);
            bool added = true;
            // The item went into the library captured at the start; another library open now gets none
            // of it: no membership there, no reload, no success toast.
            if (current && addTo) added = store.memberships().addToCollection({*result.newId}, *addTo);
            store.imports().endImportBusy();
            if (current) {
                store.reloadAll();
                // A refused or failed add keeps its own toast in view.
                if (added) store.showToast(QStringLiteral("Background removed — added as a new image"));
            }
        } else {
            store.imports().endImportBusy();
            if (current) {
                switch (result.outcome) {
                case CutoutOutcome::unreadable: store.showToast(QStringLiteral("Can’t read this image")); break;
                case CutoutOutcome::noSubject: store.showToast(QStringLiteral("No subject found to cut out")); break;
                default: store.showToast(QStringLiteral("Couldn’t save the cut-out image — check disk space")); break;
                }
            }
        }
        if (completion) completion(result.newId);
    };
    const bool queued = session->post(LibrarySession::Queue::import, [self, session, source, kind, newName, cutout,
                                                                      finish] {
        Result result;
        // The file and kind checks run here, so a dead mount stalls this queue, never the window.
        if (!source || !QFileInfo::exists(*source)) {
            result.stop = Stop::fileMissing;
        } else if (assetKindOrImage(kind) != AssetKind::image) {
            result.stop = Stop::notImage;
        } else {
            const std::optional<QString> folder = PrivateTemp::folder();
            // The new id in the name keeps two cut-outs from writing to the same temporary file.
            const QString temp = folder ? *folder + QStringLiteral("/cutout-") + newUuid() + QStringLiteral(".png")
                                        : QString();
            result.outcome = folder ? cutout(*source, temp) : CutoutOutcome::saveFailed;
            if (result.outcome == CutoutOutcome::ok) {
                try {
                    const Asset made =
                        ImportService::ingest(temp, session->db().assetsPath(), std::nullopt, session->db());
                    result.newId = made.id;
                    // A failed rename is dropped: the item is already in the library, so its id is
                    // still reported as a success and it keeps the name given by the import.
                    try {
                        session->db().dbQueue().write([&](sql::Connection& c) {
                            c.execute(QStringLiteral("UPDATE asset SET name = ?, sourcePath = '' WHERE id = ?"),
                                      {newName, made.id});
                        });
                    } catch (const std::exception&) {
                    }
                } catch (const std::exception& error) {
                    logLine(QStringLiteral("cut-out import failed: ") + QString::fromUtf8(error.what()));
                    result.outcome = CutoutOutcome::saveFailed;
                }
            }
            // Removed whatever the outcome, including a cut-out that failed halfway or an import
            // that threw.
            if (!temp.isEmpty()) QFile::remove(temp);
        }
        LibrarySession::deliver(self, [finish, result] { finish(result); });
    });
    if (!queued) {
        Result none;
        none.outcome = CutoutOutcome::saveFailed;
        finish(none);
    }
}

} // namespace ostrel
